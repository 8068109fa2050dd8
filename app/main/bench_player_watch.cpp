/*
 * Reports where named items stand, when the mouse is pressed and when the player's first picture
 * is swapped. look() reads the scene on the UI thread after each animation step. A press sets
 * pressed_; the next look() that finds a fully opaque video surface with a frame sets armed_, and
 * the swap handler clears it and prints the time. The swap handler can run on the render thread,
 * so it shares only atomics with the rest.
 */
#include "main/bench_player_watch.h"

#include "core/test_hooks.h"
// Benchmarks only: the installed program carries none of it.
#if ZEB_HOOKS

#include "platform/video/video_surface.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QHash>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace zeb {

namespace {

double monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Searches depth first. A hidden item ends its branch, since its children can't show either, but
// an item of the right name without a size doesn't: its children are still searched.
QQuickItem* findShown(QQuickItem* item, const QString& name) {
  if (!item->isVisible()) return nullptr;
  if (item->objectName() == name && item->width() > 0 && item->height() > 0) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findShown(child, name)) return found;
  return nullptr;
}

class Watch : public QObject {
 public:
  Watch(QQuickWindow* window, const QStringList& names) : QObject(window), window_(window) {
    names_ = names;
    window->installEventFilter(this);
    scan_ = connect(window, &QQuickWindow::afterAnimating, this, [this] { look(); });
    // Connected directly because the signal can come from the render thread: a queued call would
    // give the time at which the UI thread got round to it, not that of the swap.
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
          ++swaps_;
          if (armed_.exchange(false)) {
            std::fprintf(stderr, "bench video frame %.3f\n", monotonicMs());
            std::fflush(stderr);
          }
        },
        Qt::DirectConnection);
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [this] {
      // A running total, not a rate: 120 and then 180 means 60 frames between the two lines.
      std::fprintf(stderr, "bench swaps %d\n", swaps_.load());
      std::fflush(stderr);
    });
    tick->start(1000);
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == window_ && e->type() == QEvent::MouseButtonPress) {
      std::fprintf(stderr, "bench press %.3f\n", monotonicMs());
      std::fflush(stderr);
      pressed_ = true;
    }
    // False lets the press go on to the window, so watching doesn't change what the click does.
    return false;
  }

 private:
  void look() {
    for (const QString& name : std::as_const(names_)) {
      QQuickItem* item = findShown(window_->contentItem(), name);
      if (!item) continue;
      // The centre is taken in the item's own coordinates and then mapped, so scaling of its
      // parents counts: an unscaled 200 by 100 item at (300, 400) prints 400 450.
      const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      if (placed_.value(name) == c) continue;
      placed_[name] = c;
      std::fprintf(stderr, "bench item %s %.0f %.0f\n", qPrintable(name), c.x(), c.y());
      std::fflush(stderr);
    }
    if (pressed_) {
      auto* surface = qobject_cast<VideoSurface*>(
          findShown(window_->contentItem(), QStringLiteral("videoSurface")));
      if (surface && surface->hasFrame() && surface->opacity() >= 1.0) {
        // The frame being made now shows the picture; the scene is left alone from here on.
        pressed_ = false;
        armed_ = true;
        // With this connection gone look() no longer runs, so later moves aren't printed and a
        // later press prints only its own line.
        disconnect(std::exchange(scan_, {}));
      }
    }
  }

  QQuickWindow* window_;
  QStringList names_;
  QHash<QString, QPointF> placed_;
  bool pressed_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<int> swaps_{0};
  QMetaObject::Connection scan_;
};

}  // namespace

void benchWatchPlayerIfAsked(QQuickWindow* window) {
  if (!window || !qEnvironmentVariableIsSet("ZEB_BENCH_WATCH_PLAYER")) return;
  // The window is the parent and deletes the watcher with itself.
  new Watch(window, qEnvironmentVariable("ZEB_BENCH_WATCH_PLAYER").split(u',', Qt::SkipEmptyParts));
}

}  // namespace zeb

#endif  // ZEB_HOOKS
