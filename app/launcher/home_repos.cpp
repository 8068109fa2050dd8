/*
 * Feeds the launcher's home page with the installed repos, the entries to continue watching and
 * the news of each repo. sync is the centre: it runs when the services, the repo manager or the
 * library change, refills both models and starts a news load when the number of repos differs.
 * News arrives later from a few fetchers working side by side, and news() joins it with the repo
 * rows at each read. A generation number decides which load may write its result. Opening and
 * resuming are passed on to LauncherController.
 */
#include "launcher/home_repos.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "core/net/image_network.h"
#include "data/services/content_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_nav.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace zeb {

namespace {

// The first key that holds a value wins, even if its text is empty. Numbers are written with 17
// significant digits, so an id such as 1234567890 keeps all its digits instead of turning into
// exponent form.
QString firstText(const QVariantMap& m, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const QVariant v = m.value(QString::fromLatin1(k));
    if (!v.isValid() || v.isNull()) continue;
    if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
  }
  return QString();
}

}  // namespace

HomeReposController::HomeReposController(QObject* parent) : LauncherTab(parent) {
  // The content service is read before the call's first wait, never after it.
  fetchNews = [this](InstalledRepo repo) -> QCoro::Task<QList<QVariantMap>> {
    QPointer<ContentService> content = services() ? services()->contentService() : nullptr;
    if (!content) co_return {};
    co_return co_await content->getNews(std::move(repo));
  };
  // Starts loading the counts that sortedRepos compares; the constructor does not wait for it.
  detach(RepoUsage::load(), "LauncherHome");
}

void HomeReposController::onServicesChanged() { sync(); }

// Most used first, then by name without regard to case: a "Zeta" opened 5 times stands before an
// "Alpha" opened twice.
QList<InstalledRepo> HomeReposController::sortedRepos(QList<InstalledRepo> repos) {
  std::stable_sort(repos.begin(), repos.end(), [](const InstalledRepo& a, const InstalledRepo& b) {
    const int ca = RepoUsage::count(a.manifest.id);
    const int cb = RepoUsage::count(b.manifest.id);
    if (ca != cb) return ca > cb;
    return a.manifest.name.toLower() < b.manifest.name.toLower();
  });
  return repos;
}

// Brings elements with differing field names to one shape. A field found under none of its names
// is an empty string, and openNews ignores an empty content id.
QVariantMap HomeReposController::newsFields(const QVariantMap& element) {
  return {
      {QStringLiteral("title"), firstText(element, {"title", "name"})},
      {QStringLiteral("image"), webImageUrl(firstText(element, {"poster", "image", "backdrop"}))},
      {QStringLiteral("contentId"), firstText(element, {"id", "contentId"})}};
}

void HomeReposController::sync() {
  // Old connections are dropped before new ones are made; otherwise each pass would add one more
  // and a single change would run sync several times.
  for (const auto& c : links_) disconnect(c);
  links_.clear();
  if (repoManager())
    links_ << connect(repoManager(), &RepoManager::changed, this, &HomeReposController::sync);
  if (libraryService())
    links_ << connect(libraryService(), &LibraryService::changed, this, &HomeReposController::sync);

  const QList<InstalledRepo> installed =
      repoManager() ? repoManager()->installed() : QList<InstalledRepo>();
  repoModel_.setRows(sortedRepos(installed));
  emit reposChanged();
  QList<WatchEntry> entries =
      libraryService() ? libraryService()->continueWatchingAll() : QList<WatchEntry>();
  if (entries.size() > kContinueLimit) entries = entries.mid(0, kContinueLimit);
  continueModel_.setRows(entries);
  emit newsChanged();  // the rows follow the grid's order
  // Library changes come through here too, so the count is compared to avoid fetching the news
  // again at each of them.
  if (installed.size() != lastInstalledCount_) {
    lastInstalledCount_ = int(installed.size());
    loadNews();
  }
}

// Follows the repo rows, so news still held for a repo that is no longer listed is left out, as is
// a repo without news.
QVariantList HomeReposController::news() const {
  QVariantList out;
  for (const InstalledRepo& r : repoModel_.rows()) {
    const auto it = news_.constFind(r.manifest.id);
    if (it == news_.constEnd()) continue;
    QVariantList items;
    for (const QVariantMap& e : *it) items << newsFields(e);
    out << QVariantMap{{QStringLiteral("repoId"), r.manifest.id},
                       {QStringLiteral("name"), r.manifest.name},
                       {QStringLiteral("items"), items}};
  }
  return out;
}

void HomeReposController::loadNews() {
  const QList<InstalledRepo> installed =
      repoManager() ? repoManager()->installed() : QList<InstalledRepo>();
  if (installed.isEmpty()) return;
  newsLoading_ = true;
  emit newsChanged();
  // The number is raised before it is passed on, so this load carries the current one and those
  // still running no longer match.
  detach(loadNewsTask(installed, ++newsGeneration_), "LauncherHome");
}

QCoro::Task<void> HomeReposController::loadNewsTask(QList<InstalledRepo> repos, int generation) {
  QPointer<HomeReposController> self(this);
  auto found = std::make_shared<QMap<QString, QList<QVariantMap>>>();
  auto next = std::make_shared<qsizetype>(0);
  // One of a few fetchers taking the repositories in turn: each addon's
  // first call starts its script, and a hundred at once held the processors
  // the window draws with. They stop once the page or a later load owns it.
  auto fetcher = [](NewsFetch fetch, QList<InstalledRepo> repos, std::shared_ptr<qsizetype> next,
                    std::shared_ptr<QMap<QString, QList<QVariantMap>>> into,
                    QPointer<HomeReposController> page, int generation) -> QCoro::Task<void> {
    // No wait lies between this test and the increment below, so two fetchers do not take the same
    // repo. With three fetchers and five repos they start on 0, 1 and 2, and whichever is done
    // first takes 3.
    while (*next < repos.size()) {
      if (!page || page->newsGeneration_ != generation) co_return;
      const InstalledRepo repo = repos.at((*next)++);
      try {
        const QList<QVariantMap> items = co_await fetch(repo);
        // Each fetcher writes into the shared map, not into the page, which keeps its former news
        // until the load is complete.
        if (!items.isEmpty()) into->insert(repo.manifest.id, items);
      } catch (const std::exception& e) {
        // A repo that fails costs its own news alone: the error is logged and the loop goes on to
        // the next one.
        logWarning(
            "LauncherHome",
            QStringLiteral("news %1: %2").arg(repo.manifest.id, QString::fromUtf8(e.what())));
      }
    }
  };
  // A QCoro task starts running when it is called, so the fetchers are already under way here and
  // awaiting them in turn does not put them in sequence.
  std::vector<QCoro::Task<void>> running;
  for (qsizetype i = 0; i < qMin<qsizetype>(kNewsAtOnce, repos.size()); ++i)
    running.push_back(fetcher(fetchNews, repos, next, found, self, generation));
  for (auto& t : running) co_await t;
  // A later load owns the page's news; this one's result is dropped.
  if (!self || generation != newsGeneration_) co_return;
  // Replaces the map as a whole, so a repo that returned nothing this time loses its earlier news.
  news_ = *found;
  newsLoading_ = false;
  emit newsChanged();
}

bool HomeReposController::hasUpdate(const QString& id) const {
  return repoManager() && repoManager()->hasUpdate(id);
}

void HomeReposController::open(const QString& id) {
  if (!repoManager()) return;
  if (const auto repo = repoManager()->getById(id)) LauncherController::openRepo(*repo);
}

void HomeReposController::openNews(const QString& repoId, const QString& contentId) {
  if (contentId.isEmpty() || !repoManager()) return;
  if (const auto repo = repoManager()->getById(repoId))
    LauncherController::openDetails(*repo, contentId);
}

// The index refers to the rows as they are now and is checked against them. If the entry's repo is
// not among the installed ones, nothing happens.
void HomeReposController::resume(int index) {
  if (index < 0 || index >= continueModel_.rows().size()) return;
  const WatchEntry entry = continueModel_.rows().at(index);
  for (const InstalledRepo& r : repoModel_.rows()) {
    if (r.manifest.id == entry.repoId) {
      LauncherController::resume(r, entry);
      return;
    }
  }
}

}  // namespace zeb
