#include "main/main.h"

#include "core/net/http_client.h"
#include "core/log.h"
#include "core/platform_channel.h"
#include "main/window_preparation.h"

#include "nimo/engine.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <clocale>

extern void qml_register_types_ZebNimo();

namespace zeb {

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
    logLine("main", QStringLiteral("window manager: ") + errorText(e));
  }
  prepareWindow();

  nimo::Engine* engine = nimo::Engine::current();
  if (!engine) co_return;
  addModuleImportPath(engine->qmlEngine());
  auto* component = new QQmlComponent(
      engine->qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/main/Main.qml")), engine);
  QObject* root = component->create();
  if (!root) {
    logLine("boot", component->errorString());
    co_return;
  }
  auto* item = qobject_cast<QQuickItem*>(root);
  if (!item) {
    logLine("boot", QStringLiteral("the root element is not an item"));
    delete root;
    co_return;
  }
  engine->setRootItem(item);
}

}  // namespace zeb
