/*
 * Drives the window and the tray icon through two plugin channels and owns the sequence that ends
 * the process. init() reads the stored choice, subscribes to window events, takes over the close
 * button and sets up the tray; after that, plugin events decide between hiding, showing and
 * exiting. The menu, the close button and, outside Windows, termination signals can all lead to
 * exitApp(), which exiting_ lets run once. Much of the work is coroutines started with detach(),
 * and several hold a QPointer to check that the controller still exists when they resume.
 */
#include "desktop_window/desktop_window_controller.h"

#include "core/async/detach.h"
#include "desktop_window/channel_events.h"
#include "core/async/detach.h"
#include "core/storage/atomic_save.h"
#include "core/storage/key_value_store.h"
#include "core/app_lifecycle_ui.h"
#include "core/asset_folder.h"
#include "core/log.h"
#include "core/platform_channel.h"
#include "platform/autostart.h"
#include "platform/private_temp.h"
#include "platform/processes.h"

#include "nimo/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <QCoroTimer>

#include <chrono>
#include <cstring>

#ifndef Q_OS_WIN
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zeb {

namespace {

const QString kCloseToTray = QStringLiteral("close_to_tray");
const QString kStartWithWindows = QStringLiteral("start_with_windows");
constexpr int kKillTimeoutMs = 3000;

PlatformChannel wm() { return PlatformChannel(QStringLiteral("window_manager")); }
PlatformChannel tray() { return PlatformChannel(QStringLiteral("tray")); }

// Builds the one-entry argument map of a plugin call: arg("isPreventClose", true) gives
// {isPreventClose: true}.
QVariantMap arg(const char* key, const QVariant& value) {
  QVariantMap m;
  m.insert(QLatin1String(key), value);
  return m;
}

// The id comes back in a menuItemClick event; the key is what onTrayEvent() acts on.
QVariantMap menuEntry(int id, const QString& key, const QString& label, const QString& type) {
  QVariantMap m;
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("key"), key);
  m.insert(QStringLiteral("label"), label);
  m.insert(QStringLiteral("type"), type);
  return m;
}

// Judges by size alone, not by content: a file of 100 bytes is refused, one of 101 is accepted.
bool usableIcon(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.size() > 100;
}

// For calls nobody waits for: a failure has no one to reach.
QCoro::Task<void> invokeQuietly(PlatformChannel channel, QString method, QVariant arguments) {
  // The parameters are taken by value, so they live in the coroutine's own frame after the
  // caller's temporaries are gone.
  try {
    co_await channel.invoke(method, arguments);
  } catch (...) {
  }
}

// The default exit handler: a running engine is asked to quit, otherwise the Qt event loop is
// ended directly.
void endProcess(int code) {
  if (auto* engine = nimo::Engine::current())
    engine->quit(code);
  else
    QCoreApplication::exit(code);
}

#ifndef Q_OS_WIN
// SIGTERM, SIGINT and SIGHUP reach the event loop through a pipe: the
// handler only writes a byte, the exit sequence runs on the UI thread.
int g_signalPipe[2] = {-1, -1};
// Weak, so a signal that arrives after the controller is destroyed is read from the pipe and
// starts nothing.
QPointer<DesktopWindowController> g_signalTarget;

// Runs in signal context, where few functions may be called; write() is one of them. errno is put
// back because the interrupted code may be about to read it.
void onTerminationSignal(int sig) {
  const int saved = errno;
  const char byte = char(sig);
  // The write end does not block. If the pipe is full the byte is dropped, which loses nothing:
  // the unread bytes already wake the notifier.
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

void listenForTerminationSignals(DesktopWindowController* target) {
  g_signalTarget = target;
  // With the pipe open, a further call only changes the target; notifier and handlers are
  // installed once per process. A failed pipe2() leaves -1 here, so the next call tries again.
  if (g_signalPipe[0] >= 0) return;
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    logWarning("DesktopWindow", QStringLiteral("sin tubería de señales: ") +
                                    QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  // Owned by the application rather than by a controller, since the target can change while the
  // notifier stays.
  auto* notifier =
      new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, []() {
    char bytes[16];
    // Reads until nothing is left, which ends because the read end does not block. Leftover bytes
    // would activate the notifier again, and several signals in a row become one exit.
    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    logLine("DesktopWindow", QStringLiteral("señal de terminación: salida"));
    if (g_signalTarget) detach(g_signalTarget->exitApp(), "DesktopWindow");
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Installed last, when the pipe that the handler writes to is open.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}
#endif

}  // namespace

DesktopWindowController& DesktopWindowController::instance() {
  // Held by a pointer that is not deleted here, so no destructor runs during static destruction,
  // when the Qt application may already be gone.
  static DesktopWindowController* controller = new DesktopWindowController();
  return *controller;
}

#if ZEB_HOOKS
std::unique_ptr<DesktopWindowController> DesktopWindowController::createForTesting() {
  return std::unique_ptr<DesktopWindowController>(new DesktopWindowController());
}
#endif

DesktopWindowController::DesktopWindowController() : exit_(endProcess) {}

#if ZEB_HOOKS
void DesktopWindowController::setIconFoldersForTesting(const QString& executableDir,
                                                       const QString& assetsDir) {
  executableDir_ = executableDir;
  assetsDir_ = assetsDir;
}
#endif

// The ids tie the plugin's clicks to actions: a click on id 3 is looked up here again and yields
// the key "exit". The separator has an empty key and so leads to no action.
QVariantList DesktopWindowController::trayMenu() {
  QVariantList items;
  items << menuEntry(1, QStringLiteral("show"), QStringLiteral("Mostrar ZEB Nimo"),
                     QStringLiteral("normal"));
  items << menuEntry(2, QString(), QString(), QStringLiteral("separator"));
  items << menuEntry(3, QStringLiteral("exit"), QStringLiteral("Salir"), QStringLiteral("normal"));
  return items;
}

bool DesktopWindowController::startWithWindows() const {
  return KeyValueStore::instance().getBool(kStartWithWindows).value_or(false);
}

QCoro::Task<void> DesktopWindowController::init() {
  // Set before the first suspension, so a second call returns at once. That call may return while
  // the first is still working, so its end does not mean that the tray is ready.
  if (initialized_) co_return;
  initialized_ = true;
#ifndef Q_OS_WIN
  listenForTerminationSignals(this);
#endif
  co_await KeyValueStore::instance().open();
  // With nothing stored, the close button hides the window to the tray.
  closeToTray_ = KeyValueStore::instance().getBool(kCloseToTray).value_or(true);
  emit closeToTrayChanged();
  // Connected before setPreventClose, so the first close request that is held back already has a
  // listener.
  connect(&ChannelEvents::of(QStringLiteral("window_manager")), &ChannelEvents::eventReceived, this,
          [this](const QString& name, const QVariant&) { onWindowEvent(name); });
  const QVariantMap prevent = arg("isPreventClose", true);
  co_await wm().invoke(QStringLiteral("setPreventClose"), prevent);
  prepareIconFile();
  co_await initTray();
}

// Works in two passes. The first takes an icon file where it lies; the second reads a bundled
// asset and copies it to a private folder, because iconPath_ must name a file. If both fail,
// iconPath_ stays empty and initTray() sends an asset name instead.
void DesktopWindowController::prepareIconFile() {
  try {
    const QString exeDir =
        executableDir_.isEmpty() ? QCoreApplication::applicationDirPath() : executableDir_;
    const QString assets = assetsDir_.isEmpty() ? assetsFolder() : assetsDir_;
    QStringList candidates;
    if (!exeDir.isEmpty()) {
      candidates << exeDir + QStringLiteral("/app_icon.ico");
      if (!assets.isEmpty())
        candidates << assets + QStringLiteral("/tray_icon.ico")
                   << assets + QStringLiteral("/images/tray_icon.ico");
    }
    candidates << QStringLiteral("assets/tray_icon.ico") << QStringLiteral("assets/app_icon.ico")
               << QStringLiteral("windows/runner/resources/app_icon.ico");
    for (const QString& c : candidates) {
      if (!usableIcon(c)) continue;
      // Some candidates are relative to the working directory; the absolute form stays valid if
      // that directory changes later.
      iconPath_ = QFileInfo(c).absoluteFilePath();
      logLine("DesktopWindow", QStringLiteral("icon found: ") + *iconPath_);
      return;
    }
    for (const QString& name :
         {QStringLiteral("assets/tray_icon.ico"), QStringLiteral("assets/app_icon.ico")}) {
      // mid(7) drops "assets/", so "assets/tray_icon.ico" is read as tray_icon.ico inside the
      // assets folder.
      QFile source(assets + QLatin1Char('/') + name.mid(7));
      if (!source.open(QIODevice::ReadOnly)) {
        logWarning("DesktopWindow",
                   QStringLiteral("asset ") + name + QStringLiteral(": ") + source.errorString());
        continue;
      }
      const QByteArray bytes = source.readAll();
      if (bytes.size() < 100) continue;
      const QString folder = platform::privateTempFolder();
      if (folder.isEmpty()) {
        logWarning("DesktopWindow",
                   QStringLiteral("asset ") + name + QStringLiteral(": no private folder"));
        continue;
      }
      const QString target = folder + QStringLiteral("/zebnimo_tray_icon.ico");
      // An empty string means the file was written; any other text is the reason it was not, and
      // the next asset is tried.
      if (const QString failure = saveAtomically(target, bytes); !failure.isEmpty()) {
        logWarning("DesktopWindow",
                   QStringLiteral("asset ") + name + QStringLiteral(": ") + failure);
        continue;
      }
      iconPath_ = QFileInfo(target).absoluteFilePath();
      logLine("DesktopWindow",
              QStringLiteral("icon from asset ") + name + QStringLiteral(" → ") + *iconPath_);
      return;
    }
  } catch (const std::exception& e) {
    logWarning("DesktopWindow", QStringLiteral("prepareIcon: ") + errorText(e));
  }
}

// Sends icon, tooltip and menu in that order and stops at the first refusal; trayReady_ turns true
// after all three are accepted. It may run again, because goToTray() calls it while the tray is
// not ready.
QCoro::Task<void> DesktopWindowController::initTray() {
  QPointer<DesktopWindowController> self(this);
  try {
    if (!iconPath_) prepareIconFile();
    QVariantMap icon;
    // The file can have vanished since prepareIconFile() found it, so it is checked again before
    // its path is sent.
    if (iconPath_ && QFileInfo::exists(*iconPath_)) {
      icon = arg("iconPath", *iconPath_);
    } else {
      logWarning("DesktopWindow", QStringLiteral("SIN ICONO para bandeja"));
      icon = arg("asset", QStringLiteral("assets/tray_icon.ico"));
    }
    // A desktop without a notification area refuses the first call; that is
    // common, so it is an answer here rather than an exception.
    const QVariantMap tip = arg("toolTip", QStringLiteral("ZEB Nimo"));
    const QVariantMap menu = arg("items", trayMenu());
    for (const auto& [method, args] :
         {std::pair{QStringLiteral("setIcon"), icon}, std::pair{QStringLiteral("setToolTip"), tip},
          std::pair{QStringLiteral("setContextMenu"), menu}}) {
      const ChannelOutcome out = co_await tray().call(method, args);
      if (out.error) {
        logWarning("DesktopWindow", QStringLiteral("tray init error: ") + errorText(*out.error));
        if (self) trayReady_ = false;
        co_return;
      }
    }
    if (!self) co_return;
    // init() and goToTray() can have overlapping runs in progress. Without this flag both would
    // connect, and each click would act twice.
    if (!trayListening_) {
      trayListening_ = true;
      connect(&ChannelEvents::of(QStringLiteral("tray")), &ChannelEvents::eventReceived, this,
              &DesktopWindowController::onTrayEvent);
    }
    trayReady_ = true;
    logLine("DesktopWindow", QStringLiteral("tray listo icon=") + iconPath_.value_or(QString()));
  } catch (const std::exception& e) {
    logWarning("DesktopWindow", QStringLiteral("tray init error: ") + errorText(e));
    if (self) trayReady_ = false;
  }
}

// Names other than these three are ignored.
void DesktopWindowController::onWindowEvent(const QString& name) {
  if (name == QLatin1String("close"))
    onWindowClose();
  else if (name == QLatin1String("restore"))
    onWindowRestore();
  else if (name == QLatin1String("focus"))
    onWindowFocus();
}

void DesktopWindowController::onTrayEvent(const QString& name, const QVariant& args) {
  if (name == QLatin1String("mouseDown")) {
    detach(showFromTray(), "DesktopWindow");
  } else if (name == QLatin1String("rightMouseDown")) {
    detach(invokeQuietly(tray(), QStringLiteral("popUpContextMenu"), {}), "DesktopWindow");
  } else if (name == QLatin1String("menuItemClick")) {
    const int id = args.toMap().value(QStringLiteral("id")).toInt();
    // The event carries just the id, so the key is found through the menu. A missing id reads as
    // 0, which matches no entry.
    for (const QVariant& v : trayMenu()) {
      const QVariantMap entry = v.toMap();
      if (entry.value(QStringLiteral("id")).toInt() != id) continue;
      const QString key = entry.value(QStringLiteral("key")).toString();
      if (key == QLatin1String("show"))
        detach(showFromTray(), "DesktopWindow");
      else if (key == QLatin1String("exit"))
        detach(exitApp(), "DesktopWindow");
      return;
    }
  }
}

// Touches no member after a suspension, so it needs no QPointer. The first failing call ends the
// sequence and is logged.
QCoro::Task<void> DesktopWindowController::showFromTray() {
  try {
    const QVariantMap inTaskbar = arg("isSkipTaskbar", false);
    co_await wm().invoke(QStringLiteral("setSkipTaskbar"), inTaskbar);
    co_await wm().invoke(QStringLiteral("show"));
    co_await wm().invoke(QStringLiteral("focus"));
    // The window is held above all others for 60 ms to bring it forward, then released so that it
    // does not stay pinned there.
    const QVariantMap onTop = arg("isAlwaysOnTop", true);
    co_await wm().invoke(QStringLiteral("setAlwaysOnTop"), onTop);
    co_await QCoro::sleepFor(std::chrono::milliseconds(60));
    const QVariantMap notOnTop = arg("isAlwaysOnTop", false);
    co_await wm().invoke(QStringLiteral("setAlwaysOnTop"), notOnTop);
  } catch (const std::exception& e) {
    logWarning("DesktopWindow", QStringLiteral("showFromTray: ") + errorText(e));
  }
}

QCoro::Task<void> DesktopWindowController::bringToFront() {
  if (exiting_) co_return;
  QPointer<DesktopWindowController> self(this);
  try {
    const QVariant minimised = co_await wm().invoke(QStringLiteral("isMinimized"));
    if (minimised.toBool()) co_await wm().invoke(QStringLiteral("restore"));
  } catch (const std::exception& e) {
    // A failure here is only logged; the window is still shown below.
    logWarning("DesktopWindow", QStringLiteral("bringToFront: ") + errorText(e));
  }
  // An exit may have begun during the waits above, and a window that is being closed must not be
  // shown again.
  if (self && !exiting_) co_await showFromTray();
}

void DesktopWindowController::onWindowClose() {
  // exitApp() destroys the window itself, so a close event during the exit must start nothing,
  // least of all hiding.
  if (exiting_) return;
  if (closeToTray_)
    detach(goToTray(), "DesktopWindow");
  else
    detach(exitApp(), "DesktopWindow");
}

QCoro::Task<void> DesktopWindowController::goToTray() {
  QPointer<DesktopWindowController> self(this);
  try {
    // A tray that was refused at start-up gets another try at each close.
    if (!trayReady_) co_await initTray();
    if (!self) co_return;
    if (!trayReady_) {
      // Without a tray a hidden window could not be found again, nor the
      // program ended: the close button closes.
      detach(exitApp(), "DesktopWindow");
      co_return;
    }
    const QVariantMap skip = arg("isSkipTaskbar", true);
    co_await wm().invoke(QStringLiteral("setSkipTaskbar"), skip);
    co_await wm().invoke(QStringLiteral("hide"));
  } catch (const std::exception& e) {
    logWarning("DesktopWindow", QStringLiteral("goToTray: ") + errorText(e));
  }
}

// goToTray() takes the window out of the taskbar. If it comes back by another way than
// showFromTray(), this restores its taskbar entry.
void DesktopWindowController::onWindowRestore() {
  detach(invokeQuietly(wm(), QStringLiteral("setSkipTaskbar"), arg("isSkipTaskbar", false)),
         "DesktopWindow");
}

// A focused window is in use again, so it needs its taskbar entry just as a restored one does.
void DesktopWindowController::onWindowFocus() { onWindowRestore(); }

// Removes the tray icon, ends related processes, destroys the window, flushes the store and then
// calls the exit handler. The plugin calls are wrapped so that a failure in one of them does not
// stop the steps after it.
QCoro::Task<void> DesktopWindowController::exitApp() {
  if (exiting_) co_return;
  // Set before the first suspension, so a second request returns at once instead of running the
  // sequence twice.
  exiting_ = true;
  QPointer<DesktopWindowController> self(this);
  AppLifecycleUi::setClosing();
  // Gives the event loop 100 ms to run whatever reacts to the closing state before things are
  // taken down.
  co_await QCoro::sleepFor(std::chrono::milliseconds(100));
  try {
    co_await tray().invoke(QStringLiteral("destroy"));
  } catch (...) {
  }
  co_await killAllRelatedProcesses();
  try {
    // Lifts the block that init() placed on closing.
    const QVariantMap allowClose = arg("isPreventClose", false);
    co_await wm().invoke(QStringLiteral("setPreventClose"), allowClose);
    co_await wm().invoke(QStringLiteral("destroy"));
  } catch (...) {
  }
  // Must come before the exit handler, after which pending writes may have no further chance.
  KeyValueStore::instance().flushNow();
  // The handler is a member, so the controller must still exist; calling an empty std::function
  // would throw.
  if (self && self->exit_) self->exit_(0);
}

QCoro::Task<void> DesktopWindowController::killAllRelatedProcesses() {
  const qint64 self = QCoreApplication::applicationPid();
  if (self <= 0) {
    logWarning("DesktopWindow", QStringLiteral("kill: no process id"));
    co_return;
  }
#ifndef Q_OS_WIN
  const qint64 uid = qint64(::getuid());
#else
  const qint64 uid = -1;
#endif
  // Works from one snapshot: a process started after listProcesses() returns is not in the list.
  const QList<qint64> pids = platform::relatedProcesses(platform::listProcesses(), self, uid,
                                                        platform::installExecutable());
  co_await platform::endProcesses(pids, kKillTimeoutMs);
}

QCoro::Task<void> DesktopWindowController::setCloseToTray(bool on) {
  // Applies and is announced before it is stored, so a close during the write already follows the
  // new choice.
  closeToTray_ = on;
  emit closeToTrayChanged();
  co_await KeyValueStore::instance().open();
  co_await KeyValueStore::instance().setBool(kCloseToTray, on);
}

QCoro::Task<void> DesktopWindowController::setStartWithWindows(bool on) {
  co_await KeyValueStore::instance().open();
  // The choice is stored before the system is changed. If applying it fails, that is logged and
  // startWithWindows() still reports the choice.
  co_await KeyValueStore::instance().setBool(kStartWithWindows, on);
  try {
    // Follows symbolic links, so the entry names the real program file rather than a link to it.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    co_await platform::applyStartWithSystem(on, exe);
  } catch (const std::exception& e) {
    logWarning("DesktopWindow", QStringLiteral("startup registry: ") + errorText(e));
  }
}

}  // namespace zeb
