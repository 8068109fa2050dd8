/*
 * Asks the version service whether a newer build exists, offers it in a dialog, then downloads it,
 * starts the updater and ends the process. The automatic gate and the manual flow are separate
 * coroutines over the same two tables of functions, one for the screen and one for the work. In
 * both, control goes from the check through the dialog's answer to the download, the update
 * sequence and a short delay before exit. The page or the gate can vanish during a wait, so the
 * code rechecks what it still needs afterwards.
 */
#include "ui/shared/update_flow.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/navigation/app_navigator.h"
#include "core/storage/key_value_store.h"

#include <QQuickWindow>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <coroutine>
#include <cstdlib>
#include <memory>

namespace zeb {

namespace {
const char* const kTag = "Update";
constexpr int kNotesShown = 6;
}  // namespace

// --- the update dialog ---

UpdateModalController::UpdateModalController(UpdateStatus status, std::optional<QString> initialId,
                                             QObject* parent)
    : ScreenController(parent), status_(std::move(status)), abi_(initialId.value_or(QString())) {
  // Filled in the body because packages_ is declared before status_: an initializer would read
  // status_ before it is constructed.
  if (status_.info) packages_ = VersionService::availableAbis(*status_.info);
}

// An unanswered dialog that is destroyed still reports Dismissed, which wakes the coroutine
// waiting in showModal. Without it that coroutine would stay suspended for good.
UpdateModalController::~UpdateModalController() { dismiss(); }

QString UpdateModalController::installedText() {
  return QStringLiteral("v") + VersionService::kOwnVersion + QStringLiteral(" · parche ") +
         VersionService::kOwnParche;
}

QString UpdateModalController::newText() const {
  const AppVersionInfo info = status_.info.value_or(AppVersionInfo{});
  return QStringLiteral("v") + info.version + QStringLiteral(" · parche ") + info.parche;
}

QStringList UpdateModalController::notes() const {
  return status_.info ? status_.info->novedades.mid(0, kNotesShown) : QStringList();
}

QVariantList UpdateModalController::packages() const {
  QVariantList rows;
  for (const PackageChoice& p : packages_)
    rows << QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("label"), p.label}};
  return rows;
}

QString UpdateModalController::selectedId() const {
  for (const PackageChoice& p : packages_)
    if (p.id == abi_) return p.id;
  return packages_.isEmpty() ? QStringLiteral("arm64") : packages_.first().id;
}

// Uses the same fallback as selectedId(), so the two describe the same package and have to change
// together. If the list is arm64 then x86_64 and abi_ is empty or unknown, both return the arm64
// entry.
QString UpdateModalController::selectedAddress() const {
  for (const PackageChoice& p : packages_)
    if (p.id == abi_) return p.url;
  return packages_.isEmpty() ? QString() : packages_.first().url;
}

void UpdateModalController::select(const QString& id) {
  if (abi_ == id) return;
  abi_ = id;
  emit selectionChanged();
}

void UpdateModalController::later() { finish({Choice::Later, {}, {}}); }

void UpdateModalController::download() {
  if (!canDownload()) return;
  finish({Choice::Download, selectedId(), selectedAddress()});
}

void UpdateModalController::dismiss() { finish({Choice::Dismissed, {}, {}}); }

void UpdateModalController::finish(Answer a) {
  if (answered_) return;
  // Set before the signal goes out, so that a handler which leads back here, or the destructor's
  // dismiss() later, cannot send a second answer.
  answered_ = true;
  emit finished(std::move(a));
}

// --- the screen side ---

namespace {

const QUrl kModalUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/UpdateModal.qml"));
const QUrl kProgressUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/UpdateProgressDialog.qml"));
const QUrl kSpinnerUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/UpdateSpinnerDialog.qml"));
const QUrl kNoticeUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/UpdateNotice.qml"));

struct PendingAnswer {
  std::optional<UpdateModalController::Answer> value;
  std::coroutine_handle<> waiter;
};

struct AnswerAwaiter {
  std::shared_ptr<PendingAnswer> pending;
  // With the answer already in, the coroutine must not suspend: the handler's timer may fire while
  // there is no waiter, and nothing would resume a later one.
  bool await_ready() const noexcept { return pending->value.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  UpdateModalController::Answer await_resume() const noexcept {
    return pending->value.value_or(UpdateModalController::Answer{});
  }
};

QObject* createOn(QQuickItem* context, const QUrl& url, QObject* controller) {
  if (!context || !context->window()) {
    // Takes over the controller even on failure. Deleting an unanswered UpdateModalController
    // emits Dismissed; the null controller of the spinner and notice may be deleted too.
    delete controller;
    return nullptr;
  }
  return AppNavigator::createWithController(url, controller, context,
                                            context->window()->contentItem());
}

}  // namespace

// Copies of the returned table share one blocking slot, so a dialog opened through one copy can be
// closed through another. The QPointer in it turns null if the dialog is destroyed elsewhere.
UpdateUi UpdateUi::onScreen(std::function<QQuickItem*()> context) {
  // The one blocking dialog (spinner or progress) of this flow.
  auto blocking = std::make_shared<QPointer<QObject>>();
  UpdateUi ui;
  ui.hasContext = [context]() {
    QQuickItem* item = context();
    return item && item->window() && item->isVisible();
  };
  ui.showModal =
      [context](UpdateStatus status,
                std::optional<QString> initialId) -> QCoro::Task<UpdateModalController::Answer> {
    auto* controller = new UpdateModalController(std::move(status), std::move(initialId));
    auto pending = std::make_shared<PendingAnswer>();
    // Connected before the dialog is created, so an answer given during creation or by the
    // controller's destruction is not lost.
    QObject::connect(controller, &UpdateModalController::finished,
                     [pending](UpdateModalController::Answer a) {
                       if (pending->value) return;
                       pending->value = std::move(a);
                       // Resumed from the event loop, never inside the dialog's handler.
                       QTimer::singleShot(0, [pending]() {
                         // The handle is taken out before resuming, so it is resumed at most once;
                         // it is empty if the answer came before the co_await.
                         if (auto h = std::exchange(pending->waiter, {})) h.resume();
                       });
                     });
    QPointer<QObject> dialog = createOn(context(), kModalUrl, controller);
    if (!dialog) co_return UpdateModalController::Answer{};
    QMetaObject::invokeMethod(dialog.data(), "open");
    // The captures belong to the lambda object, not to the coroutine frame, and that object may be
    // gone after this wait. From here on only locals are used.
    const UpdateModalController::Answer answer = co_await AnswerAwaiter{pending};
    if (dialog) dialog->deleteLater();
    co_return answer;
  };
  auto open = [context, blocking](const QUrl& url) {
    if (*blocking) (*blocking)->deleteLater();
    *blocking = createOn(context(), url, nullptr);
    if (*blocking) QMetaObject::invokeMethod(blocking->data(), "open");
  };
  ui.openSpinner = [open]() { open(kSpinnerUrl); };
  ui.openProgress = [open]() { open(kProgressUrl); };
  ui.closeDialog = [blocking]() {
    if (*blocking) (*blocking)->deleteLater();
    *blocking = nullptr;
  };
  ui.notice = [context](QString text, int ms) {
    QObject* notice = createOn(context(), kNoticeUrl, nullptr);
    if (!notice) return;
    notice->setProperty("text", text);
    notice->setProperty("duration", ms);
    // Nothing else keeps a pointer to the notice, so it deletes itself once closed.
    QObject::connect(notice, SIGNAL(closed()), notice, SLOT(deleteLater()));
    QMetaObject::invokeMethod(notice, "open");
  };
  return ui;
}

UpdateDeps UpdateDeps::real() {
  UpdateDeps d;
  d.check = [](bool includePatches) {
    return VersionService::instance().checkForUpdate(includePatches);
  };
  d.loadLastDownload = []() { return VersionService::instance().loadLastDownload(); };
  d.download = [](QString url, bool withProgress) {
    // The bar is indeterminate: progress changes nothing on screen.
    std::function<void(double)> progress;
    if (withProgress) progress = [](double) {};
    return VersionService::instance().downloadDesktopPackage(std::move(url), std::move(progress));
  };
  d.runUpdateSequence = [](AppVersionInfo info, QString url, QString file) {
    return VersionService::instance().runUpdateSequence(std::move(info), std::move(url),
                                                        std::move(file));
  };
  d.lastError = []() { return VersionService::instance().lastError(); };
  d.sleep = [](int ms) { return QCoro::sleepFor(std::chrono::milliseconds(ms)); };
  // At once and without the window controller's exit sequence: the updater
  // is waiting for this process to end.
  d.endProcess = [](int code) {
    // std::_Exit runs no destructors and no atexit handlers, so stored values have to be written
    // out before it.
    KeyValueStore::instance().flushNow();
    std::_Exit(code);
  };
  return d;
}

namespace {
QString orApplyFailure(const QString& reason) {
  return reason.isEmpty() ? QStringLiteral("No se pudo aplicar la actualización") : reason;
}
}  // namespace

// --- the gate ---

UpdateGateController::UpdateGateController(QObject* parent)
    : QObject(parent),
      deps_(UpdateDeps::real()),
      ui_(UpdateUi::onScreen([]() { return AppNavigator::instance().stackView(); })) {}

void UpdateGateController::setIncludePatches(bool on) {
  if (includePatches_ == on) return;
  includePatches_ = on;
  emit includePatchesChanged();
}

// The item may have no window yet: hook() ignores null, and windowChanged calls it again when one
// arrives. A change of window before the first frame adds a further connection.
void UpdateGateController::watch(QQuickItem* item) {
  if (!item) return;
  auto hook = [this](QQuickWindow* window) {
    // Swapped on the render thread; the check starts on ours.
    if (window && !started_)
      frameHooks_ << connect(window, &QQuickWindow::frameSwapped, this,
                             &UpdateGateController::firstFrame, Qt::QueuedConnection);
  };
  hook(item->window());
  frameHooks_ << connect(item, &QQuickItem::windowChanged, this, hook);
}

void UpdateGateController::firstFrame() {
  // Frames already queued are still delivered after the disconnect below, so this flag and not the
  // disconnect keeps the check to one start.
  if (started_) return;
  started_ = true;
  for (const QMetaObject::Connection& c : std::as_const(frameHooks_)) disconnect(c);
  frameHooks_.clear();
  detach(check(), kTag);
}

QCoro::Task<void> UpdateGateController::check() {
  // The gate can be destroyed during a co_await; self turns null then, and no member may be
  // touched before it is tested.
  QPointer<UpdateGateController> self(this);
  const UpdateStatus status = co_await deps_.check(includePatches_);
  if (!self) co_return;
  lastStatus_ = status;
  if (!status.hasUpdate || prompted_ || dismissed_) co_return;
  // Set before the waits below, so a second check() that finishes meanwhile does not open another
  // dialog.
  prompted_ = true;
  // The navigator may not exist yet right after the first frame.
  for (int look = 0; look < kNavigatorLooks; ++look) {
    co_await deps_.sleep(kNavigatorLookMs);
    if (!self || dismissed_) co_return;
    if (ui_.hasContext()) break;
  }
  if (dismissed_ || !ui_.hasContext()) co_return;
  co_await showUpdateModal(status);
}

QCoro::Task<void> UpdateGateController::showUpdateModal(UpdateStatus status) {
  QPointer<UpdateGateController> self(this);
  if (!status.info) co_return;
  const std::optional<QMap<QString, QString>> record = co_await deps_.loadLastDownload();
  if (!self) co_return;
  const QList<PackageChoice> packages = VersionService::availableAbis(*status.info);
  std::optional<QString> preselected;
  if (record) {
    const QString abi = record->value(QStringLiteral("abi"));
    // The remembered package counts only if this update still offers it. With arm64 and x86_64 on
    // offer, a record of x86_64 preselects x86_64, while armeabi-v7a leads to the first entry,
    // arm64.
    for (const PackageChoice& p : packages)
      if (p.id == abi) preselected = p.id;
  }
  if (!preselected && !packages.isEmpty()) preselected = packages.first().id;
  rememberedId_ = preselected;
  if (!ui_.hasContext()) co_return;
  const UpdateModalController::Answer answer = co_await ui_.showModal(status, rememberedId_);
  if (!self) co_return;
  switch (answer.choice) {
    case UpdateModalController::Choice::Later:
    case UpdateModalController::Choice::Dismissed:
      dismissed_ = true;
      break;
    case UpdateModalController::Choice::Download:
      rememberedId_ = answer.id;
      co_await install(answer.id, answer.address);
      break;
  }
}

// Works on the status stored by check(), so it returns at once when no check has completed. The
// copy of info keeps the later steps independent of the gate's lifetime.
QCoro::Task<void> UpdateGateController::install(QString id, QString address) {
  QPointer<UpdateGateController> self(this);
  if (!lastStatus_ || !lastStatus_->info) co_return;
  const AppVersionInfo info = *lastStatus_->info;
  if (address.isEmpty()) {
    const std::optional<QString> fallback = VersionService::resolveApkUrl(info, id);
    if (!fallback) co_return;
    address = *fallback;
  }
  try {
    co_await installSteps(self, info, address);
  } catch (...) {
    const QString error = errorText(std::current_exception());
    logWarning(kTag, QStringLiteral("la actualización falló: ") + error);
    if (!self) co_return;
    ui_.closeDialog();
    snack(QStringLiteral("Error: ") + error);
  }
}

QCoro::Task<void> UpdateGateController::installSteps(QPointer<UpdateGateController> self,
                                                     AppVersionInfo info, QString address) {
  if (ui_.hasContext()) ui_.openProgress();
  // A result from resolveDesktopUrl() wins over the address picked in the dialog, which is only
  // the fallback.
  const QString url = VersionService::resolveDesktopUrl(info).value_or(address);
  const std::optional<QString> file = co_await deps_.download(url, true);
  if (!self) co_return;
  ui_.closeDialog();
  if (!file) {
    snack(QStringLiteral("Error al descargar la actualización"));
    co_return;
  }
  const bool applied = co_await deps_.runUpdateSequence(info, url, *file);
  // Gone meanwhile: the updater ends this process after its wait.
  if (!self) co_return;
  if (!applied) {
    snack(orApplyFailure(deps_.lastError()));
    co_return;
  }
  snack(QStringLiteral("Actualizando… la app se cerrará y reiniciará sola"));
  // Copied out of the gate because the gate may be destroyed during the sleep. self is not tested
  // after it, as the updater is already waiting for the process to end.
  const auto endProcess = deps_.endProcess;
  // This is the class's 500 ms; the manual flow uses updateflow::kExitDelayMs, 800 ms.
  co_await deps_.sleep(kExitDelayMs);
  endProcess(0);
}

void UpdateGateController::snack(const QString& text) {
  if (ui_.hasContext()) ui_.notice(text, kNoticeMs);
}

// --- the manual flow ---

namespace {

// Takes both tables by value so that the coroutine frame owns them. The steps run on with the page
// gone; only the notices need it.
QCoro::Task<void> downloadAndInstall(UpdateUi ui, UpdateDeps deps, AppVersionInfo info,
                                     QString address) {
  try {
    ui.openProgress();
    const QString url = VersionService::resolveDesktopUrl(info).value_or(address);
    const std::optional<QString> file = co_await deps.download(url, false);
    ui.closeDialog();
    if (!file) {
      if (ui.hasContext()) ui.notice(QStringLiteral("Error al descargar la actualización"), 4000);
      co_return;
    }
    const bool applied = co_await deps.runUpdateSequence(info, url, *file);
    if (applied) {
      // Ends the process even when the screen is gone.
      co_await deps.sleep(updateflow::kExitDelayMs);
      deps.endProcess(0);
      co_return;
    }
    if (ui.hasContext()) ui.notice(orApplyFailure(deps.lastError()), 6000);
  } catch (...) {
    const QString error = errorText(std::current_exception());
    logWarning(kTag, QStringLiteral("la actualización falló: ") + error);
    ui.closeDialog();
    if (ui.hasContext()) ui.notice(QStringLiteral("Error: ") + error, 4000);
  }
}

}  // namespace

QCoro::Task<void> showAppUpdateFlow(UpdateUi ui, UpdateDeps deps) {
  ui.openSpinner();
  UpdateStatus status;
  try {
    status = co_await deps.check(true);
  } catch (...) {
    // A fresh status has no info, so a failed check takes the notice branch below with this
    // message.
    status = UpdateStatus{};
    status.message = QStringLiteral("Error al comprobar actualizaciones");
  }
  // Our own dialog, on the window: closed even when the page is gone.
  ui.closeDialog();
  if (!ui.hasContext()) co_return;
  if (!status.hasUpdate || !status.info) {
    ui.notice(status.message, 3000);
    co_return;
  }
  const std::optional<QMap<QString, QString>> record = co_await deps.loadLastDownload();
  if (!ui.hasContext()) co_return;
  std::optional<QString> initialId;
  // Passed on without checking it against the packages: a missing key gives an empty string, and
  // the controller then falls back to the first package.
  if (record) initialId = record->value(QStringLiteral("abi"));
  const AppVersionInfo info = *status.info;
  const UpdateModalController::Answer answer = co_await ui.showModal(status, initialId);
  if (answer.choice != UpdateModalController::Choice::Download) co_return;
  co_await downloadAndInstall(std::move(ui), std::move(deps), info, answer.address);
}

QCoro::Task<void> showAppUpdateFlow(QPointer<QQuickItem> context) {
  // The captured QPointer turns null with the page, which makes hasContext() false for the rest of
  // the flow.
  return showAppUpdateFlow(UpdateUi::onScreen([context]() { return context.data(); }),
                           UpdateDeps::real());
}

}  // namespace zeb
