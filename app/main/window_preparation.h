#pragma once

#include <QCoroTask>

namespace zeb {

// Sizes, centres and shows the frameless window through the window manager.
// Reports nothing: a failure leaves the window as the window manager has it.
QCoro::Task<void> prepareWindow();

}  // namespace zeb
