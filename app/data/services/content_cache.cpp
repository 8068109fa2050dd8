/*
 * Keeps JSON records on disk, one file for each repository and key, with an expiry time and bounds
 * on the size of a record and of a repository's folder. Writing and clearing are queued on a pool
 * of one thread, so they take effect in the order asked. The folder must be set first; until then
 * set and clearRepo only log a warning. set does not wait for its write, and settled is the way to
 * wait for the queue.
 */
#include "data/services/content_cache.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/json/json.h"
#include "core/log.h"
#include "core/storage/atomic_save.h"
#include "core/storage/local_storage.h"
#include "data/models/json_read.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zeb {

namespace {

const char* kTag = "ContentCache";
const QString kStorePrefix = QStringLiteral("content_cache_");

// Keeps 32 hex digits, or 128 bits, of the SHA-256, so a name has a fixed length and no path
// characters whatever the id holds. Changing this would leave existing records unreachable.
QString digest(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// The record with its keys in their fixed order (a QVariantMap would sort them).
QByteArray recordText(const QDateTime& now, const QVariant& data) {
  // The expiry is fixed when the record is made, so a changed lifetime applies to new records
  // only.
  const QDateTime expires = now.addSecs(ContentCache::kTtlSeconds);
  return "{\"expiresAt\":" + json::write(jr::writeDate(expires)) +
         ",\"savedAt\":" + json::write(jr::writeDate(now)) + ",\"data\":" + json::write(data) + '}';
}

// Drops the oldest records of a repository's folder until they fit its
// bound; `kept` (just written) stays. On the cache's thread.
void keepWithinBound(const QString& folder, const QString& kept) {
  QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
  qint64 total = 0;
  for (const QFileInfo& f : files) total += f.size();
  if (total <= ContentCache::kRepoBytes) return;
  // Oldest modification first. With a bound of 10 and three records of 4 the total is 12; removing
  // the oldest leaves 8 and the loop stops.
  std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return a.lastModified() < b.lastModified();
  });
  for (const QFileInfo& f : files) {
    if (total <= ContentCache::kRepoBytes) break;
    // The paths are compared as text, which works because both are built from the same folder
    // string.
    if (f.filePath() == kept) continue;
    // A file that could not be removed still counts towards the total, so the loop goes on to the
    // next oldest.
    if (QFile::remove(f.filePath())) total -= f.size();
  }
}

}  // namespace

ContentCache& ContentCache::instance() {
  // Allocated once and not deleted, so no destructor runs at exit while other code may still use
  // the cache.
  static ContentCache* cache = new ContentCache();
  return *cache;
}

ContentCache::ContentCache() {
  // One thread: what is asked runs in order, so a read sees the writes before it.
  io_.setMaxThreadCount(1);
  // An idle thread ends after five seconds, and the pool starts another when work arrives.
  io_.setExpiryTimeout(5000);
}

QDateTime ContentCache::now() const { return clock ? clock() : QDateTime::currentDateTime(); }

QString ContentCache::repoFolder(const QString& repoId) const {
  return folder + QLatin1Char('/') + digest(repoId);
}

QString ContentCache::entryPath(const QString& repoId, const QString& key) const {
  return repoFolder(repoId) + QLatin1Char('/') + digest(key) + QStringLiteral(".json");
}

void ContentCache::logFault(const char* what, const QString& fault) {
  logWarning(kTag, QString::fromLatin1(what) + QStringLiteral(" error: ") + fault);
}

// Gives the stored data or nothing. `fault` is set only for an oversized record; the other misses
// stay silent.
std::optional<QVariant> ContentCache::readRecord(const QString& path, const QDateTime& now,
                                                 QString* fault) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;  // a plain miss
  // Written within the bound; anything larger is not ours to read.
  if (f.size() > kEntryBytes) {
    f.remove();
    *fault = QStringLiteral("registro demasiado grande: ") + path;
    return std::nullopt;
  }
  const std::optional<QVariant> v = json::parse(f.readAll());
  // Closed before the removal below, since some platforms refuse to delete an open file.
  f.close();
  if (!v || !jr::isMap(*v)) return std::nullopt;  // ignored, not removed
  const QVariantMap record = v->toMap();
  const QVariant at = record.value(QStringLiteral("expiresAt"));
  const std::optional<QDateTime> expires = jr::readDate(jr::isNull(at) ? QString() : jr::text(at));
  // Valid up to and including the expiry instant. A record whose expiry cannot be read is treated
  // as expired and removed.
  if (expires && now <= *expires) return record.value(QStringLiteral("data"));
  QFile::remove(path);
  return std::nullopt;
}

// Passes the data through getAs unchanged; a miss comes back as an invalid QVariant.
QCoro::Task<QVariant> ContentCache::get(QString repoId, QString key) {
  const std::optional<QVariant> v = co_await getAs<QVariant>(
      std::move(repoId), std::move(key), [](const QVariant& d) { return std::optional(d); });
  co_return v.value_or(QVariant());
}

// `data` is called later on the cache's thread, so it must own what it uses and not touch objects
// bound to the caller's thread.
QCoro::Task<void> ContentCache::set(QString repoId, QString key, std::function<QVariant()> data) {
  if (folder.isEmpty()) {
    logFault("set", QStringLiteral("ContentCache no inicializado"));
    co_return;
  }
  // Paths and time are taken before queuing, so the job does not read members from the pool thread
  // and the lifetime counts from the call, not from the write.
  const QString dir = repoFolder(repoId);
  const QString path = entryPath(repoId, key);
  // Nobody waits for the disk: a screen's row is not held up by it.
  auto job = QtConcurrent::run(&io_, [dir, path, now = now(), data]() -> QString {
    const QByteArray text = recordText(now, data());
    if (text.size() > kEntryBytes) {
      // Too large to keep; an older record of the key must not stand for it.
      QFile::remove(path);
      return QStringLiteral("registro de %1 KiB, no se guarda").arg(text.size() / 1024);
    }
    if (!QDir().mkpath(dir)) return QStringLiteral("no se pudo crear ") + dir;
    const QString error = saveAtomically(path, text);
    if (!error.isEmpty()) return error;
    // Runs only after a successful save, so a failed write evicts nothing.
    keepWithinBound(dir, path);
    return QString();
  });
  // The future is passed as a parameter because a coroutine keeps its parameters in its own frame;
  // a capture would die with the temporary lambda at the first suspension.
  detach(
      [](QFuture<QString> written) -> QCoro::Task<void> {
        const QString error = co_await written;
        if (!error.isEmpty()) logFault("set", error);
      }(std::move(job)),
      kTag);
}

// Wraps the value for the overload above, so turning it into text still happens on the cache's
// thread.
QCoro::Task<void> ContentCache::set(QString repoId, QString key, QVariant data) {
  return set(std::move(repoId), std::move(key), [data]() { return data; });
}

QCoro::Task<void> ContentCache::clearRepo(QString repoId) {
  if (folder.isEmpty()) {
    logWarning(kTag, QStringLiteral("clearRepo: ContentCache no inicializado"));
    co_return;
  }
  // Named by a digest, the folder is inside ours whatever the id holds.
  auto job = QtConcurrent::run(&io_, [dir = repoFolder(repoId)]() {
    QDir d(dir);
    // A folder that does not exist counts as cleared. Writes queued earlier have run by now and go
    // with it; later ones create the folder again.
    return !d.exists() || d.removeRecursively();
  });
  const bool removed = co_await job;
  if (removed)
    logLine(kTag, QStringLiteral("cleared cache for repo ") + repoId);
  else
    logWarning(kTag, QStringLiteral("clearRepo: no se pudo borrar ") + repoFolder(repoId));
}

QCoro::Task<void> ContentCache::settled() {
  // An empty job goes to the end of the queue, so its completion means that all jobs queued before
  // it have finished.
  auto job = QtConcurrent::run(&io_, []() {});
  co_await job;
}

QCoro::Task<void> ContentCache::dropStoreRecords(LocalStorage* storage) {
  try {
    const QStringList keys = storage->prefs().keys();
    // Without an old record the store is left untouched and nothing is logged.
    if (std::none_of(keys.cbegin(), keys.cend(),
                     [](const QString& k) { return k.startsWith(kStorePrefix); }))
      co_return;
    co_await storage->prefs().removeWithPrefix(kStorePrefix);
    logLine(kTag, QStringLiteral("registros antiguos del almacén borrados"));
  } catch (...) {
    // A failed cleanup is only logged and does not reach the caller.
    logWarning(kTag, QStringLiteral("dropStoreRecords: ") + errorText(std::current_exception()));
  }
}

}  // namespace zeb
