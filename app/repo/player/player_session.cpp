/*
 * Finds the stream servers of a title, opens one of them or a local file in a video engine, and
 * turns the engine's reports into the state the player page shows. An open runs from open()
 * through loadStreams() and openServer(), or through openLocal(), into openMedia(), which
 * configures an engine, listens to it, loads the media and then publishes it as player_. These are
 * coroutines, so another open or the page's end can come between two steps; openGeneration_ and
 * the QPointers tell a resumed step whether it still counts. Code that changes shown state calls
 * notify() afterwards. The window mode passes from one page to the next through file-level
 * variables.
 */
#include "repo/player/player_session.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/storage/key_value_store.h"
#include "data/services/download_service.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/player/player_adjustments.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_episodes.h"
#include "repo/player/player_progress.h"
#include "repo/player/player_local_subs.h"
#include "repo/player/player_timings.h"
#include "repo/player/player_window.h"
#include "repo/player/stream_request.h"

#include <QUrl>

#include <cmath>
#include <vector>

namespace zeb {

namespace {

const char* const kTag = "Player";

// These outlive a single session: carryWindowMode() of the leaving page writes the two flags and
// start() of the next one reads and clears them.
bool g_carryFullscreen = false;
bool g_carryPip = false;
// The constructor hands its address to the window object, so the bounds saved by one page's window
// can still be restored by the next page's.
std::optional<QVariantMap> g_boundsBeforePip;

// A URL without its query and fragment, for the log.
QString loggable(const QString& url) {
  // Query, fragment and user info can carry credentials, so none of them goes to the log: a name
  // like v.m3u8?k=1#t is logged as v.m3u8. A URL that Qt cannot parse is cut at its first question
  // mark instead.
  QUrl u(url);
  if (!u.isValid()) return url.section(QLatin1Char('?'), 0, 0);
  return u.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Falls back from language to title to id, so a row has a label even when the file names nothing
// but the track's id.
QString trackTitle(const VideoTrack& t) {
  if (!t.language.isEmpty()) return t.language;
  if (!t.title.isEmpty()) return t.title;
  return t.id;
}

}  // namespace

PlayerSession::PlayerSession(DesktopPlayerController& page, PlayerPlayback& playback)
    : page_(page),
      playback_(playback),
      streams_(page.deps().streams),
      window_(PlayerWindow::onDemand(), &g_boundsBeforePip) {
  connect(&window_, &PlayerWindow::changed, this, &PlayerSession::windowChanged);
  // Repeats the wake lock request at each tick, but only during playback; a paused video does not
  // renew it.
  connect(&wakeTimer_, &QTimer::timeout, this, [this] {
    if (playback_.playing() && wakeLock_) wakeLock_->enable();
  });
  addGroups();
}

// Ties each change signal to the values behind it. A property added to one of these signals in the
// header also belongs in that group's list, since notify() announces the groups whose values
// changed. The window's modes are not here: windowChanged comes straight from the window object.
void PlayerSession::addGroups() {
  groups_.add(
      [this] {
        return QVariantList{loading(), statusText(), error(), engineError()};
      },
      this, &PlayerSession::statusChanged);
  groups_.add(
      [this] {
        return QVariantList{serverCount(), serverIndex(), serverRows()};
      },
      this, &PlayerSession::serversChanged);
  groups_.add(
      [this] {
        return QVariantList{QVariant::fromValue(player()), QVariant::fromValue(surfaceEngine())};
      },
      this, &PlayerSession::engineChanged);
  groups_.add(
      [this] {
        return QVariantList{hasTracks(), externalSubCount()};
      },
      this, &PlayerSession::tracksChanged);
  groups_.add(
      [this] {
        return QVariantList{QVariant::fromValue(audioTracks()), QVariant::fromValue(audioTrack()),
                            audioRows()};
      },
      this, &PlayerSession::audioChanged);
  groups_.add(
      [this] {
        return QVariantList{QVariant::fromValue(subtitleTracks()),
                            QVariant::fromValue(subtitleTrack()), subtitleRows(), externalSubUrl()};
      },
      this, &PlayerSession::subtitlesChanged);
}

bool PlayerSession::carryFullscreen() { return g_carryFullscreen; }
bool PlayerSession::carryPip() { return g_carryPip; }
#if ZEB_HOOKS
void PlayerSession::resetStaticsForTesting() {
  g_carryFullscreen = false;
  g_carryPip = false;
  g_boundsBeforePip.reset();
}
#endif

void PlayerSession::carryWindowMode() {
  // Must run while this window still has its mode, so before dispose() gives the window back.
  g_carryFullscreen = window_.fullScreen();
  g_carryPip = window_.pip();
}

// Compares URL and name together, so two entries that share a URL but not a name keep their own
// index. Gives -1 when no server is chosen or the chosen one is no longer in the list.
int PlayerSession::serverIndex() const {
  if (!server_) return -1;
  for (int i = 0; i < servers_.size(); ++i)
    if (servers_[i].url == server_->url && servers_[i].name == server_->name) return i;
  return -1;
}

void PlayerSession::dismissEngineError() {
  engineError_.reset();
  notify();
}

void PlayerSession::showPosition(qint64 ms) { playback_.setPosition(ms); }

// A duration below 1 ms counts as unknown and gives false, which also keeps the division from a
// zero. With 45000 ms of 60000 the ratio is 0.75, so a share of 0.7 is reached and 0.8 is not.
bool PlayerSession::playedAtLeast(double share) const {
  return playback_.duration() >= 1 &&
         double(playback_.position()) / double(playback_.duration()) >= share;
}

// --- start and end -----------------------------------------------------------

void PlayerSession::start() {
  // Picture-in-picture wins if both flags are set.
  window_.adopt(g_carryPip          ? PlayerWindow::Mode::pip
                : g_carryFullscreen ? PlayerWindow::Mode::fullScreen
                                    : PlayerWindow::Mode::normal);
  // The handover is used up here; otherwise a later page, opened with nothing carried over, would
  // take the old mode again.
  g_carryFullscreen = false;
  g_carryPip = false;
  // A lock given through setWakeLock() before the start is kept; the system's own is made only
  // without one.
  if (!wakeLock_) wakeLock_ = WakeLock::createSystem(this);
  keepScreenAwake();
  emit windowChanged();
}

void PlayerSession::dispose(bool restoreWindow) {
  if (restoreWindow) window_.giveBack();
  // The timer stops before the lock is let go, so no later tick can take the lock again.
  wakeTimer_.stop();
  if (wakeLock_) wakeLock_->disable();
}

// The order matters: abandonOpening() tells an unfinished engine from a published one by comparing
// it with player_, so player_ may be cleared only after it has run.
void PlayerSession::releaseEngines() {
  ++openGeneration_;  // an open still running stops at its next check
  abandonOpening();
  releasePlayer(player_);
  player_ = nullptr;
  surfaceEngine_ = nullptr;
}

// Drops the connections made by listen() and, if given an engine, deletes it from the event loop
// rather than at once, so a call from inside one of the engine's own signals does not destroy it
// under its feet. With null it only drops the connections.
void PlayerSession::releasePlayer(VideoEngine* p) {
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
  subscriptions_.clear();
  if (p) p->deleteLater();
}

void PlayerSession::abandonOpening() {
  VideoEngine* opening = surfaceEngine_;
  // An engine equal to player_ is published and playing, so it is left alone here; releasePlayer()
  // is the way to end that one.
  if (!opening || opening == player_) return;
  surfaceEngine_ = nullptr;
  disconnect(opening, nullptr, this, nullptr);
  opening->stop();
}

void PlayerSession::prepareEngine() {
  // Does nothing once any engine exists, so a retry that loads the servers again does not take the
  // surface from an engine already bound to it.
  if (player_ || surfaceEngine_ || prepared_) return;
  prepared_ = new VideoEngine(streamEngineConfig(QStringLiteral("ZEB Nimo"), false), &page_);
  // The surface makes its render context while the addon answers.
  surfaceEngine_ = prepared_;
  notify();
}

// Does nothing after openMedia() has taken the engine, because that leaves prepared_ null.
// Otherwise the surface is told to let go first and the engine is deleted after, so the surface is
// not left drawing a deleted one.
void PlayerSession::dropPrepared() {
  VideoEngine* p = std::exchange(prepared_, nullptr);
  if (!p) return;
  if (surfaceEngine_ == p) {
    surfaceEngine_ = nullptr;
    notify();
  }
  delete p;
}

void PlayerSession::keepScreenAwake() {
  if (wakeLock_) wakeLock_->enable();
  wakeTimer_.start(playerTimings().wakeMs);
}

QCoro::Task<void> PlayerSession::open() {
  // A path of spaces only counts as no path, and the title's servers are asked for.
  const QString local = page_.args().localPath.value_or(QString()).trimmed();
  if (!local.isEmpty())
    co_await openLocal(local);
  else
    co_await loadStreams();
}

// --- servers -----------------------------------------------------------------

QCoro::Task<void> PlayerSession::loadStreams() {
  // The session may be destroyed during any wait below, so this pointer is checked after a wait
  // before a member is touched.
  QPointer<PlayerSession> self(this);
  loading_ = true;
  statusText_ = QStringLiteral("Buscando servidor…");
  error_.reset();
  notify();
  try {
    const PlayerArgs& args = page_.args();
    // A QCoro task starts running when it is called, so the request is already under way while the
    // engine is made on the next step. Without a stream source an empty list stands in, which ends
    // in the "no servers" error.
    auto asked = streams_ ? streams_(args.repo, args.contentId, args.type.value_or(QString()),
                                     args.season, args.episode)
                          : []() -> QCoro::Task<QList<StreamServer>> { co_return {}; }();
    prepareEngine();
    QList<StreamServer> list = co_await std::move(asked);
    if (!self) co_return;
    if (page_.disposed()) {
      dropPrepared();
      co_return;
    }
    // The first server is the default. A preferred language takes the first server whose language
    // contains it or is contained in it, ignoring case: with servers "en" and "es-MX", a
    // preference of "es" picks index 1.
    int chosen = list.isEmpty() ? -1 : 0;
    const QString pref = page_.args().preferredLanguage.value_or(QString()).toLower();
    if (!pref.isEmpty()) {
      for (int i = 0; i < list.size(); ++i) {
        const QString lang = list[i].language.value_or(QString()).toLower();
        if (lang.contains(pref) || pref.contains(lang)) {
          chosen = i;
          break;
        }
      }
    }
    servers_ = list;
    server_ = chosen >= 0 ? std::optional<StreamServer>(list[chosen]) : std::nullopt;
    // The search is over here, before the open starts; from then on openMedia() reports its own
    // wait through the buffering state.
    loading_ = false;
    if (list.isEmpty()) error_ = QStringLiteral("No se encontraron servidores ni streams");
    notify();
    // Only the chosen server: a failed one stays with its error until the
    // user picks another.
    if (server_) co_await openServer(*server_);
    // Still holds an engine if the list was empty or openServer() turned the address down before
    // openMedia() could take it.
    if (self) dropPrepared();
  } catch (...) {
    if (!self) co_return;
    dropPrepared();
    error_ = zeb::errorText(std::current_exception());
    loading_ = false;
    notify();
  }
}

// Opens the server even if it is the current one, unlike chooseServer(). An index outside the list
// is ignored.
void PlayerSession::openServerAt(int index) {
  if (index < 0 || index >= servers_.size()) return;
  detach(openServer(servers_[index]), "Player");
}

void PlayerSession::chooseServer(int index) {
  if (index < 0 || index >= servers_.size()) return;
  // A copy, so that it stays valid whatever closing the panel sets off.
  const StreamServer s = servers_[index];
  page_.commands().closePanel();
  if (server_ && server_->url == s.url) return;
  detach(openServer(s), "Player");
}

QCoro::Task<void> PlayerSession::openServer(StreamServer server) {
  // Read before openMedia() clears the started flag. If playback has begun and stands at 90000 ms,
  // the new server is asked to go on from there; if not, no position is passed and the progress
  // part gets an empty one.
  const std::optional<qint64> resume =
      playback_.started() ? std::optional<qint64>(playback_.position()) : std::nullopt;
  // Set before the address is checked, so that the panel marks the picked server even when it
  // fails and retry() tries that same one.
  server_ = server;
  notify();
  const QString url = server.url.trimmed();
  if (url.isEmpty()) {
    error_ = QStringLiteral("La URL del stream está vacía");
    notify();
    co_return;
  }
  if (!isWebUrl(url)) {
    error_ = QStringLiteral("No se pudo abrir el stream: dirección no admitida");
    notify();
    co_return;
  }
  co_await openMedia(url, streamRequestHeaders(server.headers), false, resume, server);
}

// Repeats only as much as needed: the local file, the search for servers when none is chosen or
// listed, or else just the chosen server.
void PlayerSession::retry() {
  const QString local = page_.args().localPath.value_or(QString()).trimmed();
  if (!local.isEmpty())
    detach(openLocal(local), "Player");
  else if (!server_ || servers_.isEmpty())
    detach(loadStreams(), "Player");
  else
    detach(openServer(*server_), "Player");
}

// --- opening -----------------------------------------------------------------

QCoro::Task<void> PlayerSession::openLocal(QString path) {
  // A local file has no servers, so the list and the choice are emptied, which leaves the server
  // panel without rows.
  loading_ = false;
  servers_.clear();
  server_.reset();
  notify();
  co_await openMedia(path, {}, true, std::nullopt, std::nullopt);
}

QCoro::Task<void> PlayerSession::openMedia(QString url, QMap<QString, QString> headers, bool local,
                                           std::optional<qint64> resumeMs,
                                           std::optional<StreamServer> server) {
  QPointer<PlayerSession> self(this);
  // Takes the newest number, which makes every earlier open stale. If this open holds 4 and
  // another starts, the counter reads 5 and this one stops at its next check.
  const quint64 gen = ++openGeneration_;
  playback_.setBuffering(true);
  statusText_ = QStringLiteral("Cargando vídeo…");
  error_.reset();
  engineError_.reset();
  externalSubs_.clear();
  audioTracks_.clear();
  subtitleTracks_.clear();
  audioTrack_ = {};
  subtitleTrack_ = {};
  externalSubUrl_.reset();
  // Only subtitles with a web address are kept; the indexes the panel uses count this filtered
  // list.
  if (server)
    for (const auto& s : server->subtitles)
      if (isWebUrl(s.url)) externalSubs_ << s;
  playback_.setStarted(false);
  page_.progress().resetResume();
  notify();
  page_.episodes().applySegments(server);
  logLine(kTag, QStringLiteral("open local=%1 hls=%2 url=%3")
                    .arg(local ? "true" : "false",
                         isHlsUrl(url, server && server->isHls) ? "true" : "false",
                         local ? url : loggable(url)));

  QPointer<VideoEngine> engine;
  // Tests self first, since the other two checks read the session's members.
  auto stale = [&] { return !self || page_.disposed() || openGeneration_ != gen; };
  try {
    // Taking the pointer out makes this open the engine's owner, so a dropPrepared() that runs
    // later cannot delete it.
    QPointer<VideoEngine> made = std::exchange(prepared_, nullptr);
    if (made && !local && surfaceEngine_ == made && !player_) {
      // Bound to the surface already, its render context likely made.
      engine = made;
    } else {
      // A prepared engine that does not fit, for example because the media is local, goes first.
      // Then an unfinished open loses the surface, and the published player is released, all
      // before the new engine exists. Deleting null is harmless.
      delete made.data();
      abandonOpening();
      releasePlayer(player_);
      player_ = nullptr;
      engine = new VideoEngine(streamEngineConfig(QStringLiteral("ZEB Nimo"), local), &page_);
      // The surface binds now, so libmpv has its video output before the file loads.
      surfaceEngine_ = engine;
      notify();
    }
    co_await configurePlayer(engine, local);
    // Throwing sends the exit through the catch block below, where the engine is cleaned up in one
    // place.
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    co_await page_.adjustments().applyTweaks(engine);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    // Connected before the load, because the engine can report tracks, duration and errors while
    // the file is still opening.
    listen(engine);
    if (local)
      co_await engine->openLocal(url, true);
    else
      co_await engine->open(url, headers, true);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    // Sent in order and not awaited: libmpv's answer can wait behind its
    // audio output's start, and the picture must not.
    auto volume = engine->setVolume(page_.commands().volume());
    std::optional<QCoro::Task<void>> rate;
    // The engine starts at normal speed, so a rate is sent only when the user has set another.
    if (const double speed = page_.commands().speed(); speed != 1.0) rate = engine->setRate(speed);
    QList<ExternalSubtitle> scanned;
    if (local) scanned = scanLocalSubs(page_.downloads(), url);
    // The engine is published here, with no wait since the last stale check. From now on
    // abandonOpening() leaves it alone and releasePlayer() deletes it.
    player_ = engine;
    playback_.setBuffering(false);
    if (local) externalSubs_ = scanned;
    notify();
    // Runs on its own, so the end of this open does not wait for the resume.
    detach(page_.progress().applyResume(engine, resumeMs), "Player");
    page_.progress().startSaving();
    page_.commands().armHideTimer();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    // Superseded: the newer open owns the subscriptions and the surface now;
    // this open only deletes the engine it made.
    if (!self || page_.disposed() || openGeneration_ != gen) {
      delete engine.data();
      co_return;
    }
    // Drops this engine's connections before it is deleted, so that nothing it emits on its way
    // out reaches the session. Its surface and player pointers turn null by themselves, as they
    // are QPointers.
    releasePlayer(nullptr);
    delete engine.data();
    logWarning(kTag, QStringLiteral("open failed: ") + text);
    error_ = (local ? QStringLiteral("No se pudo reproducir el archivo local: ")
                    : QStringLiteral("No se pudo abrir el stream: ")) +
             text;
    playback_.setBuffering(false);
    loading_ = false;
    notify();
  }
}

// Collects property writes in a list first and sends them at the end. The network properties go to
// streams only; the subtitle style comes from the store, or from fixed defaults when there is no
// store or reading it throws.
QCoro::Task<void> PlayerSession::configurePlayer(VideoEngine* p, bool local) {
  QPointer<VideoEngine> engine(p);
  QList<QPair<QString, QString>> writes;
  if (!local) writes << streamNetworkProperties(playerTimings().networkTimeoutS);
  writes << qMakePair(QStringLiteral("sub-visibility"), QStringLiteral("yes"))
         << qMakePair(QStringLiteral("sub-ass-override"), QStringLiteral("force"));
  // The style's defaults stand for what cannot be read.
  const auto defaults = [&writes] {
    writes << qMakePair(QStringLiteral("sub-font-size"), QStringLiteral("42"))
           << qMakePair(QStringLiteral("sub-margin-y"), QStringLiteral("18"))
           << qMakePair(QStringLiteral("sub-border-size"), QStringLiteral("2"))
           << qMakePair(QStringLiteral("sub-shadow-offset"), QStringLiteral("0"));
  };
  KeyValueStore* const stored = page_.deps().store;
  if (!stored) {
    defaults();
  } else {
    try {
      KeyValueStore& store = *stored;
      co_await store.open();
      // Stored sizes are doubles and are written as whole numbers: 41.6 becomes "42".
      auto whole = [&](const char* key, double def) {
        return QString::number(
            std::llround(store.getDouble(QString::fromLatin1(key)).value_or(def)));
      };
      // Read as 64 bits because the default, 0xFFFFFFFF, does not fit a signed 32-bit number. The
      // low 32 bits are then written as eight hex digits padded with zeros, so 0x80FFFF gives
      // "#0080ffff"; without the padding the digits would stand for other channels.
      const qint64 color = store.getInt(QStringLiteral("sub_color")).value_or(0xFFFFFFFFLL);
      writes << qMakePair(QStringLiteral("sub-font-size"), whole("sub_size", 42))
             << qMakePair(QStringLiteral("sub-margin-y"), whole("sub_margin_y", 18))
             << qMakePair(QStringLiteral("sub-border-size"), whole("sub_border", 2))
             << qMakePair(QStringLiteral("sub-shadow-offset"), QStringLiteral("0"))
             << qMakePair(QStringLiteral("sub-bold"),
                          store.getBool(QStringLiteral("sub_bold")).value_or(true)
                              ? QStringLiteral("yes")
                              : QStringLiteral("no"))
             << qMakePair(QStringLiteral("sub-color"),
                          QStringLiteral("#") +
                              QStringLiteral("%1").arg(quint32(color), 8, 16, QLatin1Char('0')))
             << qMakePair(QStringLiteral("sub-border-style"),
                          store.getBool(QStringLiteral("sub_bg")).value_or(false)
                              ? QStringLiteral("4")
                              : QStringLiteral("1"));
    } catch (...) {
      defaults();
    }
  }
  // Sent in order without a round trip between two (libmpv takes requests
  // in order), then awaited; a failed write is ignored.
  if (!engine) co_return;
  std::vector<QCoro::Task<void>> sent;
  for (const auto& [name, value] : writes) sent.push_back(engine->writeProperty(name, value));
  for (auto& write : sent) {
    try {
      co_await std::move(write);
    } catch (...) {
    }
  }
}

// Keeps each connection in subscriptions_, so that releasePlayer() can cut them all. A connection
// added here must be stored there too, or a released engine could still write to the playback
// state until it is deleted.
void PlayerSession::listen(VideoEngine* p) {
  subscriptions_ << connect(p, &VideoEngine::playingChanged, this, [this](bool v) {
    playback_.setPlaying(v);
    onPlayingChanged(v);
  });
  subscriptions_ << connect(p, &VideoEngine::bufferingChanged, this,
                            [this](bool v) { playback_.setBuffering(v); });
  subscriptions_ << connect(p, &VideoEngine::positionChanged, this, [this](qint64 ms) {
    // During a drag the engine's position is ignored, or the shown position would jump back under
    // the user's hand. The skip flags are updated either way.
    if (!page_.commands().dragging()) {
      playback_.setPosition(ms);
      // Playback counts as started once the position passes 2000 ms, so 2000 does not count and
      // 2001 does. A duration above 1000 ms also sets the flag, which usually comes sooner.
      // openServer() relies on it to decide whether there is a position to keep.
      if (!playback_.started() && ms > 2000) {
        playback_.setStarted(true);
        page_.commands().armHideTimer();
      }
    }
    page_.episodes().updateSkipFlags();
  });
  subscriptions_ << connect(p, &VideoEngine::durationChanged, this, [this](qint64 ms) {
    playback_.setDuration(ms);
    if (ms > 1000) playback_.setStarted(true);
    if (playback_.started()) page_.commands().armHideTimer();
  });
  subscriptions_ << connect(p, &VideoEngine::bufferedPositionChanged, this,
                            [this](qint64 ms) { playback_.setBuffered(ms); });
  subscriptions_ << connect(p, &VideoEngine::completedChanged, this, [this](bool v) {
    if (v) page_.episodes().onCompleted();
  });
  subscriptions_ << connect(
      p, &VideoEngine::tracksChanged, this,
      [this, p](const QList<VideoTrack>& audio, const QList<VideoTrack>& subs) {
        // The "auto" and "no" entries are choices of the engine and not tracks of the file, so
        // they get no row in the panel.
        auto real = [](QList<VideoTrack> l) {
          l.removeIf([](const VideoTrack& t) { return t.id == "auto" || t.id == "no"; });
          return l;
        };
        audioTracks_ = real(audio);
        // A subtitle loaded from outside is the panel's external row already.
        subtitleTracks_ = real(subs);
        subtitleTracks_.removeIf([](const VideoTrack& t) { return t.external; });
        // The list arrives while the file loads, before the open publishes
        // its engine: the marks come from the engine that reported it.
        audioTrack_ = p->currentAudioTrack();
        const VideoTrack sub = p->currentSubtitleTrack();
        // When the engine reports "auto" or "no", the mark stays as it was.
        if (sub.id != "auto" && sub.id != "no") subtitleTrack_ = sub;
        notify();
      });
  subscriptions_ << connect(p, &VideoEngine::audioOutputFailed, this, [this] {
    // The flag is not reset by a new open, so changing servers does not repeat the message.
    if (noSoundShown_) return;
    noSoundShown_ = true;
    page_.commands().hud(QStringLiteral("volume_off"),
                         QStringLiteral("Sin sonido: no hay salida de audio"));
  });
  subscriptions_ << connect(p, &VideoEngine::error, this, [this](const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) return;
    logWarning(kTag, QStringLiteral("error: ") + text);
    // Whole seconds are compared, so an error at 2999 ms is shown and one at 3000 ms is only
    // logged. The first error stays until it is dismissed or a new open clears it.
    if (playback_.position() / 1000 < 3 && !engineError_) {
      engineError_ = text;
      notify();
    }
  });
}

// A pause saves the progress at once, so the place is kept if the page closes while paused.
void PlayerSession::onPlayingChanged(bool playing) {
  if (playing && wakeLock_) wakeLock_->enable();
  if (!playing) page_.progress().saveProgressNow();
  page_.commands().onPlayingChanged(playing);
}

// --- panel rows --------------------------------------------------------------

QVariantList PlayerSession::serverRows() const {
  QVariantList rows;
  for (int i = 0; i < servers_.size(); ++i) {
    const StreamServer& s = servers_[i];
    const QString quality = s.quality.value_or(QString());
    // The title falls back from name to quality to a number counted from 1, so the entry at index
    // 0 becomes "Servidor 1".
    QString title = s.name;
    if (title.isEmpty()) title = quality;
    if (title.isEmpty()) title = QStringLiteral("Servidor %1").arg(i + 1);
    // Only known parts are joined: language "es", quality "1080p" and an HLS stream give "es ·
    // 1080p · HLS".
    QStringList second;
    if (!s.language.value_or(QString()).isEmpty()) second << *s.language;
    if (!quality.isEmpty()) second << quality;
    if (isHlsUrl(s.url, s.isHls))
      second << QStringLiteral("HLS");
    else if (isTsUrl(s.url))
      second << QStringLiteral("TS");
    rows << QVariantMap{{QStringLiteral("title"), title},
                        {QStringLiteral("subtitle"), second.join(QStringLiteral(" · "))},
                        {QStringLiteral("selected"), server_ && server_->url == s.url}};
  }
  return rows;
}

// The id in each row is what chooseAudio() expects back.
QVariantList PlayerSession::audioRows() const {
  QVariantList rows;
  for (const auto& t : audioTracks_)
    rows << QVariantMap{{QStringLiteral("id"), t.id},
                        {QStringLiteral("title"), trackTitle(t)},
                        {QStringLiteral("selected"), t.id == audioTrack_.id}};
  return rows;
}

// The "Subtítulos" section: the off row, the video's tracks, then the files.
QVariantList PlayerSession::subtitleRows() const {
  QVariantList rows;
  // With nothing to choose from there is no "off" row either, so the section is empty.
  if (subtitleTracks_.isEmpty() && externalSubs_.isEmpty()) return rows;
  // An external file overrides the other marks: while its URL is set, neither the off row nor a
  // track of the video is shown as selected.
  const bool external = externalSubUrl_.has_value();
  rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("off")},
                      {QStringLiteral("title"), QStringLiteral("Desactivados")},
                      {QStringLiteral("subtitle"), QString()},
                      {QStringLiteral("selected"), subtitleTrack_.id.isEmpty() && !external}};
  for (const auto& t : subtitleTracks_)
    rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("track")},
                        {QStringLiteral("id"), t.id},
                        {QStringLiteral("title"), trackTitle(t)},
                        {QStringLiteral("subtitle"), QStringLiteral("Pista del vídeo")},
                        {QStringLiteral("selected"), !external && t.id == subtitleTrack_.id}};
  // The index is the position in externalSubs_, which chooseExternal() takes back and checks
  // against the list's current size.
  for (int i = 0; i < externalSubs_.size(); ++i) {
    const ExternalSubtitle& s = externalSubs_[i];
    rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("external")},
                        {QStringLiteral("index"), i},
                        {QStringLiteral("title"), s.label},
                        {QStringLiteral("subtitle"), s.lang},
                        {QStringLiteral("selected"), external && *externalSubUrl_ == s.url}};
  }
  return rows;
}

// --- tracks ------------------------------------------------------------------

void PlayerSession::chooseAudio(const QString& id) { detach(chooseAudioTask(id), "Player"); }
void PlayerSession::chooseSubtitle(const QString& id) { detach(chooseSubtitleTask(id), "Player"); }
void PlayerSession::subtitlesOff() { detach(subtitlesOffTask(), "Player"); }
void PlayerSession::chooseExternal(int index) {
  if (index < 0 || index >= externalSubs_.size()) return;
  detach(chooseExternalTask(externalSubs_[index]), "Player");
}

// The mark moves only after the engine has answered; if the selection throws, the old mark stays.
// An id that is not in the list leaves the mark unchanged, and without a player only the mark
// moves.
QCoro::Task<void> PlayerSession::chooseAudioTask(QString id) {
  QPointer<PlayerSession> self(this);
  if (QPointer<VideoEngine> p = player_) {
    co_await p->selectAudioTrack(id);
    if (!self) co_return;
  }
  for (const auto& t : std::as_const(audioTracks_))
    if (t.id == id) audioTrack_ = t;
  notify();
}

QCoro::Task<void> PlayerSession::chooseSubtitleTask(QString id) {
  QPointer<PlayerSession> self(this);
  if (QPointer<VideoEngine> p = player_) {
    co_await p->selectSubtitleTrack(id);
    if (!self) co_return;
  }
  for (const auto& t : std::as_const(subtitleTracks_))
    if (t.id == id) subtitleTrack_ = t;
  // Clears the external choice, or the track picked here would not show as selected in
  // subtitleRows().
  externalSubUrl_.reset();
  notify();
}

QCoro::Task<void> PlayerSession::subtitlesOffTask() {
  QPointer<PlayerSession> self(this);
  if (QPointer<VideoEngine> p = player_) {
    co_await p->disableSubtitles();
    if (!self) co_return;
  }
  subtitleTrack_ = {};
  externalSubUrl_.reset();
  notify();
}

QCoro::Task<void> PlayerSession::chooseExternalTask(ExternalSubtitle sub) {
  QPointer<PlayerSession> self(this);
  if (QPointer<VideoEngine> p = player_) {
    // A file that cannot be added is logged and the previous choice stays marked. The catch block
    // touches no member, since the session may be gone by then.
    try {
      co_await p->addSubtitle(sub.url, sub.label, sub.lang);
    } catch (...) {
      logWarning(kTag, QStringLiteral("external sub: ") + zeb::errorText(std::current_exception()));
      co_return;
    }
    if (!self) co_return;
  }
  externalSubUrl_ = sub.url;
  subtitleTrack_ = {};
  notify();
}

// --- the window's modes ------------------------------------------------------

void PlayerSession::toggleFullscreen() { detach(toggleFullscreenTask(), "Player"); }

QCoro::Task<void> PlayerSession::toggleFullscreenTask() {
  QPointer<PlayerSession> self(this);
  co_await window_.toggleFullScreen();
  // Counts as user activity, but only if the page survived the change of mode.
  if (self) page_.commands().onUserActivity();
}

void PlayerSession::togglePip() { detach(togglePipTask(), "Player"); }

QCoro::Task<void> PlayerSession::togglePipTask() {
  QPointer<PlayerSession> self(this);
  page_.commands().closePanel();
  // Leaving needs no message, so only a refused entry below reaches the user.
  if (window_.pip()) {
    co_await window_.exitPip();
    co_return;
  }
  const bool entered = co_await window_.enterPip();
  if (self && !entered)
    page_.commands().hud(QStringLiteral("error"),
                         QStringLiteral("PiP no disponible en esta plataforma"));
}

// Hands back the window's own task, so the caller can wait until the mode has been left.
QCoro::Task<void> PlayerSession::exitPip() { return window_.exitPip(); }

}  // namespace zeb
