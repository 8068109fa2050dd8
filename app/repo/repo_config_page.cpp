/*
 * Turns the configuration fields a repository declares into an editable form and stores the
 * result. The constructor reads the installed record, keeps the usable fields and files each
 * starting value in one of four maps by field type; the setters change those maps, rowOf draws a
 * row from them and collect merges them for saving. A save passes through the repository manager,
 * then the running script, then the content cache. A row's place in fields_ is at once its slot,
 * its model key and the index the setters take. Coroutines check a QPointer before they touch the
 * controller after an await.
 */
#include "repo/repo_config_page.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/navigation/app_navigator.h"
#include "data/services/content_cache.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/repo_manager.h"

#include <QPointer>

#include <exception>

namespace zeb {

namespace {

constexpr auto kTag = "RepoConfig";

// Makes letter case and "_" against "-" irrelevant: "Full_HD" and "full-hd" both become "full-hd".
QString normalised(const QString& s) { return s.toLower().replace(u'_', u'-'); }

// A UserError gives its own message, anything else the general error text. The pointer must not be
// null, as std::rethrow_exception requires one that holds an exception.
QString textFailure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const UserError& u) {
    return u.message();
  } catch (...) {
    return zeb::errorText(std::current_exception());
  }
}

}  // namespace

// These are the names QML delegates read. The text goes out as "value", and the slot has no role
// of its own.
QHash<int, QByteArray> ConfigRowModel::roleNames() const {
  return {{KeyRole, "fieldKey"},
          {LabelRole, "label"},
          {DescriptionRole, "description"},
          {KindRole, "kind"},
          {PlaceholderRole, "placeholder"},
          {TextRole, "value"},
          {CheckedRole, "checked"},
          {OptionsRole, "options"},
          {SelectedIndexRole, "selectedIndex"}};
}

QVariant ConfigRowModel::roleData(const ConfigRow& r, int role) const {
  switch (role) {
    case KeyRole:
      return r.key;
    case LabelRole:
      return r.label;
    case DescriptionRole:
      return r.description;
    case KindRole:
      return r.kind;
    case PlaceholderRole:
      return r.placeholder;
    case TextRole:
      return r.text;
    case CheckedRole:
      return r.checked;
    case OptionsRole:
      return r.options;
    case SelectedIndexRole:
      return r.selectedIndex;
  }
  return {};
}

// Anything but these four words is off, including an empty value and one with spaces around it,
// such as " true".
bool RepoConfigController::isOn(const QString& value) {
  const QString v = value.toLower();
  return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
         v == QLatin1String("on");
}

// An exact match wins. Otherwise the first value in list order is taken that equals the stored one
// after normalising, or where either is a prefix of the other. With "es-ES" and "es-MX" on offer,
// a stored "es" gives "es-ES" and "es_MX" gives "es-MX".
QString RepoConfigController::matchChoice(const QString& stored, const QStringList& values) {
  // Every string starts with the empty one, so without this check an unset value would pick the
  // first option. An empty entry in `values` would match in the same way; choicesOf leaves those
  // out.
  if (stored.isEmpty()) return {};
  if (values.contains(stored)) return stored;
  const QString v = normalised(stored);
  for (const QString& value : values) {
    const QString n = normalised(value);
    if (n == v || n.startsWith(v) || v.startsWith(n)) return value;
  }
  return {};
}

RepoConfigController::RepoConfigController(RepoContext ctx, QString manifestId, ScreenClock& clock,
                                           QObject* parent)
    : ScreenController(parent),
      closeScreen([] { AppNavigator::instance().back(); }),
      ctx_(ctx.withDefaultOpeners()),
      manifestId_(std::move(manifestId)),
      clock_(clock) {
  if (ctx_.repos) {
    // This copy supplies the form's fields and starting values, and stands in later when the
    // manager has no record. It stays default-made, without fields, if none is found now.
    if (const std::optional<InstalledRepo> r = ctx_.repos->getById(manifestId_)) given_ = *r;
    // Refreshes the heading, version and switch only; the form's maps are not filled again, so
    // edits in progress survive a change in the manager.
    connect(ctx_.repos, &RepoManager::changed, this, &RepoConfigController::repoChanged);
  }
  QSet<QString> keys;
  for (const RepoConfigField& f : std::as_const(given_.manifest.config)) {
    // A field without a key has nowhere to keep its value.
    if (f.key.isEmpty()) {
      logWarning(kTag, QStringLiteral("campo sin clave omitido: ") + f.label);
      // The skipped field takes no slot, so slots can differ from manifest positions: with keys
      // "a", "" and "b", the field "b" gets slot 1.
      continue;
    }
    const bool repeated = keys.contains(f.key);
    keys.insert(f.key);
    fields_ << f;
    repeated_ << repeated;
    // The maps are keyed by field key, so filing a repeated field would overwrite the first one's
    // value. It still keeps its slot and gets a row.
    if (repeated) continue;
    // A saved value wins even when it is empty; the default serves only a key that was never
    // saved.
    const QString value = given_.userConfig.contains(f.key) ? given_.userConfig.value(f.key)
                                                            : f.defaultValue.value_or(QString());
    if (f.isMulti()) {
      multiValues_.insert(f.key, RepoConfigField::parseMulti(value));
    } else if (f.isBool()) {
      boolValues_.insert(f.key, isOn(value));
    } else if (f.isSelect()) {
      QStringList values;
      for (const auto& c : choicesOf(f)) values << c.first;
      // A value that stands for an option is kept as that option's value.
      const QString match = matchChoice(value, values);
      selectValues_.insert(f.key, match.isEmpty() ? value : match);
    } else {
      texts_.insert(f.key, value);
    }
  }
  QList<ConfigRow> rows;
  for (int i = 0; i < fields_.size(); ++i) rows << rowOf(i);
  rows_.setRows(rows);
}

// Stops a notice that is still waiting to be cleared, so the clock does not keep its callback
// after the page has gone.
RepoConfigController::~RepoConfigController() { clock_.cancel(noticeTimer_); }

// Looks the record up on each call, so the properties follow the manager. After an uninstall the
// record may be gone, and the constructor's copy still gives a name to show.
InstalledRepo RepoConfigController::current() const {
  const std::optional<InstalledRepo> r =
      ctx_.repos ? ctx_.repos->getById(manifestId_) : std::nullopt;
  return r ? *r : given_;
}

QString RepoConfigController::heading() const {
  return QStringLiteral("Ajustes de ") + current().manifest.name;
}
bool RepoConfigController::repoEnabled() const { return current().enabled; }
QString RepoConfigController::version() const {
  return QStringLiteral("v") + current().manifest.version;
}
QString RepoConfigController::author() const { return current().manifest.author; }
QString RepoConfigController::uninstallText() const {
  return QStringLiteral("¿Desinstalar ") + current().manifest.name + QStringLiteral("?");
}

// The first option with a given value wins. Positions here can differ from those in f.options: the
// values "a", "", "a", "b" leave "a" and "b", so "b" moves from index 3 to 1.
QList<std::pair<QString, QString>> RepoConfigController::choicesOf(const RepoConfigField& f) const {
  QList<std::pair<QString, QString>> out;
  QSet<QString> seen;
  for (qsizetype i = 0; i < f.options.size(); ++i) {
    const QString value = f.valueAt(i);
    if (value.isEmpty() || seen.contains(value)) continue;
    seen.insert(value);
    out << std::pair{value, f.options.at(i)};
  }
  return out;
}

ConfigRow RepoConfigController::rowOf(int slot) const {
  const RepoConfigField& f = fields_.at(slot);
  ConfigRow r;
  r.slot = slot;
  r.key = f.key;
  r.label = f.label;
  r.description = f.description.value_or(QString());
  r.placeholder = f.placeholder.value_or(QString());
  // Returns before the maps are read, since a lookup by this key would show the earlier field's
  // value.
  if (repeated_.at(slot)) {
    r.kind = QStringLiteral("repeated");
    r.description = QStringLiteral("Otro campo de este repositorio ya usa la clave \"") + f.key +
                    QStringLiteral("\": este no se edita aquí.");
    return r;
  }
  if (f.isBool()) {
    r.kind = QStringLiteral("bool");
    r.checked = boolValues_.value(f.key);
  } else if (f.isMulti()) {
    r.kind = QStringLiteral("multi");
    const QStringList chosen = multiValues_.value(f.key);
    // Unlike a single choice, the options are listed unfiltered, because toggleOption uses the
    // row's index directly on f.options.
    for (qsizetype i = 0; i < f.options.size(); ++i)
      r.options << QVariantMap{{QStringLiteral("value"), f.valueAt(i)},
                               {QStringLiteral("label"), f.options.at(i)},
                               {QStringLiteral("selected"), chosen.contains(f.valueAt(i))}};
  } else if (f.isSelect()) {
    r.kind = QStringLiteral("select");
    const QString v = selectValues_.value(f.key);
    const QList<std::pair<QString, QString>> choices = choicesOf(f);
    bool known = v.isEmpty();
    for (const auto& c : choices) known = known || c.first == v;
    // A stored value no option stands for is offered as it is, so a save keeps it.
    if (!known)
      r.options << QVariantMap{{QStringLiteral("value"), v}, {QStringLiteral("label"), v}};
    for (const auto& c : choices)
      r.options << QVariantMap{{QStringLiteral("value"), c.first},
                               {QStringLiteral("label"), c.second}};
    // An empty value leaves selectedIndex at -1, nothing chosen. With a stored "x" and the choices
    // "a" and "b", the list is "x", "a", "b" and the index is 0.
    for (int i = 0; i < r.options.size(); ++i)
      if (!v.isEmpty() && r.options.at(i).toMap().value(QStringLiteral("value")) == v)
        r.selectedIndex = i;
  } else {
    // A type that is none of the known ones is drawn as plain text.
    const QString t = f.type.trimmed().toLower();
    r.kind = f.isColor()                      ? QStringLiteral("color")
             : t == QLatin1String("password") ? QStringLiteral("password")
             : t == QLatin1String("number")   ? QStringLiteral("number")
                                              : QStringLiteral("text");
    r.text = texts_.value(f.key);
  }
  return r;
}

void RepoConfigController::refreshRow(int slot) { rows_.upsert(rowOf(slot)); }

void RepoConfigController::setText(int row, const QString& text) {
  // The same guard opens all four setters. A repeated row is refused because its key belongs to an
  // earlier row, whose value would change instead.
  if (row < 0 || row >= fields_.size() || repeated_.at(row)) return;
  const QString& key = fields_.at(row).key;
  // The field keeps its own text while typing: the row is not drawn again.
  if (texts_.contains(key)) texts_.insert(key, text);
}

void RepoConfigController::setChecked(int row, bool on) {
  if (row < 0 || row >= fields_.size() || repeated_.at(row)) return;
  const QString& key = fields_.at(row).key;
  // Having the key in this map is what marks the row as a switch. Without the check, a call on a
  // text row would put its key in two maps, and collect would let the later map win.
  if (!boolValues_.contains(key)) return;
  boolValues_.insert(key, on);
  refreshRow(row);
}

void RepoConfigController::choose(int row, int optionIndex) {
  if (row < 0 || row >= fields_.size() || repeated_.at(row)) return;
  const QString& key = fields_.at(row).key;
  if (!selectValues_.contains(key)) return;
  // The index refers to the list as drawn, including an extra entry for an unknown stored value.
  // Given "x", "a", "b", index 1 picks "a"; the redraw then lists only "a" and "b", so "x" cannot
  // be picked again.
  const QVariantList options = rowOf(row).options;
  if (optionIndex < 0 || optionIndex >= options.size()) return;
  selectValues_.insert(key,
                       options.at(optionIndex).toMap().value(QStringLiteral("value")).toString());
  refreshRow(row);
}

void RepoConfigController::toggleOption(int row, int optionIndex) {
  if (row < 0 || row >= fields_.size() || repeated_.at(row)) return;
  const RepoConfigField& f = fields_.at(row);
  if (!multiValues_.contains(f.key) || optionIndex < 0 || optionIndex >= f.options.size()) return;
  // The key is known to be present, so this changes the stored list in place and adds no entry.
  QStringList& set = multiValues_[f.key];
  const QString value = f.valueAt(optionIndex);
  // removeAll also drops duplicates that came with the stored value. New picks go to the end, so
  // the list keeps the order of choosing, not that of the options.
  if (set.contains(value))
    set.removeAll(value);
  else
    set << value;
  refreshRow(row);
}

// Each key sits in one map only, so the order of the four loops does not matter. Only text is
// trimmed, here and not in setText, so spaces survive while typing. Saved keys that no field
// declares are not included.
QVariantMap RepoConfigController::collect() const {
  QVariantMap m;
  for (auto it = texts_.cbegin(); it != texts_.cend(); ++it)
    m.insert(it.key(), it.value().trimmed());
  for (auto it = selectValues_.cbegin(); it != selectValues_.cend(); ++it)
    m.insert(it.key(), it.value());
  for (auto it = boolValues_.cbegin(); it != boolValues_.cend(); ++it)
    m.insert(it.key(), it.value() ? QStringLiteral("true") : QStringLiteral("false"));
  for (auto it = multiValues_.cbegin(); it != multiValues_.cend(); ++it)
    m.insert(it.key(), RepoConfigField::encodeMulti(it.value()));
  return m;
}

void RepoConfigController::showNotice(const QString& text, bool error) {
  // Without this, the timer of an older notice would clear the new one early: a notice shown 3 s
  // after another would vanish after 1 s instead of 4.
  clock_.cancel(std::exchange(noticeTimer_, 0));
  notice_ = text;
  noticeError_ = error;
  emit noticeChanged();
  QPointer<RepoConfigController> self(this);
  noticeTimer_ = clock_.start(kNoticeFor, false, [self] {
    if (!self) return;
    self->noticeTimer_ = 0;
    self->notice_.clear();
    emit self->noticeChanged();
  });
}

void RepoConfigController::save() {
  // A second press during a save is ignored; saveAll raises the flag before its first await.
  if (saving_) return;
  detach(saveAll(), kTag);
}

QCoro::Task<void> RepoConfigController::saveAll() {
  QPointer<RepoConfigController> self(this);
  saving_ = true;
  emit savingChanged();
  // Taken once before the first await, so the store and the script get the same values even if the
  // form is edited meanwhile. Like the id, it is a local that does not need the controller.
  const QVariantMap config = collect();
  const QString id = manifestId_;
  std::exception_ptr failure;
  try {
    auto store = ctx_.repos->saveUserConfig(id, config);
    co_await store;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure) {
    const InstalledRepo repo = current();
    if (repo.jsCode && !repo.jsCode->trimmed().isEmpty()) {
      // The running script takes the values now, not at its next load.
      try {
        auto load = JsAddonRuntime::instance().loadAddonCode(id, *repo.jsCode);
        co_await load;
        auto hand = JsAddonRuntime::instance().setConfig(id, config);
        co_await hand;
      } catch (const std::exception& e) {
        // The values are already stored at this point, so a script error is only logged and the
        // notice still reports success. The cache step below is treated alike.
        logWarning(kTag, QStringLiteral("addon: ") + zeb::errorText(e));
      }
    }
    try {
      // Comes after the script step, so content cached under the old values is dropped once the
      // new ones have been handed over.
      auto clear = ContentCache::instance().clearRepo(id);
      co_await clear;
    } catch (const std::exception& e) {
      logWarning(kTag, QStringLiteral("cache: ") + zeb::errorText(e));
    }
    if (!self) co_return;
    showNotice(QStringLiteral("Configuración guardada"), false);
  } else {
    showNotice(QStringLiteral("Error: ") + textFailure(failure), true);
  }
  saving_ = false;
  emit savingChanged();
}

void RepoConfigController::setRepoEnabled(bool on) { detach(enable(on), kTag); }

// Nothing is emitted here on success: the switch reads current() and follows the manager's changed
// signal, connected in the constructor.
QCoro::Task<void> RepoConfigController::enable(bool on) {
  QPointer<RepoConfigController> self(this);
  try {
    auto set = ctx_.repos->setEnabled(manifestId_, on);
    co_await set;
  } catch (...) {
    const QString why = textFailure(std::current_exception());
    if (!self) co_return;
    logWarning(kTag, QStringLiteral("setEnabled: ") + why);
    showNotice(QStringLiteral("Error: ") + why, true);
    // The switch goes back to what the manager holds.
    emit repoChanged();
  }
}

void RepoConfigController::askUninstall() {
  if (confirming_) return;
  confirming_ = true;
  emit confirmChanged();
}

void RepoConfigController::answerUninstall(bool yes) {
  // Only an open question can be answered. The flag falls before the work starts, so a close
  // reported after a yes is ignored and cannot start a second uninstall.
  if (!confirming_) return;
  confirming_ = false;
  emit confirmChanged();
  if (yes) detach(uninstall(), kTag);
}

QCoro::Task<void> RepoConfigController::uninstall() {
  QPointer<RepoConfigController> self(this);
  std::exception_ptr failure;
  try {
    auto remove = ctx_.repos->uninstall(manifestId_);
    co_await remove;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A failed uninstall keeps the screen open with the error on it, so the user can try again.
  if (failure) {
    const QString why = textFailure(failure);
    logWarning(kTag, QStringLiteral("uninstall: ") + why);
    showNotice(QStringLiteral("Error: ") + why, true);
    co_return;
  }
  // Kept last because closing the screen may destroy this controller. The member is public and can
  // be set empty, hence the test.
  if (closeScreen) closeScreen();
}

}  // namespace zeb
