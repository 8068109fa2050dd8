#include "data/services/download_service.h"

namespace zeb {

DownloadService& DownloadService::instance() {
  static DownloadService* service = new DownloadService();
  return *service;
}

QCoro::Task<void> DownloadService::init() { co_return; }

}  // namespace zeb
