// Our own folders for temporary files (mode 0700), never a fixed name in the
// shared temporary folder.
#pragma once

#include <QString>

namespace zeb::platform {

// Created on first use; empty when it cannot be made private. The runtime
// folder is often a small RAM disk: large files go to a cache folder.
QString privateTempFolder();
// `name` in the per-user cache folder, on disk.
QString privateCacheFolder(const QString& name);

}  // namespace zeb::platform
