// Window operations on the engine's view, over Qt, reached through the
// "window_manager" channel. Window events go back to the module on
// "window_manager/events" (close, focus, blur, maximize, unmaximize,
// minimize, restore, resize, move, enter-full-screen, leave-full-screen).
#include "nimo_plugins.h"

#include "nimo/engine.h"
#include "nimo/messenger.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>

#include <optional>

namespace {

const QString kChannel = QStringLiteral("window_manager");
const QString kEvents = QStringLiteral("window_manager/events");

void sendEvent(const QString& name) { nimo::Messenger::instance().send(kEvents, name, QVariant()); }

// Watches the view: turns a prevented close into a "close" event and state
// changes into their events.
class WindowWatcher : public QObject {
 public:
  // The window is the parent, so the watcher is deleted with it. The state is taken at once so
  // that the first change is compared with what the window really had.
  explicit WindowWatcher(QQuickWindow* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("nimoWindowWatcher"));
    window->installEventFilter(this);
    last_ = window->windowStates();
    connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState) { onState(); });
    // The signal carries no value, so the window is asked which way it changed.
    connect(window, &QWindow::activeChanged, this, [this]() {
      if (window_)
        sendEvent(window_->isActive() ? QStringLiteral("focus") : QStringLiteral("blur"));
    });
  }
  // Read at each close event, so a change counts from the next close on.
  bool preventClose = false;
  // Only the remembered choice, for getState and for telling whether a call changes anything; the
  // window's flag has the effect.
  bool skipTaskbar = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window sends events from its own destructor too, when it is no
    // longer a QQuickWindow: compared as one only while it still is.
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (window && window == window_) {
      // The event is ignored so that Qt takes the close as refused, and true is returned so that
      // the window's own handling never sees it. The module decides what comes next.
      if (event->type() == QEvent::Close && preventClose) {
        event->ignore();
        sendEvent(QStringLiteral("close"));
        return true;
      }
      // Only watched: these two go on to the window as usual.
      if (event->type() == QEvent::Resize)
        sendEvent(QStringLiteral("resize"));
      else if (event->type() == QEvent::Move)
        sendEvent(QStringLiteral("move"));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Compares the states flag by flag, as several can be set at once. One change may send two
  // events: from full screen to maximized gives leave-full-screen, then maximize. A maximized
  // window that keeps that flag while minimized sends only minimize, and only restore when it
  // comes back.
  void onState() {
    if (!window_) return;
    const Qt::WindowStates now = window_->windowStates();
    const Qt::WindowStates was = last_;
    last_ = now;
    if (was & Qt::WindowFullScreen && !(now & Qt::WindowFullScreen))
      sendEvent(QStringLiteral("leave-full-screen"));
    if (!(was & Qt::WindowFullScreen) && now & Qt::WindowFullScreen)
      sendEvent(QStringLiteral("enter-full-screen"));
    if (!(was & Qt::WindowMaximized) && now & Qt::WindowMaximized)
      sendEvent(QStringLiteral("maximize"));
    if (was & Qt::WindowMaximized && !(now & Qt::WindowMaximized))
      sendEvent(QStringLiteral("unmaximize"));
    if (!(was & Qt::WindowMinimized) && now & Qt::WindowMinimized)
      sendEvent(QStringLiteral("minimize"));
    if (was & Qt::WindowMinimized && !(now & Qt::WindowMinimized))
      sendEvent(QStringLiteral("restore"));
  }

  QPointer<QQuickWindow> window_;
  Qt::WindowStates last_;
};

// Returns the window's one watcher and makes it at first use. The name looked up must be the one
// the constructor sets: if they differed, each call would add a watcher, every event would be sent
// several times, and preventClose would be lost between calls.
WindowWatcher* watcherOf(QQuickWindow* window) {
  // No Q_OBJECT here, so look it up by name rather than by qobject_cast.
  auto* w = dynamic_cast<WindowWatcher*>(
      window->findChild<QObject*>(QStringLiteral("nimoWindowWatcher"), Qt::FindDirectChildrenOnly));
  return w ? w : new WindowWatcher(window);
}

QVariantMap stateOf(QQuickWindow* window) {
  QVariantMap m;
  m.insert(QStringLiteral("visible"), window->isVisible());
  m.insert(QStringLiteral("focused"), window->isActive());
  // visibility() is a single value, so at most one of these three is true, and none is while the
  // window is hidden.
  m.insert(QStringLiteral("maximized"), window->visibility() == QWindow::Maximized);
  m.insert(QStringLiteral("minimized"), window->visibility() == QWindow::Minimized);
  m.insert(QStringLiteral("fullScreen"), window->visibility() == QWindow::FullScreen);
  m.insert(QStringLiteral("alwaysOnTop"), bool(window->flags() & Qt::WindowStaysOnTopHint));
  m.insert(QStringLiteral("skipTaskbar"), watcherOf(window)->skipTaskbar);
  m.insert(QStringLiteral("preventClose"), watcherOf(window)->preventClose);
  m.insert(QStringLiteral("x"), window->x());
  m.insert(QStringLiteral("y"), window->y());
  m.insert(QStringLiteral("width"), window->width());
  m.insert(QStringLiteral("height"), window->height());
  return m;
}

// The content's rectangle without the window frame. setBounds takes the same one, so an answer can
// be handed back to it unchanged.
QVariantMap boundsOf(QQuickWindow* window) {
  const QRect g = window->geometry();
  return QVariantMap{{QStringLiteral("x"), g.x()},
                     {QStringLiteral("y"), g.y()},
                     {QStringLiteral("width"), g.width()},
                     {QStringLiteral("height"), g.height()}};
}

// The window's place when aligned to a spot of its screen's free area, or
// nothing for a name that is no spot.
std::optional<QPoint> alignedPosition(QQuickWindow* window, const QString& name) {
  // Column and row of each spot: 0 at the left or top, 2 at the right or bottom.
  static const QHash<QString, QPoint> spots = {
      {QStringLiteral("topleft"), {0, 0}},    {QStringLiteral("topcenter"), {1, 0}},
      {QStringLiteral("topright"), {2, 0}},   {QStringLiteral("centerleft"), {0, 1}},
      {QStringLiteral("center"), {1, 1}},     {QStringLiteral("centerright"), {2, 1}},
      {QStringLiteral("bottomleft"), {0, 2}}, {QStringLiteral("bottomcenter"), {1, 2}},
      {QStringLiteral("bottomright"), {2, 2}}};
  // Letter case does not matter: "topLeft" finds "topleft".
  const auto spot = spots.constFind(name.toLower());
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (spot == spots.constEnd() || !screen) return std::nullopt;
  const QRect avail = screen->availableGeometry();
  // Taken with the frame, so that the title bar and borders stay inside the area too.
  const QSize size = window->frameGeometry().size();
  // The free space is shared out in halves. An 800x600 frame in a 1920x1040 area at 0,0 leaves
  // 1120 by 440: "bottomcenter", column 1 and row 2, gives x = 1 * 1120 / 2 = 560 and y = 2 * 440
  // / 2 = 440. Multiplying before dividing keeps the right and bottom spots exact when the space
  // is odd.
  return QPoint(avail.x() + spot->x() * (avail.width() - size.width()) / 2,
                avail.y() + spot->y() * (avail.height() - size.height()) / 2);
}

// Takes the number either bare or under "color" in a map, as 0xAARRGGBB. The alpha is kept:
// 0x80000000 is half-transparent black. What is not a number counts as 0, which is fully
// transparent.
QColor colorArg(const QVariant& v) {
  const QVariantMap m = v.toMap();
  if (m.contains(QStringLiteral("color"))) return QColor::fromRgba(m.value("color").toUInt());
  return QColor::fromRgba(v.toUInt());
}

// Runs one call and answers it. Each branch answers before it returns, except show, which may hold
// the result until the engine is ready. The window comes as a QPointer because the handler can
// outlive it.
void handle(QPointer<QQuickWindow> window, QPointer<nimo::Engine> engine,
            const nimo::MethodCall& call, std::shared_ptr<nimo::MethodResult> result) {
  if (!window) {
    result->error(QStringLiteral("no-window"), QStringLiteral("the view is gone"));
    return;
  }
  const QVariantMap args = call.arguments.toMap();
  const QString& m = call.method;
  // Nothing is left to prepare here, so both answer at once; the wait for the first content is in
  // show.
  if (m == "ensureInitialized" || m == "waitUntilReadyToShow") {
    result->success();
  } else if (m == "setTitleBarStyle") {
    // Any other style brings the system's frame back.
    const bool hidden = args.value("titleBarStyle").toString() == "hidden";
    window->setFlag(Qt::FramelessWindowHint, hidden);
    result->success();
  } else if (m == "isFullScreen") {
    result->success(window->visibility() == QWindow::FullScreen);
  } else if (m == "setFullScreen") {
    // Leaving is done only from full screen: showNormal on any other window would undo its
    // maximized state or show it while hidden.
    if (args.value("isFullScreen").toBool())
      window->showFullScreen();
    else if (window->visibility() == QWindow::FullScreen)
      window->showNormal();
    result->success();
  } else if (m == "isMaximized") {
    result->success(window->visibility() == QWindow::Maximized);
  } else if (m == "unmaximize" || m == "restore") {
    // showNormal would also bring a hidden window up, so there only the state is changed.
    if (window->isVisible())
      window->showNormal();
    else
      window->setWindowState(Qt::WindowNoState);
    result->success();
  } else if (m == "isMinimized") {
    result->success(window->visibility() == QWindow::Minimized);
  } else if (m == "setSize") {
    window->resize(args.value("width").toInt(), args.value("height").toInt());
    result->success();
  } else if (m == "getBounds") {
    result->success(boundsOf(window));
  } else if (m == "setBounds") {
    // What is left out keeps its value.
    const QRect g = window->geometry();
    // With only a width of 800 given, a 1280x720 window at 100,50 becomes 800x720 and stays where
    // it is.
    window->setGeometry(args.value("x", g.x()).toInt(), args.value("y", g.y()).toInt(),
                        args.value("width", g.width()).toInt(),
                        args.value("height", g.height()).toInt());
    result->success();
  } else if (m == "setAlignment") {
    const QString name = args.value("alignment").toString();
    const std::optional<QPoint> at = alignedPosition(window, name);
    if (!at) {
      result->error(QStringLiteral("bad-arguments"), QStringLiteral("unknown alignment ") + name);
      return;
    }
    // The point was worked out for the frame, so the frame is placed there; setPosition would put
    // the content at it and push the title bar outside the area.
    window->setFramePosition(*at);
    result->success();
  } else if (m == "setMinimumSize") {
    window->setMinimumSize(QSize(args.value("width").toInt(), args.value("height").toInt()));
    result->success();
  } else if (m == "center") {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect avail = screen->availableGeometry();
      // The content is centred, without its frame, and setPosition places the content as well, so
      // the two agree. Without a screen the window stays put and the call still succeeds.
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
    // A repeated call leaves the window's flags alone.
    if (watcherOf(window)->skipTaskbar != skip) {
      watcherOf(window)->skipTaskbar = skip;
      window->setFlag(Qt::Tool, skip);
    }
    result->success();
  } else if (m == "setPreventClose") {
    watcherOf(window)->preventClose = args.value("isPreventClose").toBool();
    result->success();
  } else if (m == "isPreventClose") {
    result->success(watcherOf(window)->preventClose);
  } else if (m == "hide") {
    window->hide();
    result->success();
  } else if (m == "isVisible") {
    result->success(window->isVisible());
  } else if (m == "isFocused") {
    result->success(window->isActive());
  } else if (m == "minimize") {
    window->showMinimized();
    result->success();
  } else if (m == "maximize") {
    window->showMaximized();
    result->success();
  } else if (m == "close") {
    window->close();  // a prevented close arrives as the "close" event
    result->success();
  } else if (m == "setAlwaysOnTop") {
    const bool onTop = args.value("isAlwaysOnTop").toBool();
    if (bool(window->flags() & Qt::WindowStaysOnTopHint) != onTop) {
      window->setFlag(Qt::WindowStaysOnTopHint, onTop);
      // Asked first, so that a hidden window does not appear through this call.
      if (window->isVisible()) window->show();
    }
    result->success();
  } else if (m == "isAlwaysOnTop") {
    result->success(bool(window->flags() & Qt::WindowStaysOnTopHint));
  } else if (m == "startDragging") {
    // The window system takes over the drag and follows the pointer, so the call has to come while
    // the mouse button is down. In full screen nothing moves, and the call still succeeds.
    if (window->visibility() != QWindow::FullScreen) window->startSystemMove();
    result->success();
  } else if (m == "getState") {
    result->success(stateOf(window));
  } else if (m == "destroy") {
    // The engine owns the view: destroying it means hiding it for good and
    // letting close through; the module then ends the event loop.
    watcherOf(window)->preventClose = false;
    window->hide();
    result->success();
  } else if (m == "setTitle") {
    window->setTitle(args.value("title").toString());
    result->success();
  } else if (m == "show") {
    // The window stays hidden until the engine has its first content (the
    // host shows it then): shown earlier, it would be drawn empty.
    if (!engine || engine->readyToShow()) {
      // Without an engine there is no signal left to wait for, so the window is shown at once.
      window->show();
      result->success();
    } else {
      // Shared, because the slot needs the connection to cut itself off, yet connect returns it
      // only after the slot has been made. The slot holds the result too, so the caller is
      // answered when the window is shown. With the window as context, its destruction ends the
      // wait.
      auto once = std::make_shared<QMetaObject::Connection>();
      *once = QObject::connect(engine, &nimo::Engine::readyToShowChanged, window,
                               [once, window, result]() {
                                 QObject::disconnect(*once);
                                 if (window) window->show();
                                 result->success();
                               });
    }
  } else if (m == "focus") {
    // Only a request, which the window system may refuse; the "focus" event tells when the window
    // really became active.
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
  // Held weakly: the handler stays set in the messenger and must not use a deleted view or engine.
  QPointer<QQuickWindow> window = registrar->view();
  QPointer<nimo::Engine> engine = registrar->engine();
  // Made now and not at the first call, so that events are sent even before the module asks for
  // anything.
  if (window) watcherOf(window);
  registrar->messenger().setHandler(
      kChannel,
      [window, engine](const nimo::MethodCall& call, std::shared_ptr<nimo::MethodResult> r) {
        handle(window, engine, call, std::move(r));
      });
}
