// The asset folder for QML: `Assets.url("spiner.gif")`.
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
  Q_INVOKABLE QUrl url(const QString& relative) const;
};

}  // namespace zeb
