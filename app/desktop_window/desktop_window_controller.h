// The process-wide window and tray controller: close interception, the tray
// icon and its menu, hiding to the tray, the one exit sequence, and starting
// with the system.
#pragma once

#include "core/test_hooks.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zeb {

class DesktopWindowController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the process-wide window controller, through Services")
  Q_PROPERTY(bool closeToTray READ closeToTray NOTIFY closeToTrayChanged)
 public:
  static DesktopWindowController& instance();
#if ZEB_HOOKS
  // A separate controller for a test (the instance keeps its state for the run).
  static std::unique_ptr<DesktopWindowController> createForTesting();
#endif

  QCoro::Task<void> init();
  QCoro::Task<void> showFromTray();
  // A later start on this home: the window comes back as from the tray, and
  // out of the taskbar when minimised.
  QCoro::Task<void> bringToFront();
  // Ends the process (through the exit handler); runs once.
  QCoro::Task<void> exitApp();
  QCoro::Task<void> setCloseToTray(bool on);
  QCoro::Task<void> setStartWithWindows(bool on);

  void onWindowClose();
  void onWindowRestore();
  void onWindowFocus();

  bool closeToTray() const { return closeToTray_; }
  bool startWithWindows() const;
  bool initialized() const { return initialized_; }
  bool trayReady() const { return trayReady_; }
  bool exiting() const { return exiting_; }
  std::optional<QString> iconPath() const { return iconPath_; }

  // The menu the tray was given: maps with id, key, label, type.
  static QVariantList trayMenu();

#if ZEB_HOOKS
  // Tests: where the icon is looked for, and what ends the process.
  void setIconFoldersForTesting(const QString& executableDir, const QString& assetsDir);
  void setExitHandlerForTesting(std::function<void(int)> handler) { exit_ = std::move(handler); }
#endif

 signals:
  void closeToTrayChanged();

 private:
  DesktopWindowController();
  void prepareIconFile();
  QCoro::Task<void> initTray();
  QCoro::Task<void> goToTray();
  QCoro::Task<void> killAllRelatedProcesses();
  void onWindowEvent(const QString& name);
  void onTrayEvent(const QString& name, const QVariant& args);

  bool closeToTray_ = true;
  bool initialized_ = false;
  bool trayReady_ = false;
  bool exiting_ = false;
  bool trayListening_ = false;
  std::optional<QString> iconPath_;
  QString executableDir_;
  QString assetsDir_;
  std::function<void(int)> exit_;
};

}  // namespace zeb
