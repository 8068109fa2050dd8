// The screen of one open repository: its tabs under a top bar in the
// repository's colours. Every tab page lives as long as the shell; only the
// selected one is shown.
#pragma once

#include "core/ui/record_list_model.h"
#include "core/ui/screen_controller.h"
#include "repo/biblioteca_page.h"
#include "repo/discover_page.h"
#include "repo/repo_config_page.h"
#include "repo/repo_home_page.h"
#include "repo/repo_live_page.h"
#include "repo/repo_search_page.h"
#include "repo/repo_pages.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace zeb {

struct RepoTab {
  QString id;
  QString label;
  // The page's QML file beside the shell; its controller, made by the shell.
  QString page;
  QObject* controller = nullptr;
  bool operator==(const RepoTab&) const = default;
};

class RepoTabModel : public RecordListModel<RepoTab> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
 public:
  enum Roles { TabIdRole = Qt::UserRole, LabelRole, PageRole, ControllerRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const RepoTab& t) const override { return t.id; }
  QVariant roleData(const RepoTab& t, int role) const override;
};

class RepoMainHomeController : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by RepoMainHomeController::open")
  Q_PROPERTY(QString repoName READ repoName NOTIFY repoChanged)
  Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY repoChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY repoChanged)
  Q_PROPERTY(zeb::RepoTabModel* tabs READ tabs CONSTANT)
  Q_PROPERTY(zeb::RepoTabModel* navTabs READ navTabs CONSTANT)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
  Q_PROPERTY(int selectedNavIndex READ selectedNavIndex NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
  Q_PROPERTY(bool overlay READ overlay NOTIFY selectionChanged)
  Q_PROPERTY(zeb::RepoHomeController* home READ home CONSTANT)
  Q_PROPERTY(zeb::RepoLiveController* live READ live CONSTANT)
  Q_PROPERTY(zeb::RepoSearchController* search READ search CONSTANT)
  Q_PROPERTY(zeb::DiscoverController* discover READ discover CONSTANT)
  Q_PROPERTY(zeb::BibliotecaController* library READ library CONSTANT)
  Q_PROPERTY(zeb::RepoConfigController* config READ config CONSTANT)
 public:
  RepoMainHomeController(RepoContext ctx, QString manifestId,
                         ScreenClock& clock = ScreenClock::system(), QObject* parent = nullptr);

  // Opens the installed repository `manifestId` on the application's page
  // stack; the shell's controller, or null when no page could be pushed.
  static RepoMainHomeController* open(const QString& manifestId);

  // The tab list of a manifest: its resolved tabs that have a page, then a
  // search tab and a settings tab when missing.
  static QList<RepoTab> buildTabs(const RepoManifest& manifest);
  static QString tabLabel(const QString& id);

  QString manifestId() const { return manifestId_; }
  QString repoName() const;
  QString iconUrl() const;
  QColor accent() const { return ctx_.accent(manifestId_); }
  RepoTabModel* tabs() { return &tabs_; }
  RepoTabModel* navTabs() { return &navTabs_; }
  int selectedIndex() const;
  QString selectedId() const;
  // The nav tab of the shown page; -1 while the search or settings tab is shown.
  int selectedNavIndex() const;
  bool overlay() const { return selectedId() == QLatin1String("home"); }
  // Each tab's controller, null when the manifest has no such tab.
  RepoHomeController* home() const { return controllerOf<RepoHomeController>(); }
  RepoLiveController* live() const { return controllerOf<RepoLiveController>(); }
  RepoSearchController* search() const { return controllerOf<RepoSearchController>(); }
  DiscoverController* discover() const { return controllerOf<DiscoverController>(); }
  BibliotecaController* library() const { return controllerOf<BibliotecaController>(); }
  RepoConfigController* config() const { return controllerOf<RepoConfigController>(); }
  // Another page lies over the shell (the stack's page status).
  Q_INVOKABLE void setCovered(bool covered);

  Q_INVOKABLE void selectNav(int navIndex);
  // "settings" finds a "config" tab too; an id without a tab changes nothing.
  Q_INVOKABLE void goToId(const QString& id);

 signals:
  void repoChanged();
  void selectionChanged();

 private:
  template <typename C>
  C* controllerOf() const {
    for (const RepoTab& t : tabs_.rows())
      if (auto* c = qobject_cast<C*>(t.controller)) return c;
    return nullptr;
  }

  RepoContext ctx_;
  QString manifestId_;
  RepoTabModel tabs_;
  RepoTabModel navTabs_;
  int selected_ = 0;
  bool covered_ = false;
};

}  // namespace zeb
