// The process-wide window and tray controller.
#pragma once

#include <QObject>

#include <QCoroTask>

namespace zeb {

class DesktopWindowController : public QObject {
  Q_OBJECT
 public:
  static DesktopWindowController& instance();
  QCoro::Task<void> init();

 private:
  DesktopWindowController() = default;
};

}  // namespace zeb
