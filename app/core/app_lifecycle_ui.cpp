/*
 * Keeps the process-wide start and shutdown state for QML in one object that is created on first
 * use and never deleted. The static setters store a value and emit its signal only when it
 * differs, so bindings are not re-evaluated for nothing.
 */
#include "core/app_lifecycle_ui.h"

#include <QQmlEngine>

namespace zeb {

AppLifecycleUi& AppLifecycleUi::instance() {
  static AppLifecycleUi* ui = new AppLifecycleUi();
  return *ui;
}

AppLifecycleUi* AppLifecycleUi::create(QQmlEngine*, QJSEngine*) {
  // Without this the QML engine could delete the object that instance() still hands out.
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  return &instance();
}

void AppLifecycleUi::setBooting(bool booting, const QString& status) {
  AppLifecycleUi& ui = instance();
  if (ui.booting_ != booting) {
    ui.booting_ = booting;
    emit ui.isBootingChanged();
  }
  // A null string, the default argument, keeps the current text; an empty but non-null one
  // replaces it.
  if (!status.isNull() && ui.status_ != status) {
    ui.status_ = status;
    emit ui.statusTextChanged();
  }
}

void AppLifecycleUi::setClosing() {
  AppLifecycleUi& ui = instance();
  if (!ui.closing_) {
    ui.closing_ = true;
    emit ui.isClosingChanged();
  }
  if (ui.status_ != QLatin1String("Cerrando...")) {
    ui.status_ = QStringLiteral("Cerrando...");
    emit ui.statusTextChanged();
  }
}

}  // namespace zeb
