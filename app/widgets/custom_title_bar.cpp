/*
 * Keeps the title bar's two flags in step with the window manager and sends the bar's clicks to it
 * as commands. The flags change from window events, from picture-in-picture changes and from
 * asynchronous queries, which run after some events, once a second and around forced showings.
 * Commands do not set the flags themselves; they wait for the window to report back. An event
 * counter discards query answers that an event has overtaken, and picture-in-picture overrides
 * whatever would show the bar.
 */
#include "widgets/custom_title_bar.h"

#include "core/async/detach.h"
#include "desktop_window/channel_events.h"
#include "desktop_window/window_shape.h"
#include "core/navigation/app_navigator.h"
#include "core/platform_channel.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQuickItem>
#include <QStyleHints>
#include <QTimer>

namespace zeb {

namespace {

std::shared_ptr<TitleBarClock>& clockForNewBars() {
  static std::shared_ptr<TitleBarClock> clock;
  return clock;
}

// Failures are swallowed, since the flags follow events and refreshes and not the result of a
// command. The method name is taken by value so that it outlives the caller's string.
QCoro::Task<void> invokeQuietly(QString method) {
  try {
    co_await PlatformChannel(QStringLiteral("window_manager")).invoke(method);
  } catch (...) {
  }
}

void invokeLater(QString method) { detach(invokeQuietly(std::move(method)), "TitleBar"); }

}  // namespace

qint64 TitleBarClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

void TitleBarClock::singleShot(int ms, QObject* context, std::function<void()> action) {
  QTimer::singleShot(ms, context, std::move(action));
}

#if ZEB_HOOKS
void CustomTitleBarController::setClockForTesting(std::shared_ptr<TitleBarClock> clock) {
  clockForNewBars() = std::move(clock);
}
#endif

CustomTitleBarController::CustomTitleBarController(QObject* parent)
    : QObject(parent),
      clock_(clockForNewBars() ? clockForNewBars() : std::make_shared<TitleBarClock>()) {
  connect(&ChannelEvents::of(QStringLiteral("window_manager")), &ChannelEvents::eventReceived, this,
          [this](const QString& name, const QVariant&) { onWindowEvent(name); });
  connect(&WindowShape::instance(), &WindowShape::pipChanged, this, [this](bool on) {
    setHidden(on);
    if (!on) refresh(false);
  });
  // The connection above only hears later changes, so the present state is read once here.
  setHidden(WindowShape::instance().pip());
  refresh(false);
  scheduleTick();
}

// Unregistering and cancelling the timer come with QObject's destruction.
CustomTitleBarController::~CustomTitleBarController() = default;

// Each shot arms the next one. Passing this as the timer's context ends the chain with the bar.
void CustomTitleBarController::scheduleTick() {
  clock_->singleShot(kRefreshIntervalMs, this, [this]() {
    refresh(false);
    scheduleTick();
  });
}

void CustomTitleBarController::setMaximized(bool v) {
  if (maximized_ == v) return;
  maximized_ = v;
  emit maximizedChanged();
}

void CustomTitleBarController::setHidden(bool v) {
  if (hidden_ == v) return;
  hidden_ = v;
  emit hiddenChanged();
}

QCoro::Task<void> CustomTitleBarController::refreshNow(bool force) {
  QPointer<CustomTitleBarController> self(this);
  const quint64 events = events_;
  const PlatformChannel wm(QStringLiteral("window_manager"));
  try {
    const QVariant maximized = co_await wm.invoke(QStringLiteral("isMaximized"));
    const QVariant fullScreen = co_await wm.invoke(QStringLiteral("isFullScreen"));
    // An event came meanwhile ("enter-full-screen" after a forced refresh
    // began): these answers are older than what it set.
    if (!self || self->events_ != events) co_return;
    const bool forced = forceShowUntil_ && clock_->nowMs() < *forceShowUntil_;
    setMaximized(maximized.toBool());
    // The picture-in-picture window never shows the bar.
    setHidden(WindowShape::instance().pip() || (force || forced ? false : fullScreen.toBool()));
  } catch (...) {
    // If the window manager cannot be asked, a forced refresh still shows the bar outside
    // picture-in-picture; a plain one leaves both flags as they were.
    if (force && self && self->events_ == events) setHidden(WindowShape::instance().pip());
  }
}

void CustomTitleBarController::_forceShowBar(int ms) {
  forceShowUntil_ = clock_->nowMs() + ms;
  setHidden(WindowShape::instance().pip());
  refresh(true);
  // Looks again just after the period ends. With ms = 1500 at time 10000 the bar is forced until
  // 11500 and this refresh runs at about 11550, when full screen may hide it again.
  clock_->singleShot(ms + 50, this, [this]() { refresh(false); });
}

QQuickItem* CustomTitleBarController::onBack(QQuickItem* navigator, QQuickItem* bar) const {
  if (AppNavigator::canGoBack(navigator)) return navigator;
  // The walk goes upwards from the bar, so the innermost stack that can go back wins.
  for (QQuickItem* p = bar ? bar->parentItem() : nullptr; p; p = p->parentItem())
    if (AppNavigator::canGoBack(p)) return p;
  return nullptr;
}

void CustomTitleBarController::back(QQuickItem* navigator, QQuickItem* bar) const {
  if (AppNavigator::takenByPopup(bar)) return;
  AppNavigator::popIfAllowed(onBack(navigator, bar));
}

void CustomTitleBarController::minimize() { invokeLater(QStringLiteral("minimize")); }

void CustomTitleBarController::maximizeOrRestore() {
  invokeLater(maximized_ ? QStringLiteral("unmaximize") : QStringLiteral("maximize"));
}

void CustomTitleBarController::close() { invokeLater(QStringLiteral("close")); }

void CustomTitleBarController::startDragging() { invokeLater(QStringLiteral("startDragging")); }

void CustomTitleBarController::pressStrip(double x, double y) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const Press press{clock_->nowMs(), QPointF(x, y)};
  const bool second =
      lastPress_ && press.ms - lastPress_->ms <= hints->mouseDoubleClickInterval() &&
      (press.at - lastPress_->at).manhattanLength() <= hints->mouseDoubleClickDistance();
  if (second) {
    // Forgotten, so a third quick press starts a move instead of toggling again.
    lastPress_.reset();
    maximizeOrRestore();
    return;
  }
  lastPress_ = press;
  startDragging();
}

void CustomTitleBarController::onWindowEvent(const QString& name) {
  // Counted before the handling below, since a refresh started there must carry the new number;
  // counted afterwards, its own answers would be dropped as stale.
  ++events_;
  if (name == QLatin1String("maximize")) {
    setMaximized(true);
  } else if (name == QLatin1String("unmaximize")) {
    setMaximized(false);
    _forceShowBar(1500);
  } else if (name == QLatin1String("restore")) {
    _forceShowBar(1500);
  } else if (name == QLatin1String("focus")) {
    _forceShowBar(800);
  } else if (name == QLatin1String("resize")) {
    refresh(false);
  } else if (name == QLatin1String("enter-full-screen")) {
    setHidden(true);
  } else if (name == QLatin1String("leave-full-screen")) {
    _forceShowBar(2000);
  }
}

}  // namespace zeb
