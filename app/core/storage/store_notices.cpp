#include "core/storage/store_notices.h"

#include "core/storage/key_value_store.h"

#include <QQmlEngine>

namespace zeb {

StoreNotices::StoreNotices() {
  KeyValueStore& store = KeyValueStore::instance();
  // Notices raised before the first screen (reading the file at boot) wait here.
  pending_ = store.takeNotices();
  connect(&store, &KeyValueStore::noticeAdded, this, [this, &store] {
    pending_ += store.takeNotices();
    emit added();
  });
}

StoreNotices& StoreNotices::instance() {
  static StoreNotices* notices = new StoreNotices();
  return *notices;
}

StoreNotices* StoreNotices::create(QQmlEngine*, QJSEngine*) {
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

QString StoreNotices::take() { return pending_.isEmpty() ? QString() : pending_.takeFirst(); }

}  // namespace zeb
