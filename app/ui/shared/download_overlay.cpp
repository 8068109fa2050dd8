/*
 * Turns the download service's items into the cards of a small panel. Each changed signal of the
 * service runs redraw, which rebuilds the cards from scratch, decides whether the panel is visible
 * and then emits its own changed. Between redraws it remembers only which downloads finished
 * lately, which cards were dismissed, and the collapsed and drag state. Button presses go to the
 * service as detached tasks, and their effect comes back through the same signal.
 */
#include "ui/shared/download_overlay.h"

#include "core/async/detach.h"
#include "core/navigation/app_navigator.h"
#include "data/services/download_service.h"
#include "core/navigation/tab_request.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>

namespace zeb {

namespace {

const char* kTag = "DownloadPanel";

bool isActive(DownloadStatus s) {
  return s == DownloadStatus::downloading || s == DownloadStatus::converting ||
         s == DownloadStatus::queued || s == DownloadStatus::paused;
}

}  // namespace

DownloadOverlayController::DownloadOverlayController(QObject* parent) : ScreenController(parent) {
  // Must be set before setDownloadService below, whose redraw already reads the clock.
  now_ = []() { return QDateTime::currentDateTime(); };
  popToFirst = []() {
    QQuickItem* stack = AppNavigator::instance().stackView();
    QQmlEngine* engine = stack ? qmlEngine(stack) : nullptr;
    if (!engine || !AppNavigator::canGoBack(stack)) return;
    // pop(null) leaves the first page alone; StackView's pop() is reachable
    // from JavaScript only.
    QJSValue view = engine->newQObject(stack);
    view.property(QStringLiteral("pop")).callWithInstance(view, {QJSValue(QJSValue::NullValue)});
  };
  setDownloadService(&DownloadService::instance());
}

void DownloadOverlayController::setDownloadService(DownloadService* s) {
  // Null stands for the application's own service. Changing services drops the old subscription
  // first, so that only the current one triggers a redraw.
  if (!s) s = &DownloadService::instance();
  if (s == service_) return;
  if (service_) disconnect(subscription_);
  service_ = s;
  subscription_ = connect(service_, &DownloadService::changed, this, [this]() { redraw(); });
  redraw();
}

QString DownloadOverlayController::headerText() const {
  const int n = count();
  return QString::number(n) + QStringLiteral(" descarga") +
         (n == 1 ? QString() : QStringLiteral("s"));
}

QStringList DownloadOverlayController::entryIds() const {
  QStringList out;
  for (const DownloadRow& c : cards_.rows()) out << c.id;
  return out;
}

DownloadRow DownloadOverlayController::cardOf(const DownloadItem& d, std::optional<QString> eta) {
  using S = DownloadStatus;
  DownloadRow c;
  c.id = d.id;
  c.title = d.displayTitle();
  c.repoName = d.repoName;
  c.status = downloadStatusName(d.status);
  c.completed = d.status == S::completed;
  c.icon = d.status == S::completed    ? QStringLiteral("done")
           : d.status == S::converting ? QStringLiteral("film")
           : d.status == S::paused     ? QStringLiteral("pause")
                                       : QStringLiteral("down");
  switch (d.status) {
    case S::downloading:
      c.actions = {QStringLiteral("pause"), QStringLiteral("cancel")};
      break;
    case S::paused:
      c.actions = {QStringLiteral("resume"), QStringLiteral("cancel")};
      break;
    case S::queued:
      c.actions = {QStringLiteral("cancel")};
      break;
    case S::converting:
      c.actions = {QStringLiteral("stop")};
      break;
    default:
      break;
  }
  // The service's progress is a fraction, clamped here for the bar and below for the text: 0.456
  // gives a bar at 0.456 and "46%".
  c.progress = qBound(0.0, d.progress, 1.0);
  // A queued item that already has progress keeps a bar of fixed length; only one without any gets
  // the moving bar.
  c.indeterminate = d.status == S::queued && !(d.progress > 0);
  c.barColor = d.status == S::converting ? QStringLiteral("#FFFB923C")
               : d.status == S::paused   ? QStringLiteral("#FFFFC107")
                                         : QStringLiteral("#FF7DD3FC");
  const QString percent =
      QString::number(qint64(std::lround(qBound(0.0, d.progress * 100, 100.0)))) + QLatin1Char('%');
  c.statusText = d.status == S::converting ? QStringLiteral("Convirtiendo a MKV…")
                 : d.status == S::queued   ? QStringLiteral("En cola")
                 : d.status == S::paused   ? QStringLiteral("Pausada · ") + percent
                                           : percent;
  if (eta) c.eta = QStringLiteral("~") + *eta;
  return c;
}

void DownloadOverlayController::redraw() {
  QList<DownloadRow> cards;
  bool visible = false;
  if (service_) {
    const QDateTime now = now_();
    const QList<DownloadItem> items = service_->items();
    // Records a completed download when its last update is under 45 seconds old, so older ones
    // already in the list at the start get no card. The first recorded time is kept on later
    // redraws.
    for (const DownloadItem& d : items) {
      if (d.status != DownloadStatus::completed || !d.updatedAt || recentDone_.contains(d.id))
        continue;
      if (d.updatedAt->secsTo(now) < 45) recentDone_.insert(d.id, *d.updatedAt);
    }
    // The limit for leaving is higher than the one for entering: a card recorded at 10 seconds
    // goes at the first redraw past 50, and the same updatedAt is then too old to bring it back.
    for (auto it = recentDone_.begin(); it != recentDone_.end();)
      it = it.value().secsTo(now) > 50 ? recentDone_.erase(it) : std::next(it);

    QList<DownloadItem> active, done;
    // Both lists follow the service's order and stop at their limits. A recorded id that is no
    // longer completed is not listed as done.
    for (const DownloadItem& d : items) {
      if (isActive(d.status) && active.size() < kMaxActive) active << d;
      if (d.status == DownloadStatus::completed && recentDone_.contains(d.id) &&
          done.size() < kMaxDone)
        done << d;
    }
    // A dismissal lasts until an active download appears that was not among the dismissed cards:
    // after dismissing a and b, a new c reopens the panel expanded, while a finishing does not.
    if (dismissed_) {
      for (const DownloadItem& d : active)
        if (!dismissedIds_.contains(d.id)) {
          dismissed_ = false;
          collapsed_ = false;
          dismissedIds_.clear();
          break;
        }
    }
    for (const DownloadItem& d : active) {
      // Of the active states, only downloading and converting have a time left worth asking for.
      const bool asks = d.status != DownloadStatus::paused && d.status != DownloadStatus::queued;
      cards << cardOf(d, asks ? service_->etaLabel(d.id) : std::nullopt);
    }
    for (const DownloadItem& d : done) cards << cardOf(d, std::nullopt);
    // hideOverlay hides the panel only while nothing is active: finished cards alone stay hidden,
    // but one running download shows them along with its own. The cards are filled in even when
    // the panel is hidden.
    visible = !cards.isEmpty() && !dismissed_ && !(service_->hideOverlay && active.isEmpty());
  }
  cards_.setRows(std::move(cards));
  shown_ = visible;
  emit changed();
}

void DownloadOverlayController::setCollapsed(bool c) {
  if (collapsed_ == c) return;
  collapsed_ = c;
  emit changed();
}

void DownloadOverlayController::dismiss() {
  dismissed_ = true;
  collapsed_ = false;
  // The ids must be read before redraw replaces the cards. That call also emits changed, so it is
  // not emitted here.
  const QStringList ids = entryIds();
  dismissedIds_ = QSet<QString>(ids.begin(), ids.end());
  redraw();
}

// Keeps the panel's corner at least 40 units inside the right and bottom edges: a width of 800
// allows x up to 760. For a width under 40 the inner qMax makes the limit 0, not a negative
// number.
void DownloadOverlayController::dragTo(double x, double y, double width, double height) {
  dragOffset_ =
      QPointF(qBound(0.0, x, qMax(0.0, width - 40)), qBound(0.0, y, qMax(0.0, height - 40)));
  emit changed();
}

// Takes the action names that cardOf puts on a card; another name does nothing.
void DownloadOverlayController::act(const QString& id, const QString& action) {
  if (!service_) return;
  if (action == QLatin1String("pause")) detach(service_->pause(id), kTag);
  if (action == QLatin1String("resume")) detach(service_->resume(id), kTag);
  if (action == QLatin1String("cancel")) detach(service_->cancel(id), kTag);
  if (action == QLatin1String("stop")) detach(service_->cancelConversion(id), kTag);
}

void DownloadOverlayController::goDownloads() {
  // An exception from popToFirst is dropped so that the tab request below is still made.
  try {
    if (popToFirst) popToFirst();
  } catch (...) {
  }
  LauncherNav::goToTab().set(4);
}

}  // namespace zeb
