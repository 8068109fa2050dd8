// The per-user key-value store: typed values (text, boolean, integer, double,
// list of texts) in one JSON object file, one member per key, each key under
// the store's prefix. Members it does not read (another type, no prefix) are
// written back as they were until the program writes their key. All keys live in memory after the
// first opening; a write changes memory at once and then persists the whole file atomically
// (temporary file and rename) from a worker thread. Writes that come close
// together share one file write.
#pragma once

#include "core/test_hooks.h"

#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>
#include <optional>

namespace zeb {

class KeyValueStore : public QObject {
  Q_OBJECT
 public:
  static KeyValueStore& instance();

  // The store's file: the user's configuration folder, under the maker and
  // the product ("Vorlanex/ZEB Nimo").
  static QString defaultFilePath();
  static inline const QString kPrefix = QStringLiteral("nimo.");

  // Where the file lives; only before the first open (tests use a
  // temporary folder). An empty path restores the default.
  void setFilePath(const QString& path);
  QString filePath() const;

  // Reads the file on the first call of a run, on a worker; later calls do
  // nothing (calls made meanwhile await the same reading).
  QCoro::Task<void> open();
  bool isOpen() const { return open_; }

  // Typed reads; nothing when the key is absent or holds another type.
  std::optional<QVariant> value(const QString& key) const;
  bool contains(const QString& key) const;
  QStringList keys() const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  // getString, a long text decoded on a worker (RepoManager's list of scripts).
  QCoro::Task<std::optional<QString>> readString(QString key);

  // Writes: memory at once, then the file; the task completes when the file
  // holds the change and fails when it could not be written.
  QCoro::Task<void> setString(const QString& key, const QString& value);
  QCoro::Task<void> setBool(const QString& key, bool value);
  QCoro::Task<void> setInt(const QString& key, qint64 value);
  QCoro::Task<void> setDouble(const QString& key, double value);
  QCoro::Task<void> setStringList(const QString& key, const QStringList& value);
  QCoro::Task<void> remove(const QString& key);
  QCoro::Task<void> removeWithPrefix(const QString& prefix);

  // Writes any pending change now, synchronously (the exit path).
  void flushNow();

#if ZEB_HOOKS
  // Forgets everything in memory and closes; the next open reads the file again.
  void resetForTesting();
#endif

  // What the user must be told about the file and has not been yet: a file
  // kept aside as unreadable (named), and the first write of the run that
  // failed. Each is given once.
  QStringList takeNotices();

 signals:
  void persisted(quint64 generation);
  void noticeAdded();

 private:
  KeyValueStore() = default;
  void requireOpen() const;
  QCoro::Task<void> put(const QString& key, QVariant value);
  QCoro::Task<void> waitPersisted(quint64 generation);
  void schedule();
  QCoro::Task<void> flush();
  void settle(quint64 generation, const QString& error);
  // What the file holds, read on a worker.
  struct FileContents {
    QVariantMap values;
    QVariantMap unread;
    QStringList unreadMembers;
    std::optional<QString> unreadable;  // why the file cannot be read
  };
  static FileContents read(const QString& path);
  void keepAside(const QString& path, const QString& why);
  void addNotice(const QString& text);

  struct RenameGate {
    QMutex mutex;
    quint64 renamed = 0;  // generation the file holds
  };
  static QString writeSnapshot(std::shared_ptr<RenameGate> gate, QString path, QVariantMap values,
                               QVariantMap unread, quint64 generation);
  // Takes a member of the file into `values`; false when it is not one this store writes.
  static bool readValue(QVariantMap& values, const QString& member, QVariant value);

  QString path_;
  bool open_ = false;
  QFuture<FileContents> reading_;  // the first opening's, until it is taken
  // Keys without the prefix. Long texts stay as the file has them until read.
  mutable QVariantMap values_;
  QVariantMap unread_;      // members of the file the store does not read, as they were
  quint64 written_ = 0;     // generation of the newest change in memory
  quint64 persisted_ = 0;   // generation the file holds
  quint64 failedUpTo_ = 0;  // changes up to here could not be written
  QString lastError_;
  bool toldWriteFailure_ = false;
  QStringList notices_;
  bool flushing_ = false;
  quint64 epoch_ = 0;  // bumped by resetForTesting: a write in flight then changes nothing
  bool scheduled_ = false;
  std::shared_ptr<RenameGate> gate_ = std::make_shared<RenameGate>();
  // Writers waiting for their generation to be settled. Each is taken off
  // the list once and resumed once, from the event loop: a signal awaiter
  // would be resumed again by a second settlement (flushNow beside a write
  // in flight) after its coroutine had ended.
  struct PersistWaiter {
    quint64 generation;
    std::coroutine_handle<> handle;
  };
  std::vector<PersistWaiter> waiters_;
  struct PersistAwaiter;
  bool settled(quint64 generation) const {
    return persisted_ >= generation || failedUpTo_ >= generation;
  }
};

}  // namespace zeb
