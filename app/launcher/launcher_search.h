// The launcher's search tab: one query sent to every installed repository
// at once, with one row of results per repository.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/repo_manifest.h"

#include <QMap>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zeb {

class RepoManager;

class LauncherSearchController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      zeb::RepoManager* repoManager READ repoManager WRITE setRepoManager NOTIFY repoManagerChanged)
  Q_PROPERTY(QString lastQuery READ lastQuery NOTIFY resultsChanged)
  Q_PROPERTY(bool searching READ searching NOTIFY resultsChanged)
  // What the body shows: "spinner", "rows" or "hint".
  Q_PROPERTY(QString view READ view NOTIFY resultsChanged)
  // One map per installed repository, in installed order: repoId, name,
  // loading, items (maps of id, title, poster). Rows with nothing to show
  // are left out.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY resultsChanged)
 public:
  using SearchFetch = std::function<QCoro::Task<QList<ContentItem>>(InstalledRepo, QString)>;

  explicit LauncherSearchController(QObject* parent = nullptr);

  RepoManager* repoManager() const;
  void setRepoManager(RepoManager* r);
  QString lastQuery() const { return lastQuery_; }
  bool searching() const { return searching_; }
  QString view() const;
  QVariantList rows() const;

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
  void repoManagerChanged();
  void resultsChanged();

 private:
  QCoro::Task<void> searchTask(QList<InstalledRepo> repos, QString query, int generation);
  QCoro::Task<void> searchOne(InstalledRepo repo, QString query, int generation);

  QPointer<RepoManager> repos_;
  QMetaObject::Connection link_;
  QString lastQuery_;
  QMap<QString, QList<ContentItem>> results_;
  QMap<QString, bool> loading_;
  bool searching_ = false;
  int generation_ = 0;
};

}  // namespace zeb
