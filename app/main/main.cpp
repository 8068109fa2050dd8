#include "main/main.h"

#include "core/net/http_client.h"
#include "core/log.h"
#include "core/net/image_network.h"
#include "core/platform_channel.h"
#include "core/ui/drawn_frame.h"
#include "core/test_hooks.h"
#if ZEB_HOOKS
#include "main/bench_player_cycles.h"
#include "main/bench_repo_rows.h"
#endif
#include "main/session_bus.h"
#include "main/window_preparation.h"
#include "platform/system_proxy.h"

#include "nimo/engine.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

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

// For the start-up benchmark: "launcher frame" on stderr once a frame that
// shows the launcher's repository cards has been swapped.
void reportLauncherFrame(QQuickWindow* window, QQuickItem* root) {
  whenFirstDrawn(
      window, root, [root]() { return showsRepositoryCard(root); },
      []() {
        std::fputs("launcher frame\n", stderr);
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

void addModuleImportPath(QQmlEngine* engine) {
  // Qt 6.4 does not search the resource root of QML modules by itself.
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QCoro::Task<void> main() {
  ensureUiBinding();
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
  addModuleImportPath(engine->qmlEngine());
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
#endif
}

}  // namespace zeb
