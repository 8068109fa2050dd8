// The process-wide download manager.
#pragma once

#include "core/storage/local_storage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

class DownloadService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  static DownloadService& instance();
  LocalStorage* storage = nullptr;
  QCoro::Task<void> init();

 signals:
  void changed();

 private:
  DownloadService() = default;
};

}  // namespace zeb
