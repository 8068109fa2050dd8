// Per-repository preferences.
#pragma once

#include "core/storage/local_storage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class RepoPrefs : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
 public:
  explicit RepoPrefs(QObject* parent = nullptr) : QObject(parent) {}
  LocalStorage* storage = nullptr;

 signals:
  void changed();
};

}  // namespace zeb
