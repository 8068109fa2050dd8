// What the frame tells the user about the store's file (kept aside as
// unreadable, or not written), each notice once.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zeb {

class StoreNotices : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  static StoreNotices& instance();
  static StoreNotices* create(QQmlEngine*, QJSEngine*);

  // The next notice not shown yet, or an empty text.
  Q_INVOKABLE QString take();

 signals:
  void added();

 private:
  StoreNotices();
  QStringList pending_;
};

}  // namespace zeb
