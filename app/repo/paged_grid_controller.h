// A grid of content items loaded page by page as the user scrolls: the
// catalogue grid, and the search and discover grids of the repository tabs.
// A subclass says how a page is fetched and where a tile leads.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/content_item_model.h"

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

class PagedGridController : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a base of grid controllers")
  Q_PROPERTY(zeb::ContentItemModel* items READ items CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY stateChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  Q_PROPERTY(int page READ page NOTIFY stateChanged)
 public:
  // How far from the end a scroll asks for the next page.
  static constexpr qreal kNearEnd = 280;

  explicit PagedGridController(QObject* parent = nullptr);

  ContentItemModel* items() { return &items_; }
  int count() const { return items_.count(); }
  bool loading() const { return loading_; }
  bool loadingMore() const { return loadingMore_; }
  bool hasMore() const { return hasMore_; }
  int page() const { return page_; }

  // Loads `page`: replacing the items, or appended to them with `more`.
  Q_INVOKABLE void load(int page, bool more = false);
  // Every change of the grid's scroll position.
  Q_INVOKABLE void onScroll(qreal offset, qreal maxOffset);
  Q_INVOKABLE virtual void openItem(int index) = 0;

 signals:
  void stateChanged();

 protected:
  virtual QCoro::Task<DiscoverResultPage> fetchPage(int page) = 0;
  // Drops the items, the error and any page on its way; `loading` says
  // whether a first page is coming (and so whether more may follow).
  void restart(bool loading);
  void setNearEnd(qreal distance) { nearEnd_ = distance; }

 private:
  QCoro::Task<void> loadPage(int page, bool more);

  ContentItemModel items_;
  bool loading_ = true;
  bool loadingMore_ = false;
  bool hasMore_ = true;
  int page_ = 1;
  quint64 generation_ = 0;
  qreal nearEnd_ = kNearEnd;
};

}  // namespace zeb
