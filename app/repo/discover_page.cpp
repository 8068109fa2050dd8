/*
 * Turns the addon's loosely shaped filter definitions into chips with one option chosen on each,
 * and feeds those choices into paged discover requests. Every full reload runs in a fixed order:
 * the definitions are requested with the current choices, old choices are merged into the answer,
 * and then page 1 is loaded with the merged result. Two flags guard this path: sequence_ covers
 * the filter request and pageBusy_ a page request. Refreshes, retries and choices that arrive
 * while either is set are dropped, not queued.
 */
#include "repo/discover_page.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "data/models/json_read.h"
#include "data/services/content_service.h"

#include <QPointer>

#include <exception>

namespace zeb {

namespace {

constexpr auto kTag = "Discover";

// "first of" over keys, where an empty text still counts as present.
std::optional<QString> textOfKeys(const QVariantMap& m, jr::Keys keys) {
  return jr::textOf(m, keys);
}

// Accepts both shapes of option: an object, whose label falls back to its id, or a plain value
// that serves as both. For example ["a", {"id": "b", "name": "B"}] gives a/a and b/B. Objects
// without an id are skipped because there would be nothing to send.
QList<RepoFilterOption> optionsOf(const QVariantMap& def) {
  QList<RepoFilterOption> out;
  const std::optional<QVariant> raw = jr::firstOf(def, {"options", "values", "items"});
  if (!raw || !jr::isList(*raw)) return out;
  for (const QVariant& el : raw->toList()) {
    if (jr::isNull(el)) continue;
    if (jr::isMap(el)) {
      const QVariantMap m = el.toMap();
      const QString id = textOfKeys(m, {"id", "value", "key"}).value_or(QString());
      if (id.isEmpty()) continue;
      out << RepoFilterOption{id, textOfKeys(m, {"label", "name"}).value_or(id)};
      continue;
    }
    const QString t = jr::text(el);
    out << RepoFilterOption{t, t};
  }
  return out;
}

}  // namespace

QString RepoFilter::selectedLabel() const {
  if (selected && !selected->isEmpty())
    for (const RepoFilterOption& o : options)
      if (o.id == *selected) return o.label;
  return label;
}

QHash<int, QByteArray> RepoFilterModel::roleNames() const {
  return {{FilterIdRole, "filterId"}, {LabelRole, "label"}, {SelectedLabelRole, "selectedLabel"}};
}

QVariant RepoFilterModel::roleData(const RepoFilter& f, int role) const {
  switch (role) {
    case FilterIdRole:
      return f.id;
    case LabelRole:
      return f.label;
    case SelectedLabelRole:
      return f.selectedLabel();
  }
  return {};
}

QList<RepoFilter> DiscoverController::buildFilters(const QList<QVariantMap>& defs,
                                                   const QList<RepoFilter>& current) {
  QList<RepoFilter> out;
  // The cap counts definitions, not usable filters: with five definitions of which the second has
  // no id, only the first and third become chips.
  for (const QVariantMap& def : defs.mid(0, kMaxFilters)) {
    RepoFilter f;
    f.id = textOfKeys(def, {"id", "key"}).value_or(QString());
    if (f.id.isEmpty()) continue;
    f.label = textOfKeys(def, {"label", "name"}).value_or(f.id);
    f.options = optionsOf(def);
    // A filter without options offers itself.
    if (f.options.isEmpty()) f.options << RepoFilterOption{f.id, f.label};
    out << f;
  }
  // Reached when none of the first kMaxFilters definitions gave an id. This pass looks at all
  // definitions, so a fourth one with an id can still supply an option.
  if (out.isEmpty() && !defs.isEmpty()) {
    // Definitions without ids of their own may still be the options of one filter.
    RepoFilter f;
    f.id = QStringLiteral("filter");
    f.label = QStringLiteral("Filtro");
    for (const QVariantMap& def : defs) {
      const QString id = textOfKeys(def, {"id"}).value_or(QString());
      if (!id.isEmpty()) f.options << RepoFilterOption{id, textOfKeys(def, {"label"}).value_or(id)};
    }
    if (!f.options.isEmpty()) out << f;
  }
  for (int i = 0; i < out.size(); ++i) {
    RepoFilter& f = out[i];
    f.slot = i;
    // first() needs a non-empty list, which holds because both branches above add a filter only
    // once it has an option. This default stays unless the old choice is still offered: with "b"
    // chosen before and options a, c now, the choice becomes "a".
    f.selected = f.options.first().id;
    for (const RepoFilter& old : current) {
      if (old.id != f.id) continue;
      if (old.selected)
        for (const RepoFilterOption& o : std::as_const(f.options))
          if (o.id == *old.selected) f.selected = o.id;
      // The first old filter with this id decides, so new filters that share an id all look at the
      // same earlier choice.
      break;
    }
  }
  return out;
}

QVariantMap DiscoverController::filterMap(const QList<RepoFilter>& filters) {
  QVariantMap m;
  // Filters that share an id also share one map entry, and the later one's choice replaces the
  // earlier.
  for (const RepoFilter& f : filters)
    if (f.selected && !f.selected->isEmpty()) m.insert(f.id, *f.selected);
  return m;
}

DiscoverController::DiscoverController(RepoContext ctx, QString manifestId, QObject* parent)
    : PagedGridController(parent),
      ctx_(ctx.withDefaultOpeners()),
      manifestId_(std::move(manifestId)) {
  setNearEnd(kDiscoverNearEnd);
  detach(reloadAll(true), kTag);
}

QString DiscoverController::bodyText() const {
  // An error is shown only while the grid is empty; items already loaded take precedence over it.
  if (loading() || count() > 0) return {};
  if (!errorText().isEmpty()) return errorText();
  return QStringLiteral("Sin resultados");
}

void DiscoverController::setPageBusy(bool busy) {
  if (pageBusy_ == busy) return;
  pageBusy_ = busy;
  emit stateChanged();
}

QCoro::Task<DiscoverResultPage> DiscoverController::fetchPage(int page) {
  // The controller may be destroyed while the request is suspended, so members are touched after
  // co_await only through this guard.
  QPointer<DiscoverController> self(this);
  setPageBusy(true);
  DiscoverResultPage result;
  try {
    const InstalledRepo repo = ctx_.repo(manifestId_);
    auto discover = ctx_.content->getDiscover(repo, filterMap(), page);
    result = co_await discover;
  } catch (const std::exception& e) {
    if (self) self->setPageBusy(false);
    // A next page that fails ends the paging quietly; the items shown stay.
    if (page == 1) throw;
    logWarning(kTag, QStringLiteral("page ") + QString::number(page) + QStringLiteral(": ") +
                         zeb::errorText(e));
    co_return DiscoverResultPage{};
  }
  if (self) self->setPageBusy(false);
  co_return result;
}

QCoro::Task<void> DiscoverController::loadFilterDefs() {
  QPointer<DiscoverController> self(this);
  try {
    const InstalledRepo repo = ctx_.repo(manifestId_);
    auto defs = ctx_.content->getDiscoverFilters(repo, filterMap());
    const QList<QVariantMap> answer = co_await defs;
    if (!self) co_return;
    // The rows are read after the wait, so the merge uses the choices as they stand when the
    // answer arrives.
    filters_.setRows(buildFilters(answer, filters_.rows()));
  } catch (const std::exception& e) {
    // The chips stay as they were.
    logWarning(kTag, QStringLiteral("filters: ") + zeb::errorText(e));
  }
}

QCoro::Task<void> DiscoverController::reloadAll(bool withFilters) {
  QPointer<DiscoverController> self(this);
  // No page request runs during the filter request, so pageBusy_ alone would let a second reload
  // start here.
  sequence_ = true;
  if (withFilters) {
    auto defs = loadFilterDefs();
    co_await defs;
    if (!self) co_return;
  }
  // loadFilterDefs handles its own exceptions, so this line is reached after a failed filter
  // request too, and page 1 then uses the old chips. Nothing suspends between clearing the flag
  // and load().
  sequence_ = false;
  load(1);
}

void DiscoverController::refreshAll() {
  if (pageBusy_ || sequence_) return;
  restart(true);
  detach(reloadAll(true), kTag);
}

void DiscoverController::retry() {
  if (pageBusy_ || sequence_) return;
  // Unlike refreshAll, this keeps the present filters and does not ask for their definitions
  // again.
  load(1);
}

void DiscoverController::pickFilter(int filterIndex) {
  if (pageBusy_ || loading() || filterIndex < 0 || filterIndex >= filters_.count()) return;
  picker_ = filterIndex;
  emit pickerChanged();
}

QString DiscoverController::pickerTitle() const {
  return picker_ >= 0 && picker_ < filters_.count() ? filters_.at(picker_).label : QString();
}

QVariantList DiscoverController::pickerOptions() const {
  QVariantList out;
  if (picker_ < 0 || picker_ >= filters_.count()) return out;
  const RepoFilter& f = filters_.at(picker_);
  for (const RepoFilterOption& o : f.options)
    out << QVariantMap{{QStringLiteral("id"), o.id},
                       {QStringLiteral("label"), o.label},
                       {QStringLiteral("selected"), f.selected && *f.selected == o.id}};
  return out;
}

void DiscoverController::choosePicked(int optionIndex) {
  // The picker closes first, whatever the index, so -1 or an outdated row still dismisses it. The
  // filter index is checked afterwards because a reload may have replaced the rows while the
  // picker was open.
  const int filter = std::exchange(picker_, -1);
  emit pickerChanged();
  if (filter < 0 || filter >= filters_.count()) return;
  const QList<RepoFilterOption>& options = filters_.at(filter).options;
  if (optionIndex < 0 || optionIndex >= options.size()) return;
  chooseOption(filter, options.at(optionIndex).id);
}

void DiscoverController::chooseOption(int filterIndex, const QString& optionId) {
  if (filterIndex < 0 || filterIndex >= filters_.count()) return;
  RepoFilter f = filters_.at(filterIndex);
  // A choice that comes back while a page loads is dropped.
  if ((f.selected && *f.selected == optionId) || pageBusy_ || sequence_) return;
  f.selected = optionId;
  // The choice must be in the model before reloadAll starts, since filterMap() reads the rows for
  // the request. The row is keyed by slot, so a chip with the same id is not mistaken for this
  // one.
  filters_.upsert(f);
  restart(true);
  detach(reloadAll(true), kTag);
}

void DiscoverController::openItem(int index) {
  if (index < 0 || index >= items()->count()) return;
  const ContentItem& item = items()->at(index);
  if (item.type == QLatin1String("catalog"))
    ctx_.open.catalog(manifestId_, item.id, item.title);
  else
    ctx_.open.details(manifestId_, item.id);
}

}  // namespace zeb
