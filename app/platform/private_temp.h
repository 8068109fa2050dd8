// Our own folder for temporary files (mode 0700), never a fixed name in the
// shared temporary folder.
#pragma once

#include <QString>

namespace zeb::platform {

// Created on first use; empty when it cannot be made private.
QString privateTempFolder();

}  // namespace zeb::platform
