#include "core/ui/drawn_frame.h"

#include <QQuickWindow>

#include <atomic>
#include <memory>

namespace zeb {

void whenFirstDrawn(QQuickWindow* window, QObject* context, std::function<bool()> shows,
                    std::function<void()> drawn) {
  struct State {
    bool seen = false;               // UI thread: the scene shows it
    std::atomic<bool> armed{false};  // this frame's sync carried it
    std::atomic<bool> told{false};
  };
  auto state = std::make_shared<State>();
  QObject::connect(window, &QQuickWindow::afterAnimating, context,
                   [state, shows = std::move(shows)]() {
                     if (!state->seen) state->seen = shows();
                   });
  // The UI thread is blocked during synchronisation, so `seen` is read safely.
  QObject::connect(
      window, &QQuickWindow::afterSynchronizing, context,
      [state]() {
        if (state->seen) state->armed = true;
      },
      Qt::DirectConnection);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, context,
      [state, drawn = std::move(drawn)]() {
        if (!state->armed || state->told.exchange(true)) return;
        drawn();
      },
      Qt::DirectConnection);
}

}  // namespace zeb
