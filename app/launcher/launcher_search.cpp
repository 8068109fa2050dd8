/*
 * Fans one query out to the installed repositories and shows the answers as rows that fill bit by
 * bit. search() clears the old results and starts searchTask(), which runs one searchOne() per
 * repository; each stores its count, has refreshRows() rebuild the rows, and passes its items to
 * fill(). They share generation_: every search raises it, and a task that finds another number
 * after a wait drops its results. A row's card list must exist before the row does, so
 * refreshRows() calls itemsFor() first.
 */
#include "launcher/launcher_search.h"

#include "core/async/detach.h"
#include "core/async/release.h"
#include "core/net/image_network.h"
#include "data/services/content_service.h"
#include "data/services/repo_manager.h"
#include "launcher/launcher_controller.h"

#include <QCoroTimer>

#include <iterator>
#include <vector>

namespace zeb {

namespace {

// Cards added to a row per turn of the event loop.
constexpr qsizetype kFillChunk = 2000;

}  // namespace

QVariant SearchItemModel::roleData(const ContentItem& c, int role) const {
  if (role == PosterRole) return webImageUrl(c.poster.value_or(QString()));
  return ContentItemModel::roleData(c, role);
}

// The card models are children and would go with this object anyway, but dropItems() first hands
// their contents to releaseOffThread().
SearchRowModel::~SearchRowModel() { dropItems(); }

QHash<int, QByteArray> SearchRowModel::roleNames() const {
  return {{RepoIdRole, "repoId"},
          {NameRole, "name"},
          {LoadingRole, "loading"},
          {CountRole, "count"},
          {ItemsRole, "items"}};
}

QVariant SearchRowModel::roleData(const SearchRow& r, int role) const {
  switch (role) {
    case RepoIdRole:
      return r.repoId;
    case NameRole:
      return r.name;
    case LoadingRole:
      return r.loading;
    case CountRole:
      return r.count;
    case ItemsRole:
      return QVariant::fromValue(items_.value(r.repoId));
  }
  return {};
}

// Makes the list on first use. The reference points into the hash, so the new list is stored
// without a second lookup.
SearchItemModel* SearchRowModel::itemsFor(const QString& repoId) {
  SearchItemModel*& items = items_[repoId];
  if (!items) items = new SearchItemModel(this);
  return items;
}

// The hash is emptied before the first list is released, so items_ never holds a list that is on
// its way out.
void SearchRowModel::dropItems() {
  for (SearchItemModel* items : std::exchange(items_, {})) release(items);
}

// After dropItems() the hash has no entry and take() gives null, so a list is not released twice.
void SearchRowModel::rowDropped(const SearchRow& r) {
  if (SearchItemModel* items = items_.take(r.repoId)) release(items);
}

void SearchRowModel::release(SearchItemModel* items) {
  releaseOffThread(items->takeAll());
  // Deleted later: a delegate of the removed row may still hold it.
  items->deleteLater();
}

LauncherSearchController::LauncherSearchController(QObject* parent)
    : LauncherTab(parent), rows_(new SearchRowModel(this)) {
  // The content service is read before the call's first wait, never after it.
  fetch = [this](InstalledRepo repo, QString query) -> QCoro::Task<QList<ContentItem>> {
    QPointer<ContentService> content = services() ? services()->contentService() : nullptr;
    if (!content) co_return {};
    co_return co_await content->search(std::move(repo), std::move(query));
  };
}

// The signal also comes when another service changes; the same manager then keeps its connection
// and rows.
void LauncherSearchController::onServicesChanged() {
  if (linked_ == repoManager()) return;
  disconnect(link_);
  linked_ = repoManager();
  if (linked_)
    link_ = connect(linked_, &RepoManager::changed, this, [this]() {
      refreshRows();
      emit resultsChanged();
    });
  refreshRows();
  emit resultsChanged();
}

// The spinner lasts until the first repository answers, even with nothing or an error, since that
// too enters a count. A one-letter query sent with Enter ends at "hint".
QString LauncherSearchController::view() const {
  if (searching_ && counts_.isEmpty()) return QStringLiteral("spinner");
  if (lastQuery_.size() >= 2) return QStringLiteral("rows");
  return QStringLiteral("hint");
}

// Rebuilds the list from the two maps in the manager's order. With A still loading, B done with 0
// and C done with 12, the rows are A and C. Without a manager the list is empty.
void LauncherSearchController::refreshRows() {
  QList<SearchRow> rows;
  if (repoManager()) {
    for (const InstalledRepo& r : repoManager()->installed()) {
      const QString id = r.manifest.id;
      const bool loading = loading_.value(id, false);
      const int count = counts_.value(id, 0);
      if (!loading && count == 0) continue;
      rows_->itemsFor(id);
      rows << SearchRow{id, r.manifest.name, loading, count};
    }
  }
  rows_->setRows(std::move(rows));
}

// The length is taken after trimming: "a " counts as one character and leaves the results alone,
// while "  " counts as blank and clears them.
void LauncherSearchController::textEdited(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.size() >= 2 || trimmed.isEmpty()) search(text);
}

void LauncherSearchController::search(const QString& text) {
  const QString query = text.trimmed();
  // Raised even for a query too short to run, so that clearing the field also cuts off searches
  // still under way.
  const int generation = ++generation_;
  lastQuery_ = query;
  counts_.clear();
  loading_.clear();
  rows_->dropItems();
  if (query.size() < 2 || !repoManager()) {
    searching_ = false;
    refreshRows();
    emit resultsChanged();
    return;
  }
  searching_ = true;
  const QList<InstalledRepo> installed = repoManager()->installed();
  // Marked as loading before refreshRows(), or the rows would be left out for having no results
  // yet.
  for (const InstalledRepo& r : installed) loading_.insert(r.manifest.id, true);
  refreshRows();
  emit resultsChanged();
  detach(searchTask(installed, query, generation), "LauncherSearch");
}

QCoro::Task<void> LauncherSearchController::searchTask(QList<InstalledRepo> repos, QString query,
                                                       int generation) {
  QPointer<LauncherSearchController> self(this);
  std::vector<QCoro::Task<void>> running;
  // A QCoro task starts running when it is called, so the searches overlap and the loop below only
  // waits for the last of them.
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
  // The copy lives in this coroutine's frame: the call's captures belong to the function object,
  // which must outlast the wait even if fetch is replaced.
  SearchFetch run = fetch;
  QList<ContentItem> items;
  try {
    items = co_await run(repo, query);
  } catch (...) {
    items.clear();  // its row disappears
  }
  if (!self || generation != generation_) {
    releaseOffThread(std::move(items));
    co_return;
  }
  const QString id = repo.manifest.id;
  // Both maps change before refreshRows(), so the row shows its final count while its cards are
  // still arriving; fill() also needs the row to be there.
  counts_.insert(id, int(items.size()));
  loading_.insert(id, false);
  refreshRows();
  emit resultsChanged();
  auto filling = fill(id, std::move(items), generation);
  co_await filling;
}

// Appends the items in chunks of kFillChunk: 5000 items go in as 2000, 2000 and 1000. An empty
// list skips the loop.
QCoro::Task<void> LauncherSearchController::fill(QString repoId, QList<ContentItem> items,
                                                 int generation) {
  QPointer<LauncherSearchController> self(this);
  QPointer<SearchItemModel> cards = rows_->itemsFor(repoId);
  cards->reserve(items.size());
  for (qsizetype at = 0; at < items.size(); at += kFillChunk) {
    // Between two chunks the window draws a frame, and other rows fill.
    if (at > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Checked again after each wait: the controller may be gone, a newer search may have begun, or
    // the repository may have been removed and its row with it.
    if (!self || generation != generation_ || !cards || rows_->indexOf(repoId) < 0) {
      releaseOffThread(std::move(items));
      co_return;
    }
    const auto from = items.begin() + at;
    const auto to = items.begin() + qMin(at + kFillChunk, items.size());
    // The items are moved out, but the list keeps its size, so the loop's bound still holds.
    cards->append(QList<ContentItem>(std::make_move_iterator(from), std::make_move_iterator(to)));
  }
}

// The repository is looked up at the click; if it was uninstalled since the search, nothing opens.
void LauncherSearchController::openResult(const QString& repoId, const QString& contentId) {
  if (!repoManager()) return;
  if (const auto repo = repoManager()->getById(repoId))
    LauncherController::openDetails(*repo, contentId);
}

}  // namespace zeb
