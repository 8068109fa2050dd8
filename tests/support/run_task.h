// Runs a QCoro task to completion inside a test, spinning the event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace zeb::test {

// Waits for `task`, at most `timeoutMs`; returns its value or rethrows its
// failure. A task still running after the time-out fails the test's QVERIFY.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
  auto waiter = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        value = 0;
      } else {
        value = co_await task;
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  auto w = waiter();
  QDeadlineTimer deadline(timeoutMs);
  while (!done && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  if (!done) throw std::runtime_error("task did not finish in time");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Awaits `task` from a running event loop, as the program's screens await
// (runTask polls the loop and never lets it wait): false when `timeoutMs`
// passed first; a failure of the task is rethrown.
inline bool awaitInEventLoop(QCoro::Task<void> task, int timeoutMs = 20000) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  auto waiter = [&]() -> QCoro::Task<void> {
    try {
      co_await task;
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto w = waiter();
  if (!done) {
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (error) std::rethrow_exception(error);
  return done;
}

// Spins the event loop for `ms` milliseconds.
inline void spin(int ms) { QTest::qWait(ms); }

}  // namespace zeb::test
