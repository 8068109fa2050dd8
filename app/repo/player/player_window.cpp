/*
 * Moves the host window between normal, full screen and picture-in-picture by sending calls over
 * the window manager channel, one awaited step at a time. The free functions do the channel work;
 * the methods catch what these throw, log it under the profile's tag and change mode_ through
 * setMode, which tells the listeners. bounds_ points at the object's own store or the caller's,
 * and carries the geometry from enterPip to exitPip and giveBack. The coroutine methods hold a
 * QPointer to the object and check it before they set the mode after an await, because a page may
 * delete it meanwhile.
 */
#include "repo/player/player_window.h"

#include "core/async/detach.h"
#include "desktop_window/window_shape.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/platform_channel.h"

#include <QCoroTimer>
#include <QPointer>

#include <chrono>

namespace zeb {

namespace {

PlatformChannel windowManager() { return PlatformChannel(QStringLiteral("window_manager")); }

QVariantMap sizeMap(QSize s) {
  return {{QStringLiteral("width"), s.width()}, {QStringLiteral("height"), s.height()}};
}

// Throws when the window manager fails.
QCoro::Task<void> setFullScreen(bool on) {
  co_await windowManager().invoke(QStringLiteral("setFullScreen"),
                                  QVariantMap{{QStringLiteral("isFullScreen"), on}});
}

// Some window managers finish leaving full screen late and drop a request
// made meanwhile: a window still reported full screen is asked once more.
QCoro::Task<void> confirmLeftFullScreen() {
  // A failure in here is swallowed, so toggleFullScreen goes on to the normal mode whether or not
  // the second request worked.
  co_await QCoro::sleepFor(std::chrono::milliseconds(120));
  try {
    const QVariant still = co_await windowManager().invoke(QStringLiteral("isFullScreen"));
    if (still.toBool()) {
      co_await setFullScreen(false);
      co_await QCoro::sleepFor(std::chrono::milliseconds(80));
    }
  } catch (...) {
  }
}

// None when the window manager cannot tell.
QCoro::Task<std::optional<QVariantMap>> readBounds() {
  try {
    const QVariant b = co_await windowManager().invoke(QStringLiteral("getBounds"));
    // A reply of another type ends like a failed call, as nullopt, and enterPip then keeps the
    // bounds saved earlier.
    if (b.canConvert<QVariantMap>()) co_return b.toMap();
  } catch (...) {
  }
  co_return std::nullopt;
}

// Throws at the first step that fails.
QCoro::Task<void> shapeForPip() {
  co_await windowManager().invoke(QStringLiteral("setAlwaysOnTop"),
                                  QVariantMap{{QStringLiteral("isAlwaysOnTop"), true}});
  // The minimum goes down before the size: 420x260 lies below the normal minimum of 800x500, and a
  // manager that enforces the minimum would not shrink the window that far.
  co_await windowManager().invoke(QStringLiteral("setMinimumSize"),
                                  sizeMap(PlayerWindow::kPipMinimum));
  co_await windowManager().invoke(QStringLiteral("setSize"), sizeMap(PlayerWindow::kPipSize));
  co_await windowManager().invoke(
      QStringLiteral("setAlignment"),
      QVariantMap{{QStringLiteral("alignment"), QStringLiteral("bottomRight")}});
  // Reached only when the calls above have all succeeded.
  WindowShape::instance().setPip(true);
}

// Off always-on-top, `minimum`, then `bounds`; without bounds the normal
// size, centred when `centre`. Throws at the first step that fails.
QCoro::Task<void> restoreFromPip(std::optional<QVariantMap> bounds, QSize minimum, bool centre) {
  // Cleared before the first call that can throw, so the pip shape is off even when the rest of
  // the restore fails.
  WindowShape::instance().setPip(false);
  co_await windowManager().invoke(QStringLiteral("setAlwaysOnTop"),
                                  QVariantMap{{QStringLiteral("isAlwaysOnTop"), false}});
  co_await windowManager().invoke(QStringLiteral("setMinimumSize"), sizeMap(minimum));
  if (bounds) {
    co_await windowManager().invoke(QStringLiteral("setBounds"), *bounds);
  } else {
    co_await windowManager().invoke(QStringLiteral("setSize"), sizeMap(PlayerWindow::kNormalSize));
    if (centre) co_await windowManager().invoke(QStringLiteral("center"));
  }
}

// Call it only from inside a catch block: the error text comes from std::current_exception, which
// is null elsewhere.
void logFailure(const char* tag, const char* what) {
  logWarning(tag, QString::fromLatin1(what) + zeb::errorText(std::current_exception()));
}

}  // namespace

PlayerWindow::Profile PlayerWindow::onDemand() {
  Profile p;
  p.tag = "Player";
  p.restoreLog = "restore window: ";
  return p;
}

PlayerWindow::Profile PlayerWindow::live() {
  Profile p;
  p.tag = "LiveDesktop";
  // Read by giveBack only; exitPip centres a window without saved bounds in any profile.
  p.centreOnClose = false;
  return p;
}

PlayerWindow::Profile PlayerWindow::party() {
  Profile p;
  p.tag = "Party";
  // The frame's own minimum: the party's wide layout needs it.
  p.normalMinimum = QSize(900, 560);
  p.confirmLeave = true;
  p.drawBeforeAsk = true;
  return p;
}

// Only the address of a shared store is kept, so that store must outlive this object.
PlayerWindow::PlayerWindow(Profile profile, std::optional<QVariantMap>* sharedBounds,
                           QObject* parent)
    : QObject(parent), profile_(profile), bounds_(sharedBounds ? sharedBounds : &ownBounds_) {}

void PlayerWindow::adopt(Mode mode) { setMode(mode); }

void PlayerWindow::setMode(Mode mode) {
  // Asking for the current mode emits nothing, so toggleFullScreen can set full screen both before
  // and after its request. Listeners already see the new mode, and changed comes before pipLeft.
  if (mode == mode_) return;
  const bool leftPip = mode_ == Mode::pip;
  mode_ = mode;
  emit changed();
  if (leftPip) emit pipLeft();
}

QCoro::Task<void> PlayerWindow::toggleFullScreen() {
  QPointer<PlayerWindow> self(this);
  // Taken before the first await, since the mode can change on the way: with drawBeforeAsk,
  // fullScreen() is already true at the end, and reading it there would flip the window back to
  // normal.
  const bool was = fullScreen();
  try {
    if (was) {
      co_await setFullScreen(false);
      if (!self) co_return;
      if (profile_.confirmLeave) co_await confirmLeftFullScreen();
    } else {
      if (pip()) {
        // Goes through the normal mode, so listeners get pipLeft before the full screen change.
        co_await exitPip();
        if (!self) co_return;
      }
      if (profile_.drawBeforeAsk) setMode(Mode::fullScreen);
      co_await setFullScreen(true);
    }
  } catch (...) {
    logFailure(profile_.tag, "fullscreen: ");
  }
  if (!self) co_return;
  setMode(was ? Mode::normal : Mode::fullScreen);
}

QCoro::Task<bool> PlayerWindow::enterPip() {
  QPointer<PlayerWindow> self(this);
  try {
    const std::optional<QVariantMap> bounds = co_await readBounds();
    if (!self) co_return false;
    if (bounds) *bounds_ = bounds;
    if (fullScreen()) {
      co_await setFullScreen(false);
      if (!self) co_return false;
      setMode(Mode::normal);
    }
    co_await shapeForPip();
    if (!self) co_return false;
    // When shaping throws, this line is skipped: mode_ stays normal, even if the window was full
    // screen at the start.
    setMode(Mode::pip);
    co_return true;
  } catch (...) {
    logFailure(profile_.tag, "pip: ");
  }
  co_return false;
}

QCoro::Task<void> PlayerWindow::exitPip() {
  QPointer<PlayerWindow> self(this);
  try {
    co_await restoreFromPip(*bounds_, profile_.normalMinimum, true);
  } catch (...) {
    logFailure(profile_.tag, profile_.restoreLog);
  }
  if (!self) co_return;
  setMode(Mode::normal);
}

void PlayerWindow::giveBack() {
  // Copies: the work outlives this object.
  auto restore = [](std::optional<QVariantMap> bounds, Profile p) -> QCoro::Task<void> {
    try {
      co_await restoreFromPip(std::move(bounds), p.normalMinimum, p.centreOnClose);
    } catch (...) {
      logFailure(p.tag, p.restoreLog);
    }
  };
  // Neither lambda captures anything. Parameters are kept in the coroutine's frame, while captures
  // would die with the lambda object as giveBack returns.
  auto leave = []() -> QCoro::Task<void> {
    try {
      co_await setFullScreen(false);
    } catch (...) {
    }
  };
  // At most one of the two starts, and in normal mode nothing is sent.
  if (pip()) detach(restore(*bounds_, profile_), profile_.tag);
  if (fullScreen()) detach(leave(), profile_.tag);
  // Set without setMode, so no signal reaches a page that is closing; a second call finds the
  // normal mode and does nothing.
  mode_ = Mode::normal;
}

}  // namespace zeb
