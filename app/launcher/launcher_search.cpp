#include "launcher/launcher_search.h"

#include "core/async/detach.h"
#include "core/net/image_network.h"
#include "data/services/content_service.h"
#include "data/services/repo_manager.h"
#include "launcher/launcher_controller.h"

#include <vector>

namespace zeb {

LauncherSearchController::LauncherSearchController(QObject* parent) : ScreenController(parent) {
  fetch = [](InstalledRepo repo, QString query) {
    return ContentService::instance().search(std::move(repo), std::move(query));
  };
}

RepoManager* LauncherSearchController::repoManager() const { return repos_; }

void LauncherSearchController::setRepoManager(RepoManager* r) {
  if (repos_ == r) return;
  disconnect(link_);
  repos_ = r;
  if (repos_)
    link_ = connect(repos_, &RepoManager::changed, this, &LauncherSearchController::resultsChanged);
  emit repoManagerChanged();
  emit resultsChanged();
}

QString LauncherSearchController::view() const {
  if (searching_ && results_.isEmpty()) return QStringLiteral("spinner");
  if (lastQuery_.size() >= 2) return QStringLiteral("rows");
  return QStringLiteral("hint");
}

QVariantList LauncherSearchController::rows() const {
  QVariantList out;
  if (!repos_) return out;
  for (const InstalledRepo& r : repos_->installed()) {
    const QString id = r.manifest.id;
    const bool loading = loading_.value(id, false);
    const QList<ContentItem> items = results_.value(id);
    if (!loading && items.isEmpty()) continue;
    QVariantList list;
    for (const ContentItem& c : items)
      list << QVariantMap{{QStringLiteral("id"), c.id},
                          {QStringLiteral("title"), c.title},
                          {QStringLiteral("poster"), webImageUrl(c.poster.value_or(QString()))}};
    out << QVariantMap{{QStringLiteral("repoId"), id},
                       {QStringLiteral("name"), r.manifest.name},
                       {QStringLiteral("loading"), loading},
                       {QStringLiteral("items"), list}};
  }
  return out;
}

void LauncherSearchController::textEdited(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.size() >= 2 || trimmed.isEmpty()) search(text);
}

void LauncherSearchController::search(const QString& text) {
  const QString query = text.trimmed();
  const int generation = ++generation_;
  lastQuery_ = query;
  results_.clear();
  loading_.clear();
  if (query.size() < 2 || !repos_) {
    searching_ = false;
    emit resultsChanged();
    return;
  }
  searching_ = true;
  const QList<InstalledRepo> installed = repos_->installed();
  for (const InstalledRepo& r : installed) loading_.insert(r.manifest.id, true);
  emit resultsChanged();
  detach(searchTask(installed, query, generation), "LauncherSearch");
}

QCoro::Task<void> LauncherSearchController::searchTask(QList<InstalledRepo> repos, QString query,
                                                       int generation) {
  QPointer<LauncherSearchController> self(this);
  std::vector<QCoro::Task<void>> running;
  for (const InstalledRepo& r : repos) running.push_back(searchOne(r, query, generation));
  for (auto& t : running) co_await t;
  // A newer search owns the flag.
  if (!self || generation != generation_) co_return;
  searching_ = false;
  emit resultsChanged();
}

QCoro::Task<void> LauncherSearchController::searchOne(InstalledRepo repo, QString query,
                                                      int generation) {
  QPointer<LauncherSearchController> self(this);
  SearchFetch run = fetch;
  QList<ContentItem> items;
  try {
    items = co_await run(repo, query);
  } catch (...) {
    items.clear();  // its row disappears
  }
  if (!self || generation != generation_) co_return;
  results_.insert(repo.manifest.id, items);
  loading_.insert(repo.manifest.id, false);
  emit resultsChanged();
}

void LauncherSearchController::openResult(const QString& repoId, const QString& contentId) {
  if (!repos_) return;
  if (const auto repo = repos_->getById(repoId)) LauncherController::openDetails(*repo, contentId);
}

}  // namespace zeb
