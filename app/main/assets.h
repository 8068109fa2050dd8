// The asset folder for QML: `Assets.url("spiner.gif")`, and its icon files
// through the icon provider: `Assets.icon("app_icon.ico")`.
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
  Q_INVOKABLE QUrl icon(const QString& name) const;
};

}  // namespace zeb
