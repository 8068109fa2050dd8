/*
 * Keeps the text scale between 0.8 and 1.4; load() reads it once the store is open, and setScale()
 * applies and announces it before storing, so a failed write still leaves the new scale in use.
 */
#include "data/services/ui_scale_service.h"

#include "core/storage/key_value_store.h"

#include <QtGlobal>

namespace zeb {

UiScaleService& UiScaleService::instance() {
  static UiScaleService* service = new UiScaleService();
  return *service;
}

double UiScaleService::clampScale(double s) { return qBound(0.8, s, 1.4); }

QCoro::Task<void> UiScaleService::load() {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.open();
    scale_ = clampScale(store.getDouble(QStringLiteral("ui_scale")).value_or(1.0));
    emit changed();
  } catch (...) {
    // Leaves the scale as it was.
  }
}

QCoro::Task<void> UiScaleService::setScale(double scale) {
  scale_ = clampScale(scale);
  emit changed();
  try {
    co_await KeyValueStore::instance().setDouble(QStringLiteral("ui_scale"), scale_);
  } catch (...) {
  }
}

}  // namespace zeb
