/*
 * Builds the shell of one open repository: the manifest's tab ids become rows, one table gives
 * each row its page and controller, and the rows go into two models, one of all tabs and one for
 * the top bar. The selection is an index into the full list; picking a bar entry or an id ends in
 * goToId, whose selectionChanged signal also tells the live tab whether it is on screen. Name and
 * icon are looked up anew at each read, so the manager's changed signal only has to be passed on.
 */
#include "repo/repo_main_home.h"

#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "data/services/repo_manager.h"

#include <QUrl>

#include <algorithm>

namespace zeb {

namespace {

using MakeController = QObject* (*)(const RepoContext&, const QString& manifestId, ScreenClock&,
                                    QObject* parent);

// Adapters give constructors of different shapes the one signature of MakeController, so that the
// table can hold plain function pointers; this one drops the clock.
template <typename C>
QObject* make(const RepoContext& ctx, const QString& id, ScreenClock&, QObject* parent) {
  return new C(ctx, id, parent);
}
template <typename C>
QObject* makeClocked(const RepoContext& ctx, const QString& id, ScreenClock& clock,
                     QObject* parent) {
  return new C(ctx, id, clock, parent);
}
// The live controller takes the library service as an extra argument, which the templates do not
// pass.
QObject* makeLive(const RepoContext& ctx, const QString& id, ScreenClock&, QObject* parent) {
  return new RepoLiveController(ctx, id, ctx.library, parent);
}

// Every tab a repository can have: the shell makes its page and controller
// from here, the top bar draws the rows marked `nav` (search and settings
// have buttons of their own).
struct TabKind {
  const char* id;
  const char* title;
  const char* page;
  bool nav;
  MakeController makeController;
};
constexpr TabKind kTabKinds[] = {
    {"home", "Inicio", "RepoHomePage.qml", true, makeClocked<RepoHomeController>},
    {"discover", "Descubrir", "DiscoverPage.qml", true, make<DiscoverController>},
    {"search", "Buscar", "RepoSearchPage.qml", false, make<RepoSearchController>},
    {"live", "TV Online", "RepoLivePage.qml", true, makeLive},
    {"library", "Biblioteca", "BibliotecaPage.qml", true, make<BibliotecaController>},
    {"settings", "Ajustes", "RepoConfigPage.qml", false, makeClocked<RepoConfigController>},
    {"config", "Ajustes", "RepoConfigPage.qml", false, makeClocked<RepoConfigController>},
};

// The result points into the static table, so it stays valid; an unknown id gives null, which
// buildTabs uses to skip it.
const TabKind* kindOf(const QString& id) {
  for (const TabKind& k : kTabKinds)
    if (id == QLatin1String(k.id)) return &k;
  return nullptr;
}

}  // namespace

QHash<int, QByteArray> RepoTabModel::roleNames() const {
  return {{TabIdRole, "tabId"},
          {LabelRole, "label"},
          {PageRole, "page"},
          {ControllerRole, "controller"}};
}

QVariant RepoTabModel::roleData(const RepoTab& t, int role) const {
  switch (role) {
    case TabIdRole:
      return t.id;
    case LabelRole:
      return t.label;
    case PageRole:
      return t.page;
    case ControllerRole:
      return QVariant::fromValue(t.controller);
  }
  return {};
}

QString RepoMainHomeController::tabLabel(const QString& id) {
  const TabKind* kind = kindOf(id);
  return kind ? QString::fromUtf8(kind->title) : QString();
}

// Every id that gets into the list has a row in kTabKinds, and the constructor relies on that when
// it dereferences kindOf. Resolved tabs home, live, home, foo give home, live, search, config: the
// repeat and the unknown id drop out, then the two missing tabs are appended.
QList<RepoTab> RepoMainHomeController::buildTabs(const RepoManifest& manifest) {
  QList<RepoTab> tabs;
  const auto has = [&tabs](const QString& id) {
    for (const RepoTab& t : tabs)
      if (t.id == id) return true;
    return false;
  };
  const auto add = [&tabs](const QString& id) {
    const TabKind* kind = kindOf(id);
    tabs << RepoTab{id, QString::fromUtf8(kind->title), QString::fromLatin1(kind->page)};
  };
  for (const QString& id : manifest.resolvedTabs()) {
    // The same id twice would make two pages of one tab.
    if (kindOf(id) && !has(id)) add(id);
  }
  // The fallback already holds search and config, so the two checks after it add nothing.
  if (tabs.isEmpty()) {
    for (const char* id : {"home", "search", "library", "config"}) add(QString::fromLatin1(id));
  }
  if (!has(QStringLiteral("search"))) add(QStringLiteral("search"));
  if (!has(QStringLiteral("settings")) && !has(QStringLiteral("config")))
    add(QStringLiteral("config"));
  return tabs;
}

RepoMainHomeController::RepoMainHomeController(RepoContext ctx, QString manifestId,
                                               ScreenClock& clock, QObject* parent)
    : ScreenController(parent), ctx_(ctx.withDefaultOpeners()), manifestId_(std::move(manifestId)) {
  RepoManifest manifest;
  if (ctx_.repos) {
    if (const std::optional<InstalledRepo> r = ctx_.repos->getById(manifestId_))
      manifest = r->manifest;
    connect(ctx_.repos, &RepoManager::changed, this, &RepoMainHomeController::repoChanged);
  }
  QList<RepoTab> tabs = buildTabs(manifest);
  // Every page starts loading when the shell opens, shown or not; the home's
  // calls reach the addon first.
  const auto makeFor = [&](RepoTab& t) {
    t.controller = kindOf(t.id)->makeController(ctx_, manifestId_, clock, this);
  };
  for (RepoTab& t : tabs)
    if (t.id == QLatin1String("home")) makeFor(t);
  // A controller that is still null marks a tab the home pass left out.
  for (RepoTab& t : tabs)
    if (!t.controller) makeFor(t);
  // The controllers must be set before the rows go in: live() further down finds its controller by
  // searching tabs_.
  tabs_.setRows(tabs);
  QList<RepoTab> nav;
  for (const RepoTab& t : tabs)
    if (kindOf(t.id)->nav) nav << t;
  navTabs_.setRows(nav);
  // A live preview plays only while its tab is the one on screen.
  if (RepoLiveController* liveTab = live()) {
    const auto follow = [this, liveTab] {
      liveTab->setShown(!covered_ && selectedId() == QLatin1String("live"));
    };
    connect(this, &RepoMainHomeController::selectionChanged, this, follow);
    // Sets the state for the tab selected at the start, which no signal announces.
    follow();
  }
}

void RepoMainHomeController::setCovered(bool covered) {
  if (covered_ == covered) return;
  covered_ = covered;
  if (RepoHomeController* homeTab = home()) homeTab->setCovered(covered);
  // The selected tab is the same, but covered_ is part of what the live tab's follow lambda tests,
  // and this signal is what runs it.
  emit selectionChanged();
}

RepoMainHomeController* RepoMainHomeController::open(const QString& manifestId) {
  auto* shell = new RepoMainHomeController(RepoContext::fromServices(), manifestId);
  // A failed push has deleted the controller.
  return AppNavigator::instance().push(
             QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/RepoMainHome.qml")), shell)
             ? shell
             : nullptr;
}

QString RepoMainHomeController::repoName() const {
  const std::optional<InstalledRepo> r =
      ctx_.repos ? ctx_.repos->getById(manifestId_) : std::nullopt;
  return r ? r->manifest.name : QString();
}

QString RepoMainHomeController::iconUrl() const {
  const std::optional<InstalledRepo> r =
      ctx_.repos ? ctx_.repos->getById(manifestId_) : std::nullopt;
  return r ? webImageUrl(r->manifest.icon.value_or(QString())) : QString();
}

int RepoMainHomeController::selectedIndex() const {
  // The upper bound stays at 0 for an empty list, because std::clamp needs a low bound no greater
  // than the high one. With three tabs a selected_ of 5 would read as 2.
  return std::clamp(selected_, 0, std::max(0, tabs_.count() - 1));
}

QString RepoMainHomeController::selectedId() const {
  return tabs_.count() ? tabs_.at(selectedIndex()).id : QString();
}

int RepoMainHomeController::selectedNavIndex() const { return navTabs_.indexOf(selectedId()); }

void RepoMainHomeController::selectNav(int navIndex) {
  if (navIndex < 0 || navIndex >= navTabs_.count()) return;
  // The two models number the tabs differently, so the id links them: with home, search, live, bar
  // index 1 is live, which is index 2 in tabs_.
  goToId(navTabs_.at(navIndex).id);
}

void RepoMainHomeController::goToId(const QString& id) {
  for (int i = 0; i < tabs_.count(); ++i) {
    const QString& tab = tabs_.at(i).id;
    if (tab == id || (id == QLatin1String("settings") && tab == QLatin1String("config"))) {
      if (selected_ != i) {
        selected_ = i;
        emit selectionChanged();
      }
      return;
    }
  }
}

}  // namespace zeb
