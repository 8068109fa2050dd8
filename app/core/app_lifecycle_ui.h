// Three process-wide observable values: booting, closing and the status text
// under the spinner.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Exposes the start and shutdown state to QML as read-only properties; C++ changes it through
// static setters, and the signals carry each change to the bindings.
class QQmlEngine;
class QJSEngine;

namespace zeb {

class AppLifecycleUi : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool isBooting READ isBooting NOTIFY isBootingChanged)
  Q_PROPERTY(bool isClosing READ isClosing NOTIFY isClosingChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
 public:
  static AppLifecycleUi& instance();
  static AppLifecycleUi* create(QQmlEngine*, QJSEngine*);

  bool isBooting() const { return booting_; }
  bool isClosing() const { return closing_; }
  QString statusText() const { return status_; }

  static void setBooting(bool booting, const QString& status = {});
  static void setClosing();

 signals:
  void isBootingChanged();
  void isClosingChanged();
  void statusTextChanged();

 private:
  // Private, so QML cannot construct a second object and has to obtain the singleton through
  // create().
  AppLifecycleUi() = default;
  // True from construction, so a screen bound before the first setBooting() call already sees the
  // booting state.
  bool booting_ = true;
  bool closing_ = false;
  QString status_ = QStringLiteral("Cargando...");
};

}  // namespace zeb
