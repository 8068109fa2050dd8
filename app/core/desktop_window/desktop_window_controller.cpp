#include "core/desktop_window/desktop_window_controller.h"

namespace zeb {

DesktopWindowController& DesktopWindowController::instance() {
  static DesktopWindowController* controller = new DesktopWindowController();
  return *controller;
}

QCoro::Task<void> DesktopWindowController::init() {
  // Close interception, icon and tray arrive with the desktop shell.
  co_return;
}

}  // namespace zeb
