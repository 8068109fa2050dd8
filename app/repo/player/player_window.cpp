#include "repo/player/player_window.h"

#include "desktop_window/window_shape.h"
#include "core/platform_channel.h"

namespace zeb {

namespace {

PlatformChannel windowManager() { return PlatformChannel(QStringLiteral("window_manager")); }

QVariantMap size(int w, int h) {
  return {{QStringLiteral("width"), w}, {QStringLiteral("height"), h}};
}

}  // namespace

QCoro::Task<void> setWindowFullScreen(bool on) {
  co_await windowManager().invoke(QStringLiteral("setFullScreen"),
                                  QVariantMap{{QStringLiteral("isFullScreen"), on}});
}

QCoro::Task<std::optional<QVariantMap>> readWindowBounds() {
  try {
    const QVariant b = co_await windowManager().invoke(QStringLiteral("getBounds"));
    if (b.canConvert<QVariantMap>()) co_return b.toMap();
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<void> shapeWindowForPip() {
  co_await windowManager().invoke(QStringLiteral("setAlwaysOnTop"),
                                  QVariantMap{{QStringLiteral("isAlwaysOnTop"), true}});
  co_await windowManager().invoke(QStringLiteral("setMinimumSize"), size(320, 180));
  co_await windowManager().invoke(QStringLiteral("setSize"), size(420, 260));
  co_await windowManager().invoke(
      QStringLiteral("setAlignment"),
      QVariantMap{{QStringLiteral("alignment"), QStringLiteral("bottomRight")}});
  WindowShape::instance().setPip(true);
}

QCoro::Task<void> restoreWindowFromPip(std::optional<QVariantMap> bounds, bool centre) {
  WindowShape::instance().setPip(false);
  co_await windowManager().invoke(QStringLiteral("setAlwaysOnTop"),
                                  QVariantMap{{QStringLiteral("isAlwaysOnTop"), false}});
  co_await windowManager().invoke(QStringLiteral("setMinimumSize"), size(800, 500));
  if (bounds) {
    co_await windowManager().invoke(QStringLiteral("setBounds"), *bounds);
  } else {
    co_await windowManager().invoke(QStringLiteral("setSize"), size(1280, 720));
    if (centre) co_await windowManager().invoke(QStringLiteral("center"));
  }
}

}  // namespace zeb
