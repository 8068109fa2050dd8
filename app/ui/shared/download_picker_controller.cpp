/*
 * Runs a two-step choice of a stream and lets a coroutine wait until the sheet showing it is done.
 * Loading fills servers_, and redraw() rebuilds the rows from it, the step, the chosen name and
 * the sizes known so far. A tap is resolved with the same grouping functions the rows come from,
 * first to a server name, then to one entry, which is queued. The picker's own coroutines may
 * outlast it, so after each wait they check a QPointer and closed_ before they touch a member.
 * Whichever way the picker ends, close() emits the one signal that releases the caller of show().
 */
#include "ui/shared/download_picker_controller.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/navigation/app_navigator.h"
#include "data/services/content_service.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace zeb {

namespace {

const QUrl kSheetUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/DownloadSheet.qml"));
const QString kDefaultName = QStringLiteral("Servidor");

// Both grouping functions compare this result, so " A " and "A" are one server, and blank names
// gather under the default one. Case still counts.
QString nameOf(const StreamServer& s) {
  const QString n = s.name.trimmed();
  return n.isEmpty() ? kDefaultName : n;
}

}  // namespace

QHash<int, QByteArray> PickerRowModel::roleNames() const {
  return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {TrailingRole, "trailing"}};
}

QVariant PickerRowModel::roleData(const PickerRow& r, int role) const {
  switch (role) {
    case TitleRole:
      return r.title;
    case SubtitleRole:
      return r.subtitle;
    case TrailingRole:
      return r.trailing;
    default:
      return {};
  }
}

DownloadPickerController::DownloadPickerController(ContentItem item, InstalledRepo repo,
                                                   std::optional<qint64> season,
                                                   std::optional<qint64> episode,
                                                   std::optional<QString> episodeId,
                                                   std::optional<QString> episodeTitle,
                                                   QObject* parent)
    : ScreenController(parent),
      item_(std::move(item)),
      repo_(std::move(repo)),
      season_(season),
      episode_(episode),
      episodeId_(std::move(episodeId)),
      episodeTitle_(std::move(episodeTitle)) {
  // None of the three defaults captures the picker, so a call still running when the sheet goes
  // away does not reach into it.
  streams_ = [](InstalledRepo r, QString id, QString type, std::optional<qint64> s,
                std::optional<qint64> e) {
    return ContentService::instance().getStreams(std::move(r), std::move(id), std::move(type), s,
                                                 e);
  };
  enqueue_ = [](EnqueueRequest r) -> QCoro::Task<void> {
    co_await DownloadService::instance().enqueue(std::move(r));
  };
  estimate_ = [](QString url, QMap<QString, QString> headers) {
    return DownloadService::estimateSize(std::move(url), std::move(headers));
  };
}

// A picker torn down with its window still tells its waiter.
DownloadPickerController::~DownloadPickerController() { close(); }

QString DownloadPickerController::heading() const {
  return step_ == 1 ? QStringLiteral("Elegir servidor") : QStringLiteral("Elegir calidad");
}

QString DownloadPickerController::titleLine() const {
  // The suffix needs both numbers: season 2 with episode 5 adds " · T2 E5", while an episode
  // without a season leaves the bare title.
  if (season_ && episode_)
    return item_.title + QStringLiteral(" · T") + QString::number(*season_) + QStringLiteral(" E") +
           QString::number(*episode_);
  return item_.title;
}

QString DownloadPickerController::repoLine() const {
  return QStringLiteral("Repo: ") + repo_.manifest.name;
}

std::optional<qint64> DownloadPickerController::estimateOf(const QString& url) const {
  // An empty result covers two cases: no answer has come yet, or the answer held no size.
  return estimates_.value(url, std::nullopt);
}

QString DownloadPickerController::streamId() const {
  // An explicit, non-empty episode id wins. Otherwise item "abc" with episode 3 gives "abc/3",
  // without the season, and an item with no episode gives "abc".
  if (episodeId_ && !episodeId_->isEmpty()) return *episodeId_;
  if (episode_) return item_.id + QLatin1Char('/') + QString::number(*episode_);
  return item_.id;
}

QStringList DownloadPickerController::serverNames(const QList<StreamServer>& servers) {
  // Names keep the order in which they first appear. tapRow() relies on this, as it looks a row's
  // index up in a freshly built list.
  QStringList out;
  for (const StreamServer& s : servers) {
    const QString n = nameOf(s);
    if (!out.contains(n)) out << n;
  }
  return out;
}

QList<StreamServer> DownloadPickerController::qualities(const QList<StreamServer>& servers,
                                                        const QString& name) {
  // Keeps the servers' order, so an index into the quality rows is also an index into this list.
  QList<StreamServer> out;
  for (const StreamServer& s : servers)
    if (nameOf(s) == name) out << s;
  return out;
}

QString DownloadPickerController::fmtSize(qint64 n) {
  // Units are powers of 1024: 1536 bytes is 1.5, rounded to "2 KB"; 1572864 gives "1.5 MB" and
  // 1610612736 gives "1.50 GB".
  if (n < 1048576) return QString::number(qint64(std::llround(n / 1024.0))) + QStringLiteral(" KB");
  if (n >= 1073741824) return QString::number(n / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
  return QString::number(n / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString DownloadPickerController::qualitySubtitle(const StreamServer& s,
                                                  std::optional<qint64> estimate) {
  // A Spanish HLS stream estimated at 1572864 bytes reads "Español · HLS · 1.5 MB". A missing
  // estimate, or one below 1, shows the calculating text instead.
  QStringList parts;
  if (s.language && !s.language->isEmpty()) parts << *s.language;
  parts << (s.isHls ? QStringLiteral("HLS") : QStringLiteral("Directo"));
  parts << (estimate && *estimate >= 1 ? fmtSize(*estimate) : QStringLiteral("Calculando…"));
  return parts.join(QStringLiteral(" · "));
}

void DownloadPickerController::redraw() {
  QList<PickerRow> rows;
  // While loading or after an error the rows are emptied, but changed is still emitted so that the
  // sheet can switch to the state it should show.
  if (!loading_ && !error_) {
    if (step_ == 1) {
      for (const QString& name : serverNames(servers_)) {
        const int n = int(qualities(servers_, name).size());
        rows << PickerRow{QStringLiteral("name:") + name, name,
                          QString::number(n) + QStringLiteral(" calidad") +
                              (n == 1 ? QString() : QStringLiteral("es")),
                          QStringLiteral("chevron")};
      }
    } else if (chosen_) {
      const QList<StreamServer> list = qualities(servers_, *chosen_);
      for (int i = 0; i < list.size(); ++i) {
        const StreamServer& s = list[i];
        const QString quality = s.quality.value_or(QString());
        // The index keeps the keys apart when two qualities share a URL. The URL is appended after
        // arg() has run, so a "%1" inside it is left alone.
        rows << PickerRow{
            QStringLiteral("q:%1:").arg(i) + s.url,
            quality.isEmpty() ? QStringLiteral("Auto") : quality,
            qualitySubtitle(s, estimateOf(s.url)),
            starting_ == s.url ? QStringLiteral("spinner") : QStringLiteral("download")};
      }
    }
  }
  rows_.setRows(std::move(rows));
  emit changed();
}

void DownloadPickerController::load() { detach(loadServers(), "DownloadSheet"); }

QCoro::Task<void> DownloadPickerController::loadServers() {
  // The sheet can be closed or destroyed during a wait. self is tested before closed_, because
  // closed_ is itself a member of the picker.
  QPointer<DownloadPickerController> self(this);
  loading_ = true;
  error_.reset();
  redraw();
  try {
    const QString id = streamId();
    QList<StreamServer> found =
        co_await streams_(repo_, id, item_.type, season_.value_or(1), episode_);
    if (!self || closed_) co_return;
    // An episode id that yields nothing is tried again as the plain item id: "abc/3" comes back
    // empty, then "abc" is asked for. When both ids are equal the second request is skipped.
    if (found.isEmpty() && id != item_.id) {
      found = co_await streams_(repo_, item_.id, item_.type, season_, episode_);
      if (!self || closed_) co_return;
    }
    servers_ = std::move(found);
    loading_ = false;
    redraw();
    // Only the first kEstimated servers are measured, counted over the whole list and not per
    // name: of 40 servers, 16 start an estimate. They run side by side, and each redraws when it
    // answers.
    for (int i = 0; i < servers_.size() && i < kEstimated; ++i)
      detach(estimateOne(servers_[i].url, servers_[i].headers), "DownloadSheet");
  } catch (...) {
    if (!self || closed_) co_return;
    error_ = ::zeb::errorText(std::current_exception());
    loading_ = false;
    redraw();
  }
}

QCoro::Task<void> DownloadPickerController::estimateOne(QString url,
                                                        QMap<QString, QString> headers) {
  QPointer<DownloadPickerController> self(this);
  // A local copy keeps the callable alive through the wait, even if the picker that holds the
  // original is destroyed meanwhile.
  const Estimate estimate = estimate_;
  const std::optional<qint64> size = co_await estimate(url, std::move(headers));
  if (!self || closed_) co_return;
  // Sizes are stored by URL, so entries with the same URL share one estimate, and an answer
  // arriving during step 1 is there when step 2 opens.
  estimates_.insert(url, size);
  redraw();
}

void DownloadPickerController::tapRow(int index) {
  if (loading_ || error_ || index < 0) return;
  if (step_ == 1) {
    const QStringList names = serverNames(servers_);
    if (index >= names.size()) return;
    chosen_ = names[index];
    step_ = 2;
    redraw();
    return;
  }
  // One choice at a time: start() sets starting_ before its first wait, so a second tap during
  // queueing is ignored.
  if (!chosen_ || starting_) return;
  const QList<StreamServer> list = qualities(servers_, *chosen_);
  if (index >= list.size()) return;
  detach(start(list[index]), "DownloadSheet");
}

void DownloadPickerController::back() {
  if (step_ != 2) return;
  // The step and the chosen name change together, since the second list is drawn only for a chosen
  // name. Estimates are kept for the next visit.
  step_ = 1;
  chosen_.reset();
  redraw();
}

QCoro::Task<void> DownloadPickerController::start(StreamServer server) {
  QPointer<DownloadPickerController> self(this);
  // Set ahead of the redraw, which turns the mark of the row with this URL into a spinner.
  starting_ = server.url;
  redraw();
  EnqueueRequest r;
  r.contentId = item_.id;
  r.convertOnMobile = false;
  r.episode = episode_;
  r.episodeTitle = episodeTitle_;
  r.poster = item_.poster;
  r.repoId = repo_.manifest.id;
  r.repoName = repo_.manifest.name;
  r.season = season_;
  r.server = std::move(server);
  r.title = item_.title;
  r.type = item_.type;
  // Copied for the same reason as the estimate callable: the picker may be gone before the
  // queueing ends.
  const Enqueue enqueue = enqueue_;
  co_await enqueue(std::move(r));
  if (!self || closed_) co_return;
  emit closeRequested();
  close();
}

void DownloadPickerController::close() {
  if (closed_) return;
  // Set before the signal, so a call made from a slot, or later by the destructor, does not emit
  // again.
  closed_ = true;
  emit closed();
}

namespace {

// Shared by the waiting coroutine and the signal's lambdas, so it outlives the picker.
struct Closing {
  bool done = false;
  std::coroutine_handle<> waiter;
};

struct ClosingAwaiter {
  std::shared_ptr<Closing> state;
  // If the picker has already finished, the coroutine goes straight on; suspending then would
  // leave nobody to resume it.
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<void> DownloadSheet::show(QObject* context, ContentItem item, InstalledRepo repo,
                                      std::optional<qint64> season, std::optional<qint64> episode,
                                      std::optional<QString> episodeId,
                                      std::optional<QString> episodeTitle) {
  QQuickItem* anchor = qobject_cast<QQuickItem*>(context);
  // An anchor without a window cannot carry a sheet, so the page stack is tried next; if that has
  // no window either, the call completes with nothing shown.
  if (!anchor || !anchor->window()) anchor = AppNavigator::instance().stackView();
  if (!anchor || !anchor->window()) co_return;
  auto* picker = new DownloadPickerController(std::move(item), std::move(repo), season, episode,
                                              std::move(episodeId), std::move(episodeTitle));
  auto state = std::make_shared<Closing>();
  QObject::connect(picker, &DownloadPickerController::closed, [state]() {
    // closed may be emitted from the picker's destructor. The zero timer resumes the caller from
    // the event loop instead, once that call stack has unwound.
    QTimer::singleShot(0, [state]() {
      state->done = true;
      // The exchange empties the handle before resuming, so it cannot be resumed twice.
      if (auto h = std::exchange(state->waiter, {})) h.resume();
    });
  });
  QPointer<QObject> sheet = AppNavigator::createWithController(kSheetUrl, picker, anchor,
                                                               anchor->window()->contentItem());
  if (!sheet) co_return;
  QMetaObject::invokeMethod(sheet.data(), "open");
  picker->load();
  co_await ClosingAwaiter{state};
  AppNavigator::deleteWhenClosed(sheet);
}

}  // namespace zeb
