// A screen clock that moves only when the test says so.
#pragma once

#include "repo/screen_clock.h"

#include <map>

namespace zeb::test {

// Pending timers sit in a map keyed by handle, and time is a counter that starts at 0. Callbacks
// run synchronously inside advance(), on the caller's stack.
class FakeClock : public ScreenClock {
 public:
  int start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fn) override {
    timers_[++last_] = Timer{now_ + delay.count(), delay.count(), repeat, std::move(fn)};
    return last_;
  }
  void cancel(int handle) override { timers_.erase(handle); }

  // Runs every timer that falls due within `ms`, in order.
  void advance(qint64 ms) {
    const qint64 target = now_ + ms;
    for (;;) {
      // Searched afresh each round, since a callback may start or cancel timers. On equal due
      // times the lower handle, started earlier, wins.
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= target &&
            (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers_.end()) break;
      // A timer started by the callback counts from this moment, not from target.
      now_ = next->second.due;
      // Copied because the entry may be erased before or during the call.
      const std::function<void()> fn = next->second.fn;
      if (next->second.repeat)
        next->second.due += next->second.period;
      else
        timers_.erase(next);
      fn();
    }
    now_ = target;
  }
  int pending() const { return int(timers_.size()); }

 private:
  struct Timer {
    qint64 due;
    qint64 period;
    bool repeat;
    std::function<void()> fn;
  };
  std::map<int, Timer> timers_;
  qint64 now_ = 0;
  int last_ = 0;
};

}  // namespace zeb::test
