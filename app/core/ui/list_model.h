// The bases of every list a screen shows. ListModel adds `count`;
// PagedListModel adds the paging of grids and channel lists: `loading`,
// `hasMore` and `loadMore()`, which a view calls when it nears its end.
// Rows and roles come from RecordListModel (record_list_model.h).
#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class ListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a base of list models")
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  explicit ListModel(QObject* parent = nullptr);

  int count() const { return rowCount(); }

 signals:
  void countChanged();
};

class PagedListModel : public ListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a base of list models")
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
 public:
  using ListModel::ListModel;

  bool loading() const { return loading_; }
  bool hasMore() const { return hasMore_; }
  // Loads and appends the next page; nothing while a page is loading or
  // when the last one said there is no more.
  Q_INVOKABLE void loadMore();

 signals:
  void loadingChanged();
  void hasMoreChanged();

 protected:
  // Loads the next page, appends it and sets hasMore; loading ends after it.
  virtual QCoro::Task<void> fetchNextPage() = 0;
  void setHasMore(bool v);
  void setLoading(bool v);
  // Forgets a page being loaded: its rows will not be appended.
  void abandonLoad();
  quint64 loadGeneration() const { return generation_; }

 private:
  QCoro::Task<void> runLoad();

  bool loading_ = false;
  bool hasMore_ = false;
  quint64 generation_ = 0;
};

}  // namespace zeb
