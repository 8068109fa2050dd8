// The longest wait of a 16 ms timer on the calling thread, as a frame clock
// would see it: a test asserts that work elsewhere never held this thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace zeb::test {

class FrameGaps {
 public:
  FrameGaps() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      const qint64 now = clock_.elapsed();
      worst_ = qMax(worst_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start(16);
  }
  // Forgets what was seen so far.
  void restart() {
    last_ = clock_.elapsed();
    worst_ = 0;
  }
  // Counts the wait up to now too, so a stall at the end is not missed.
  qint64 worst() const { return qMax(worst_, clock_.elapsed() - last_); }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

}  // namespace zeb::test
