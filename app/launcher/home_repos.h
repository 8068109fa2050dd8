// The launcher's home tab: titles to continue, the installed repositories
// ordered by use, and each repository's news.
#pragma once

#include "data/models/installed_repo_model.h"
#include "data/models/watch_entry_model.h"
#include "launcher/launcher_tab.h"

#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zeb {

class HomeReposController : public zeb::LauncherTab {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zeb::InstalledRepoModel* repos READ repos CONSTANT)
  Q_PROPERTY(zeb::WatchEntryModel* continueWatching READ continueWatching CONSTANT)
  Q_PROPERTY(int repoCount READ repoCount NOTIFY reposChanged)
  Q_PROPERTY(int continueCount READ continueCount NOTIFY reposChanged)
  // One map per repository with news, in grid order: repoId, name, and
  // items (maps of title, image, contentId).
  Q_PROPERTY(QVariantList news READ news NOTIFY newsChanged)
  Q_PROPERTY(bool newsLoading READ newsLoading NOTIFY newsChanged)
 public:
  static constexpr int kContinueLimit = 12;
  // News calls in flight at once.
  static constexpr int kNewsAtOnce = 4;
  using NewsFetch = std::function<QCoro::Task<QList<QVariantMap>>(InstalledRepo)>;

  explicit HomeReposController(QObject* parent = nullptr);

  InstalledRepoModel* repos() { return &repoModel_; }
  WatchEntryModel* continueWatching() { return &continueModel_; }
  int repoCount() const { return repoModel_.rowCount(); }
  int continueCount() const { return continueModel_.rowCount(); }
  QVariantList news() const;
  bool newsLoading() const { return newsLoading_; }

  // Most opened first; equal counts by lower-cased name.
  static QList<InstalledRepo> sortedRepos(QList<InstalledRepo> repos);
  // A news element's title, image and content id, from their first present key.
  static QVariantMap newsFields(const QVariantMap& element);

  Q_INVOKABLE bool hasUpdate(const QString& id) const;
  Q_INVOKABLE void open(const QString& id);
  Q_INVOKABLE void openNews(const QString& repoId, const QString& contentId);
  Q_INVOKABLE void resume(int index);

  // Where news come from: ContentService::getNews unless a test sets another.
  NewsFetch fetchNews;

 signals:
  void reposChanged();
  void newsChanged();

 protected:
  void onServicesChanged() override;

 private:
  void sync();
  void loadNews();
  QCoro::Task<void> loadNewsTask(QList<InstalledRepo> repos, int generation);

  QList<QMetaObject::Connection> links_;
  InstalledRepoModel repoModel_;
  WatchEntryModel continueModel_;
  QMap<QString, QList<QVariantMap>> news_;
  bool newsLoading_ = false;
  int newsGeneration_ = 0;
  int lastInstalledCount_ = -1;
};

}  // namespace zeb
