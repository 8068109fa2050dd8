// The longest wait of a 16 ms timer on the calling thread, as a frame clock
// would see it: a test asserts that work elsewhere never held this thread.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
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

// Waits in the running event loop, as the program does. QTest::qWait (and
// QTRY_*) sleep up to 10 ms at a time with the loop stopped, which a frame
// gap would count as the UI thread held.
inline void runLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds (looked at every 5 ms) or `ms` pass.
template <typename F>
bool runLoopUntil(F done, int ms) {
  if (done()) return true;
  const QDeadlineTimer deadline(ms);
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&]() {
    if (done() || deadline.hasExpired()) loop.quit();
  });
  look.start(5);
  loop.exec();
  return done();
}

}  // namespace zeb::test
