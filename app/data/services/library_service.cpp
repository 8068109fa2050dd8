/*
 * Keeps the watch history and the favourites as two lists in memory and mirrors each into its own
 * key of the local store. init fills both lists and has to run before the first change, because a
 * change writes the whole list back and would otherwise replace what was stored. The changing
 * methods edit the list, await the write and then emit changed, while the queries read memory
 * alone. A title is identified by repoId and contentId together.
 */
#include "data/services/library_service.h"

#include "data/models/json_read.h"
#include "core/errors.h"

#include <QPointer>

#include <algorithm>

namespace zeb {

namespace {

const QString kWatchKey = QStringLiteral("library_watch");
const QString kFavoritesKey = QStringLiteral("library_favorites");

// A missing value, or one that is not a list, gives an empty result, so a first start needs no
// special case. Elements that are not maps are skipped.
template <typename T>
QList<T> readList(LocalStorage* storage, const QString& key) {
  QList<T> out;
  const auto v = storage->getJson(key);
  if (!v || !jr::isList(*v)) return out;
  for (const QVariant& e : v->toList()) {
    if (!jr::isMap(e)) continue;
    try {
      out.append(T::fromJson(e.toMap()));
    } catch (const JsonReadError&) {
      // An unreadable entry is dropped; the next write leaves it out.
    }
  }
  return out;
}

template <typename T>
QVariant toJsonList(const QList<T>& list) {
  QVariantList out;
  out.reserve(list.size());
  for (const T& e : list) out.append(e.toJson());
  return out;
}

WatchEntry makeWatchEntry(const LibraryService::Progress& p) {
  WatchEntry e;
  e.repoId = p.repoId;
  e.contentId = p.contentId;
  e.title = p.title;
  e.poster = p.poster;
  e.type = p.type;
  e.positionMs = p.positionMs;
  e.durationMs = p.durationMs;
  e.updatedAt = QDateTime::currentDateTime();
  return e;
}

FavoriteEntry makeFavorite(const LibraryService::Favorite& f) {
  FavoriteEntry e;
  e.repoId = f.repoId;
  e.contentId = f.contentId;
  e.title = f.title;
  e.poster = f.poster;
  e.type = f.type;
  e.addedAt = QDateTime::currentDateTime();
  return e;
}

// Lets the service be built without a store and fail only when it first has to read or write.
LocalStorage* requireStorage(LocalStorage* s) {
  if (!s) throw StateError(QStringLiteral("LocalStorage no inicializado"));
  return s;
}

}  // namespace

QCoro::Task<void> LibraryService::init() {
  LocalStorage* s = requireStorage(storage_);
  watch_ = readList<WatchEntry>(s, kWatchKey);
  favorites_ = readList<FavoriteEntry>(s, kFavoritesKey);
  emit changed();
  co_return;
}

QCoro::Task<void> LibraryService::storeWatch() {
  // The list as it is now: a later change stores its own copy.
  const QVariant list = toJsonList(watch_);
  co_await requireStorage(storage_)->setJson(kWatchKey, list);
}

QCoro::Task<void> LibraryService::storeFavorites() {
  const QVariant list = toJsonList(favorites_);
  co_await requireStorage(storage_)->setJson(kFavoritesKey, list);
}

QCoro::Task<void> LibraryService::saveProgress(Progress p) {
  // The title's old entry goes in either case: an unfinished title comes back at the front with
  // its new position, a finished one stays out of the history.
  watch_.removeIf(
      [&p](const WatchEntry& e) { return e.repoId == p.repoId && e.contentId == p.contentId; });
  // A duration below 1 ms counts as unknown and never as finished, which also keeps the division
  // off zero. Of 100000 ms, position 90000 gives exactly 0.9 and stays; 90001 is finished.
  const bool finished =
      p.durationMs >= 1 && double(p.positionMs) / double(p.durationMs) > kFinishedRatio;
  if (!finished) {
    watch_.prepend(makeWatchEntry(p));
    int seen = 0;
    // The latest save is in front, so what is counted past the 50th entry of this repository was
    // saved longest ago. After a removal the index stays, because the next entry has moved into
    // its place.
    for (qsizetype i = 0; i < watch_.size();) {
      if (watch_[i].repoId == p.repoId && ++seen > kMaxEntriesPerRepo)
        watch_.removeAt(i);
      else
        ++i;
    }
  }
  // The service may be deleted while the write is awaited; self is null then, and no member may be
  // touched.
  QPointer<LibraryService> self(this);
  co_await storeWatch();
  if (!self) co_return;
  emit changed();
}

QCoro::Task<void> LibraryService::toggleFavorite(Favorite f) {
  const auto it = std::find_if(favorites_.begin(), favorites_.end(), [&f](const FavoriteEntry& e) {
    return e.repoId == f.repoId && e.contentId == f.contentId;
  });
  if (it == favorites_.end())
    favorites_.prepend(makeFavorite(f));
  else
    favorites_.erase(it);
  QPointer<LibraryService> self(this);
  co_await storeFavorites();
  if (!self) co_return;
  emit changed();
}

QCoro::Task<void> LibraryService::clearRepoData(QString repoId) {
  watch_.removeIf([&repoId](const WatchEntry& e) { return e.repoId == repoId; });
  favorites_.removeIf([&repoId](const FavoriteEntry& e) { return e.repoId == repoId; });
  QPointer<LibraryService> self(this);
  co_await storeWatch();
  if (!self) co_return;
  co_await storeFavorites();
  if (!self) co_return;
  emit changed();
}

bool LibraryService::isFavorite(const QString& repoId, const QString& contentId) const {
  return std::any_of(favorites_.begin(), favorites_.end(), [&](const FavoriteEntry& e) {
    return e.repoId == repoId && e.contentId == contentId;
  });
}

QList<FavoriteEntry> LibraryService::favorites(const QString& repoId) const {
  QList<FavoriteEntry> out;
  for (const auto& e : favorites_)
    if (e.repoId == repoId) out.append(e);
  std::stable_sort(out.begin(), out.end(), [](const FavoriteEntry& a, const FavoriteEntry& b) {
    return a.addedAt > b.addedAt;
  });
  return out;
}

namespace {

// Entries with equal times keep their order from the list, where the one saved last comes first.
void newestFirst(QList<WatchEntry>& l) {
  std::stable_sort(l.begin(), l.end(), [](const WatchEntry& a, const WatchEntry& b) {
    return a.updatedAt > b.updatedAt;
  });
}

}  // namespace

QList<WatchEntry> LibraryService::continueWatching(const QString& repoId) const {
  QList<WatchEntry> out;
  for (const auto& e : watch_)
    if (e.repoId == repoId) out.append(e);
  newestFirst(out);
  return out;
}

QList<WatchEntry> LibraryService::continueWatchingAll() const {
  QList<WatchEntry> out = watch_;
  newestFirst(out);
  return out;
}

}  // namespace zeb
