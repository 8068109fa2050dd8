#pragma once

#include "core/storage/local_storage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

class LibraryService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  explicit LibraryService(LocalStorage* storage, QObject* parent = nullptr)
      : QObject(parent), storage_(storage) {}
  LocalStorage* storage() const { return storage_; }
  QCoro::Task<void> init();

 signals:
  void changed();

 private:
  LocalStorage* storage_;
};

}  // namespace zeb
