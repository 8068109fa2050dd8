#include "repo/paged_grid_controller.h"

#include "core/async/detach.h"
#include "core/errors.h"

#include <QPointer>

#include <exception>

namespace zeb {

PagedGridController::PagedGridController(QObject* parent) : ScreenController(parent) {}

// Not through run(): a page that fails before its first suspension would have
// its error text cleared by run() right after.
void PagedGridController::load(int page, bool more) { detach(loadPage(page, more), "Grid"); }

void PagedGridController::onScroll(qreal offset, qreal maxOffset) {
  if (!hasMore_ || loading_ || loadingMore_ || !errorText().isEmpty()) return;
  if (offset >= maxOffset - nearEnd_) load(page_ + 1, true);
}

void PagedGridController::restart(bool loading) {
  ++generation_;
  items_.clear();
  loading_ = loading;
  loadingMore_ = false;
  hasMore_ = loading;
  page_ = 1;
  clearError();
  emit stateChanged();
}

QCoro::Task<void> PagedGridController::loadPage(int page, bool more) {
  QPointer<PagedGridController> self(this);
  if (more) {
    loadingMore_ = true;
  } else {
    ++generation_;
    loading_ = true;
    items_.clear();
    page_ = 1;
    hasMore_ = true;
    clearError();
  }
  emit stateChanged();
  const quint64 generation = generation_;
  try {
    DiscoverResultPage result = co_await fetchPage(page);
    if (!self || generation != generation_) co_return;
    hasMore_ = result.hasMore && !result.items.isEmpty();
    if (more) {
      items_.append(std::move(result.items));
      loadingMore_ = false;
    } else {
      items_.append(std::move(result.items));
      loading_ = false;
    }
    page_ = page;
    emit stateChanged();
  } catch (const std::exception& e) {
    if (!self || generation != generation_) co_return;
    // The grid gives way to the failure; no further page is asked for.
    setErrorText(QString::fromUtf8(e.what()));
    loading_ = false;
    loadingMore_ = false;
    emit stateChanged();
  }
}

}  // namespace zeb
