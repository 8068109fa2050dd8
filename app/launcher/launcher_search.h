// The launcher's search tab: one query sent to every installed repository
// at once, with one row of results per repository.
#pragma once

#include "core/ui/record_list_model.h"
#include "data/models/content_item.h"
#include "data/models/content_item_model.h"
#include "data/models/repo_manifest.h"
#include "launcher/launcher_tab.h"

#include <QMap>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zeb {

// A result card's list: posters only as web images.
class SearchItemModel : public ContentItemModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  using ContentItemModel::ContentItemModel;

 protected:
  QVariant roleData(const ContentItem& c, int role) const override;
};

// One installed repository's row of results.
struct SearchRow {
  QString repoId;
  QString name;
  bool loading = false;
  int count = 0;  // how many results the repository gave
  bool operator==(const SearchRow&) const = default;
};

class SearchRowModel : public RecordListModel<SearchRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by controllers")
 public:
  enum Roles { RepoIdRole = Qt::UserRole, NameRole, LoadingRole, CountRole, ItemsRole };
  Q_ENUM(Roles)

  using RecordListModel::RecordListModel;
  ~SearchRowModel() override;
  QHash<int, QByteArray> roleNames() const override;

  // The cards of a repository's row: made before the row, so its delegate
  // finds them when it is made, and kept while the row exists.
  SearchItemModel* itemsFor(const QString& repoId);
  SearchItemModel* itemsOf(const QString& repoId) const { return items_.value(repoId); }
  // Forgets every row's cards (a new search).
  void dropItems();

 protected:
  QString keyOf(const SearchRow& r) const override { return r.repoId; }
  QVariant roleData(const SearchRow& r, int role) const override;
  void rowDropped(const SearchRow& r) override;

 private:
  static void release(SearchItemModel* items);

  QHash<QString, SearchItemModel*> items_;
};

class LauncherSearchController : public zeb::LauncherTab {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString lastQuery READ lastQuery NOTIFY resultsChanged)
  Q_PROPERTY(bool searching READ searching NOTIFY resultsChanged)
  // What the body shows: "spinner", "rows" or "hint".
  Q_PROPERTY(QString view READ view NOTIFY resultsChanged)
  // One row per installed repository, in installed order; rows with
  // nothing to show are left out. A row's cards fill a few thousand at a
  // time, so a huge answer never holds a frame.
  Q_PROPERTY(zeb::SearchRowModel* rows READ rows CONSTANT)
 public:
  using SearchFetch = std::function<QCoro::Task<QList<ContentItem>>(InstalledRepo, QString)>;

  explicit LauncherSearchController(QObject* parent = nullptr);

  QString lastQuery() const { return lastQuery_; }
  bool searching() const { return searching_; }
  QString view() const;
  SearchRowModel* rows() const { return rows_; }

  // Every change of the field: two characters or more search, a blank text
  // empties, a single character changes nothing.
  Q_INVOKABLE void textEdited(const QString& text);
  // Enter searches whatever the length.
  Q_INVOKABLE void submit(const QString& text) { search(text); }
  Q_INVOKABLE void search(const QString& text);
  Q_INVOKABLE void openResult(const QString& repoId, const QString& contentId);

  // Where results come from: ContentService::search unless a test sets another.
  SearchFetch fetch;

 signals:
  void resultsChanged();

 protected:
  void onServicesChanged() override;

 private:
  QCoro::Task<void> searchTask(QList<InstalledRepo> repos, QString query, int generation);
  QCoro::Task<void> searchOne(InstalledRepo repo, QString query, int generation);
  QCoro::Task<void> fill(QString repoId, QList<ContentItem> items, int generation);
  void refreshRows();

  SearchRowModel* rows_;
  // The manager whose changes the rows follow.
  QPointer<RepoManager> linked_;
  QMetaObject::Connection link_;
  QString lastQuery_;
  // Per repository: how many results it gave, and whether it is searching.
  QMap<QString, int> counts_;
  QMap<QString, bool> loading_;
  bool searching_ = false;
  int generation_ = 0;
};

}  // namespace zeb
