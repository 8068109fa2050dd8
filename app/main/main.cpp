#include "main/main.h"

#include "core/async/detach.h"
#include "core/net/http_client.h"
#include "core/log.h"
#include "core/net/image_network.h"
#include "core/platform_channel.h"
#include "core/storage/key_value_store.h"
#include "core/ui/drawn_frame.h"
#include "core/test_hooks.h"
#if ZEB_HOOKS
#include "main/bench_player_cycles.h"
#include "main/bench_player_watch.h"
#include "main/bench_repo_rows.h"
#include "main/test_probe.h"
#endif
#include "desktop_window/desktop_window_controller.h"
#include "main/asset_icon_provider.h"
#include "main/session_bus.h"
#include "main/window_preparation.h"
#include "platform/single_instance.h"
#include "platform/system_proxy.h"

#include "nimo/engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <memory>

extern void qml_register_types_ZebNimo();

namespace zeb {

#if ZEB_HOOKS
namespace {

bool showsRepositoryCard(QQuickItem* item) {
  if (!item->isVisible() || item->opacity() <= 0) return false;
  if (item->objectName().startsWith(QLatin1String("homeRepo_")) && item->width() > 0) return true;
  for (QQuickItem* child : item->childItems())
    if (showsRepositoryCard(child)) return true;
  return false;
}

// For the start-up benchmark: "window frame" on stderr once the window's
// first frame has been swapped, and "launcher frame" once a frame that shows
// the launcher's repository cards has, after a line that says which frame
// of the window that was.
void reportLauncherFrame(QQuickWindow* window, QQuickItem* root) {
  auto swapped = std::make_shared<std::atomic<int>>(0);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, root, [swapped]() { ++*swapped; }, Qt::DirectConnection);
  whenFirstDrawn(
      window, root, []() { return true; },
      []() {
        std::fputs("window frame\n", stderr);
        std::fflush(stderr);
      });
  whenFirstDrawn(
      window, root, [root]() { return showsRepositoryCard(root); },
      [swapped]() {
        std::fprintf(stderr, "launcher frame is frame %d\nlauncher frame\n", swapped->load());
        std::fflush(stderr);
      });
}

}  // namespace
#endif

void ensureUiBinding() {
  static bool done = false;
  if (done) return;
  done = true;
  // Before anything reads a number, whatever host created the application.
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName(QStringLiteral("Vorlanex"));
  QCoreApplication::setApplicationName(QStringLiteral("ZEB Nimo"));
  QQuickStyle::setStyle(QStringLiteral("Material"));
  qml_register_types_ZebNimo();
}

void prepareQmlEngine(QQmlEngine* engine) {
  // Qt 6.4 does not search the resource root of QML modules by itself.
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine->addImageProvider(QLatin1String(AssetIconProvider::kName), new AssetIconProvider);
}

namespace {

// One program per home: a later start shows the first one's window and
// ends before it reads or writes anything of the home (two programs would
// each rewrite the whole store from their own memory).
QCoro::Task<bool> holdHome() {
  using platform::SingleInstance;
  auto* instance = new SingleInstance(QFileInfo(KeyValueStore::defaultFilePath()).absolutePath(),
                                      QCoreApplication::instance());
  const SingleInstance::Role role = co_await instance->start();
  if (role == SingleInstance::Role::First) {
    QObject::connect(instance, &SingleInstance::showRequested, instance,
                     []() { detach(DesktopWindowController::instance().bringToFront(), "main"); });
    co_return true;
  }
  const bool shown = role == SingleInstance::Role::HandedOver;
  if (shown)
    logLine("main", QStringLiteral("the program already open on this home shows its window"));
  else
    logWarning("main", QStringLiteral("the program already open on this home did not answer"));
  // From the event loop, which may not be running yet; not the exit
  // sequence, which would end the first program too.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [shown]() { QCoreApplication::exit(shown ? 0 : 1); },
      Qt::QueuedConnection);
  co_return false;
}

}  // namespace

QCoro::Task<void> main() {
  ensureUiBinding();
  const bool first = co_await holdHome();
  if (!first) co_return;
  // Before the window is shown: its accessibility bridge asks for the bus.
  useDisplaySessionBus();
  SystemProxyOverrides::setSystemReader(platform::systemProxyReader());
  SystemProxyOverrides::install();
  try {
    logLine("Proxy", QStringLiteral("github → ") + SystemProxyOverrides::findProxy(QUrl(
                                                       QStringLiteral("https://api.github.com"))));
  } catch (...) {
  }
  try {
    co_await PlatformChannel(QStringLiteral("window_manager"))
        .invoke(QStringLiteral("ensureInitialized"));
  } catch (const std::exception& e) {
    logWarning("main", QStringLiteral("window manager: ") + errorText(e));
  }
  prepareWindow();

  nimo::Engine* engine = nimo::Engine::current();
  if (!engine) co_return;
  prepareQmlEngine(engine->qmlEngine());
  // Before the first Image asks for a client.
  static ImageNetworkFactory images;
  engine->qmlEngine()->setNetworkAccessManagerFactory(&images);
  auto* component = new QQmlComponent(
      engine->qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/main/Main.qml")), engine);
  QObject* root = component->create();
  if (!root) {
    logWarning("boot", component->errorString());
    co_return;
  }
  auto* item = qobject_cast<QQuickItem*>(root);
  if (!item) {
    logWarning("boot", QStringLiteral("the root element is not an item"));
    delete root;
    co_return;
  }
  engine->setRootItem(item);
#if ZEB_HOOKS
  if (qEnvironmentVariableIsSet("ZEB_BENCH_FIRST_FRAME") && engine->view())
    reportLauncherFrame(engine->view(), item);
  benchOpenRepoIfAsked(engine->view());
  benchPlayerCyclesIfAsked();
  benchWatchPlayerIfAsked(engine->view());
  startTestProbeIfAsked(engine->view());
#endif
}

}  // namespace zeb
