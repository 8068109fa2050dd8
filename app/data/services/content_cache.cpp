#include "data/services/content_cache.h"

#include "core/async/detach.h"
#include "core/json/json.h"
#include "data/models/json_read.h"
#include "core/errors.h"
#include "core/log.h"

#include <QRegularExpression>

namespace zeb {

namespace {

const char* kTag = "ContentCache";

// Removal nobody waits for; its failure is only logged.
QCoro::Task<void> removeDetached(LocalStorage* storage, QString key) {
  try {
    co_await storage->remove(key);
  } catch (...) {
    logLine(kTag, QStringLiteral("get error: ") + errorText(std::current_exception()));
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
    logLine(kTag, QStringLiteral("get error: ") + errorText(std::current_exception()));
  }
  return QVariant();
}

QCoro::Task<void> ContentCache::set(QString repoId, QString key, QVariant data) {
  try {
    const QString k = _key(repoId, key);
    const QString text = recordText(now(), data);
    LocalStorage& s = store();
    co_await s.setString(k, text);
    co_await _trackKey(k);
  } catch (...) {
    logLine(kTag, QStringLiteral("set error: ") + errorText(std::current_exception()));
  }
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
    for (const QVariant& e : list) {
      if (!jr::isString(e)) continue;
      const QString key = e.toString();
      if (belongsTo(key, repoId)) {
        co_await s.remove(key);
      } else {
        kept.append(e);
      }
    }
    co_await s.setJson(kIndexKey, QVariant(kept));
    logLine(kTag, QStringLiteral("cleared cache for repo ") + repoId);
  } catch (...) {
    logLine(kTag, QStringLiteral("clearRepo: ") + errorText(std::current_exception()));
  }
}

}  // namespace zeb
