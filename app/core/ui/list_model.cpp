/*
 * Keeps the paging state that views watch. loadMore() admits one load at a time and hands
 * runLoad() to detach(); the load counts only while the generation it started with is still
 * current. Inserts, removals and resets all feed the single count signal.
 */
#include "core/ui/list_model.h"

#include "core/async/detach.h"

#include <QPointer>

namespace zeb {

ListModel::ListModel(QObject* parent) : QAbstractListModel(parent) {
  connect(this, &QAbstractItemModel::rowsInserted, this, &ListModel::countChanged);
  connect(this, &QAbstractItemModel::rowsRemoved, this, &ListModel::countChanged);
  connect(this, &QAbstractItemModel::modelReset, this, &ListModel::countChanged);
}

void PagedListModel::setHasMore(bool v) {
  if (hasMore_ == v) return;
  hasMore_ = v;
  emit hasMoreChanged();
}

void PagedListModel::setLoading(bool v) {
  if (loading_ == v) return;
  loading_ = v;
  emit loadingChanged();
}

void PagedListModel::abandonLoad() {
  // A load in flight compares its own generation with this one, so it can no longer clear the
  // `loading` flag of a newer load.
  ++generation_;
  setLoading(false);
}

void PagedListModel::loadMore() {
  if (loading_ || !hasMore_) return;
  setLoading(true);
  detach(runLoad(), "PagedListModel");
}

QCoro::Task<void> PagedListModel::runLoad() {
  QPointer<PagedListModel> self(this);
  const quint64 generation = generation_;
  try {
    co_await fetchNextPage();
  } catch (...) {
    // A failing page ends the paging, so a view at its end does not ask again and again.
    if (self && generation == generation_) {
      setHasMore(false);
      setLoading(false);
    }
    throw;
  }
  if (self && generation == generation_) setLoading(false);
}

}  // namespace zeb
