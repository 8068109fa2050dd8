#include "data/services/content_cache.h"

#include "core/async/detach.h"
#include "core/json/json.h"
#include "data/models/json_read.h"
#include "core/errors.h"
#include "core/log.h"

#include <QRegularExpression>

#include <vector>

namespace zeb {

namespace {

const char* kTag = "ContentCache";

// Removal nobody waits for; its failure is only logged.
QCoro::Task<void> removeDetached(LocalStorage* storage, QString key) {
  try {
    co_await storage->remove(key);
  } catch (...) {
    logWarning(kTag, QStringLiteral("get error: ") + errorText(std::current_exception()));
  }
}

// A record's file write, waited for aside; its failure is only logged.
QCoro::Task<void> persisted(QCoro::Task<void> record, QCoro::Task<void> index) {
  try {
    co_await std::move(record);
    co_await std::move(index);
  } catch (...) {
    logWarning(kTag, QStringLiteral("set error: ") + errorText(std::current_exception()));
  }
}

// The record with its keys in their fixed order (a QVariantMap would sort them).
QString recordText(const QDateTime& now, const QVariant& data) {
  const QDateTime expires = now.addSecs(ContentCache::kTtlSeconds);
  return QStringLiteral("{\"expiresAt\":") +
         QString::fromUtf8(json::write(jr::writeDate(expires))) + QStringLiteral(",\"savedAt\":") +
         QString::fromUtf8(json::write(jr::writeDate(now))) + QStringLiteral(",\"data\":") +
         QString::fromUtf8(json::write(data)) + QLatin1Char('}');
}

}  // namespace

ContentCache& ContentCache::instance() {
  static ContentCache* cache = new ContentCache();
  return *cache;
}

QDateTime ContentCache::now() const { return clock ? clock() : QDateTime::currentDateTime(); }

LocalStorage& ContentCache::store() const {
  if (!storage) throw StateError(QStringLiteral("ContentCache no inicializado"));
  return *storage;
}

QString ContentCache::_key(const QString& repoId, const QString& key) {
  return QStringLiteral("content_cache_") + repoId + QLatin1Char('_') + key;
}

QVariant ContentCache::get(const QString& repoId, const QString& key) {
  try {
    const QString k = _key(repoId, key);
    LocalStorage& s = store();
    const std::optional<QVariant> v = s.getJson(k);
    if (!v || !jr::isMap(*v)) return QVariant();
    const QVariantMap record = v->toMap();
    const QVariant at = record.value(QStringLiteral("expiresAt"));
    const std::optional<QDateTime> expires =
        jr::readDate(jr::isNull(at) ? QString() : jr::text(at));
    if (expires && now() <= *expires) return record.value(QStringLiteral("data"));
    // The index entry stays: the key may be written again.
    detach(removeDetached(&s, k), "ContentCache");
  } catch (...) {
    logWarning(kTag, QStringLiteral("get error: ") + errorText(std::current_exception()));
  }
  return QVariant();
}

QCoro::Task<void> ContentCache::set(QString repoId, QString key, QVariant data) {
  try {
    const QString k = _key(repoId, key);
    const QString text = recordText(now(), data);
    LocalStorage& s = store();
    // Both change the store's memory now, so reads see them at once, and
    // share its next file write with every other change of this burst.
    // Nobody waits for the disk: a screen's row is not held up by it.
    QCoro::Task<void> record = s.setString(k, text);
    QCoro::Task<void> index = _trackKey(k);
    detach(persisted(std::move(record), std::move(index)), "ContentCache");
  } catch (...) {
    logWarning(kTag, QStringLiteral("set error: ") + errorText(std::current_exception()));
  }
  co_return;
}

QCoro::Task<void> ContentCache::_trackKey(QString storeKey) {
  LocalStorage& s = store();
  const std::optional<QVariant> v = s.getJson(kIndexKey);
  QVariantList keys;
  if (v && jr::isList(*v)) {
    const QVariantList list = v->toList();
    for (const QVariant& e : list)
      if (jr::isString(e)) keys.append(e);
  }
  if (keys.contains(QVariant(storeKey))) co_return;
  keys.append(storeKey);
  co_await s.setJson(kIndexKey, QVariant(keys));
}

bool ContentCache::belongsTo(const QString& storeKey, const QString& repoId) {
  const QString prefix = QStringLiteral("content_cache_") + repoId + QLatin1Char('_');
  if (!storeKey.startsWith(prefix)) return false;
  // What follows the repository part must be a whole result key, so "a" never
  // takes "ab"'s records, nor "a_b"'s, nor the index.
  static const QRegularExpression resultKey(
      QStringLiteral("^(getHome|getHomeProgressive|getNews|homeRow:.*:-?[0-9]+)$"),
      QRegularExpression::DotMatchesEverythingOption);
  return resultKey.match(QStringView(storeKey).mid(prefix.size())).hasMatch();
}

QCoro::Task<void> ContentCache::clearRepo(QString repoId) {
  try {
    LocalStorage& s = store();
    const std::optional<QVariant> v = s.getJson(kIndexKey);
    if (!v || !jr::isList(*v)) co_return;
    const QVariantList list = v->toList();
    QVariantList kept;
    // Every removal changes memory at once; together with the index they
    // cost one file write, which is awaited once.
    std::vector<QCoro::Task<void>> removals;
    for (const QVariant& e : list) {
      if (!jr::isString(e)) continue;
      const QString key = e.toString();
      if (belongsTo(key, repoId))
        removals.push_back(s.remove(key));
      else
        kept.append(e);
    }
    QCoro::Task<void> index = s.setJson(kIndexKey, QVariant(kept));
    for (QCoro::Task<void>& removal : removals) co_await std::move(removal);
    co_await std::move(index);
    logLine(kTag, QStringLiteral("cleared cache for repo ") + repoId);
  } catch (...) {
    logWarning(kTag, QStringLiteral("clearRepo: ") + errorText(std::current_exception()));
  }
}

}  // namespace zeb
