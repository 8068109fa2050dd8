// Window operations on the engine's view, over Qt, reached through the
// "window_manager" channel.
#include "nimo_plugins.h"

#include "nimo/engine.h"
#include "nimo/messenger.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>

namespace {

const QString kChannel = QStringLiteral("window_manager");

QColor colorArg(const QVariant& v) {
  const QVariantMap m = v.toMap();
  if (m.contains(QStringLiteral("color"))) return QColor::fromRgba(m.value("color").toUInt());
  return QColor::fromRgba(v.toUInt());
}

void handle(QPointer<QQuickWindow> window, const nimo::MethodCall& call,
            std::shared_ptr<nimo::MethodResult> result) {
  if (!window) {
    result->error(QStringLiteral("no-window"), QStringLiteral("the view is gone"));
    return;
  }
  const QVariantMap args = call.arguments.toMap();
  const QString& m = call.method;
  if (m == "ensureInitialized" || m == "waitUntilReadyToShow") {
    result->success();
  } else if (m == "setTitleBarStyle") {
    const bool hidden = args.value("titleBarStyle").toString() == "hidden";
    window->setFlag(Qt::FramelessWindowHint, hidden);
    result->success();
  } else if (m == "isFullScreen") {
    result->success(window->visibility() == QWindow::FullScreen);
  } else if (m == "setFullScreen") {
    if (args.value("isFullScreen").toBool())
      window->showFullScreen();
    else if (window->visibility() == QWindow::FullScreen)
      window->showNormal();
    result->success();
  } else if (m == "isMaximized") {
    result->success(window->visibility() == QWindow::Maximized);
  } else if (m == "unmaximize" || m == "restore") {
    if (window->isVisible()) window->showNormal();
    else window->setWindowState(Qt::WindowNoState);
    result->success();
  } else if (m == "isMinimized") {
    result->success(window->visibility() == QWindow::Minimized);
  } else if (m == "setSize") {
    window->resize(args.value("width").toInt(), args.value("height").toInt());
    result->success();
  } else if (m == "setMinimumSize") {
    window->setMinimumSize(QSize(args.value("width").toInt(), args.value("height").toInt()));
    result->success();
  } else if (m == "center") {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect avail = screen->availableGeometry();
      QRect frame = window->geometry();
      frame.moveCenter(avail.center());
      window->setPosition(frame.topLeft());
    }
    result->success();
  } else if (m == "setBackgroundColor") {
    window->setColor(colorArg(call.arguments));
    result->success();
  } else if (m == "setSkipTaskbar") {
    // Qt offers no taskbar switch of its own; a tool window stays off it.
    const bool skip = args.value("isSkipTaskbar").toBool();
    window->setFlag(Qt::Tool, skip);
    result->success();
  } else if (m == "setTitle") {
    window->setTitle(args.value("title").toString());
    result->success();
  } else if (m == "show") {
    window->show();
    result->success();
  } else if (m == "focus") {
    window->requestActivate();
    window->raise();
    result->success();
  } else {
    result->notImplemented();
  }
}

}  // namespace

extern "C" void WindowManagerPluginRegisterWithRegistrar(NimoPluginRegistrarRef ref) {
  auto* registrar = reinterpret_cast<nimo::PluginRegistrar*>(ref);
  if (!registrar) return;
  QPointer<QQuickWindow> window = registrar->view();
  registrar->messenger().setHandler(kChannel, [window](const nimo::MethodCall& call,
                                                       std::shared_ptr<nimo::MethodResult> r) {
    handle(window, call, std::move(r));
  });
}
