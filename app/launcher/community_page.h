// The community tab: repositories found on the code host by topic, filtered
// by a text, each installed or removed from its card.
#pragma once

#include "core/test_hooks.h"
#include "data/services/github_service.h"
#include "data/services/repo_loader.h"
#include "launcher/launcher_tab.h"

#include <QMap>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeb {

// The title form of a repository's name: "my-cool_repo" reads "My Cool Repo".
QString displayTitle(const QString& text);
// The owner part of "owner/name".
QString displayAuthor(const QString& path);

// Icon addresses of community repositories by path, kept across visits under
// "community_icon_cache_v1" as "path|||url" strings; read once per run.
class CommunityIconCache {
 public:
  static inline const QString kKey = QStringLiteral("community_icon_cache_v1");
  static constexpr int kStoredLimit = 80;

  static QCoro::Task<void> load();
  static QCoro::Task<void> save();
  static std::optional<QString> get(const QString& path);
  static void put(const QString& path, std::optional<QString> url);

  static QList<std::pair<QString, std::optional<QString>>> parse(const QStringList& elements);
  static QStringList elements();
#if ZEB_HOOKS
  static void resetForTesting();
#endif
};

class CommunityPageController : public zeb::LauncherTab {
  Q_OBJECT
  QML_ELEMENT
  // The item install dialogs open over.
  Q_PROPERTY(QQuickItem* context READ context WRITE setContext NOTIFY contextChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
  // Why the list holds only the built-in entry: the search's host could not be reached.
  Q_PROPERTY(QString searchFailure READ searchFailure NOTIFY stateChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY stateChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
  // One map per filtered item: path, title, author, icon, stars, installed.
  Q_PROPERTY(QVariantList cards READ cards NOTIFY stateChanged)
  Q_PROPERTY(bool working READ working NOTIFY stateChanged)
  Q_PROPERTY(bool uninstallAsked READ uninstallAsked NOTIFY stateChanged)
  Q_PROPERTY(QString uninstallText READ uninstallText NOTIFY stateChanged)
 public:
  static constexpr int kPrefetchLimit = 40;
  // Answers whether the user chose to install the previewed repository.
  using InstallConfirm = std::function<QCoro::Task<bool>(RepoLoadResult preview, QString path,
                                                         std::optional<QString> avatar)>;

  explicit CommunityPageController(QObject* parent = nullptr);
  ~CommunityPageController() override;

  QQuickItem* context() const { return context_; }
  void setContext(QQuickItem* c);

  bool loading() const { return loading_; }
  QString loadError() const { return loadError_; }
  QString searchFailure() const { return searchFailure_; }
  QString filter() const { return filter_; }
  void setFilter(const QString& f);
  QString countText() const;
  QVariantList cards() const;
  bool working() const { return working_; }
  bool uninstallAsked() const { return uninstallAsked_; }
  QString uninstallText() const { return uninstallText_; }

  const QList<CommunityRepoItem>& items() const { return items_; }
  // Whether an icon prefetch is still running.
  bool prefetching() const { return prefetching_ > 0; }
  QList<CommunityRepoItem> filtered() const;
  QString titleFor(const CommunityRepoItem& item) const;
  // The installed repository a community path stands for, if any.
  std::optional<InstalledRepo> installedFor(const QString& path) const;

  // Starts the page: the icon cache, then the list.
  Q_INVOKABLE void start();
  Q_INVOKABLE void reload(bool forceRefreshIcons = false);
  Q_INVOKABLE void install(const QString& path);
  Q_INVOKABLE void uninstall(const QString& path);
  Q_INVOKABLE void answerUninstall(bool yes);

  QCoro::Task<void> load(bool forceRefreshIcons);
  QCoro::Task<void> prefetchIcons(QList<CommunityRepoItem> items, bool force);
  QCoro::Task<void> installTask(CommunityRepoItem item);
  QCoro::Task<void> uninstallTask(CommunityRepoItem item);

  // The install dialog; showInstallRepoDialog over `context` unless a test sets another.
  InstallConfirm confirmInstall;

 signals:
  void contextChanged();
  void stateChanged();
  void uninstallAnswered(bool yes);
  void notice(const QString& text, bool error);

 private:
  QCoro::Task<void> bootstrap();
  std::optional<CommunityRepoItem> itemAt(const QString& path) const;
  void setWorking(bool on);

  QPointer<QQuickItem> context_;
  QList<CommunityRepoItem> items_;
  QMap<QString, QString> learntTitles_;
  bool loading_ = true;
  QString loadError_;
  QString searchFailure_;
  QString filter_;
  bool working_ = false;
  bool uninstallAsked_ = false;
  QString uninstallText_;
  int prefetching_ = 0;
};

}  // namespace zeb
