// Display information over QScreen, reached through the "screen" channel:
// getPrimaryDisplay, getAllDisplays, getCursorScreenPoint.
#include "nimo_plugins.h"

#include "nimo/engine.h"
#include "nimo/messenger.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

const QString kChannel = QStringLiteral("screen");

QVariantMap point(const QPoint& p) {
  QVariantMap m;
  m.insert(QStringLiteral("x"), p.x());
  m.insert(QStringLiteral("y"), p.y());
  return m;
}

QVariantMap size(const QSize& s) {
  QVariantMap m;
  m.insert(QStringLiteral("width"), s.width());
  m.insert(QStringLiteral("height"), s.height());
  return m;
}

// The id is the screen's place in Qt's present list, so it may mean another display once one is
// added or removed. The visible pair leaves out the bars the desktop reports: with a bar 30 high
// along the top of a 1920x1080 screen at 0,0, visiblePosition is 0,30 and visibleSize 1920x1050.
QVariantMap display(const QScreen* screen, int index) {
  QVariantMap m;
  m.insert(QStringLiteral("id"), QString::number(index));
  m.insert(QStringLiteral("name"), screen->name());
  m.insert(QStringLiteral("size"), size(screen->geometry().size()));
  m.insert(QStringLiteral("position"), point(screen->geometry().topLeft()));
  m.insert(QStringLiteral("visiblePosition"), point(screen->availableGeometry().topLeft()));
  m.insert(QStringLiteral("visibleSize"), size(screen->availableGeometry().size()));
  m.insert(QStringLiteral("scaleFactor"), screen->devicePixelRatio());
  m.insert(QStringLiteral("refreshRate"), screen->refreshRate());
  return m;
}

// Asks Qt for the screens at each call, so nothing here goes stale when displays change.
void handle(const nimo::MethodCall& call, const std::shared_ptr<nimo::MethodResult>& result) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (call.method == "getPrimaryDisplay") {
    // Qt gives null while no display is connected, and display() reads its screen unchecked.
    if (!primary) return result->error(QStringLiteral("no-screen"), QStringLiteral("no display"));
    result->success(display(primary, int(screens.indexOf(primary))));
  } else if (call.method == "getAllDisplays") {
    QVariantList all;
    // Numbered as in getPrimaryDisplay, so its id can be looked up in this list. With no screens
    // the answer is an empty list, not an error.
    for (int i = 0; i < screens.size(); ++i) all << display(screens[i], i);
    result->success(all);
  } else if (call.method == "getCursorScreenPoint") {
    // A point of the whole desktop: left of or above the primary display it can be negative.
    result->success(point(QCursor::pos()));
  } else {
    result->notImplemented();
  }
}

}  // namespace

extern "C" void ScreenPluginRegisterWithRegistrar(NimoPluginRegistrarRef ref) {
  auto* registrar = reinterpret_cast<nimo::PluginRegistrar*>(ref);
  if (!registrar) return;
  registrar->messenger().setHandler(
      kChannel,
      [](const nimo::MethodCall& call, std::shared_ptr<nimo::MethodResult> r) { handle(call, r); });
}
