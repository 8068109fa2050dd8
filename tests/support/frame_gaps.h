// The longest wait of a 16 ms timer on the calling thread, as a frame clock
// would see it: a test asserts that work elsewhere never held this thread.
// On a loaded machine a wait also counts the time the thread was not run at
// all; the processor time the thread itself spent between two ticks does
// not, so a test's bound on it holds beside any load.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>

namespace zeb::test {

class FrameGaps {
 public:
  FrameGaps() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      const qint64 now = clock_.elapsed();
      const qint64 cpu = threadCpuMs();
      worst_ = qMax(worst_, now - last_);
      worstWork_ = qMax(worstWork_, cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    clock_.start();
    lastCpu_ = threadCpuMs();
    timer_.start(16);
  }
  // Forgets what was seen so far.
  void restart() {
    last_ = clock_.elapsed();
    lastCpu_ = threadCpuMs();
    worst_ = 0;
    worstWork_ = 0;
  }
  // Counts the wait up to now too, so a stall at the end is not missed.
  qint64 worst() const { return qMax(worst_, clock_.elapsed() - last_); }
  // The most processor time this thread spent between two ticks, up to now;
  // read it on the thread that made this.
  qint64 worstWork() const { return qMax(worstWork_, threadCpuMs() - lastCpu_); }

 private:
  static qint64 threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
  qint64 lastCpu_ = 0;
  qint64 worstWork_ = 0;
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
