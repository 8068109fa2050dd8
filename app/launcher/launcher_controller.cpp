/*
 * Drives the launcher's shell for QML: tab selection, background look, refresh and the uninstall
 * dialog. A tab request arrives through the shared LauncherNav value, is clamped, applied and then
 * cleared. Uninstalling is one coroutine that spans the dialog: deleteRepo starts it, it raises
 * the prompt and waits on deleteAnswered, and answerDelete or the destructor wakes it. The
 * functions that open other screens from a repository record are static and need no controller.
 */
#include "launcher/launcher_controller.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "data/services/library_service.h"
#include "data/services/repo_manager.h"
#include "desktop_window/desktop_window_controller.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "launcher/launcher_config_page.h"
#include "launcher/launcher_nav.h"
#include "launcher/repo_removal.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/repo_main_home.h"
#include "repo/repo_pages.h"
#include "data/models/json_read.h"

#include <QCoroSignal>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace zeb {

namespace {}  // namespace

LauncherController::LauncherController(QObject* parent) : LauncherTab(parent) {
  connect(&LauncherNav::goToTab(), &TabRequest::changed, this, &LauncherController::onNavRequest);
  // Reads the usage counts early; otherwise the first RepoUsage::record would have to load them.
  detach(RepoUsage::load(), "Launcher");
}

// A dialog still waiting answers no, so its task ends.
LauncherController::~LauncherController() {
  if (deleteAsked_) emit deleteAnswered(false);
}

BackgroundLook BackgroundLook::from(const QString& url, double blur, double dim) {
  BackgroundLook look;
  look.url = url.trimmed();
  // Deviations up to 0.5 fall to 0: 0.4 gives a sharp picture, 0.6 stays 0.6 and 50 becomes 32.
  const double b = std::clamp(blur, 0.0, 32.0);
  look.blur = b > 0.5 ? b : 0.0;
  // With dim 0 the layer still has 0.32, and the clamp ends the range at 0.32 + 0.5 * 0.85 =
  // 0.745, so the picture is never fully covered.
  look.dimOpacity = 0.32 + 0.5 * std::clamp(dim, 0.0, 0.85);
  return look;
}

void LauncherController::onServicesChanged() {
  // Unchanged settings need no new link and no signal. On a real change the old link goes first,
  // or the former settings would still move the background.
  if (linkedSettings_ == settingsService()) return;
  disconnect(settingsLink_);
  linkedSettings_ = settingsService();
  if (linkedSettings_)
    settingsLink_ = connect(linkedSettings_, &SettingsService::changed, this,
                            &LauncherController::backgroundChanged);
  emit backgroundChanged();
}

BackgroundLook LauncherController::background() const {
  if (!settingsService()) return BackgroundLook::from(QString(), 0, 0);
  return BackgroundLook::from(settingsService()->homeBgUrl(), settingsService()->homeBgBlur(),
                              settingsService()->homeBgDim());
}

// Must keep the order of tabKeys and hold kTabCount entries, since one index serves both lists and
// title checks only against kTabCount.
QStringList LauncherController::tabLabels() {
  return {QStringLiteral("Inicio"), QStringLiteral("Comunidad"), QStringLiteral("Salas"),
          QStringLiteral("Buscar"), QStringLiteral("Descargas"), QStringLiteral("Ajustes")};
}

QStringList LauncherController::tabKeys() {
  return {QStringLiteral("home"),   QStringLiteral("community"), QStringLiteral("salas"),
          QStringLiteral("search"), QStringLiteral("downloads"), QStringLiteral("config")};
}

QString LauncherController::title() const {
  // selectTab stores the index as given, so the range is tested here before at() is called.
  return tab_ >= 0 && tab_ < kTabCount ? tabLabels().at(tab_) : QString();
}

void LauncherController::selectTab(int index) {
  if (index == tab_) return;
  tab_ = index;
  emit currentTabChanged();
}

void LauncherController::onNavRequest() {
  TabRequest& request = LauncherNav::goToTab();
  const std::optional<int> value = request.value();
  // This also ends the call early should clearing the request below raise the signal again.
  if (!value) return;
  // With 6 tabs, a request for 9 selects tab 5 and one for -1 selects tab 0.
  const int index = std::clamp(*value, 0, kTabCount - 1);
  // Selected again after the next frame, in case a page pop in the same
  // turn re-drew the launcher over the request.
  QTimer::singleShot(0, this, [this, index] { selectTab(index); });
  selectTab(index);
  request.set(std::nullopt);
}

void LauncherController::refresh() {
  // Calls during a refresh are dropped, so two never overlap; refreshTask clears the flag even
  // when there is no repository manager.
  if (refreshing_) return;
  refreshing_ = true;
  emit refreshingChanged();
  detach(refreshTask(), "Launcher");
}

QCoro::Task<void> LauncherController::refreshTask() {
  QPointer<LauncherController> self(this);
  QPointer<RepoManager> repos = repoManager();
  if (repos) {
    try {
      co_await repos->refreshAllContent();
    } catch (...) {
      // The flag is cleared whatever happened.
    }
  }
  if (!self) co_return;
  refreshing_ = false;
  emit refreshingChanged();
}

void LauncherController::deleteRepo(const QString& id) {
  // One prompt at a time: two waiting tasks would both wake on the same answer.
  if (deleteAsked_) return;
  detach(deleteTask(id), "Launcher");
}

void LauncherController::answerDelete(bool yes) {
  if (!deleteAsked_) return;
  // Cleared before the answer goes out, so a second click is dropped by the test above.
  deleteAsked_ = false;
  emit deletePromptChanged();
  emit deleteAnswered(yes);
}

QCoro::Task<void> LauncherController::deleteTask(QString id) {
  QPointer<LauncherController> self(this);
  if (!repoManager()) co_return;
  const std::optional<InstalledRepo> repo = repoManager()->getById(id);
  if (!repo) co_return;
  const QString name = repo->manifest.name;
  // The text is set before the signal, which announces text and flag together.
  deleteText_ = QStringLiteral("¿Seguro que quieres desinstalar «") + name +
                QStringLiteral("»?\nSe eliminarán sus datos de biblioteca asociados.");
  deleteAsked_ = true;
  emit deletePromptChanged();
  const bool yes = co_await qCoro(this, &LauncherController::deleteAnswered);
  // The controller is tested before repoManager() is called on it. The manager is fetched anew
  // because it may have gone while the dialog was open.
  if (!yes || !self || !repoManager()) co_return;
  const std::optional<QString> failure =
      co_await uninstallWithLibrary(repoManager(), libraryService(), id);
  if (!self) co_return;
  if (failure) {
    emit notice(QStringLiteral("Error: ") + *failure, true);
    co_return;
  }
  emit notice(name + QStringLiteral(" eliminado"), false);
}

LauncherConfigController* LauncherController::makeConfigController(
    UiScaleService* scale, DesktopWindowController* window) {
  // deleteLater keeps the old controller valid until control returns to the event loop, so a page
  // still closing can read it.
  if (config_) config_->deleteLater();
  config_ = new LauncherConfigController(settingsService(), scale, window, repoManager(), this);
  return config_;
}

void LauncherController::openRepo(const QString& id) {
  if (!repoManager()) return;
  if (const std::optional<InstalledRepo> repo = repoManager()->getById(id)) openRepo(*repo);
}

void LauncherController::openRepo(const InstalledRepo& repo) {
  // Counting is detached, so the screen opens without waiting for the store.
  detach(RepoUsage::record(repo.manifest.id), "Launcher");
  RepoMainHomeController::open(repo.manifest.id);
}

void LauncherController::openDetails(const InstalledRepo& repo, const QString& contentId) {
  pushDetailsPage(RepoContext::fromServices(), repo.manifest.id, contentId);
}

namespace {
// A series resumes the episode its continue-watching record names.
QCoro::Task<void> resumeEntry(InstalledRepo repo, WatchEntry entry) {
  // Both records are taken by value: resume returns at the first wait, and references to its
  // arguments could dangle after that.
  PlayerArgs args;
  args.title = entry.title;
  args.repo = repo;
  args.contentId = entry.contentId;
  args.poster = entry.poster;
  args.type = entry.type;
  args.positionMs = entry.positionMs;
  const std::optional<QVariantMap> record =
      co_await DesktopPlayerController::loadHistorialEntry(entry.contentId, repo.manifest.id);
  // Without a record, season and episode keep their defaults and the player still opens at the
  // entry's position.
  if (record) {
    args.season = jr::parseInt(jr::text(record->value(QStringLiteral("season"))));
    args.episode = jr::parseInt(jr::text(record->value(QStringLiteral("episode"))));
  }
  DesktopPlayerController::open(args);
}
}  // namespace

void LauncherController::resume(const InstalledRepo& repo, const WatchEntry& entry) {
  detach(resumeEntry(repo, entry), "Launcher");
}

}  // namespace zeb
