/*
 * Brings the main window to its starting state through the window manager's channel. The calls are
 * awaited one by one, because later steps build on earlier ones: special states are left before
 * sizing, sizing comes before centring, and the window is shown last. One try block surrounds them
 * all, so the first call that throws ends the sequence quietly.
 */
#include "main/window_preparation.h"

#include "core/platform_channel.h"

#include <QVariantMap>

namespace zeb {

namespace {
// Builds a call's named arguments; with k2 left null the map has a single entry.
QVariantMap args(const char* k1, const QVariant& v1, const char* k2 = nullptr,
                 const QVariant& v2 = {}) {
  QVariantMap m;
  m.insert(QLatin1String(k1), v1);
  if (k2) m.insert(QLatin1String(k2), v2);
  return m;
}
}  // namespace

QCoro::Task<void> prepareWindow() {
  const PlatformChannel wm(QStringLiteral("window_manager"));
  try {
    co_await wm.invoke(QStringLiteral("waitUntilReadyToShow"));
    co_await wm.invoke(
        QStringLiteral("setTitleBarStyle"),
        args("titleBarStyle", QStringLiteral("hidden"), "windowButtonVisibility", true));
    // Full screen, maximised and minimised are undone first, so that the size and position below
    // apply to an ordinary window.
    const QVariant isFullScreen = co_await wm.invoke(QStringLiteral("isFullScreen"));
    if (isFullScreen.toBool())
      co_await wm.invoke(QStringLiteral("setFullScreen"), args("isFullScreen", false));
    const QVariant isMaximized = co_await wm.invoke(QStringLiteral("isMaximized"));
    if (isMaximized.toBool()) co_await wm.invoke(QStringLiteral("unmaximize"));
    const QVariant isMinimized = co_await wm.invoke(QStringLiteral("isMinimized"));
    if (isMinimized.toBool()) co_await wm.invoke(QStringLiteral("restore"));
    co_await wm.invoke(QStringLiteral("setSize"), args("width", 1280, "height", 720));
    co_await wm.invoke(QStringLiteral("center"));
    co_await wm.invoke(QStringLiteral("setMinimumSize"), args("width", 900, "height", 560));
    // Too large for a signed 32-bit integer, so it is sent as quint32.
    co_await wm.invoke(QStringLiteral("setBackgroundColor"), args("color", quint32(0xFF0B0D10)));
    co_await wm.invoke(QStringLiteral("setSkipTaskbar"), args("isSkipTaskbar", false));
    const QVariantMap title = args("title", QStringLiteral("ZEB Nimo"));
    co_await wm.invoke(QStringLiteral("setTitle"), title);
    co_await wm.invoke(QStringLiteral("setTitle"), title);
    co_await wm.invoke(QStringLiteral("show"));
    co_await wm.invoke(QStringLiteral("focus"));
  } catch (...) {
  }
}

}  // namespace zeb
