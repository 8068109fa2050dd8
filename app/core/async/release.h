// Frees a large value on a pool thread: tens of thousands of records take
// long enough to free that the window would miss frames. Small lists are
// freed at once.
//
//   releaseOffThread(std::move(items));
#pragma once

#include <QThreadPool>

#include <utility>

namespace zeb {

template <typename List>
void releaseOffThread(List&& list) {
  constexpr qsizetype kSmall = 1000;
  if (list.size() < kSmall) {
    List gone = std::move(list);
    return;
  }
  QThreadPool::globalInstance()->start(
      [held = std::move(list)]() mutable { List gone = std::move(held); });
}

}  // namespace zeb
