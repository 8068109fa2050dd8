/*
 * Runs a live channel screen: it fetches a channel's sources, plays the first one, and offers a
 * guide of categories and channels beside it. Choosing a channel goes through playChannel,
 * loadStreamsThenPlay and startCurrent, which replaces the engine. Slow work is tied to counters:
 * startToken_ marks the latest channel start and channelsGen_ the latest category choice, and a
 * coroutine that finds its number outdated drops its result. Every coroutine that touches members
 * after a wait first checks that the controller still exists. start() must run once the page is on
 * the stack, and dispose() undoes it.
 */
#include "repo/player/live_player_controller.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "data/services/content_service.h"
#include "data/services/library_service.h"
#include "repo/repo_services.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/player_window.h"
#include "repo/player/stream_request.h"

#include <QUrl>

#include <algorithm>

namespace zeb {

namespace {

const char* const kTag = "LiveDesktop";
// The row with this id carries its complete list of channels, so loadMoreChannels makes no request
// for it.
const QString kFavorites = QStringLiteral("favorites");

// With evenEmpty an empty programme still adds the separator, giving "Canal 5 · "; without it the
// title stays "Canal 5". switchChannel passes true and selectCategoryTask false.
QString titleWithProgramme(const ContentItem& item, bool evenEmpty) {
  const std::optional<QString> p = item.currentProgram();
  if (p && (evenEmpty || !p->isEmpty())) return item.title + QStringLiteral(" · ") + *p;
  return item.title;
}

}  // namespace

// Only connects signals and sets up the groups. Playback, timers and the wake lock wait for
// start().
LivePlayerController::LivePlayerController(LivePlayerArgs args, Deps deps, ScreenClock& clock,
                                           QObject* parent)
    : ScreenController(parent), args_(std::move(args)), deps_(std::move(deps)), clock_(clock) {
  now_ = [] { return QTime::currentTime(); };
  connect(&window_, &PlayerWindow::changed, this, &LivePlayerController::notify);
  if (deps_.library)
    connect(deps_.library, &LibraryService::changed, this, &LivePlayerController::notify);
  // A live stream waits for data only once a channel starts.
  playback_.setBuffering(false);
  addGroups();
}

// Pairs each set of screen values with the signal that announces it. The clock text has a group to
// itself because it is refreshed every second, unlike the channel or the guide.
void LivePlayerController::addGroups() {
  groups_.add(
      [this] {
        return QVariantList{title(), picture(), favorite()};
      },
      this, &LivePlayerController::channelChanged);
  groups_.add(
      [this] {
        return QVariantList{QVariant::fromValue(player()), loading(), error(), volume()};
      },
      this, &LivePlayerController::streamChanged);
  groups_.add(
      [this] {
        return QVariantList{showControls(), guideOpen(), pip(), fullscreen(), notice()};
      },
      this, &LivePlayerController::chromeChanged);
  groups_.add([this] { return QVariantList{clock()}; }, this, &LivePlayerController::clockChanged);
  groups_.add(
      [this] {
        return QVariantList{hasCategories(), catIndex(), channelIndex(), channelsLoading(),
                            channelsHeading()};
      },
      this, &LivePlayerController::guideChanged);
}

LivePlayerController::~LivePlayerController() { dispose(); }

QUrl LivePlayerController::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/player/LivePlayerPage.qml"));
}

LivePlayerController::Deps LivePlayerController::programDeps() {
  return {&ContentService::instance(), RepoServices::current().library, &AppNavigator::instance()};
}

// The one place that pushes the page: the stack is the navigator's.
LivePlayerController* LivePlayerController::open(const LivePlayerArgs& args) {
  auto* page = new LivePlayerController(args, programDeps());
  // The push may fail or the page may be gone after it, and the guard reveals the second case.
  // start() therefore runs only on a live page that is on the stack.
  QPointer<LivePlayerController> guard(page);
  if (!AppNavigator::instance().push(pageUrl(), page) || !guard) return nullptr;
  page->start();
  return page;
}

// Text that does not begin with "http" gives an empty address and never reaches webImageUrl.
QString LivePlayerController::thumbUrl(const QString& text) {
  if (!text.startsWith(QLatin1String("http"))) return {};
  return webImageUrl(text);
}

QString LivePlayerController::picture() const {
  if (backdrop_ && !backdrop_->isEmpty()) return thumbUrl(*backdrop_);
  return thumbUrl(poster_.value_or(QString()));
}

bool LivePlayerController::favorite() const {
  return deps_.library && !args_.repoId.isEmpty() &&
         deps_.library->isFavorite(args_.repoId, contentId_);
}

QString LivePlayerController::channelsHeading() const {
  // The loading text appears only while the list is empty. During later pages the heading keeps
  // the count of channels loaded so far.
  if (channels_.isEmpty())
    return loadingChannels_ ? QStringLiteral("Cargando canales…") : QStringLiteral("Canales");
  return QString::number(channels_.size()) + QStringLiteral(" canales");
}

std::optional<HomeRow> LivePlayerController::currentCategory() const {
  if (catIndex_ < 0 || catIndex_ >= categories_.size()) return std::nullopt;
  return categories_.at(catIndex_);
}

void LivePlayerController::syncChannels() {
  // The model is given its rows separately, so every change of channels_ has to be followed by
  // this call or the list on screen stays old.
  channelModel_.setRows(channels_);
  notify();
}

// --- opening and closing -------------------------------------------------------

void LivePlayerController::start() {
  if (started_) return;
  started_ = true;
  if (!wakeLock_) wakeLock_ = WakeLock::createSystem(this);
  if (wakeLock_) wakeLock_->enable();

  title_ = args_.title;
  channelTitle_ = args_.channelTitle.isEmpty() ? args_.title : args_.channelTitle;
  contentId_ = args_.contentId;
  contentType_ = args_.contentType;
  poster_ = args_.poster;
  backdrop_ = args_.backdrop;
  logo_ = args_.logo;
  servers_ = args_.servers;
  categories_ = args_.categories;
  // The empty case is handled apart because std::clamp would get an upper bound of -1, below its
  // lower bound.
  catIndex_ =
      categories_.isEmpty() ? 0 : std::clamp(args_.catIndex, 0, int(categories_.size()) - 1);
  channelIndex_ = args_.channelIndex;
  categoryModel_.setRows(categories_);

  const std::optional<HomeRow> cat = currentCategory();
  // A category that arrives with its channels is taken as complete: it counts as page 1 and
  // nothing more is requested. An index past its end falls back to the first channel.
  if (cat && !cat->items.isEmpty()) {
    channels_ = cat->items;
    channelsPage_ = 1;
    hasMore_ = false;
    if (channelIndex_ >= channels_.size()) channelIndex_ = 0;
    channelModel_.setRows(channels_);
  } else {
    resetAndLoadChannels();
  }

  // The first tick is made by hand, or the clock would stay blank until the timer fires a second
  // later.
  tickClock();
  clockTimer_ = clock_.start(std::chrono::seconds(1), true, [this] { tickClock(); });

  // A content id asks the service for fresh sources, even if servers were passed in. Passed
  // servers are played directly only without an id, and with neither the page shows an error.
  if (!contentId_.isEmpty()) {
    detach(loadStreamsThenPlay(++startToken_), "LiveDesktop");
  } else if (!servers_.isEmpty()) {
    detach(startCurrent(++startToken_), "LiveDesktop");
  } else {
    loading_ = false;
    error_ = QStringLiteral("Sin URL de transmisión");
  }
  notify();
}

void LivePlayerController::dispose() {
  if (disposed_) return;
  // Set first, so that disposePlayer sends no more notifications. Raising both counters makes
  // coroutines that are still waiting drop their results.
  disposed_ = true;
  ++startToken_;
  ++channelsGen_;
  clock_.cancel(std::exchange(hideTimer_, 0));
  clock_.cancel(std::exchange(clockTimer_, 0));
  clock_.cancel(std::exchange(noticeTimer_, 0));
  // Before start() there is no window shape, engine or wake lock to give back.
  if (!started_) return;
  window_.giveBack();
  disposePlayer();
  if (wakeLock_) wakeLock_->disable();
}

void LivePlayerController::leave() {
  if (disposed_) return;
  emit closeRequested();
  if (deps_.navigator) deps_.navigator->back();
}

// --- channel starts ----------------------------------------------------------

QCoro::Task<void> LivePlayerController::loadStreamsThenPlay(quint64 token) {
  // token is the value startToken_ had when this start was requested. A newer start, or dispose(),
  // raises the counter and makes this one stop quietly.
  QPointer<LivePlayerController> self(this);
  loading_ = true;
  error_.reset();
  notify();
  try {
    QList<StreamServer> list;
    if (deps_.content)
      list = co_await deps_.content->getStreams(args_.repo, contentId_, contentType_);
    // self has to be tested first, since the other two conditions read members of an object that
    // may be gone.
    if (!self || disposed_ || token != startToken_) co_return;
    if (list.isEmpty()) {
      loading_ = false;
      error_ = QStringLiteral("No hay fuentes de transmisión");
      notify();
      co_return;
    }
    servers_ = list;
    co_await startCurrent(token);
  } catch (...) {
    if (!self || disposed_ || token != startToken_) co_return;
    loading_ = false;
    error_ = QStringLiteral("Error: ") + zeb::errorText(std::current_exception());
    notify();
  }
}

QCoro::Task<void> LivePlayerController::startCurrent(quint64 token) {
  QPointer<LivePlayerController> self(this);
  if (servers_.isEmpty()) {
    loading_ = false;
    error_ = QStringLiteral("Sin URL");
    notify();
    co_return;
  }
  loading_ = true;
  error_.reset();
  playback_.setBuffering(true);
  notify();
  // Always the first source: a dead channel shows its error, and the user
  // picks a channel again.
  const StreamServer s = servers_.first();
  const QString url = s.url.trimmed();
  QPointer<VideoEngine> engine;
  try {
    // The old engine goes before the address is checked, so a refused address ends the previous
    // channel too. The throw leads to the same error display as a failed open.
    disposePlayer();
    if (!isWebUrl(url))
      throw Error(QStringLiteral("Dirección no permitida: solo se abren enlaces http o https"));
    VideoEngineConfig cfg;
    cfg.title = title_;
    cfg.bufferBytes = 32 * 1024 * 1024;
    cfg.logLevel = QStringLiteral("error");
    cfg.protocolWhitelist = {"udp", "rtp", "tcp", "tls", "data", "file", "http", "https", "crypto"};
    // The engine verifies TLS certificates from its creation on.
    engine = new VideoEngine(cfg, this);
    player_ = engine;
    // The connections are kept so that disposePlayer can cut them. The old engine lives on until
    // its deferred deletion, and its late signals would otherwise change the state of the next
    // channel.
    subscriptions_ << connect(engine, &VideoEngine::playingChanged, this,
                              [this](bool v) { playback_.setPlaying(v); });
    subscriptions_ << connect(engine, &VideoEngine::bufferingChanged, this,
                              [this](bool v) { playback_.setBuffering(v); });
    notify();
    // The volume is set before opening, so the stream starts at the level the user chose.
    co_await engine->setVolume(volume_);
    if (!self || disposed_) co_return;
    if (token == startToken_)
      co_await engine->open(url, withUserAgent(s.headers, kLiveUserAgent), true);
    if (!self || disposed_) co_return;
    // player_ may by now hold the engine of the later start, which is why it is compared with this
    // start's own engine before anything is disposed.
    if (token != startToken_) {
      // A later channel was chosen meanwhile: only that one may play.
      if (player_ == engine) disposePlayer();
      co_return;
    }
    loading_ = false;
    playback_.setBuffering(false);
    playback_.setPlaying(true);
    notify();
    scheduleHide();
  } catch (...) {
    const QString failure = zeb::errorText(std::current_exception());
    if (!self || disposed_ || token != startToken_) co_return;
    logWarning(kTag, QStringLiteral("open failed: ") + failure);
    if (player_ == engine) disposePlayer();
    loading_ = false;
    error_ = QStringLiteral("No se pudo reproducir: ") + failure;
    notify();
  }
}

// Cuts the signals, clears player_ and only then tells the screen, so the screen never reads an
// engine that is about to go. deleteLater puts the deletion off until control is back in the event
// loop.
void LivePlayerController::disposePlayer() {
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
  subscriptions_.clear();
  VideoEngine* old = player_;
  player_ = nullptr;
  if (old) old->deleteLater();
  if (!disposed_) notify();
}

// Changes the texts and pictures at once, while the old engine keeps running until startCurrent
// replaces it. Raising the token here overrules any start still under way.
void LivePlayerController::playChannel(const ContentItem& item, bool programmeWhenEmpty) {
  contentId_ = item.id;
  title_ = titleWithProgramme(item, programmeWhenEmpty);
  channelTitle_ = item.title;
  poster_ = item.poster;
  backdrop_ = item.backdrop;
  logo_ = item.logo;
  contentType_ = item.type;
  detach(loadStreamsThenPlay(++startToken_), "LiveDesktop");
}

// --- the guide -----------------------------------------------------------------

void LivePlayerController::resetAndLoadChannels() {
  channelsPage_ = 0;
  channels_.clear();
  // loadMoreChannels returns immediately unless this is set.
  hasMore_ = true;
  syncChannels();
  detach(loadMoreChannels(), "LiveDesktop");
}

QCoro::Task<void> LivePlayerController::loadMoreChannels(std::optional<quint64> forceGen) {
  QPointer<LivePlayerController> self(this);
  // Allows one load at a time; scrolling can ask again many times before a page arrives.
  if (loadingChannels_ || !hasMore_) co_return;
  const quint64 gen = forceGen.value_or(channelsGen_);
  const std::optional<HomeRow> cat = currentCategory();
  if (!cat) {
    hasMore_ = false;
    loadingChannels_ = false;
    notify();
    co_return;
  }
  if (cat->id == kFavorites) {
    if (gen == channelsGen_) {
      channels_ = cat->items;
      channelsPage_ = 1;
      hasMore_ = false;
      loadingChannels_ = false;
      syncChannels();
    }
    co_return;
  }
  loadingChannels_ = true;
  notify();
  const int next = channelsPage_ + 1;
  try {
    DiscoverResultPage page;
    if (deps_.content)
      page = co_await deps_.content->loadHomeRow(args_.repo, cat->catalogId, cat->items, next,
                                                 cat->id);
    // An outdated load leaves loadingChannels_ as it is, because the flag now belongs to the newer
    // load.
    if (!self || disposed_ || gen != channelsGen_) co_return;
    QList<ContentItem> fresh;
    // Adds only channels whose id is not yet listed: with a and b loaded, a page of b and c adds
    // just c.
    for (const ContentItem& item : std::as_const(page.items)) {
      const bool known = std::any_of(channels_.cbegin(), channels_.cend(),
                                     [&](const ContentItem& c) { return c.id == item.id; });
      if (!known) fresh << item;
    }
    // If the first page brings nothing, the items the category came with are shown and paging
    // ends.
    if (fresh.isEmpty() && next == 1 && !cat->items.isEmpty()) {
      channels_ = cat->items;
      channelsPage_ = 1;
      hasMore_ = false;
    } else {
      channels_ << fresh;
      channelsPage_ = next;
      // An empty page after the first ends paging even if the service reports more, which stops
      // endless requests at the bottom of the list.
      hasMore_ = page.hasMore && (!page.items.isEmpty() || next == 1);
    }
    loadingChannels_ = false;
    syncChannels();
  } catch (...) {
    logWarning(kTag, QStringLiteral("load channels ") + cat->id + QStringLiteral(" p") +
                         QString::number(next) + QStringLiteral(": ") +
                         zeb::errorText(std::current_exception()));
    if (!self || disposed_ || gen != channelsGen_) co_return;
    // When the request fails, the category's own items are served in slices of kLocalPage. If that
    // were 20, 50 items would give 0 to 19, 20 to 39 and 40 to 49, and the last slice clears
    // hasMore_.
    const int start = channelsPage_ * kLocalPage;
    if (start >= cat->items.size()) {
      hasMore_ = false;
    } else {
      const int end = std::min<int>(start + kLocalPage, cat->items.size());
      channels_ << cat->items.mid(start, end - start);
      channelsPage_ = next;
      hasMore_ = end < cat->items.size();
    }
    loadingChannels_ = false;
    syncChannels();
  }
}

void LivePlayerController::onChannelScroll(double offset, double maxOffset) {
  if (!hasMore_ || loadingChannels_ || !guideOpen_) return;
  if (offset >= maxOffset - kScrollAhead) detach(loadMoreChannels(), "LiveDesktop");
}

void LivePlayerController::selectGuideCategory(int index) {
  if (index < 0 || index >= categories_.size()) return;
  // Choosing the current category again does nothing while it shows channels, but loads it anew
  // when the list is empty.
  if (index == catIndex_ && !channels_.isEmpty()) return;
  detach(selectCategoryTask(index), "LiveDesktop");
}

QCoro::Task<void> LivePlayerController::selectCategoryTask(int index) {
  QPointer<LivePlayerController> self(this);
  // Makes any load still running for the previous category discard its page.
  const quint64 gen = ++channelsGen_;
  catIndex_ = index;
  channelIndex_ = 0;
  channels_.clear();
  channelsPage_ = 0;
  hasMore_ = true;
  // Must be cleared, since an overtaken load may have left it set and loadMoreChannels would then
  // return without loading.
  loadingChannels_ = false;
  syncChannels();
  co_await loadMoreChannels(gen);
  // If another category was chosen meanwhile, or this one has no channels, the current channel
  // plays on.
  if (!self || disposed_ || gen != channelsGen_ || channels_.isEmpty()) co_return;
  channelIndex_ = 0;
  playChannel(channels_.first(), false);
  notify();
}

void LivePlayerController::switchChannel(int index) {
  if (index < 0 || index >= channels_.size()) return;
  channelIndex_ = index;
  guideOpen_ = false;
  playChannel(channels_.at(index), true);
  notify();
}

void LivePlayerController::openGuide() {
  if (window_.pip() || categories_.isEmpty()) return;
  guideOpen_ = true;
  showControls_ = false;
  if (channels_.isEmpty() && !loadingChannels_) resetAndLoadChannels();
  notify();
}

void LivePlayerController::closeGuide() {
  if (!guideOpen_) return;
  guideOpen_ = false;
  notify();
}

// --- keys, pointer and controls ----------------------------------------------

bool LivePlayerController::handleKey(int key) {
  // Escape undoes one layer per press: the guide, then picture-in-picture, then full screen, and
  // finally the page itself. The result says whether the key was used; G counts as used even when
  // no guide can open.
  switch (key) {
    case Qt::Key_Escape:
      if (guideOpen_)
        closeGuide();
      else if (window_.pip())
        exitPip();
      else if (window_.fullScreen())
        toggleFullscreen();
      else
        leave();
      return true;
    case Qt::Key_G:
      if (window_.pip() || categories_.isEmpty()) return true;
      guideOpen_ = !guideOpen_;
      if (guideOpen_ && channels_.isEmpty() && !loadingChannels_) resetAndLoadChannels();
      notify();
      return true;
    case Qt::Key_F:
      toggleFullscreen();
      return true;
    default:
      return false;
  }
}

// Each activity restarts the countdown, but the screen is notified only when the controls were
// hidden.
void LivePlayerController::onActivity() {
  if (!showControls_) {
    showControls_ = true;
    notify();
  }
  scheduleHide();
}

void LivePlayerController::tapPicture() {
  if (guideOpen_) return;
  showControls_ = !showControls_;
  notify();
  if (showControls_) scheduleHide();
}

void LivePlayerController::scheduleHide() {
  // Cancelling the earlier timer means the delay counts from the last activity. The callback
  // checks the state again because the guide may have opened or a tap may have hidden the controls
  // since.
  clock_.cancel(hideTimer_);
  hideTimer_ = clock_.start(kHideAfter, false, [this] {
    hideTimer_ = 0;
    if (disposed_ || guideOpen_ || !showControls_) return;
    showControls_ = false;
    notify();
  });
}

void LivePlayerController::onScrollVolume(double dy) {
  // The level stays between 0 and 100 and is kept even without an engine; startCurrent passes it
  // to the next one.
  volume_ = std::clamp(volume_ + (dy > 0 ? 5.0 : -5.0), 0.0, 100.0);
  if (player_) {
    auto set = [](QPointer<VideoEngine> p, double v) -> QCoro::Task<void> {
      try {
        if (p) co_await p->setVolume(v);
      } catch (...) {
      }
    };
    detach(set(player_, volume_), "LiveDesktop");
  }
  notify();
  onActivity();
}

void LivePlayerController::tickClock() {
  const QTime t = now_();
  clockText_ = QStringLiteral("%1:%2")
                   .arg(t.hour(), 2, 10, QLatin1Char('0'))
                   .arg(t.minute(), 2, 10, QLatin1Char('0'));
  notify();
}

void LivePlayerController::toggleFav() {
  if (!deps_.library || contentId_.isEmpty()) return;
  LibraryService::Favorite f;
  f.contentId = contentId_;
  // The logo is preferred as the stored picture, with the poster for channels that have no logo.
  f.poster = logo_ && !logo_->isEmpty() ? logo_ : poster_;
  f.repoId = args_.repoId;
  // The channel's own title, as the live tab stores it: never the programme.
  f.title = channelTitle_;
  f.type = contentType_.isEmpty() ? QStringLiteral("channel") : contentType_;
  detach(deps_.library->toggleFavorite(f), "LiveDesktop");
  notify();
}

// --- window shapes -----------------------------------------------------------

void LivePlayerController::toggleFullscreen() { detach(toggleFullscreenTask(), "LiveDesktop"); }

QCoro::Task<void> LivePlayerController::toggleFullscreenTask() {
  QPointer<LivePlayerController> self(this);
  co_await window_.toggleFullScreen();
  if (self) onActivity();
}

void LivePlayerController::togglePip() { detach(togglePipTask(), "LiveDesktop"); }

QCoro::Task<void> LivePlayerController::togglePipTask() {
  // Leaving needs no check afterwards because no member is used after the wait.
  if (window_.pip()) {
    co_await window_.exitPip();
    co_return;
  }
  QPointer<LivePlayerController> self(this);
  const bool entered = co_await window_.enterPip();
  if (!self || disposed_) co_return;
  if (!entered) {
    showNotice(QStringLiteral("El modo PiP necesita el gestor de ventanas"));
    co_return;
  }
  // The guide does not belong in the small window; openGuide refuses to open it there as well.
  guideOpen_ = false;
  showControls_ = true;
  notify();
}

void LivePlayerController::exitPip() { detach(window_.exitPip(), "LiveDesktop"); }

void LivePlayerController::showNotice(const QString& text) {
  notice_ = text;
  notify();
  // Without this, the timer of an earlier notice would clear the new one too soon.
  clock_.cancel(noticeTimer_);
  noticeTimer_ = clock_.start(kNoticeFor, false, [this] {
    noticeTimer_ = 0;
    notice_.clear();
    notify();
  });
}

}  // namespace zeb
