/*
 * Presents the player to its QML as one flat object: getters and actions pass straight to five
 * parts (session, progress, episodes, commands, adjustments), and the constructor relays the
 * parts' signals as the page's own, one for each group of properties. The page itself keeps the
 * title's arguments, its services, the view width and its start and end. start() takes effect once
 * and restores stored choices before the session opens; dispose() also runs once and shuts the
 * parts down in a fixed order. Position and buffer ticks are held back while the controls are
 * hidden.
 */
#include "repo/player/desktop_player_page.h"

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

// Shared by all pages. While it is empty, replaceWith() goes through the navigator.
DesktopPlayerPage::Replacer& replacer() {
  static DesktopPlayerPage::Replacer r;
  return r;
}

// Kept as a function so that a fixed time can stand in for the system clock when endTimeText() is
// computed.
std::function<QDateTime()>& nowFn() {
  static std::function<QDateTime()> f = [] { return QDateTime::currentDateTime(); };
  return f;
}

}  // namespace

// One set of timings for the whole process: a change through the reference is seen by every later
// reader.
PlayerTimings& playerTimings() {
  static PlayerTimings t;
  return t;
}

// The flag covers streams whose address gives no hint. The tests on the lowercased text then
// accept ".M3U8" and ".m3u8" alike, in the path or in the query.
bool isHlsUrl(const QString& url, bool isHls) {
  if (isHls) return true;
  const QString u = url.toLower();
  return u.contains(QLatin1String(".m3u8")) || u.contains(QLatin1String("/hls/")) ||
         u.contains(QLatin1String("format=m3u8"));
}

// The whole lowercased URL is searched, the query included: "x?format=TS" counts through
// "format=ts".
bool isTsUrl(const QString& url) {
  const QString u = url.toLower();
  return u.contains(QLatin1String(".ts")) || u.contains(QLatin1String("mpegts")) ||
         u.contains(QLatin1String("mpeg-ts")) || u.contains(QLatin1String("format=ts"));
}

// Each part is handed a page still under construction, so a part's constructor cannot count on the
// parts made after it or on the connections below.
DesktopPlayerPage::DesktopPlayerPage(PlayerArgs args, Deps deps, QObject* parent)
    : ScreenController(parent),
      args_(std::move(args)),
      deps_(std::move(deps)),
      session_(std::make_unique<PlayerSession>(*this)),
      progress_(std::make_unique<PlayerProgress>(*this)),
      episodes_(std::make_unique<PlayerEpisodes>(*this)),
      commands_(std::make_unique<PlayerCommands>(*this)),
      adjustments_(std::make_unique<PlayerAdjustments>(*this)) {
  // Without a download service the list is simply empty. setDownloads-style callers aside,
  // downloads() is the reader of this source.
  downloads_ = [service = deps_.downloads] {
    return service ? service->items() : QList<DownloadItem>();
  };

  // Each part's changes reach the QML as the page's groups.
  const auto forward = [this](auto* part, auto partSignal, auto pageSignal) {
    // Signal to signal: the page's signal fires within the part's own emit, with no slot between
    // them.
    connect(part, partSignal, this, pageSignal);
  };
  forward(session_.get(), &PlayerSession::changed, &DesktopPlayerPage::sessionChanged);
  // Also refreshes the end time and the subtitle margin, through the connections at the end of
  // this constructor.
  forward(session_.get(), &PlayerSession::playbackChanged, &DesktopPlayerPage::playbackChanged);
  // Only the dock and the top bar show the position. Hidden, each of its
  // ticks would still redraw the window, the picture under them included:
  // held while the controls are away, announced once when they come back.
  connect(session_.get(), &PlayerSession::positionChanged, this, [this] {
    // The flag records that something was missed, not how much: forty ticks while hidden lead to
    // one signal later. The value is not stale then, because positionMs() reads the session at
    // each call.
    positionHeld_ = !chromeVisible();
    if (!positionHeld_) emit positionChanged();
  });
  // The buffer has a flag of its own, so returning controls announce only what has really moved.
  connect(session_.get(), &PlayerSession::bufferedChanged, this, [this] {
    bufferedHeld_ = !chromeVisible();
    if (!bufferedHeld_) emit bufferedChanged();
  });
  connect(this, &DesktopPlayerPage::chromeChanged, this, [this] {
    // chromeChanged also fires when the controls go away; the flags must survive that and wait for
    // the next showing.
    if (!chromeVisible()) return;
    // The flag is cleared before the signal goes out, so a chromeChanged raised by a listener does
    // not announce the same ticks twice.
    if (std::exchange(positionHeld_, false)) emit positionChanged();
    if (std::exchange(bufferedHeld_, false)) emit bufferedChanged();
  });
  forward(session_.get(), &PlayerSession::tracksChanged, &DesktopPlayerPage::tracksChanged);
  // A window change also goes on as chromeChanged by a connection below, and so can release held
  // ticks and move the subtitle margin.
  forward(session_.get(), &PlayerSession::windowChanged, &DesktopPlayerPage::windowChanged);
  forward(commands_.get(), &PlayerCommands::chromeChanged, &DesktopPlayerPage::chromeChanged);
  forward(commands_.get(), &PlayerCommands::hudChanged, &DesktopPlayerPage::hudChanged);
  forward(commands_.get(), &PlayerCommands::volumeChanged, &DesktopPlayerPage::volumeChanged);
  forward(commands_.get(), &PlayerCommands::speedChanged, &DesktopPlayerPage::speedChanged);
  forward(commands_.get(), &PlayerCommands::fitChanged, &DesktopPlayerPage::fitChanged);
  forward(commands_.get(), &PlayerCommands::hoverChanged, &DesktopPlayerPage::hoverChanged);
  forward(episodes_.get(), &PlayerEpisodes::changed, &DesktopPlayerPage::episodesChanged);
  forward(adjustments_.get(), &PlayerAdjustments::changed, &DesktopPlayerPage::adjustmentsChanged);
  // chromeVisible reads the window too.
  connect(this, &DesktopPlayerPage::windowChanged, this, &DesktopPlayerPage::chromeChanged);
  // The end time reads the position, the duration, the start and the width.
  for (auto s : {&DesktopPlayerPage::playbackChanged, &DesktopPlayerPage::positionChanged,
                 &DesktopPlayerPage::layoutChanged})
    connect(this, s, this, &DesktopPlayerPage::endTimeChanged);
  // The subtitle margin follows the controls, the start and the engine.
  for (auto s : {&DesktopPlayerPage::chromeChanged, &DesktopPlayerPage::playbackChanged,
                 &DesktopPlayerPage::sessionChanged})
    connect(this, s, adjustments_.get(), &PlayerAdjustments::updateSubtitleMargin);
}

// Disposes a page that nobody ended explicitly, while its parts still exist; after an earlier
// dispose() this does nothing.
DesktopPlayerPage::~DesktopPlayerPage() { dispose(); }

QUrl DesktopPlayerPage::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/player/DesktopPlayerPage.qml"));
}

// The stream source asks for the content service at each request. The other services are taken as
// they stand at this call, so a later change of the current repository services does not reach a
// page already made.
DesktopPlayerPage::Deps DesktopPlayerPage::programDeps() {
  Deps deps;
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
DesktopPlayerPage* DesktopPlayerPage::open(const PlayerArgs& args) {
  auto* page = new DesktopPlayerPage(args, programDeps());
  // push() may delete the page on the way, and the raw pointer alone would not show it. start()
  // therefore runs only on a page that was both accepted and still exists; otherwise the caller
  // gets null.
  QPointer<DesktopPlayerPage> guard(page);
  if (!AppNavigator::instance().push(pageUrl(), page) || !guard) return nullptr;
  page->start();
  return page;
}

// An empty function brings back replacement through the navigator.
void DesktopPlayerPage::setReplacer(Replacer r) { replacer() = std::move(r); }
void DesktopPlayerPage::setStreamSource(StreamSource s) { session_->setStreamSource(std::move(s)); }
void DesktopPlayerPage::setWakeLock(WakeLock* lock) { session_->setWakeLock(lock); }

#if ZEB_HOOKS
void DesktopPlayerPage::setTimingsForTesting(const Timings& t) { playerTimings() = t; }
void DesktopPlayerPage::setNowForTesting(std::function<QDateTime()> now) {
  // Falling back to the system clock keeps nowFn() callable, since endTimeText() calls it without
  // a test.
  nowFn() = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}
void DesktopPlayerPage::setEnginePropsForTesting(QList<QPair<QString, QString>> props) {
  PlayerAdjustments::setEnginePropsForTesting(std::move(props));
}
void DesktopPlayerPage::resetStaticsForTesting() { PlayerSession::resetStaticsForTesting(); }
#endif

QCoro::Task<std::optional<QVariantMap>> DesktopPlayerPage::loadHistorialEntry(
    QString contentId, QString repoId, std::optional<qint64> season,
    std::optional<qint64> episode) {
  // Needs no page: the record is found from the content, the repository and, where given, the
  // season and episode.
  return PlayerProgress::loadEntry(std::move(contentId), std::move(repoId), season, episode);
}

QCoro::Task<void> DesktopPlayerPage::savesIdle() { return PlayerProgress::savesIdle(); }

// Negative times count as zero and parts of a second are dropped: 65,999 ms gives "01:05". From
// one hour on, the hours lead without padding: 3,725,900 ms is 3,725 s, so "1:02:05".
QString DesktopPlayerPage::fmt(qint64 ms) {
  const qint64 total = std::max<qint64>(0, ms) / 1000;
  const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
  const QString mmss =
      QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  return h > 0 ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

QList<DownloadItem> DesktopPlayerPage::downloads() const {
  // Callers get an empty list on any failure of the source, so the download list cannot stop the
  // player.
  try {
    return downloads_();
  } catch (...) {
    return {};
  }
}

// --- start and end -----------------------------------------------------------

void DesktopPlayerPage::start() {
  // A second call must not start the parts again or launch another boot().
  if (started_called_) return;
  started_called_ = true;
  // Paired with the false in dispose(), which is sent only if this line's start() was reached.
  if (deps_.downloads) deps_.downloads->setHideOverlay(true);
  session_->start();
  episodes_->start();
  // boot() goes on by itself after its first suspension, so what follows here cannot assume that
  // the stored choices are in place.
  detach(boot(), "Player");
  commands_->armHideTimer();
}

QCoro::Task<void> DesktopPlayerPage::boot() {
  // The coroutine can outlast the page. Each resumption checks this pointer before it touches a
  // member.
  QPointer<DesktopPlayerPage> self(this);
  try {
    // The choices are optional: without a store, or after an exception from it, the defaults stay
    // and the session still opens.
    if (KeyValueStore* store = deps_.store) {
      co_await store->open();
      if (!self) co_return;
      // A viewer who has never chosen has no stored value, and auto-next is then on.
      episodes_->setAutoNext(store->getBool(QStringLiteral("player_autonext")).value_or(true));
      commands_->restore(*store);
      adjustments_->restore(*store);
      // Lets bindings of the episodes group read the restored auto-next choice. An exception in
      // one of the restores above skips it.
      emit episodesChanged();
    }
  } catch (...) {
  }
  // A page disposed while the store was opening must not open a session that dispose() has already
  // shut down.
  if (!self || disposed_) co_return;
  co_await session_->open();
}

// The order matters: the overlay is given back and the parts are stopped first, then the progress
// is saved, and the engines are released last.
void DesktopPlayerPage::dispose() {
  if (disposed_) return;
  // Raised first, so that a nested call returns at once and a suspended boot() sees it.
  disposed_ = true;
  if (started_called_ && deps_.downloads) deps_.downloads->setHideOverlay(false);
  // The session is told whether this is a real end: the argument is false for a page that never
  // started and for one whose episodes report a replacement under way.
  session_->dispose(started_called_ && !episodes_->replacing());
  commands_->stop();
  episodes_->stop();
  progress_->stop();
  // A last save that does not wait for a timer; it has to come before the engines are released,
  // because the page reads its position through the session.
  progress_->saveProgressNow();
  session_->releaseEngines();
}

void DesktopPlayerPage::exit() {
  // Ahead of the disposed check, so a request to leave saves the progress even on a page that has
  // already ended.
  progress_->saveProgressNow();
  if (disposed_) return;
  emit closeRequested();
  commands_->hideHelp();
  commands_->closePanel();
  // Kept last: leaving the stack may end this page, so no member is used afterwards. Without a
  // navigator, closeRequested is the only sign that the page wants to close.
  if (deps_.navigator) deps_.navigator->back();
}

// The help is tested before the panel. With both open it takes two back requests to clear them,
// and the third returns true and lets the page go.
bool DesktopPlayerPage::mayPop() {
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

void DesktopPlayerPage::replaceWith(PlayerArgs next) {
  // A replacer takes over completely: no page is made here and the navigator is not asked.
  if (replacer()) {
    replacer()(this, std::move(next));
    return;
  }
  // With neither a replacer nor a navigator the request is dropped and this page stays.
  if (!deps_.navigator) return;
  // The next page works with the same services as this one, handed over as they are.
  auto* page = new DesktopPlayerPage(std::move(next), deps_);
  QPointer<DesktopPlayerPage> guard(page);
  // This page may be destroyed by replace(), so what follows uses only the local pointer and its
  // guard. A page that was refused is not started.
  if (deps_.navigator->replace(pageUrl(), page) && guard) page->start();
}

// --- texts -------------------------------------------------------------------

QString DesktopPlayerPage::displayTitle() const {
  // Keeps what stands before the first "·": "Serie · Episodio 3" becomes "Serie". A title without
  // the sign is returned whole, apart from outer spaces.
  return args_.title.section(QStringLiteral("·"), 0, 0).trimmed();
}

QString DesktopPlayerPage::episodeLabel() const {
  // The list's season fills in only when the title has none of its own: own season 1 with list
  // season 3 gives 1.
  const std::optional<qint64> season = args_.season ? args_.season : args_.listSeason;
  if (!season || !args_.episode) return {};
  QString label = QStringLiteral("Temporada %1 · Episodio %2").arg(*season).arg(*args_.episode);
  // The dash and the name are added only for a name that is present and not empty, so the label
  // does not end in a bare dash.
  if (const auto e = episodes_->currentEpisodeInfo(); e && !e->title.value_or(QString()).isEmpty())
    label += QStringLiteral(" — ") + *e->title;
  return label;
}

QString DesktopPlayerPage::logoUrl() const { return webImageUrl(args_.logo.value_or(QString())); }

// The poster steps in when the backdrop is missing, and also when webImageUrl() gives nothing for
// it.
QString DesktopPlayerPage::backdropUrl() const {
  const QString b = webImageUrl(args_.backdrop.value_or(QString()));
  return b.isEmpty() ? webImageUrl(args_.poster.value_or(QString())) : b;
}

// The wall clock plus the time left, wrapped at midnight: 22:50 with 95 minutes left gives
// "00:25". It is announced with the page's position signal, so it rests too while the controls are
// hidden.
QString DesktopPlayerPage::endTimeText() const {
  // A width of 640 still hides the text; it appears above that. A duration of zero or less means
  // there is no end to compute.
  if (!started() || durationMs() <= 0 || viewWidth_ <= 640) return {};
  // A position past the duration counts as nothing left, so the text shows the present time and
  // not one gone by.
  const qint64 left = std::max<qint64>(0, durationMs() - positionMs());
  const QTime t = nowFn()().addMSecs(left).time();
  return QStringLiteral("Termina a las %1:%2")
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

void DesktopPlayerPage::setViewWidth(double w) {
  // An unchanged width stays silent, which spares the bindings of the layout group and the end
  // time a needless update.
  if (w == viewWidth_) return;
  viewWidth_ = w;
  emit layoutChanged();
}

void DesktopPlayerPage::requestCreateRoom() {
  // Closed before the signal, so whoever answers it finds the panel already gone.
  commands_->closePanel();
  emit createRoomRequested();
}

void DesktopPlayerPage::openCreateRoom(QQuickItem* page) {
  if (!page) return;
  // Copied and then moved into the coroutine, which keeps the dialog's opener independent of later
  // calls to setCreateRoomOpener().
  CreateRoomOpener open = createRoomOpener();
  if (!open) {
    logLine("Player", QStringLiteral("create room: no dialog to open"));
    return;
  }
  // Holds the page weakly: the dialog may call this after the player has closed, and the text is
  // then dropped.
  auto notice = [self = QPointer<DesktopPlayerPage>(this)](const QString& text) {
    if (self) self->commands_->hud(QStringLiteral("person_off"), text);
  };
  // Everything the coroutine needs goes in as a parameter and is stored in its frame. Captures
  // would belong to the temporary lambda, which is gone once this statement ends.
  detach(
      [](QPointer<QQuickItem> item, PlayerArgs args, CreateRoomOpener open,
         std::function<void(const QString&)> notice) -> QCoro::Task<void> {
        // The item is held weakly as well, and no dialog opens over one that has been destroyed.
        if (!item) co_return;
        co_await open(item, std::move(args), std::move(notice));
      }(page, args_, std::move(open), std::move(notice)),
      "CreateRoom");
}

// --- the parts' values -------------------------------------------------------

bool DesktopPlayerPage::loading() const { return session_->loading(); }
// This getter and those below keep no copy in the page. They read the part at each call, so a
// value is current as soon as its group's signal arrives.
QString DesktopPlayerPage::statusText() const { return session_->statusText(); }
QString DesktopPlayerPage::error() const { return session_->error(); }
QString DesktopPlayerPage::engineError() const { return session_->engineError(); }
int DesktopPlayerPage::serverCount() const { return session_->serverCount(); }
int DesktopPlayerPage::serverIndex() const { return session_->serverIndex(); }
QVariantList DesktopPlayerPage::serverRows() const { return session_->serverRows(); }
// Borrowed from the session, which releases its engines in dispose(); ask again rather than keep
// the pointer.
VideoEngine* DesktopPlayerPage::player() const { return session_->player(); }
VideoEngine* DesktopPlayerPage::surfaceEngine() const { return session_->surfaceEngine(); }
bool DesktopPlayerPage::playing() const { return session_->playing(); }
bool DesktopPlayerPage::buffering() const { return session_->buffering(); }
// The session's playback state, unlike started_called_, which only tells that start() has run.
bool DesktopPlayerPage::started() const { return session_->started(); }
// Current even while positionChanged is held back, which is why one late signal is enough to bring
// the display up to date.
qint64 DesktopPlayerPage::positionMs() const { return session_->positionMs(); }
qint64 DesktopPlayerPage::durationMs() const { return session_->durationMs(); }
qint64 DesktopPlayerPage::bufferedMs() const { return session_->bufferedMs(); }
int DesktopPlayerPage::externalSubCount() const { return session_->externalSubCount(); }
QList<VideoTrack> DesktopPlayerPage::audioTracks() const { return session_->audioTracks(); }
QList<VideoTrack> DesktopPlayerPage::subtitleTracks() const { return session_->subtitleTracks(); }
VideoTrack DesktopPlayerPage::audioTrack() const { return session_->audioTrack(); }
VideoTrack DesktopPlayerPage::subtitleTrack() const { return session_->subtitleTrack(); }
bool DesktopPlayerPage::hasTracks() const { return session_->hasTracks(); }
QVariantList DesktopPlayerPage::audioRows() const { return session_->audioRows(); }
QVariantList DesktopPlayerPage::subtitleRows() const { return session_->subtitleRows(); }
QString DesktopPlayerPage::externalSubUrl() const { return session_->externalSubUrl(); }
bool DesktopPlayerPage::fullscreen() const { return session_->fullscreen(); }
bool DesktopPlayerPage::pip() const { return session_->pip(); }

// Not the test that holds back the ticks: that is chromeVisible(), which takes the window into
// account too.
bool DesktopPlayerPage::showControls() const { return commands_->showControls(); }
// Panel::none stands for no open panel, and mayPop() relies on it.
DesktopPlayerPage::Panel DesktopPlayerPage::panel() const { return commands_->panel(); }
bool DesktopPlayerPage::showHelp() const { return commands_->showHelp(); }
bool DesktopPlayerPage::idle() const { return commands_->idle(); }
int DesktopPlayerPage::episodesScroll() const { return commands_->episodesScroll(); }
bool DesktopPlayerPage::dragging() const { return commands_->dragging(); }
// Written straight to the commands; the page has no drag state of its own to keep in step.
void DesktopPlayerPage::setDragging(bool d) { commands_->setDragging(d); }
double DesktopPlayerPage::hoverFrac() const { return commands_->hoverFrac(); }
QString DesktopPlayerPage::hoverText() const { return commands_->hoverText(); }
QString DesktopPlayerPage::hudIcon() const { return commands_->hudIcon(); }
QString DesktopPlayerPage::hudText() const { return commands_->hudText(); }
double DesktopPlayerPage::hudValue() const { return commands_->hudValue(); }
bool DesktopPlayerPage::hudVisible() const { return commands_->hudVisible(); }
QString DesktopPlayerPage::flashIcon() const { return commands_->flashIcon(); }
int DesktopPlayerPage::flashTick() const { return commands_->flashTick(); }
double DesktopPlayerPage::volume() const { return commands_->volume(); }
QString DesktopPlayerPage::volumeIcon() const { return commands_->volumeIcon(); }
double DesktopPlayerPage::speed() const { return commands_->speed(); }
QString DesktopPlayerPage::speedText() const { return commands_->speedText(); }
QVariantList DesktopPlayerPage::speedChips() const { return commands_->speedChips(); }
DesktopPlayerPage::Fit DesktopPlayerPage::fit() const { return commands_->fit(); }
QString DesktopPlayerPage::fitLabel() const { return commands_->fitLabel(); }
QString DesktopPlayerPage::fitIcon() const { return commands_->fitIcon(); }
int DesktopPlayerPage::surfaceFit() const { return commands_->surfaceFit(); }
QVariantList DesktopPlayerPage::fitChips() const { return commands_->fitChips(); }

DesktopPlayerPage::SkipMode DesktopPlayerPage::skipMode() const { return episodes_->skipMode(); }
bool DesktopPlayerPage::hasNext() const { return episodes_->hasNext(); }
QVariantMap DesktopPlayerPage::nextCard() const { return episodes_->nextCard(); }
QVariantList DesktopPlayerPage::episodeRows() const { return episodes_->episodeRows(); }
// Set in boot() from the store before the session opens, and changed later by toggleAutoNext().
bool DesktopPlayerPage::autoNext() const { return episodes_->autoNext(); }
int DesktopPlayerPage::sleepMinutes() const { return episodes_->sleepMinutes(); }
QString DesktopPlayerPage::sleepText() const { return episodes_->sleepText(); }
QString DesktopPlayerPage::sleepValue() const { return episodes_->sleepValue(); }
QVariantList DesktopPlayerPage::sleepChips() const { return episodes_->sleepChips(); }

double DesktopPlayerPage::subDelay() const { return adjustments_->subDelay(); }
double DesktopPlayerPage::subScale() const { return adjustments_->subScale(); }
double DesktopPlayerPage::audioDelay() const { return adjustments_->audioDelay(); }
double DesktopPlayerPage::brightness() const { return adjustments_->brightness(); }
double DesktopPlayerPage::contrast() const { return adjustments_->contrast(); }
double DesktopPlayerPage::saturation() const { return adjustments_->saturation(); }
bool DesktopPlayerPage::loop() const { return adjustments_->loop(); }
QString DesktopPlayerPage::subsGroupValue() const { return adjustments_->subsGroupValue(); }
QString DesktopPlayerPage::colorGroupValue() const { return adjustments_->colorGroupValue(); }
QString DesktopPlayerPage::subScaleText() const { return adjustments_->subScaleText(); }
QString DesktopPlayerPage::subDelayText() const { return adjustments_->subDelayText(); }
QString DesktopPlayerPage::audioDelayText() const { return adjustments_->audioDelayText(); }
// The key has to be the same text that toggleGroup() receives; a different spelling on either side
// would leave the group looking unchanged. The same holds for the other groups below.
bool DesktopPlayerPage::speedOpen() const {
  return adjustments_->groupOpen(QStringLiteral("speed"));
}
bool DesktopPlayerPage::imageOpen() const {
  return adjustments_->groupOpen(QStringLiteral("image"));
}
bool DesktopPlayerPage::subsOpen() const { return adjustments_->groupOpen(QStringLiteral("subs")); }
bool DesktopPlayerPage::colorOpen() const {
  return adjustments_->groupOpen(QStringLiteral("color"));
}
bool DesktopPlayerPage::sleepOpen() const {
  return adjustments_->groupOpen(QStringLiteral("sleep"));
}

// --- the parts' actions ------------------------------------------------------

bool DesktopPlayerPage::handleKey(int key, int modifiers, const QString& text, bool autoRepeat) {
  // The QML passes loose values, so a key press is rebuilt here for the commands' one key handler.
  // The event lives on the stack and ends with this call, so the handler must not keep it.
  const QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text, autoRepeat);
  return commands_->onKey(e);
}
void DesktopPlayerPage::handleVideoTap(double x, double width) {
  commands_->handleVideoTap(x, width);
}
void DesktopPlayerPage::togglePlay() { commands_->togglePlay(); }
void DesktopPlayerPage::seekBy(qint64 stepMs) { commands_->seekBy(stepMs); }
void DesktopPlayerPage::seekToFrac(double frac) { commands_->seekToFrac(frac); }
void DesktopPlayerPage::setVolume(double v, bool hud) { commands_->setVolume(v, hud); }
void DesktopPlayerPage::toggleMute() { commands_->toggleMute(); }
void DesktopPlayerPage::stepSpeed(int dir) { commands_->stepSpeed(dir); }
void DesktopPlayerPage::setSpeed(double rate) { commands_->setSpeed(rate); }
void DesktopPlayerPage::cycleFit() { commands_->cycleFit(); }
// Clamped before the cast, so no index outside 0 to 5 becomes a Fit: -1 gives 0 and 9 gives 5.
void DesktopPlayerPage::setFitAt(int f) { commands_->setFit(Fit(std::clamp(f, 0, 5))); }
// Goes to the session and not to the commands, as the window's modes are kept there; togglePip()
// does likewise.
void DesktopPlayerPage::toggleFullscreen() { session_->toggleFullscreen(); }
void DesktopPlayerPage::togglePip() { session_->togglePip(); }
void DesktopPlayerPage::openPanel(Panel p) { commands_->openPanel(p); }
void DesktopPlayerPage::closePanel() { commands_->closePanel(); }
void DesktopPlayerPage::onUserActivity() { commands_->onUserActivity(); }
void DesktopPlayerPage::pointerMoved(double x, double y) { commands_->pointerMoved(x, y); }
void DesktopPlayerPage::dismissIdleScreen() { commands_->dismissIdleScreen(); }
void DesktopPlayerPage::wheel(double dy) { commands_->wheel(dy); }
void DesktopPlayerPage::hideHelp() { commands_->hideHelp(); }
void DesktopPlayerPage::openHelpFromPanel() { commands_->openHelpFromPanel(); }
// Called through the class and not the object, so the box depends on the fit passed in and not on
// the one in use. A caller can measure any fit without choosing it.
QRectF DesktopPlayerPage::fitBox(Fit fit, double w, double h) const {
  return PlayerCommands::fitBox(fit, w, h);
}
double DesktopPlayerPage::hoverLabelX(double barWidth) const {
  return commands_->hoverLabelX(barWidth);
}
void DesktopPlayerPage::setHover(double x, double barWidth) { commands_->setHover(x, barWidth); }
void DesktopPlayerPage::clearHover() { commands_->clearHover(); }
// Opens a drag on the seek bar. dragSeekTo() and endSeekDrag() then take milliseconds, where
// seekToFrac() takes a fraction.
void DesktopPlayerPage::beginSeekDrag() { commands_->beginSeekDrag(); }
void DesktopPlayerPage::dragSeekTo(double ms) { commands_->dragSeekTo(ms); }
void DesktopPlayerPage::endSeekDrag(double ms) { commands_->endSeekDrag(ms); }

void DesktopPlayerPage::retry() { session_->retry(); }
// The index reaches the session as given, without the clamping that setFitAt() does; the same goes
// for chooseServer() and chooseExternal().
void DesktopPlayerPage::openServerAt(int index) { session_->openServerAt(index); }
void DesktopPlayerPage::dismissEngineError() { session_->dismissEngineError(); }
void DesktopPlayerPage::chooseServer(int index) { session_->chooseServer(index); }
// Tracks are chosen by their id, while external subtitles go by their index.
void DesktopPlayerPage::chooseAudio(const QString& id) { session_->chooseAudio(id); }
void DesktopPlayerPage::chooseSubtitle(const QString& id) { session_->chooseSubtitle(id); }
void DesktopPlayerPage::subtitlesOff() { session_->subtitlesOff(); }
void DesktopPlayerPage::chooseExternal(int index) { session_->chooseExternal(index); }

void DesktopPlayerPage::goNext() { episodes_->goNext(); }
void DesktopPlayerPage::chooseEpisode(int index) { episodes_->chooseEpisode(index); }
void DesktopPlayerPage::contextAction() { episodes_->contextAction(); }
void DesktopPlayerPage::skipIntro() { episodes_->skipIntro(); }
void DesktopPlayerPage::skipOutro() { episodes_->skipOutro(); }
void DesktopPlayerPage::setSleep(int minutes) { episodes_->setSleep(minutes); }
void DesktopPlayerPage::toggleAutoNext() { episodes_->toggleAutoNext(); }

void DesktopPlayerPage::adjSubDelay(double step) { adjustments_->adjSubDelay(step); }
void DesktopPlayerPage::adjSubScale(double step) { adjustments_->adjSubScale(step); }
void DesktopPlayerPage::adjAudioDelay(double step) { adjustments_->adjAudioDelay(step); }
// The property is picked by name and moves in whole steps, where the delays and the subtitle scale
// take fractions.
void DesktopPlayerPage::adjColor(const QString& prop, int step) {
  adjustments_->adjColor(prop, step);
}
void DesktopPlayerPage::resetColor() { adjustments_->resetColor(); }
void DesktopPlayerPage::resetSubAudio() { adjustments_->resetSubAudio(); }
void DesktopPlayerPage::toggleLoop() { adjustments_->toggleLoop(); }
// The groups the page reports on are "speed", "image", "subs", "color" and "sleep"; another key
// would show in none of the getters above.
void DesktopPlayerPage::toggleGroup(const QString& key) { adjustments_->toggleGroup(key); }
// The constructor recomputes the margin when the controls, the playback or the session change. The
// surface's size is not among those signals, so the QML has to hand it in here.
void DesktopPlayerPage::setSubtitleArea(double surfaceHeight, double dockOverlap) {
  adjustments_->setSubtitleArea(surfaceHeight, dockOverlap);
}

}  // namespace zeb
