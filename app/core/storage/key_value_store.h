// The per-user key-value store: typed values (text, boolean, integer, double,
// list of texts) in one JSON object file, one member per key, each key under
// the store's prefix. All keys live in memory after the first opening; a
// write changes memory at once and then persists the whole file atomically
// (temporary file and rename) from a worker thread. Writes that come close
// together share one file write.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <memory>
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

  // Reads the file on the first call of a run; later calls do nothing.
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

  // Forgets everything in memory and closes; the next open reads the file again.
  void resetForTesting();

 signals:
  void persisted(quint64 generation);

 private:
  KeyValueStore() = default;
  void requireOpen() const;
  QCoro::Task<void> put(const QString& key, QVariant value);
  QCoro::Task<void> waitPersisted(quint64 generation);
  void schedule();
  QCoro::Task<void> flush();
  void settle(quint64 generation, const QString& error);
  void load();

  struct RenameGate {
    QMutex mutex;
    quint64 renamed = 0;  // generation the file holds
  };
  static QString writeSnapshot(std::shared_ptr<RenameGate> gate, QString path, QVariantMap values,
                               quint64 generation);

  QString path_;
  bool open_ = false;
  QVariantMap values_;      // keys without the prefix
  quint64 written_ = 0;     // generation of the newest change in memory
  quint64 persisted_ = 0;   // generation the file holds
  quint64 failedUpTo_ = 0;  // changes up to here could not be written
  QString lastError_;
  bool flushing_ = false;
  quint64 epoch_ = 0;  // bumped by resetForTesting: a write in flight then changes nothing
  bool scheduled_ = false;
  std::shared_ptr<RenameGate> gate_ = std::make_shared<RenameGate>();
};

}  // namespace zeb
