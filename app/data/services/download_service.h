// The process-wide download manager: the list of downloads (newest first),
// stored under "downloads_v1", and the queue that runs them.
#pragma once

#include "core/storage/local_storage.h"
#include "data/models/download_item.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

class TestDownloadService;

namespace zeb {

class DownloadService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  static DownloadService& instance();

  // Set by the boot before init; while absent nothing is loaded or stored.
  LocalStorage* storage = nullptr;
  int maxParallel = 6;
  int maxConcurrent = 2;

  // Loads the saved list and limits, announces, starts the queue. Bad stored
  // content never makes it fail; a failure of the store does.
  QCoro::Task<void> init();

  // A copy of all downloads, newest first.
  QList<DownloadItem> items() const { return _items; }

  // Forgets everything (tests).
  void resetForTesting();

 signals:
  void changed();

 private:
  friend class ::TestDownloadService;
  DownloadService() = default;
  QCoro::Task<void> _persist();
  void _pumpQueue();

  QList<DownloadItem> _items;
};

}  // namespace zeb
