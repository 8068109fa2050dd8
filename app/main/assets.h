// Addresses of the module's assets (the asset folder beside the module).
#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zeb {

class Assets : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  static Assets* create(QQmlEngine*, QJSEngine*);
  // The asset folder: the engine's, else $ZEB_ASSETS_DIR (tests).
  static QString folder();
  static QString path(const QString& relative);
  Q_INVOKABLE QUrl url(const QString& relative) const;
};

}  // namespace zeb
