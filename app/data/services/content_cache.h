// Addon answers kept for a day in the key-value store, one record per
// (repository, result key), with an index of every key written so that one
// repository's records can be dropped together.
#pragma once

#include "core/storage/local_storage.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>

namespace zeb {

class ContentCache : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kTtlSeconds = 86400;
  static inline const QString kIndexKey = QStringLiteral("content_cache_index");

  static ContentCache& instance();

  // Assigned by the boot right after the store is opened.
  LocalStorage* storage = nullptr;
  // The present local time; tests move it.
  std::function<QDateTime()> clock;

  // The cached data, or null when missing, expired or unreadable. Never fails.
  QVariant get(const QString& repoId, const QString& key);
  // Never fails. Completes once the store's memory holds the record; its file
  // write follows, shared with the other changes of the same moment.
  QCoro::Task<void> set(QString repoId, QString key, QVariant data);
  // Drops every record of the repository (one file write, awaited). An empty
  // id clears nothing.
  QCoro::Task<void> clearRepo(QString repoId);
  // Whether a store key is one of this repository's records (exact
  // repository part; a prefix of another id never matches).
  static bool belongsTo(const QString& storeKey, const QString& repoId);

  static QString _key(const QString& repoId, const QString& key);
  QCoro::Task<void> _trackKey(QString storeKey);

 private:
  ContentCache() = default;
  QDateTime now() const;
  LocalStorage& store() const;
};

}  // namespace zeb
