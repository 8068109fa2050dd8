#include "repo/repo_main_home.h"

#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "data/services/repo_manager.h"

#include <QUrl>

#include <algorithm>

namespace zeb {

QHash<int, QByteArray> RepoTabModel::roleNames() const {
  return {{TabIdRole, "tabId"}, {LabelRole, "label"}};
}

QVariant RepoTabModel::roleData(const RepoTab& t, int role) const {
  switch (role) {
    case TabIdRole:
      return t.id;
    case LabelRole:
      return t.label;
  }
  return {};
}

QString RepoMainHomeController::tabLabel(const QString& id) {
  static const QHash<QString, QString> labels{
      {QStringLiteral("home"), QStringLiteral("Inicio")},
      {QStringLiteral("discover"), QStringLiteral("Descubrir")},
      {QStringLiteral("search"), QStringLiteral("Buscar")},
      {QStringLiteral("live"), QStringLiteral("TV Online")},
      {QStringLiteral("library"), QStringLiteral("Biblioteca")},
      {QStringLiteral("settings"), QStringLiteral("Ajustes")},
      {QStringLiteral("config"), QStringLiteral("Ajustes")}};
  return labels.value(id);
}

QList<RepoTab> RepoMainHomeController::buildTabs(const RepoManifest& manifest) {
  QList<RepoTab> tabs;
  const auto has = [&tabs](const QString& id) {
    for (const RepoTab& t : tabs)
      if (t.id == id) return true;
    return false;
  };
  for (const QString& id : manifest.resolvedTabs()) {
    const QString label = tabLabel(id);
    // The same id twice would make two pages of one tab.
    if (!label.isEmpty() && !has(id)) tabs << RepoTab{id, label};
  }
  if (tabs.isEmpty()) {
    for (const char* id : {"home", "search", "library", "config"})
      tabs << RepoTab{QString::fromLatin1(id), tabLabel(QString::fromLatin1(id))};
  }
  if (!has(QStringLiteral("search")))
    tabs << RepoTab{QStringLiteral("search"), tabLabel(QStringLiteral("search"))};
  if (!has(QStringLiteral("settings")) && !has(QStringLiteral("config")))
    tabs << RepoTab{QStringLiteral("config"), tabLabel(QStringLiteral("config"))};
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
  const QList<RepoTab> tabs = buildTabs(manifest);
  tabs_.setRows(tabs);
  QList<RepoTab> nav;
  for (const RepoTab& t : tabs)
    if (t.id != QLatin1String("search") && t.id != QLatin1String("settings") &&
        t.id != QLatin1String("config"))
      nav << t;
  navTabs_.setRows(nav);
  // Every page starts loading when the shell opens, shown or not.
  for (const RepoTab& t : tabs)
    if (t.id == QLatin1String("home"))
      home_ = new RepoHomeController(ctx_, manifestId_, clock, this);
  for (const RepoTab& t : tabs) {
    if (t.id == QLatin1String("search"))
      search_ = new RepoSearchController(ctx_, manifestId_, this);
    if (t.id == QLatin1String("discover"))
      discover_ = new DiscoverController(ctx_, manifestId_, this);
    if (t.id == QLatin1String("library"))
      library_ = new BibliotecaController(ctx_, manifestId_, this);
    if (t.id == QLatin1String("settings") || t.id == QLatin1String("config"))
      config_ = new RepoConfigController(ctx_, manifestId_, clock, this);
    if (t.id == QLatin1String("live"))
      live_ = new RepoLiveController(ctx_, manifestId_, ctx_.library, this);
  }
  // A live preview plays only while its tab is the one on screen.
  if (live_) {
    const auto follow = [this] {
      live_->setShown(!covered_ && selectedId() == QLatin1String("live"));
    };
    connect(this, &RepoMainHomeController::selectionChanged, this, follow);
    follow();
  }
}

void RepoMainHomeController::setCovered(bool covered) {
  if (covered_ == covered) return;
  covered_ = covered;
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
  return std::clamp(selected_, 0, std::max(0, tabs_.count() - 1));
}

QString RepoMainHomeController::selectedId() const {
  return tabs_.count() ? tabs_.at(selectedIndex()).id : QString();
}

int RepoMainHomeController::selectedNavIndex() const { return navTabs_.indexOf(selectedId()); }

void RepoMainHomeController::selectNav(int navIndex) {
  if (navIndex < 0 || navIndex >= navTabs_.count()) return;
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
