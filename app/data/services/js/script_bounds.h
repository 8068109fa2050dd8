// The bounds of the scripts' work, set on the runtime and kept by each
// repository's worker.
#pragma once

#include <QtGlobal>

namespace zeb::js {

struct Timeouts {
  int callMs = 60000;
  int fetchHeadMs = 25000;
  int fetchBodyMs = 25000;
  int downloadMs = 20000;
  // Bound of one synchronous entry into the engine (endless loops).
  int entryMs = 10000;
  // How long the exit waits for the scripts' threads to end.
  int exitWaitMs = 500;
  // A library a loaded script lacks is tried again no sooner than this.
  int libraryRetryMs = 60000;
};

// The largest body a script's fetch takes; a larger one fails the fetch.
inline constexpr qint64 kMaxFetchBodyBytes = qint64(32) * 1024 * 1024;

}  // namespace zeb::js
