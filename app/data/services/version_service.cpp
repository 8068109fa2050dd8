#include "data/services/version_service.h"

#include "core/async/detach.h"
#include "core/storage/key_value_store.h"
#include "core/log.h"

namespace zeb {

namespace {
const QString kApplied = QStringLiteral("update_just_applied");
const QString kAppliedVersion = QStringLiteral("update_just_applied_version");
}  // namespace

VersionService& VersionService::instance() {
  static VersionService* service = new VersionService();
  return *service;
}

void VersionService::markUpdatePending(const QString& label) {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    detach(store.setBool(kApplied, true), "Version");
    if (!label.isEmpty()) detach(store.setString(kAppliedVersion, label), "Version");
  } catch (const std::exception& e) {
    logLine("Version", QStringLiteral("markUpdatePending: ") + errorText(e));
  }
}

std::optional<QString> VersionService::consumeUpdateSuccessMessage() {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    if (store.getBool(kApplied) != true) return std::nullopt;
    detach(store.setBool(kApplied, false), "Version");
    const QString label = store.getString(kAppliedVersion).value_or(QString());
    detach(store.remove(kAppliedVersion), "Version");
    return label;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zeb
