// The module's one wrapper over the key-value store: texts and JSON
// documents (stored as text). The typed values some services keep go
// directly on `prefs()`, the same in-memory store.
#pragma once

#include "core/storage/key_value_store.h"

#include <QObject>
#include <QVariant>

#include <QCoroTask>

#include <optional>

namespace zeb {

class LocalStorage : public QObject {
  Q_OBJECT
 public:
  explicit LocalStorage(QObject* parent = nullptr) : QObject(parent) {}

  QCoro::Task<void> init();
  bool isReady() const { return store_ != nullptr; }

  std::optional<QString> getString(const QString& key) const;
  QCoro::Task<void> setString(const QString& key, const QString& value);

  // The JSON value under the key (a null JSON value reads as a null QVariant
  // of type nullptr); nothing when absent or not valid JSON.
  std::optional<QVariant> getJson(const QString& key) const;
  QCoro::Task<void> setJson(const QString& key, QVariant value);

  QCoro::Task<void> remove(const QString& key);

  KeyValueStore& prefs() const;

 private:
  KeyValueStore& store() const;
  KeyValueStore* store_ = nullptr;
};

}  // namespace zeb
