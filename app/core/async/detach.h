// Starts a task that nobody awaits. It runs to its end on its own; whatever
// it throws is logged under `tag` instead of being lost with the task.
//
//   detach(storage.remove(key), "ContentCache");
#pragma once

#include "core/log.h"

#include <QCoroTask>

#include <exception>
#include <utility>

namespace zeb {

namespace detail {
template <typename T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, const char* tag) {
  try {
    co_await std::move(task);
  } catch (...) {
    logLine(tag, QStringLiteral("tarea sin esperar falló: ") + errorText(std::current_exception()));
  }
}
}  // namespace detail

// `tag` must outlive the task: pass a string literal.
template <typename T>
void detach(QCoro::Task<T>&& task, const char* tag) {
  detail::runDetached(std::move(task), tag);
}

}  // namespace zeb
