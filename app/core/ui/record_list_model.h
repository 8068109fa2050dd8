// A list model over plain records: the rows are values of T, reached by
// roles. A subclass names its roles and reads them from one record:
//
//   class WatchEntryModel : public RecordListModel<WatchEntry> {
//     Q_OBJECT
//     QML_ELEMENT
//     QML_UNCREATABLE("made by controllers")
//    public:
//     enum Roles { TitleRole = Qt::UserRole, PosterRole };
//     QHash<int, QByteArray> roleNames() const override;
//    protected:
//     QString keyOf(const WatchEntry& e) const override;
//     QVariant roleData(const WatchEntry& e, int role) const override;
//   };
//
// setRows() changes the rows one by one (insert, move, change, remove), so
// views keep their delegates and scroll position.
#pragma once

#include "core/ui/list_model.h"

#include <QList>
#include <QPointer>
#include <QSet>

#include <functional>
#include <utility>

namespace zeb {

template <typename T, typename Base = ListModel>
class RecordListModel : public Base {
 public:
  using Base::Base;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!this->checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid |
                                     QAbstractItemModel::CheckIndexOption::ParentIsInvalid))
      return {};
    return roleData(rows_.at(index.row()), role);
  }

  const QList<T>& rows() const { return rows_; }
  const T& at(int row) const { return rows_.at(row); }
  // The row of the record with `key`, or -1.
  int indexOf(const QString& key) const {
    for (int i = 0; i < rows_.size(); ++i)
      if (keyOf(rows_.at(i)) == key) return i;
    return -1;
  }

  // Makes the rows equal to `rows`: rows whose key went are removed, the
  // others moved into place and changed, new ones inserted.
  void setRows(QList<T> rows) {
    // Into an empty list, one insertion: a view would handle thousands of
    // single ones, each its own change.
    if (rows_.isEmpty()) return append(std::move(rows));
    QSet<QString> wanted;
    for (const T& r : rows) wanted.insert(keyOf(r));
    for (int i = int(rows_.size()) - 1; i >= 0; --i)
      if (!wanted.contains(keyOf(rows_.at(i)))) removeAt(i);
    for (int i = 0; i < rows.size(); ++i) {
      const QString key = keyOf(rows.at(i));
      int from = -1;
      for (int j = i; j < rows_.size() && from < 0; ++j)
        if (keyOf(rows_.at(j)) == key) from = j;
      if (from < 0) {
        insertAt(i, std::move(rows[i]));
        continue;
      }
      if (from != i) {
        this->beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
        rows_.move(from, i);
        this->endMoveRows();
      }
      replaceAt(i, std::move(rows[i]));
    }
    while (rows_.size() > rows.size()) removeAt(int(rows_.size()) - 1);
  }

  // Changes the row with the same key as `row`, or appends it.
  void upsert(T row) {
    const int i = indexOf(keyOf(row));
    if (i < 0)
      insertAt(int(rows_.size()), std::move(row));
    else
      replaceAt(i, std::move(row));
  }

  // Room for `n` rows, so appending a long list in parts never moves it whole.
  void reserve(qsizetype n) { rows_.reserve(n); }

  void append(QList<T> rows) {
    if (rows.isEmpty()) return;
    const int first = int(rows_.size());
    this->beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    rows_.append(std::move(rows));
    this->endInsertRows();
    for (int i = first; i < rows_.size(); ++i) rowStored(rows_.at(i));
  }

  void remove(const QString& key) {
    const int i = indexOf(key);
    if (i >= 0) removeAt(i);
  }

  void clear() {
    const QList<T> gone = takeAll();
    for (const T& r : gone) rowDropped(r);
  }

  // Empties the list and hands its rows over (without rowDropped), so a
  // long list can be freed away from the UI thread.
  QList<T> takeAll() {
    if (rows_.isEmpty()) return {};
    this->beginRemoveRows(QModelIndex(), 0, int(rows_.size()) - 1);
    QList<T> gone = std::exchange(rows_, {});
    this->endRemoveRows();
    return gone;
  }

 protected:
  // What identifies a record across updates (an id, or repository and id).
  virtual QString keyOf(const T& row) const = 0;
  virtual QVariant roleData(const T& row, int role) const = 0;
  // Called after a row is inserted or changed, and after it is removed.
  virtual void rowStored(const T&) {}
  virtual void rowDropped(const T&) {}

 private:
  void insertAt(int i, T row) {
    this->beginInsertRows(QModelIndex(), i, i);
    rows_.insert(i, std::move(row));
    this->endInsertRows();
    rowStored(rows_.at(i));
  }

  void replaceAt(int i, T row) {
    if constexpr (requires(const T& a) { a == a; }) {
      if (rows_.at(i) == row) return;
    }
    rows_[i] = std::move(row);
    const QModelIndex at = this->index(i);
    emit this->dataChanged(at, at);
    rowStored(rows_.at(i));
  }

  void removeAt(int i) {
    this->beginRemoveRows(QModelIndex(), i, i);
    const T gone = rows_.takeAt(i);
    this->endRemoveRows();
    rowDropped(gone);
  }

  QList<T> rows_;
};

// A record list loaded page by page (page numbers start at 1).
template <typename T>
class PagedRecordModel : public RecordListModel<T, PagedListModel> {
 public:
  struct Page {
    QList<T> rows;
    bool hasMore = false;
  };
  using Fetch = std::function<QCoro::Task<Page>(int page)>;

  using RecordListModel<T, PagedListModel>::RecordListModel;

  // Starts over: forgets the rows and a page being loaded, and loads page 1
  // through `fetch`. Without `fetch` the list stays as set by setRows().
  void setSource(Fetch fetch) {
    this->abandonLoad();
    this->clear();
    fetch_ = std::move(fetch);
    nextPage_ = 1;
    this->setHasMore(bool(fetch_));
    this->loadMore();
  }

 protected:
  QCoro::Task<void> fetchNextPage() override {
    QPointer<PagedListModel> self(this);
    const quint64 generation = this->loadGeneration();
    const Fetch fetch = fetch_;
    const int page = nextPage_;
    Page result = co_await fetch(page);
    if (!self || generation != this->loadGeneration()) co_return;
    nextPage_ = page + 1;
    this->append(std::move(result.rows));
    this->setHasMore(result.hasMore);
  }

 private:
  Fetch fetch_;
  int nextPage_ = 1;
};

}  // namespace zeb
