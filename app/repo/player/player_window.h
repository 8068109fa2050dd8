// The window shapes the players ask of the host's window manager (the
// "window_manager" platform channel): full screen, and the small
// always-on-top picture-in-picture window in the bottom-right corner.
#pragma once

#include <QVariantMap>

#include <QCoroTask>

#include <optional>

namespace zeb {

// Throws when the window manager fails.
QCoro::Task<void> setWindowFullScreen(bool on);
// The window's bounds; none when the window manager cannot tell.
QCoro::Task<std::optional<QVariantMap>> readWindowBounds();
// Always on top, at least 320 x 180, 420 x 260, in the bottom-right corner.
// Throws at the first step that fails.
QCoro::Task<void> shapeWindowForPip();
// Off always-on-top, at least 800 x 500, then `bounds`; without bounds
// 1280 x 720, centred when `centre`. Throws at the first step that fails.
QCoro::Task<void> restoreWindowFromPip(std::optional<QVariantMap> bounds, bool centre);

}  // namespace zeb
