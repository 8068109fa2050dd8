/*
 * Runs one page of the on-demand player: it owns the playback state and the five parts that work
 * on it, and ties their signals to the end time and the subtitle margin. open() makes the page,
 * pushes it on the navigator's stack and only then calls start(), whose boot() restores the stored
 * choices before the session opens. dispose() ends the page once, called directly or by the
 * destructor. replaceWith() hands over to a page for another title with the same services. The
 * replacer, the clock and the timings are shared by all pages.
 */
#include "repo/player/desktop_player_controller.h"

#include "core/async/detach.h"
#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "core/storage/key_value_store.h"
#include "data/services/content_service.h"
#include "data/services/download_service.h"
#include "repo/player/create_room_opener.h"
#include "repo/repo_services.h"
#include "repo/player/player_adjustments.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_episodes.h"
#include "repo/player/player_progress.h"
#include "repo/player/player_session.h"

#include <QPointer>
#include <QQuickItem>
#include <QTime>

namespace zeb {

namespace {

DesktopPlayerController::Replacer& replacer() {
  static DesktopPlayerController::Replacer r;
  return r;
}

// The clock that endTimeText() reads. It is never left empty: setNowForTesting() puts the system
// clock back when given an empty function.
std::function<QDateTime()>& nowFn() {
  static std::function<QDateTime()> f = [] { return QDateTime::currentDateTime(); };
  return f;
}

}  // namespace

PlayerTimings& playerTimings() {
  static PlayerTimings t;
  return t;
}

// A set flag wins without a look at the URL. Otherwise the lowercased URL is searched anywhere, so
// "/Live/HLS/1" counts through "/hls/".
bool isHlsUrl(const QString& url, bool isHls) {
  if (isHls) return true;
  const QString u = url.toLower();
  return u.contains(QLatin1String(".m3u8")) || u.contains(QLatin1String("/hls/")) ||
         u.contains(QLatin1String("format=m3u8"));
}

bool isTsUrl(const QString& url) {
  const QString u = url.toLower();
  return u.contains(QLatin1String(".ts")) || u.contains(QLatin1String("mpegts")) ||
         u.contains(QLatin1String("mpeg-ts")) || u.contains(QLatin1String("format=ts"));
}

// The adjustments come last because they take the session and the commands by reference. The
// playback state is declared before the parts, so it is already built when they receive it.
DesktopPlayerController::DesktopPlayerController(PlayerArgs args, Deps deps, QObject* parent)
    : ScreenController(parent),
      args_(std::move(args)),
      deps_(std::move(deps)),
      session_(std::make_unique<PlayerSession>(*this, playback_)),
      progress_(std::make_unique<PlayerProgress>(*this, playback_)),
      episodes_(std::make_unique<PlayerEpisodes>(*this, playback_)),
      commands_(std::make_unique<PlayerCommands>(*this, playback_)),
      adjustments_(std::make_unique<PlayerAdjustments>(*session_, *commands_, playback_)) {
  // The lambda holds its own QPointer to the service, so a service destroyed later gives an empty
  // list and not a dangling call.
  downloads_ = [service = deps_.downloads] {
    return service ? service->items() : QList<DownloadItem>();
  };

  // Only the dock and the top bar show the position. Hidden, each of its
  // ticks would still redraw the window, the picture under them included:
  // held while the controls are away, announced once when they come back.
  connect(commands_.get(), &PlayerCommands::chromeChanged, this,
          [this] { playback_.holdTicks(!commands_->chromeVisible()); });
  // The end time reads the position, the duration, the start and the width.
  for (auto s : {&PlayerPlayback::changed, &PlayerPlayback::durationChanged,
                 &PlayerPlayback::positionChanged})
    connect(&playback_, s, this, &DesktopPlayerController::endTimeChanged);
  connect(this, &DesktopPlayerController::layoutChanged, this,
          &DesktopPlayerController::endTimeChanged);
  // The subtitle margin follows the controls, the start and the engine.
  const auto margin = [this] { adjustments_->updateSubtitleMargin(); };
  connect(commands_.get(), &PlayerCommands::chromeChanged, this, margin);
  connect(&playback_, &PlayerPlayback::changed, this, margin);
  connect(session_.get(), &PlayerSession::engineChanged, this, margin);
}

// The parts are still alive here, since members are destroyed only after this body has run.
DesktopPlayerController::~DesktopPlayerController() { dispose(); }

QUrl DesktopPlayerController::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/player/DesktopPlayerPage.qml"));
}

DesktopPlayerController::Deps DesktopPlayerController::programDeps() {
  Deps deps;
  // The content service is looked up at each request, while the services below are read once, when
  // the page is made.
  deps.streams = [](InstalledRepo repo, QString id, QString type, std::optional<qint64> s,
                    std::optional<qint64> e) -> QCoro::Task<QList<StreamServer>> {
    return ContentService::instance().getStreams(std::move(repo), std::move(id), std::move(type), s,
                                                 e);
  };
  deps.downloads = RepoServices::current().downloads;
  deps.library = RepoServices::current().library;
  deps.store = &KeyValueStore::instance();
  deps.navigator = &AppNavigator::instance();
  return deps;
}

// The one place that pushes the page: the stack is the navigator's.
DesktopPlayerController* DesktopPlayerController::open(const PlayerArgs& args) {
  auto* page = new DesktopPlayerController(args, programDeps());
  // The push can run code that deletes the page, so the guard is checked before start() touches
  // it.
  QPointer<DesktopPlayerController> guard(page);
  if (!AppNavigator::instance().push(pageUrl(), page) || !guard) return nullptr;
  page->start();
  return page;
}

void DesktopPlayerController::setReplacer(Replacer r) { replacer() = std::move(r); }
void DesktopPlayerController::setStreamSource(StreamSource s) {
  session_->setStreamSource(std::move(s));
}
void DesktopPlayerController::setWakeLock(WakeLock* lock) { session_->setWakeLock(lock); }

#if ZEB_HOOKS
void DesktopPlayerController::setTimingsForTesting(const Timings& t) { playerTimings() = t; }
void DesktopPlayerController::setNowForTesting(std::function<QDateTime()> now) {
  nowFn() = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}
void DesktopPlayerController::setEnginePropsForTesting(QList<QPair<QString, QString>> props) {
  PlayerAdjustments::setEnginePropsForTesting(std::move(props));
}
void DesktopPlayerController::resetStaticsForTesting() { PlayerSession::resetStaticsForTesting(); }
#endif

QCoro::Task<std::optional<QVariantMap>> DesktopPlayerController::loadHistorialEntry(
    QString contentId, QString repoId, std::optional<qint64> season,
    std::optional<qint64> episode) {
  return PlayerProgress::loadEntry(std::move(contentId), std::move(repoId), season, episode);
}

QCoro::Task<void> DesktopPlayerController::savesIdle() { return PlayerProgress::savesIdle(); }

QList<DownloadItem> DesktopPlayerController::downloads() const {
  try {
    // An empty source throws too (std::bad_function_call), so it ends in the same empty list as a
    // source that fails.
    return downloads_();
  } catch (...) {
    return {};
  }
}

// --- start and end -----------------------------------------------------------

void DesktopPlayerController::start() {
  if (started_called_) return;
  started_called_ = true;
  if (deps_.downloads) deps_.downloads->setHideOverlay(true);
  session_->start();
  episodes_->start();
  // Not awaited: the hide timer below is armed even while the store is still opening.
  detach(boot(), "Player");
  commands_->armHideTimer();
}

// A store that fails to open or to restore leaves the remaining choices at their defaults, and the
// session still opens. A null store skips straight to the session.
QCoro::Task<void> DesktopPlayerController::boot() {
  QPointer<DesktopPlayerController> self(this);
  try {
    if (KeyValueStore* store = deps_.store) {
      co_await store->open();
      if (!self) co_return;
      episodes_->setAutoNext(store->getBool(QStringLiteral("player_autonext")).value_or(true));
      commands_->restore(*store);
      adjustments_->restore(*store);
    }
  } catch (...) {
  }
  // The page can be deleted or disposed while the store opens. The pointer is tested first because
  // disposed_ is a member.
  if (!self || disposed_) co_return;
  co_await session_->open();
}

void DesktopPlayerController::dispose() {
  if (disposed_) return;
  // Set before any part is stopped, so a call that comes back here during the shutdown returns at
  // once.
  disposed_ = true;
  if (started_called_ && deps_.downloads) deps_.downloads->setHideOverlay(false);
  // True only for a page that was started and is not giving way to another episode.
  session_->dispose(started_called_ && !episodes_->replacing());
  commands_->stop();
  episodes_->stop();
  progress_->stop();
  // Saved after the parts have stopped but before the session lets its engines go.
  progress_->saveProgressNow();
  session_->releaseEngines();
}

// Progress is saved even on a disposed page; the rest is skipped there. back() comes last, as
// nothing here may rely on the page once it has left the stack.
void DesktopPlayerController::exit() {
  progress_->saveProgressNow();
  if (disposed_) return;
  emit closeRequested();
  commands_->hideHelp();
  commands_->closePanel();
  if (deps_.navigator) deps_.navigator->back();
}

// One request closes one layer: with the help and a panel both open, the first closes the help,
// the second the panel, and the third may pop the page.
bool DesktopPlayerController::mayPop() {
  if (commands_->showHelp()) {
    commands_->hideHelp();
    return false;
  }
  if (commands_->panel() != Panel::none) {
    commands_->closePanel();
    return false;
  }
  return true;
}

void DesktopPlayerController::replaceWith(PlayerArgs next) {
  if (replacer()) {
    replacer()(this, std::move(next));
    return;
  }
  if (!deps_.navigator) return;
  // The new page gets a copy of the services but builds its own download source, so one given
  // through setDownloadSource() does not carry over. After replace() only locals are used, since
  // this page may be gone.
  auto* page = new DesktopPlayerController(std::move(next), deps_);
  QPointer<DesktopPlayerController> guard(page);
  if (deps_.navigator->replace(pageUrl(), page) && guard) page->start();
}

// --- texts -------------------------------------------------------------------

QString DesktopPlayerController::displayTitle() const {
  return args_.title.section(QStringLiteral("·"), 0, 0).trimmed();
}

// The title's own season wins over the list's. Season 2, episode 5, named "Piloto", gives
// "Temporada 2 · Episodio 5 — Piloto"; without a season or an episode number the label is empty.
QString DesktopPlayerController::episodeLabel() const {
  const std::optional<qint64> season = args_.season ? args_.season : args_.listSeason;
  if (!season || !args_.episode) return {};
  QString label = QStringLiteral("Temporada %1 · Episodio %2").arg(*season).arg(*args_.episode);
  if (const auto e = episodes_->currentEpisodeInfo(); e && !e->title.value_or(QString()).isEmpty())
    label += QStringLiteral(" — ") + *e->title;
  return label;
}

QString DesktopPlayerController::logoUrl() const {
  return webImageUrl(args_.logo.value_or(QString()));
}

QString DesktopPlayerController::backdropUrl() const {
  const QString b = webImageUrl(args_.backdrop.value_or(QString()));
  return b.isEmpty() ? webImageUrl(args_.poster.value_or(QString())) : b;
}

// At 23:30, with 30 of 90 minutes played, 60 remain and the text ends in 00:30. It is empty before
// playback starts, without a duration, and at widths up to 640.
QString DesktopPlayerController::endTimeText() const {
  const qint64 duration = playback_.duration();
  if (!playback_.started() || duration <= 0 || viewWidth_ <= 640) return {};
  const qint64 left = std::max<qint64>(0, duration - playback_.position());
  const QTime t = nowFn()().addMSecs(left).time();
  return QStringLiteral("Termina a las %1:%2")
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

void DesktopPlayerController::setViewWidth(double w) {
  if (w == viewWidth_) return;
  viewWidth_ = w;
  emit layoutChanged();
}

void DesktopPlayerController::requestCreateRoom() {
  commands_->closePanel();
  emit createRoomRequested();
}

void DesktopPlayerController::openCreateRoom(QQuickItem* page) {
  if (!page) return;
  // A copy, so the running dialog keeps its own opener even if another is set meanwhile.
  CreateRoomOpener open = createRoomOpener();
  if (!open) {
    logLine("Player", QStringLiteral("create room: no dialog to open"));
    return;
  }
  // The dialog can outlast the player, so a notice that arrives after the player has gone is
  // dropped.
  auto notice = [self = QPointer<DesktopPlayerController>(this)](const QString& text) {
    if (self) self->commands_->hud(QStringLiteral("person_off"), text);
  };
  // The lambda captures nothing and takes its values as parameters: those are kept in the
  // coroutine's frame, whereas captures would die with the temporary lambda at the first
  // suspension.
  detach(
      [](QPointer<QQuickItem> item, PlayerArgs args, CreateRoomOpener open,
         std::function<void(const QString&)> notice) -> QCoro::Task<void> {
        if (!item) co_return;
        co_await open(item, std::move(args), std::move(notice));
      }(page, args_, std::move(open), std::move(notice)),
      "CreateRoom");
}

}  // namespace zeb
