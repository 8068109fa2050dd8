// The timers of the repository screens, behind one small interface so that
// tests move time by hand instead of waiting for it.
#pragma once

#include <chrono>
#include <functional>

namespace zeb {

class ScreenClock {
 public:
  virtual ~ScreenClock() = default;
  // Calls `fn` after `delay` (every `delay` when `repeat`) until cancelled.
  // Returns a handle above 0.
  virtual int start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fn) = 0;
  // Cancelling 0 or a handle that already ran is harmless.
  virtual void cancel(int handle) = 0;

  // Real timers on the UI thread's event loop.
  static ScreenClock& system();
};

}  // namespace zeb
