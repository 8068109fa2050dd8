#include "data/services/download_service.h"

#include "core/log.h"
#include "data/models/json_read.h"

namespace zeb {

namespace {

// An integer, or an integer's text, within [lo, hi]; a real (8.0) is neither.
std::optional<int> limit(const std::optional<QVariant>& v, int lo, int hi) {
  const std::optional<qint64> n = jr::parseInt(jr::text(v).value_or(QString()));
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return int(*n);
}

}  // namespace

DownloadService& DownloadService::instance() {
  static DownloadService* service = new DownloadService();
  return *service;
}

QCoro::Task<void> DownloadService::init() {
  if (!storage) co_return;
  QList<DownloadItem> loaded;
  const auto list = storage->getJson(QStringLiteral("downloads_v1"));
  if (list && list->typeId() == QMetaType::QVariantList) {
    for (const QVariant& entry : list->toList()) {
      if (entry.typeId() != QMetaType::QVariantMap) continue;
      try {
        DownloadItem item = DownloadItem::fromJson(entry.toMap());
        // A run the end of the process cut off goes back to the queue.
        if (item.status == DownloadStatus::downloading || item.status == DownloadStatus::converting)
          item.status = DownloadStatus::queued;
        loaded.append(std::move(item));
      } catch (const std::exception& e) {
        logLine("Download", QStringLiteral("skip: ") + errorText(e));
      }
    }
  }
  _items = std::move(loaded);
  if (auto p = limit(storage->getJson(QStringLiteral("download_max_parallel")), 1, 16))
    maxParallel = *p;
  if (auto c = limit(storage->getJson(QStringLiteral("download_max_concurrent")), 1, 4))
    maxConcurrent = *c;
  emit changed();
  _pumpQueue();
}

QCoro::Task<void> DownloadService::_persist() {
  if (!storage) co_return;
  QVariantList list;
  for (const DownloadItem& item : _items) list.append(item.toJson());
  co_await storage->setJson(QStringLiteral("downloads_v1"), list);
}

void DownloadService::_pumpQueue() {
  // Transfers arrive with the downloads work; nothing starts yet.
}

void DownloadService::resetForTesting() {
  _items.clear();
  storage = nullptr;
  maxParallel = 6;
  maxConcurrent = 2;
}

}  // namespace zeb
