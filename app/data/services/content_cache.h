// Addon answers kept for a day, one record per (repository, result key), in
// files of their own under the user's cache folder: apart from the
// key-value store, so no cache, however large, slows the start or puts the
// settings at risk. A record has a bound, and so have a repository's
// records together (the oldest go first). Reads, writes and removals run in
// the order asked on a thread of the cache's own, never on the caller's.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace zeb {

class LocalStorage;

class ContentCache : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kTtlSeconds = 86400;
  // A record's text past this is not kept.
  static constexpr qint64 kEntryBytes = 256 * 1024;
  // A repository's records together.
  static constexpr qint64 kRepoBytes = 4 * 1024 * 1024;

  static ContentCache& instance();

  // The records' folder, assigned by the boot ("content" in the user's cache
  // folder); empty, nothing is kept or read.
  QString folder;
  // The present local time; tests move it.
  std::function<QDateTime()> clock;

  // The cached data made into a T by `read`, on the cache's thread; nothing
  // when missing, expired or unreadable (logged). What `read` throws passes
  // to the caller.
  template <typename T>
  QCoro::Task<std::optional<T>> getAs(QString repoId, QString key,
                                      std::function<std::optional<T>(const QVariant&)> read);
  // The cached data, or null.
  QCoro::Task<QVariant> get(QString repoId, QString key);
  // Keeps what `data` makes (on the cache's thread). Never fails; completes
  // at once: a read asked for later sees the record.
  QCoro::Task<void> set(QString repoId, QString key, std::function<QVariant()> data);
  QCoro::Task<void> set(QString repoId, QString key, QVariant data);
  // Drops every record of the repository. Never fails.
  QCoro::Task<void> clearRepo(QString repoId);
  // Completes once everything asked for so far is done.
  QCoro::Task<void> settled();

  // Removes the records earlier versions kept in the key-value store
  // ("content_cache_" keys), in one write; nothing when there are none.
  static QCoro::Task<void> dropStoreRecords(LocalStorage* storage);

  // Where a repository's records live (inside `folder`, named by a digest of the id).
  QString repoFolder(const QString& repoId) const;
  QString entryPath(const QString& repoId, const QString& key) const;

 private:
  ContentCache();
  QDateTime now() const;
  // On the cache's thread: the record's data, or nothing with the fault
  // (empty when there is none to tell). An expired record is removed.
  static std::optional<QVariant> readRecord(const QString& path, const QDateTime& now,
                                            QString* fault);
  static void logFault(const char* what, const QString& fault);

  QThreadPool io_;
};

template <typename T>
QCoro::Task<std::optional<T>> ContentCache::getAs(
    QString repoId, QString key, std::function<std::optional<T>(const QVariant&)> read) {
  struct Got {
    std::optional<T> value;
    std::exception_ptr error;
    QString fault;
  };
  if (folder.isEmpty()) {
    logFault("get", QStringLiteral("ContentCache no inicializado"));
    co_return std::nullopt;
  }
  auto job = QtConcurrent::run(&io_, [path = entryPath(repoId, key), now = now(), read]() {
    Got got;
    const std::optional<QVariant> data = readRecord(path, now, &got.fault);
    if (!data) return got;
    try {
      got.value = read(*data);
    } catch (...) {
      got.error = std::current_exception();
    }
    return got;
  });
  Got got = co_await job;
  if (!got.fault.isEmpty()) logFault("get", got.fault);
  if (got.error) std::rethrow_exception(got.error);
  co_return std::move(got.value);
}

}  // namespace zeb
