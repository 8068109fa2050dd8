/*
 * Implements the screen timers with one QTimer per handle, kept in a hash until cancelled or, for
 * a single shot, until it fires.
 */
#include "repo/screen_clock.h"

#include <QHash>
#include <QObject>
#include <QTimer>

namespace zeb {

namespace {

class SystemClock : public ScreenClock {
 public:
  int start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fn) override {
    const int handle = ++last_;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(!repeat);
    timer->setInterval(delay);
    QObject::connect(timer, &QTimer::timeout, timer, [this, handle, repeat, fn = std::move(fn)]() {
      // Forgotten before fn runs, so fn may start a new timer or cancel this handle again;
      // deleteLater keeps the timer and this lambda alive until the call is over.
      if (!repeat) cancel(handle);
      fn();
    });
    timers_.insert(handle, timer);
    timer->start();
    return handle;
  }
  void cancel(int handle) override {
    if (QTimer* t = timers_.take(handle)) {
      t->stop();
      t->deleteLater();
    }
  }

 private:
  QObject owner_;
  QHash<int, QTimer*> timers_;
  int last_ = 0;
};

}  // namespace

ScreenClock& ScreenClock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace zeb
