// The decisions of the custom title bar: which of maximise/restore to show,
// when the bar hides in full screen and the short periods in which it shows
// itself anyway. The QML draws; this asks the window manager and keeps the
// two flags.
#pragma once

#include "core/test_hooks.h"
#include "core/async/detach.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace zeb {

// Time and timers of the bar; tests drive a fake one.
class TitleBarClock {
 public:
  virtual ~TitleBarClock() = default;
  virtual qint64 nowMs() const;
  virtual void singleShot(int ms, QObject* context, std::function<void()> action);
};

class CustomTitleBarController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)
  Q_PROPERTY(bool hidden READ hidden NOTIFY hiddenChanged)
 public:
  static constexpr int kRefreshIntervalMs = 1000;

  explicit CustomTitleBarController(QObject* parent = nullptr);
  ~CustomTitleBarController() override;

#if ZEB_HOOKS
  // Bars created afterwards use `clock` (nullptr: the real one).
  static void setClockForTesting(std::shared_ptr<TitleBarClock> clock);
#endif

  bool maximized() const { return maximized_; }
  bool hidden() const { return hidden_; }

  QCoro::Task<void> refreshNow(bool force);
  Q_INVOKABLE void refresh(bool force) { detach(refreshNow(force), "TitleBar"); }
  Q_INVOKABLE void _forceShowBar(int ms = 1500);
  // The page stack the back button pops: `navigator` when it can go back,
  // else a stack around `bar` (the bar's item) that can; or null.
  QQuickItem* onBack(QQuickItem* navigator, QQuickItem* bar) const;
  // The back button: an open popup takes it first; else pops that stack, if
  // its top page allows it.
  Q_INVOKABLE void back(QQuickItem* navigator, QQuickItem* bar) const;

  Q_INVOKABLE void minimize();
  Q_INVOKABLE void maximizeOrRestore();
  Q_INVOKABLE void close();
  Q_INVOKABLE void startDragging();
  // A press on the strip at (x, y): the second press of a double click
  // maximises or restores, any other starts the window manager's move, once
  // per press and from the press itself, as the resize borders do.
  Q_INVOKABLE void pressStrip(double x, double y);

  void onWindowEvent(const QString& name);

 signals:
  void maximizedChanged();
  void hiddenChanged();

 private:
  void setMaximized(bool v);
  void setHidden(bool v);
  void scheduleTick();

  std::shared_ptr<TitleBarClock> clock_;
  bool maximized_ = false;
  bool hidden_ = false;
  std::optional<qint64> forceShowUntil_;
  struct Press {
    qint64 ms;
    QPointF at;
  };
  std::optional<Press> lastPress_;
  // Counts the window's events: a refresh whose answers were asked for
  // before the latest event is stale and changes nothing.
  quint64 events_ = 0;
};

}  // namespace zeb
