/*
 * Forwards reads and writes to the one shared KeyValueStore, turning JSON values into text on the
 * way in and parsing them on the way out. init() must have completed first: until then every
 * access through store() throws StateError.
 */
#include "core/storage/local_storage.h"

#include "core/json/json.h"
#include "core/errors.h"

namespace zeb {

QCoro::Task<void> LocalStorage::init() {
  KeyValueStore& s = KeyValueStore::instance();
  co_await s.open();
  // Set only after the file has been read, so isReady() stays false while open() is pending or if
  // it throws.
  store_ = &s;
}

KeyValueStore& LocalStorage::store() const {
  if (!store_) throw StateError(QStringLiteral("LocalStorage no inicializado"));
  return *store_;
}

KeyValueStore& LocalStorage::prefs() const { return store(); }

std::optional<QString> LocalStorage::getString(const QString& key) const {
  return store().getString(key);
}

QCoro::Task<void> LocalStorage::setString(const QString& key, const QString& value) {
  // Not a coroutine: before init() this throws at the call, unlike setJson.
  return store().setString(key, value);
}

std::optional<QVariant> LocalStorage::getJson(const QString& key) const {
  const auto text = store().getString(key);
  if (!text) return std::nullopt;
  return json::parse(text->toUtf8());
}

QCoro::Task<void> LocalStorage::setJson(const QString& key, QVariant value) {
  // Fails through the task, not at the call.
  KeyValueStore& s = store();
  co_await s.setString(key, QString::fromUtf8(json::write(value)));
}

QCoro::Task<void> LocalStorage::remove(const QString& key) { return store().remove(key); }

}  // namespace zeb
