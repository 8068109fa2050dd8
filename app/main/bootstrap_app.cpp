/*
 * Runs the start-up as one coroutine and tells QML through stateChanged whether it ended ready or
 * failed. componentComplete() starts boot(), which prepares video, the window, storage and the
 * services, awaits four loads together, and then publishes the services. This object may be
 * deleted while boot() is suspended, so a QPointer is checked after the awaits before members are
 * touched. A failure that reaches the outer catch is logged with the step it happened in and kept
 * as the error text.
 */
#include "main/bootstrap_app.h"

#include "desktop_window/desktop_window_controller.h"
#include "core/storage/local_storage.h"
#include "data/services/content_cache.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/party_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "data/services/version_service.h"
#include "core/app_lifecycle_ui.h"
#include "core/async/detach.h"
#include "core/navigation/app_navigator.h"
#include "core/log.h"
#include "core/test_hooks.h"
#include "main/services.h"
#include "party/create_party_dialog.h"
#include "platform/video/mpv_library.h"
#include "repo/details/details_controller.h"
#include "repo/player/create_room_opener.h"
#include "ui/shared/download_picker_controller.h"

#include <QStandardPaths>
#include <QTimer>

namespace zeb {

namespace {

// Turns any failure into a normal end, so whoever awaits the result sees none. The task is taken
// by value, which keeps it in this coroutine's frame until it is done.
QCoro::Task<void> ignoreFailure(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace

// Waiting in turn doesn't make the work sequential, as QCoro tasks start running when they are
// made. Throwing at the first failure would leave the others running with nobody waiting. "First"
// goes by place in the vector, not by time: if the second and fourth fail, all four are awaited
// and the second's error is thrown.
QCoro::Task<void> awaitAllThenRethrow(std::vector<QCoro::Task<void>> tasks) {
  std::exception_ptr first;
  for (auto& t : tasks) {
    try {
      co_await t;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

QString updateSuccessText(const QString& message) {
  if (message.isEmpty()) return QStringLiteral("La actualización se instaló correctamente.");
  return QStringLiteral("La actualización se instaló con éxito.\n\nVersión: ") + message;
}

// Fills in the real steps, which can be replaced until componentComplete() starts the boot.
// aroundLoad stays empty, so the loads then pass through unwrapped.
BootstrapApp::BootstrapApp(QObject* parent) : QObject(parent) {
  // Only found here; the first player loads it.
  steps.initVideoEngine = [] { MpvLibrary::locate(); };
  steps.initWindowController = [] { return DesktopWindowController::instance().init(); };
  steps.initDownloads = [](DownloadService& d) { return d.init(); };
  navigatorHasContext = [] { return AppNavigator::instance().hasContext(); };
#if ZEB_HOOKS
  // An unset variable and one that is no number both read as 0, which keeps the default.
  if (const int ms = qEnvironmentVariableIntValue("ZEB_TEST_BOOT_SCREEN_DELAY_MS"); ms > 0)
    bootScreenDelayMs_ = ms;
#endif
}

// QML calls this once the element's properties are set. The returned task is dropped, but the
// coroutine runs on and handles its own failures.
void BootstrapApp::componentComplete() { boot(); }

QCoro::Task<void> BootstrapApp::boot() {
  QPointer<BootstrapApp> self(this);
  QString step;
  try {
    step = QStringLiteral("video");
    AppLifecycleUi::setBooting(true, QStringLiteral("Iniciando..."));
    steps.initVideoEngine();

    step = QStringLiteral("window");
    co_await steps.initWindowController();
    if (!self) co_return;

    AppLifecycleUi::setBooting(true, QStringLiteral("Cargando datos..."));
    step = QStringLiteral("storage");
    auto* storage = new LocalStorage();
    co_await storage->init();
    if (!self) co_return;
    ContentCache::instance().folder =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
        QStringLiteral("/content");
    // Detached, so the boot doesn't wait for this clean-up.
    detach(ContentCache::dropStoreRecords(storage), "ContentCache");

    step = QStringLiteral("services");
    auto* repos = new RepoManager(storage);
    auto* library = new LibraryService(storage);
    auto* settings = new SettingsService(storage);
    // The callback sits in a singleton that can outlive the manager, hence the weak pointer: with
    // the manager gone, no repository counts as installed.
    PartyService::instance().isRepoInstalled =
        [repos = QPointer<RepoManager>(repos)](const QString& id) {
          return repos && repos->getById(id).has_value();
        };
    DetailsController::setDownloadOpener([](QObject* context, DetailsDownloadRequest r) {
      return DownloadSheet::show(context, std::move(r.item), std::move(r.repo), r.season, r.episode,
                                 std::move(r.episodeId), std::move(r.episodeTitle));
    });
    setCreateRoomOpener([](QQuickItem* page, PlayerArgs args,
                           std::function<void(const QString&)> notice) -> QCoro::Task<void> {
      CreatePartyHooks hooks;
      hooks.notice = std::move(notice);
      co_await CreatePartyDialogController::show(page, std::move(args), std::move(hooks));
    });
    auto* prefs = new RepoPrefs();
    prefs->storage = storage;

    DownloadService& downloads = DownloadService::instance();
    downloads.storage = storage;
    // Caught here so that a failure of the downloads is only logged and the boot goes on; in the
    // outer catch it would end the boot with the error text.
    try {
      co_await steps.initDownloads(downloads);
    } catch (...) {
      logWarning("main", QStringLiteral("DownloadService.init: ") +
                             zeb::errorText(std::current_exception()));
    }
    if (!self) co_return;

    AppLifecycleUi::setBooting(true, QStringLiteral("Preparando..."));
    step = QStringLiteral("loads");
    std::vector<QCoro::Task<void>> loads;
    // The real load is already running when a wrapper receives it, since the argument is made
    // first. A wrapper can hold back or replace the outcome, not the start.
    auto load = [this](int i, QCoro::Task<void> real) {
      return steps.aroundLoad ? steps.aroundLoad(i, std::move(real)) : std::move(real);
    };
    loads.push_back(load(0, repos->init()));
    loads.push_back(load(1, library->init()));
    loads.push_back(load(2, settings->load()));
    loads.push_back(load(3, UiScaleService::instance().load()));
    co_await awaitAllThenRethrow(std::move(loads));
    if (!self) co_return;

    // The mode is set at once; its write goes on without the boot: the
    // launcher shows as soon as the store is read (a large store takes
    // seconds to write). A failure is ignored.
    detach(ignoreFailure(settings->setMode()), "boot");

    step = QStringLiteral("tree");
    // Must come before ready_ and the signal: handlers connected directly run inside the emit and
    // may build the frame at once, which needs the services in place.
    Services::instance().publish(repos, library, prefs, settings, &downloads,
                                 &UiScaleService::instance());
    ready_ = true;
    emit stateChanged();
    AppLifecycleUi::setBooting(false);
    // Tied to this object, so the check is dropped if the object is deleted before the delay is
    // over.
    QTimer::singleShot(updateCheckDelayMs, this, [this] { checkUpdateSuccess(); });
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    logError("boot", text + QStringLiteral("\n    at boot step: ") + step);
    // The log line above and the end of the booting state below don't need this object, so they
    // happen even when it is gone. Setting errorText_ is what makes failed() true, even with an
    // empty text.
    if (self) {
      errorText_ = text;
      emit stateChanged();
    }
    AppLifecycleUi::setBooting(false);
  }
}

void BootstrapApp::checkUpdateSuccess() {
  const auto message = VersionService::instance().consumeUpdateSuccessMessage();
  if (!message) return;
  // An empty std::function throws when called, so it is tested first; without one, no dialog is
  // asked for.
  if (!navigatorHasContext || !navigatorHasContext()) return;
  emit showUpdateSuccess(updateSuccessText(*message));
}

}  // namespace zeb
