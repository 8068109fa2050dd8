/*
 * Lists community repositories, filters them by text and installs or removes them on request.
 * load() fetches the list and starts prefetchIcons(), which fills an icon cache shared by the
 * whole process and kept in the key-value store. Cards, titles and the count are computed on each
 * read, and stateChanged() tells the view to read them again. Installing and uninstalling are
 * coroutines that wait for the user's answer; the page may be destroyed meanwhile, so they check a
 * QPointer on resuming.
 */
#include "launcher/community_page.h"

#include "launcher/repo_removal.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "core/net/image_network.h"
#include "core/storage/key_value_store.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "ui/shared/install_repo_dialog.h"

#include <QCoroSignal>
#include <QRegularExpression>

#include <exception>

namespace zeb {

namespace {

const QString kSeparator = QStringLiteral("|||");

// An entry without an address records a path for which none is known. The order matters because
// elements() stores from the front.
struct IconState {
  QList<std::pair<QString, std::optional<QString>>> memory;  // insertion order
  bool loaded = false;
};

IconState& icons() {
  static IconState s;
  return s;
}

// A known path is updated in place and keeps its position; a new one goes to the end. Each path
// therefore appears once.
void putIcon(QList<std::pair<QString, std::optional<QString>>>& into, const QString& path,
             std::optional<QString> url) {
  for (auto& entry : into) {
    if (entry.first == path) {
      entry.second = std::move(url);
      return;
    }
  }
  into.append({path, std::move(url)});
}

}  // namespace

// Only the first letter of each word is changed: "my--webAPI" becomes "My WebAPI". Text made of
// separators alone gives an empty title.
QString displayTitle(const QString& text) {
  QString s = text;
  s.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
  // Collapses runs of spaces and trims the ends, so the split below yields no empty words.
  s = s.simplified();
  if (s.isEmpty()) return QString();
  QStringList words = s.split(QLatin1Char(' '));
  for (QString& w : words) w = w.left(1).toUpper() + w.mid(1);
  return words.join(QLatin1Char(' '));
}

// A path without a slash is returned whole.
QString displayAuthor(const QString& path) {
  const qsizetype slash = path.indexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.left(slash);
}

QList<std::pair<QString, std::optional<QString>>> CommunityIconCache::parse(
    const QStringList& elements) {
  QList<std::pair<QString, std::optional<QString>>> out;
  for (const QString& e : elements) {
    const QStringList parts = e.split(kSeparator);
    // "a/b|||" splits into two parts, the second empty, and is kept as a path without an address.
    // An element with no separator, or with two, is skipped. For a repeated path the last address
    // wins.
    if (parts.size() != 2) continue;
    putIcon(out, parts.at(0),
            parts.at(1).isEmpty() ? std::nullopt : std::optional<QString>(parts.at(1)));
  }
  return out;
}

QStringList CommunityIconCache::elements() {
  QStringList out;
  for (const auto& [path, url] : icons().memory) {
    // Only the first 80 entries are stored; paths added after them last for this run.
    if (out.size() >= kStoredLimit) break;
    out << path + kSeparator + url.value_or(QString());
  }
  return out;
}

QCoro::Task<void> CommunityIconCache::load() {
  IconState& s = icons();
  if (s.loaded) co_return;
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.open();
    // Merging through putIcon() keeps entries single even when two overlapping calls both get
    // here, since loaded is set at the end.
    for (auto& [path, url] : parse(store.getStringList(kKey).value_or(QStringList())))
      putIcon(s.memory, path, url);
  } catch (...) {
    // Icons are looked up again.
  }
  // Set after a failure too, so the store is not read again in this run.
  s.loaded = true;
}

QCoro::Task<void> CommunityIconCache::save() {
  try {
    co_await KeyValueStore::instance().setStringList(kKey, elements());
  } catch (...) {
    // Icons are looked up again next run.
  }
}

// A path without an address and an unknown path both give nullopt, so callers cannot tell them
// apart; prefetchIcons() looks up both.
std::optional<QString> CommunityIconCache::get(const QString& path) {
  for (const auto& entry : icons().memory)
    if (entry.first == path) return entry.second;
  return std::nullopt;
}

void CommunityIconCache::put(const QString& path, std::optional<QString> url) {
  putIcon(icons().memory, path, std::move(url));
}

#if ZEB_HOOKS
void CommunityIconCache::resetForTesting() {
  icons().memory.clear();
  icons().loaded = false;
}
#endif

CommunityPageController::CommunityPageController(QObject* parent) : LauncherTab(parent) {
  // context_ is read when the dialog opens, not now, because the view sets it after construction.
  confirmInstall = [this](RepoLoadResult preview, QString path, std::optional<QString> avatar) {
    return showInstallRepoDialog(context_, preview.contract, std::move(avatar), preview.manifest,
                                 std::move(path));
  };
}

CommunityPageController::~CommunityPageController() {
  // uninstallTask() may be suspended on this signal. Answering no lets it finish, and on that
  // answer it returns without touching the page.
  if (uninstallAsked_) emit uninstallAnswered(false);
}

void CommunityPageController::setContext(QQuickItem* c) {
  if (context_ == c) return;
  context_ = c;
  emit contextChanged();
}

void CommunityPageController::setFilter(const QString& f) {
  if (filter_ == f) return;
  filter_ = f;
  emit stateChanged();
}

void CommunityPageController::setWorking(bool on) {
  working_ = on;
  emit stateChanged();
}

QList<CommunityRepoItem> CommunityPageController::filtered() const {
  // A filter of spaces alone counts as no filter.
  if (filter_.trimmed().isEmpty()) return items_;
  const QString q = filter_.toLower();
  QList<CommunityRepoItem> out;
  // The shown title is searched as well, so "cool repo" finds "my-cool_repo" although the raw name
  // does not contain it.
  for (const CommunityRepoItem& item : items_) {
    if (item.name.toLower().contains(q) || item.fullName.toLower().contains(q) ||
        titleFor(item).toLower().contains(q))
      out << item;
  }
  return out;
}

QString CommunityPageController::countText() const {
  const qsizetype n = filtered().size();
  // One gives "1 repositorio"; zero and the rest take the plural, as in "0 repositorios".
  return QString::number(n) + QStringLiteral(" repositorio") +
         (n == 1 ? QString() : QStringLiteral("s"));
}

// Prefers the manifest name learnt by installTask() to the repository's own name; it is remembered
// for as long as the page lives.
QString CommunityPageController::titleFor(const CommunityRepoItem& item) const {
  const QString learnt = learntTitles_.value(item.fullName);
  return displayTitle(learnt.isEmpty() ? item.name : learnt);
}

// Whole ids and whole path segments only: a repository whose id merely
// contains another's is a different repository.
std::optional<InstalledRepo> CommunityPageController::installedFor(const QString& path) const {
  if (!repoManager()) return std::nullopt;
  const QString k = path.toLower();
  if (k.isEmpty()) return std::nullopt;
  for (const InstalledRepo& r : repoManager()->installed()) {
    const QString source = r.sourceUrl.toLower();
    // For "owner/app", addresses ending in "/owner/app" or containing "/owner/app/" match, while
    // "/owner/app2" does not.
    if (r.manifest.id.toLower() == k || r.manifest.repo.toLower() == k ||
        source.contains(QLatin1Char('/') + k + QLatin1Char('/')) ||
        source.endsWith(QLatin1Char('/') + k))
      return r;
  }
  return std::nullopt;
}

QVariantList CommunityPageController::cards() const {
  QVariantList out;
  for (const CommunityRepoItem& item : filtered()) {
    // The cached address comes first, then the avatar that came with the search result.
    const std::optional<QString> cached = CommunityIconCache::get(item.fullName);
    out << QVariantMap{{QStringLiteral("path"), item.fullName},
                       {QStringLiteral("title"), titleFor(item)},
                       {QStringLiteral("author"), displayAuthor(item.fullName)},
                       {QStringLiteral("icon"),
                        webImageUrl(cached ? *cached : item.avatarUrl.value_or(QString()))},
                       {QStringLiteral("stars"), item.stars},
                       {QStringLiteral("installed"), installedFor(item.fullName).has_value()}};
  }
  return out;
}

std::optional<CommunityRepoItem> CommunityPageController::itemAt(const QString& path) const {
  for (const CommunityRepoItem& item : items_)
    if (item.fullName == path) return item;
  return std::nullopt;
}

void CommunityPageController::start() { detach(bootstrap(), "Community"); }

QCoro::Task<void> CommunityPageController::bootstrap() {
  QPointer<CommunityPageController> self(this);
  // Loaded before the list, so the first cards can use stored icons and the prefetch can skip
  // them.
  co_await CommunityIconCache::load();
  if (!self) co_return;
  co_await load(false);
}

void CommunityPageController::reload(bool forceRefreshIcons) {
  detach(load(forceRefreshIcons), "Community");
}

QCoro::Task<void> CommunityPageController::load(bool forceRefreshIcons) {
  QPointer<CommunityPageController> self(this);
  loading_ = true;
  loadError_.clear();
  emit stateChanged();
  QPointer<RepoManager> repos = repoManager();
  if (!repos) co_return;
  CommunitySearch found;
  std::exception_ptr failure;
  try {
    found = co_await repos->fetchCommunity();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  loading_ = false;
  // The earlier items stay in place next to the error text.
  if (failure) {
    loadError_ = ::zeb::errorText(failure);
    emit stateChanged();
    co_return;
  }
  const QList<CommunityRepoItem> list = found.items;
  // A non-empty unreachable is not treated as an error: the items are still shown, with this note
  // explaining why there are so few.
  searchFailure_ =
      found.unreachable.isEmpty()
          ? QString()
          : found.unreachable + QStringLiteral("; se muestra el repositorio recomendado");
  items_ = list;
  emit stateChanged();
  detach(prefetchIcons(list, forceRefreshIcons), "Community");
}

QCoro::Task<void> CommunityPageController::prefetchIcons(QList<CommunityRepoItem> items,
                                                         bool force) {
  QPointer<CommunityPageController> self(this);
  // Counts this run in prefetching_ for as long as the coroutine lives, whichever co_return ends
  // it. It is a counter because reload() can start a second run during the first. The weak pointer
  // skips the decrement when the page is gone.
  struct Running {
    QPointer<CommunityPageController> page;
    explicit Running(CommunityPageController* p) : page(p) { ++p->prefetching_; }
    ~Running() {
      if (page) --page->prefetching_;
    }
  } running(this);
  const qsizetype n = std::min<qsizetype>(items.size(), kPrefetchLimit);
  for (qsizetype i = 0; i < n; ++i) {
    if (!self || !repoManager()) co_return;
    const CommunityRepoItem item = items.at(i);
    const std::optional<QString> known = CommunityIconCache::get(item.fullName);
    // A known address is kept unless a refresh is forced.
    if (!force && known && !known->isEmpty()) continue;
    QPointer<RepoManager> repos = repoManager();
    std::optional<QString> found;
    bool failed = false;
    try {
      found = co_await repos->loader().peekIcon(item.fullName);
    } catch (...) {
      failed = true;
    }
    if (!self) co_return;
    // When the lookup fails or finds nothing, the avatar is cached instead; if there is one, later
    // runs skip this path until a refresh is forced.
    CommunityIconCache::put(item.fullName, failed || !found ? item.avatarUrl : found);
    // Saved after each item, so leaving the page halfway keeps the icons found so far.
    detach(CommunityIconCache::save(), "Community");
    if (!failed) emit stateChanged();
  }
}

void CommunityPageController::install(const QString& path) {
  if (const auto item = itemAt(path)) detach(installTask(*item), "Community");
}

QCoro::Task<void> CommunityPageController::installTask(CommunityRepoItem item) {
  QPointer<CommunityPageController> self(this);
  QPointer<RepoManager> repos = repoManager();
  if (!repos) co_return;
  // Taken before the manifest's name is learnt, so the final notice uses the title the card had
  // when the user pressed install.
  const QString title = titleFor(item);
  setWorking(true);
  RepoLoadResult preview;
  std::exception_ptr failure;
  try {
    preview = co_await repos->previewFromGithub(item.fullName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Cleared while the dialog is open; the page counts as working again only during the
  // installation itself.
  setWorking(false);
  if (failure) {
    emit notice(QStringLiteral("Error: ") + ::zeb::errorText(failure), true);
    co_return;
  }
  if (!preview.manifest.name.trimmed().isEmpty()) {
    learntTitles_.insert(item.fullName, preview.manifest.name.trimmed());
    emit stateChanged();
  }
  // A local copy keeps the function alive during the wait, even if the page and its member are
  // destroyed.
  InstallConfirm confirm = confirmInstall;
  const bool yes = co_await confirm(preview, item.fullName, item.avatarUrl);
  if (!yes || !self || !repos) co_return;
  setWorking(true);
  try {
    // Installs the very preview the user confirmed, without fetching it again.
    co_await repos->installFromPreview(preview);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  setWorking(false);
  if (failure) {
    emit notice(QStringLiteral("Error al instalar: ") + ::zeb::errorText(failure), true);
    co_return;
  }
  emit stateChanged();
  emit notice(title + QStringLiteral(" instalado"), false);
}

void CommunityPageController::uninstall(const QString& path) {
  // One question at a time: uninstallAnswered carries no path, so two waiting tasks would both
  // take the same answer.
  if (uninstallAsked_) return;
  if (const auto item = itemAt(path)) detach(uninstallTask(*item), "Community");
}

void CommunityPageController::answerUninstall(bool yes) {
  if (!uninstallAsked_) return;
  // Cleared before the signal, so a repeated answer is ignored and the destructor does not answer
  // again.
  uninstallAsked_ = false;
  emit stateChanged();
  emit uninstallAnswered(yes);
}

QCoro::Task<void> CommunityPageController::uninstallTask(CommunityRepoItem item) {
  QPointer<CommunityPageController> self(this);
  const std::optional<InstalledRepo> repo = installedFor(item.fullName);
  // A repository that is not installed ends here, without a question.
  if (!repo) co_return;
  const QString id = repo->manifest.id;
  uninstallText_ =
      QStringLiteral("¿Seguro que quieres desinstalar «") + titleFor(item) + QStringLiteral("»?");
  uninstallAsked_ = true;
  emit stateChanged();
  const bool yes = co_await qCoro(this, &CommunityPageController::uninstallAnswered);
  if (!yes || !self || !repoManager()) co_return;
  const std::optional<QString> failure =
      co_await uninstallWithLibrary(repoManager(), libraryService(), id);
  if (!self) co_return;
  if (failure) {
    emit notice(QStringLiteral("Error: ") + *failure, true);
    co_return;
  }
  emit stateChanged();
}

}  // namespace zeb
