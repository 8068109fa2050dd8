/*
 * Runs the party page: it joins the room, loads its sources, opens one in a VideoEngine and lets
 * sync_ keep that engine in step with the other members. The first setScreenWidth starts
 * bootstrap, which leads to loadStreams, openServer and the start of sync_; later announcements
 * from the service come in through onParty, which reloads, starts or closes. User actions change
 * the engine first and then publish through sync_. Since most of this is coroutines, code after a
 * wait checks that the page still lives, and openGeneration_ decides which of several overlapping
 * openings may go on.
 */
#include "party/party_sync_player.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/platform_channel.h"
#include "core/test_hooks.h"
#include "data/services/content_service.h"
#include "data/services/party_service.h"
#include "platform/wake_lock.h"
#include "repo/player/stream_request.h"

#include <QCoroSignal>

#include <chrono>
#include <cmath>

namespace zeb {

namespace {

const char* const kTag = "Party";

}  // namespace

PartySyncPlayer::PartySyncPlayer(PartyRoom room, InstalledRepo repo, Deps deps, QObject* parent)
    : ScreenController(parent),
      pageRoom_(std::move(room)),
      repo_(std::move(repo)),
      party_(deps.party ? deps.party : &PartyService::instance()),
      streams_(std::move(deps.streams)),
      details_(std::move(deps.details)),
      wakeLock_(deps.wakeLock),
      timings_(deps.timings),
      sync_(party_, *this, timings_.pushMs, timings_.pollMs),
      actions_(party_, {[this] { return this->room(); }, [this] { return closed_; },
                        [this] { closePage(); },
                        [this](const QString& text, int ms) { showNotice(text, ms); }}) {
  // Dependencies left out fall back to the real services, so a caller can replace the loading of
  // sources or details on its own.
  if (!streams_) {
    streams_ = [](InstalledRepo r, QString id, QString type, std::optional<qint64> s,
                  std::optional<qint64> e) -> QCoro::Task<QList<StreamServer>> {
      return ContentService::instance().getStreams(std::move(r), std::move(id), std::move(type), s,
                                                   e);
    };
  }
  if (!details_) {
    details_ = [](InstalledRepo r, QString id) -> QCoro::Task<std::optional<ContentItem>> {
      return ContentService::instance().getDetails(std::move(r), std::move(id));
    };
  }
  if (!wakeLock_) wakeLock_ = WakeLock::createSystem(this);
  if (wakeLock_) wakeLock_->enable();
  panels_ = new PartyRoomPanels(party_, pageRoom_.id, party_->userId().value_or(QString()), this);
  connect(panels_, &PartyRoomPanels::reactionSent, &reactions_, &PartyReactions::spawn);
  connect(&reactions_, &PartyReactions::changed, this, &PartySyncPlayer::emojisChanged);
  connect(&sync_, &PartySync::startedChanged, this, &PartySyncPlayer::notify);
  connect(&actions_, &PartyRoomActions::changed, this, &PartySyncPlayer::notify);
  connect(&actions_, &PartyRoomActions::dialogChanged, this, &PartySyncPlayer::dialogChanged);

  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    // The controls stay up while nothing plays and the synchronisation has not started, and also
    // while the track panel is open. The timer is single-shot, so after such a refusal a new
    // armHide is needed to hide them.
    if (closed_ || showTracks_ || inPip() || !(playback_.playing() || sync_.started())) return;
    showControls_ = false;
    notify();
  });
  connect(party_, &PartyService::changed, this, &PartySyncPlayer::onParty);
  connect(&window_, &PlayerWindow::changed, this, &PartySyncPlayer::notify);
  connect(&window_, &PlayerWindow::pipLeft, this, [this] {
    if (closed_) return;
    showControls_ = true;
    notify();
    armHide();
  });
  connect(party_, &PartyService::messagesChanged, this, [this] {
    if (!closed_ && widthKnown_) reactions_.arrived(party_->messages());
  });

  // Each group pairs a reading of related properties with the signal that announces them. A
  // property added to the page has to join the reading of its group, or a change in it alone is
  // not seen there.
  groups_.add(
      [this] {
        return QVariantList{screen(), inPip(), desktopFullscreen(), mobileFullscreen()};
      },
      this, &PartySyncPlayer::layoutChanged);
  groups_.add(
      [this] {
        return QVariantList{isHost(), roomTitle(), roomCode(), roomPublic(), maxMembers()};
      },
      this, &PartySyncPlayer::roomChanged);
  groups_.add(
      [this] {
        return QVariantList{bannerText(), episodeText()};
      },
      this, &PartySyncPlayer::bannerChanged);
  groups_.add(
      [this] {
        return QVariantList{acceptedCount(), pendingCount(), readyCount()};
      },
      this, &PartySyncPlayer::membersChanged);
  groups_.add(
      [this] {
        return QVariantList{loading(), error(), hasError()};
      },
      this, &PartySyncPlayer::statusChanged);
  groups_.add(
      [this] {
        return QVariantList{syncStarted(), waitText(), waitSubText()};
      },
      this, &PartySyncPlayer::waitChanged);
  groups_.add([this] { return QVariantList{QVariant::fromValue(player())}; }, this,
              &PartySyncPlayer::engineChanged);
  groups_.add(
      [this] {
        return QVariantList{showControls(), showTracks(), sidePanelOpen(), sideTabIndex(),
                            mobileTabIndex()};
      },
      this, &PartySyncPlayer::chromeChanged);
  groups_.add(
      [this] {
        return QVariantList{serverRows(), audioRows(), subtitleRows(), subtitlesOff()};
      },
      this, &PartySyncPlayer::sourcesChanged);
}

// After closePage this does nothing more, because dispose runs its body once.
PartySyncPlayer::~PartySyncPlayer() { dispose(); }

// --- reading -----------------------------------------------------------------

PartyRoom PartySyncPlayer::room() const {
  // Without a room in the service, before joining or after leaving, the page goes on describing
  // the room it was opened with.
  const auto r = party_->currentRoom();
  return r ? *r : pageRoom_;
}

bool PartySyncPlayer::isHost() const { return party_->isHost(); }

// The order decides: a pending guest sees the waiting screen even in picture-in-picture, and
// picture-in-picture wins over both layouts. A host is not held on the waiting screen.
QString PartySyncPlayer::screen() const {
  if (party_->isPendingMember() && !isHost()) return QStringLiteral("waiting");
  if (inPip()) return QStringLiteral("pip");
  return twitchLayout() ? QStringLiteral("narrow") : QStringLiteral("wide");
}

// Follows the current width, unlike isDesktopParty: 699 is narrow and 700 is wide. Until a width
// is known the page counts as narrow, and mobile fullscreen keeps the narrow layout at any width.
bool PartySyncPlayer::twitchLayout() const {
  if (mobileFullscreen_) return true;
  return !widthKnown_ || screenWidth_ < 700;
}

// Fixed by the first width. A page opened at 1200 and later shrunk to 600 shows the narrow layout
// but still counts as desktop here, so togglePip keeps using the window's way.
bool PartySyncPlayer::isDesktopParty() const {
  return engineLocked_ ? lockedDesktop_ : screenWidth_ >= 700;
}

QString PartySyncPlayer::bannerText() const {
  const PartyRoom r = room();
  if (r.backdrop && !r.backdrop->isEmpty()) return *r.backdrop;
  if (r.poster && !r.poster->isEmpty()) return *r.poster;
  return QStringLiteral("Sin imagen");
}

// Season 2 with episode 5 reads "Ahora: T2 E5"; without an episode it reads "Ahora: T2 E-".
// Without a season the text invites to choose instead.
QString PartySyncPlayer::episodeText() const {
  const PartyRoom r = room();
  if (!r.season) return QStringLiteral("Elegir otro episodio en esta misma sala");
  return QStringLiteral("Ahora: T%1 E%2")
      .arg(*r.season)
      .arg(r.episode ? QString::number(*r.episode) : QStringLiteral("-"));
}

int PartySyncPlayer::acceptedCount() const {
  int n = 0;
  for (const PartyMember& m : party_->members()) n += m.isAccepted();
  return n;
}

int PartySyncPlayer::pendingCount() const {
  int n = 0;
  for (const PartyMember& m : party_->members()) n += m.status == QStringLiteral("pending");
  return n;
}

// Counts within the accepted members, so it cannot exceed acceptedCount and the "ready/accepted"
// text of waitText stays consistent. A pending member with a source ready is left out.
int PartySyncPlayer::readyCount() const {
  int n = 0;
  for (const PartyMember& m : party_->members()) n += m.isAccepted() && m.hasServerReady;
  return n;
}

// An error hides the loading text, and both hide the count of members; loadStreams therefore
// clears error_ when it sets loading_.
QString PartySyncPlayer::waitText() const {
  if (error_) return *error_;
  if (loading_) return QStringLiteral("Cargando servidores…");
  return QStringLiteral("Esperando a todos (%1/%2)…").arg(readyCount()).arg(acceptedCount());
}

QString PartySyncPlayer::waitSubText() const {
  return QStringLiteral("Sala ") + roomCode() + QStringLiteral(" · ") +
         (isHost() ? QStringLiteral("HOST (en pausa)") : QStringLiteral("INVITADO"));
}

QVariantList PartySyncPlayer::serverRows() const {
  QVariantList rows;
  for (const StreamServer& s : servers_) {
    // A source with language "es" and a URL holding ".M3U8" reads "es · HLS", even with isHls
    // unset; without a language only the kind is shown. The selected row is found by URL alone.
    QStringList detail;
    if (s.language && !s.language->isEmpty()) detail << *s.language;
    detail << ((s.isHls || s.url.toLower().contains(QLatin1String(".m3u8")))
                   ? QStringLiteral("HLS")
                   : QStringLiteral("TS"));
    rows << QVariantMap{{QStringLiteral("name"), s.name},
                        {QStringLiteral("detail"), detail.join(QStringLiteral(" · "))},
                        {QStringLiteral("selected"), server_ && server_->url == s.url}};
  }
  return rows;
}

QVariantList PartySyncPlayer::audioRows() const {
  QVariantList rows;
  for (const VideoTrack& t : audioTracks_) {
    // The first text that is not empty wins: language, then title, then the bare id, so a track
    // without any tags still has a label.
    const QString label = !t.language.isEmpty() ? t.language : !t.title.isEmpty() ? t.title : t.id;
    rows << QVariantMap{{QStringLiteral("label"), label},
                        {QStringLiteral("selected"), selectedAudio_ && selectedAudio_->id == t.id}};
  }
  return rows;
}

QVariantList PartySyncPlayer::subtitleRows() const {
  QVariantList rows;
  for (const ExternalSubtitle& s : externalSubs_) {
    rows << QVariantMap{
        {QStringLiteral("label"), s.label},
        {QStringLiteral("language"), s.lang},
        {QStringLiteral("selected"), externalSubActive_ && selectedSubtitle_ == s.label}};
  }
  return rows;
}

// --- engine ------------------------------------------------------------------

bool PartySyncPlayer::shouldUseMainEngine(const StreamServer&) const {
  // One engine on every layout: the landed VideoEngine plays HLS as well.
  return true;
}

QString PartySyncPlayer::engineForLocal(const StreamServer& s) const {
  return shouldUseMainEngine(s) ? PlaybackState::kEngineMpv : PlaybackState::kEngineFallback;
}

// Null between disposeEngines and the moment openServer fills mainPlayer_, so callers have to test
// it. They also keep it in a QPointer, since the engine may be deleted while they wait for a
// command.
VideoEngine* PartySyncPlayer::engineInUse() const {
  return useMainEngine_ ? mainPlayer_.data() : nullptr;
}

// --- start-up ----------------------------------------------------------------

void PartySyncPlayer::setScreenWidth(double width) {
  if (closed_) return;
  // Only the first width starts the page. The desktop choice is locked before bootstrap runs,
  // because a coroutine of this kind starts at once and openServer already reads that choice for
  // its log line.
  const bool first = !widthKnown_;
  widthKnown_ = true;
  screenWidth_ = width;
  if (first) {
    if (!engineLocked_) {
      lockedDesktop_ = screenWidth_ >= 700;
      engineLocked_ = true;
    }
    detach(bootstrap(), "Party");
  }
  notify();
}

QCoro::Task<void> PartySyncPlayer::bootstrap() {
  QPointer<PartySyncPlayer> self(this);
  try {
    co_await party_->init();
    if (!self || closed_) co_return;
    const auto current = party_->currentRoom();
    // Someone already in this room, such as a returning host, does not join again. A failed join
    // is logged and start-up goes on with pageRoom_.
    if (!current || current->id != pageRoom_.id) {
      try {
        co_await party_->joinRoom(pageRoom_.code);
      } catch (...) {
        logWarning(kTag,
                   QStringLiteral("join bootstrap: ") + zeb::errorText(std::current_exception()));
      }
      if (!self || closed_) co_return;
    }
    // From here a missing room means that the room is gone: onParty closes the page on it instead
    // of waiting.
    joinSettled_ = true;
    // A pending guest loads nothing yet. With loading_ false and server_ empty, onParty starts the
    // load once the host has accepted the guest.
    if (party_->isPendingMember() && !isHost()) {
      loading_ = false;
      error_.reset();
      notify();
      co_return;
    }
    co_await loadStreams();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    logWarning(kTag, QStringLiteral("bootstrap error: ") + text);
    if (!self || closed_) co_return;
    loading_ = false;
    error_ = text;
    notify();
  }
}

QCoro::Task<void> PartySyncPlayer::loadStreams() {
  QPointer<PartySyncPlayer> self(this);
  // Set before the first wait, so an announcement that arrives during the load finds loading_ true
  // in onParty and does not start another one for want of a server.
  loading_ = true;
  error_.reset();
  notify();
  try {
    const PartyRoom r = room();
    const QList<StreamServer> list =
        co_await streams_(repo_, r.contentId, r.contentType, r.season, r.episode);
    if (!self || closed_) co_return;
    if (list.isEmpty()) {
      loading_ = false;
      error_ = QStringLiteral("No hay servidores para este contenido");
      // The wait doubles with each empty answer up to the maximum: with 5000 and 30000 set, the
      // waits are 5000, 10000, 20000, 30000 and then 30000 again. No timer runs for it; onParty
      // compares the deadline whenever the service announces something. An answer with sources
      // sets the wait back to 0.
      emptyRetryMs_ = emptyRetryMs_ == 0 ? timings_.emptyRetryMs
                                         : std::min(emptyRetryMs_ * 2, timings_.emptyRetryMaxMs);
      emptyRetryAt_.setRemainingTime(emptyRetryMs_);
      notify();
      co_return;
    }
    emptyRetryMs_ = 0;
    servers_ = list;
    // The list is known to hold at least one entry here, which the fallback index 0 of
    // preferredSource relies on.
    server_ = list[party::preferredSource(list, room().language)];
    loading_ = false;
    notify();
    // Of overlapping loads (a change of content announced while the host
    // reloads on its own) the one whose opening is current goes on.
    const bool current = co_await openServer(*server_);
    if (!self || closed_ || !current) co_return;
    co_await party_->setServerReady();
    if (!self || closed_) co_return;
    // The room's first record: paused where the host is. An announcement
    // while the host's readiness was on its way may have started the
    // synchronisation already, which published that record itself; a second
    // one now would undo a play the host asked for meanwhile.
    if (isHost() && !sync_.started()) {
      co_await sync_.push(false);
      if (!self || closed_) co_return;
    }
    sync_.tryStart();
  } catch (...) {
    if (!self || closed_) co_return;
    loading_ = false;
    error_ = zeb::errorText(std::current_exception());
    notify();
  }
}

// The result tells whether this opening is still the newest, not whether it worked: an empty URL
// or a failed open sets error_ and can still return true. False means that a newer opening or the
// closing of the page has taken over, and the caller must stop there.
QCoro::Task<bool> PartySyncPlayer::openServer(StreamServer s) {
  QPointer<PartySyncPlayer> self(this);
  // Each opening takes a number and compares it after its waits. If opening 4 waits while opening
  // 5 begins, 4 resumes, finds 5 in openGeneration_ and gives up without touching the page's
  // state. dispose raises the number as well.
  const quint64 gen = ++openGeneration_;
  // Until the new engine has opened, the page's position is the previous
  // stream's: nothing is published meanwhile.
  opening_ = true;
  co_await disposeEngines();
  if (!self || closed_ || gen != openGeneration_) co_return false;
  const QString url = s.url.trimmed();
  if (url.isEmpty()) {
    opening_ = false;
    error_ = QStringLiteral("URL de stream vacía");
    notify();
    co_return true;
  }
  useMainEngine_ = shouldUseMainEngine(s);
  server_ = s;
  const QMap<QString, QString> headers = streamRequestHeaders(s.headers);
  logLine(kTag, QStringLiteral("engine=%1 kind=%2 desktop=%3")
                    .arg(engineForLocal(s), party::streamKind(s),
                         isDesktopParty() ? QStringLiteral("true") : QStringLiteral("false")));
  QPointer<VideoEngine> engine;
  try {
    // The page is the engine's parent, so an engine still waiting for its properties is deleted
    // with the page, and the QPointer then turns null.
    engine = new VideoEngine(streamEngineConfig(QStringLiteral("ZEB Party")), this);
    QList<QPair<QString, QString>> props = streamNetworkProperties(60);
    props << qMakePair(QStringLiteral("sub-visibility"), QStringLiteral("yes"))
          << qMakePair(QStringLiteral("sub-ass-override"), QStringLiteral("force"))
          << qMakePair(QStringLiteral("sub-font-size"), QStringLiteral("42"))
          << qMakePair(QStringLiteral("sub-margin-y"), QStringLiteral("18"))
          << qMakePair(QStringLiteral("sub-border-size"), QStringLiteral("2"))
          << qMakePair(QStringLiteral("sub-bold"), QStringLiteral("yes"));
#if ZEB_HOOKS
    // Tests of two running programs read and drive each engine through
    // libmpv's own socket, numbered over the process (a page opened again
    // starts no new count); without the variable nothing listens.
    static int engines = 0;
    if (const QString dir = qEnvironmentVariable("ZEB_TEST_ENGINE_IPC_DIR"); !dir.isEmpty())
      props << qMakePair(QStringLiteral("input-ipc-server"),
                         QStringLiteral("%1/party-%2.sock").arg(dir).arg(++engines));
#endif
    // The try spans the whole loop: a write that throws ends the writing of properties, but the
    // stream is still opened.
    try {
      for (const auto& [name, value] : props) {
        if (!engine) break;
        co_await engine->writeProperty(name, value);
      }
    } catch (...) {
    }
    // Thrown only to reach the handler below, which recognises a superseded opening by the same
    // conditions and ends it without an error text.
    if (!self || closed_ || gen != openGeneration_ || !engine)
      throw Error(QStringLiteral("superseded"));
    // From here disposeEngines and dispose can find and delete this engine. The tracks and
    // selections of the previous stream are cleared together with it, since their ids and labels
    // mean nothing to the new one.
    mainPlayer_ = engine;
    audioTracks_.clear();
    selectedAudio_.reset();
    selectedSubtitle_.reset();
    externalSubs_ = s.subtitles;
    externalSubActive_ = false;
    // Connected before open(), so the duration and tracks reported while the stream opens are not
    // missed.
    listen(engine);
    notify();
    co_await engine->open(url, headers, false);
    if (!self || closed_ || gen != openGeneration_ || !engine)
      throw Error(QStringLiteral("superseded"));
    // An opening is done once its first frame is decoded: until then it
    // reports buffering, and a guest's first record (a late joiner's landing)
    // would not seek it.
    if (engine->buffering())
      co_await qCoro(engine.data(), &VideoEngine::bufferingChanged,
                     std::chrono::milliseconds(timings_.firstFrameMs));
    // The wait above ends with a change of buffering or when firstFrameMs runs out, and both go on
    // from here. Another opening may have begun meanwhile.
    if (!self || closed_ || gen != openGeneration_ || !engine)
      throw Error(QStringLiteral("superseded"));
    // A fresh engine at 0 reports no change, so without this a host would
    // publish the previous stream's position for the new one.
    if (!dragging_) {
      playback_.setPosition(engine->position());
      playback_.setDuration(engine->duration());
    }
    // Lifted only after the position has been taken over, because push() publishes nothing while a
    // stream opens and would read that position right after. Subtitles are switched off later, and
    // a failure there does not spoil the opening.
    opening_ = false;
    try {
      co_await engine->disableSubtitles();
    } catch (...) {
    }
    if (!self || closed_) co_return false;
    notify();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    if (!self || closed_ || gen != openGeneration_) {
      // An engine that never reached mainPlayer_, or was replaced there, is deleted here. One that
      // is still in mainPlayer_ is left to disposeEngines or dispose.
      if (engine && (!self || engine != self->mainPlayer_)) engine->deleteLater();
      co_return false;
    }
    opening_ = false;
    logWarning(kTag, QStringLiteral("open failed: ") + text);
    error_ = QStringLiteral("No se pudo abrir el stream: ") + text;
    notify();
  }
  co_return gen == openGeneration_;
}

void PartySyncPlayer::listen(VideoEngine* p) {
  subscriptions_ << connect(p, &VideoEngine::playingChanged, this, [this](bool v) {
    // While a record is applied, a seek or a play may make the engine report passing states. They
    // are skipped, and playingApplied sets the final one.
    if (closed_ || sync_.applying()) return;
    playback_.setPlaying(v);
    notify();
    if (v) armHide();
    if (isHost() && sync_.started()) sync_.pushSoon(v);
  });
  subscriptions_ << connect(p, &VideoEngine::bufferingChanged, this, [this](bool v) {
    if (closed_) return;
    playback_.setBuffering(v);
  });
  subscriptions_ << connect(p, &VideoEngine::positionChanged, this, [this](qint64 ms) {
    // During a drag the position belongs to the slider; reports from the engine would pull it back
    // under the user's finger.
    if (closed_ || dragging_) return;
    playback_.setPosition(ms);
  });
  subscriptions_ << connect(p, &VideoEngine::durationChanged, this, [this](qint64 ms) {
    if (closed_) return;
    playback_.setDuration(ms);
  });
  subscriptions_ << connect(p, &VideoEngine::tracksChanged, this,
                            [this](const QList<VideoTrack>& audio, const QList<VideoTrack>&) {
                              if (closed_) return;
                              audioTracks_ = audio;
                              // "auto" and "no" are choices of the engine, not tracks, and would
                              // show up as rows in audioRows.
                              audioTracks_.removeIf([](const VideoTrack& t) {
                                return t.id == QStringLiteral("auto") ||
                                       t.id == QStringLiteral("no");
                              });
                              notify();
                            });
}

QCoro::Task<void> PartySyncPlayer::disposeEngines() {
  // Disconnected first: deleteLater leaves the engine alive until the event loop runs again, and
  // its late reports would otherwise overwrite the state of the next stream.
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
  subscriptions_.clear();
  if (mainPlayer_) mainPlayer_->deleteLater();
  mainPlayer_ = nullptr;
  co_return;
}

void PartySyncPlayer::armHide() {
  // Each call starts the countdown afresh. With the track panel open or in picture-in-picture it
  // stays stopped, so the controls are not hidden by an older countdown.
  hideTimer_.stop();
  if (!showTracks_ && !inPip()) hideTimer_.start(timings_.hideMs);
}

// The engine's own reports were ignored while a record was applied: the
// icon follows what was applied.
void PartySyncPlayer::playingApplied(bool playing) { playback_.setPlaying(playing); }

// --- room events -------------------------------------------------------------

void PartySyncPlayer::onParty() {
  // Before the first width bootstrap has not run, so announcements have nothing to act on yet.
  if (closed_ || !widthKnown_) return;
  if (party_->removedFromRoom()) {
    sync_.stop();
    lastNotice_ = QStringLiteral("El host te ha quitado de la sala");
    // Closed first: clearing the flag announces again, and that
    // announcement (no room) would close the page without the notice.
    closePage(lastNotice_);
    party_->clearRemovedFromRoom();
    return;
  }
  const auto current = party_->currentRoom();
  if (!current) {
    // Until start-up has joined, the service may announce without a room.
    if (!joinSettled_) return;
    sync_.stop();
    closePage();
    return;
  }
  if (party_->isRoomExpired()) {
    detach(party_->leaveCurrentRoom(false), "Party");
    closePage();
    return;
  }
  const bool pending = party_->isPendingMember();
  // Covers two cases: a guest who has just been accepted and has no source yet, and a new try
  // after an empty list once its wait is over. Without a deadline, frequent announcements would
  // ask for the sources again each time.
  if (!loading_ && !server_ && (party_->isAcceptedMember() || isHost()) && !pending &&
      (emptyRetryMs_ == 0 || emptyRetryAt_.hasExpired()))
    detach(loadStreams(), "Party");
  const QString key = party::contentKey(*current);
  // The first announcement only records the key; a later one with another key means other content.
  // The timers are kept running here, so a guest goes on reading the room while the new sources
  // load.
  if (contentKey_ && *contentKey_ != key) {
    contentKey_ = key;
    sync_.stop(false);
    server_.reset();
    detach(loadStreams(), "Party");
  } else if (!contentKey_) {
    contentKey_ = key;
  }
  notify();
  // Starting comes before following, because applyRemote(false) leaves a record unapplied until
  // the synchronisation has started. When tryStart has just applied the record itself, its key is
  // already stored and the next call does nothing.
  sync_.tryStart();
  if (!isHost()) sync_.applyRemote(false);
}

// --- actions -----------------------------------------------------------------

bool PartySyncPlayer::mayPop() {
  // True lets the page go at once. Otherwise the first request closes an open track panel, and the
  // next one hands over to the leave action, which decides about closing, so the answer is false.
  if (closed_) return true;
  const QString s = screen();
  if (s == QStringLiteral("waiting") || s == QStringLiteral("pip")) return true;
  if (showTracks_) {
    closeTracks();
    return false;
  }
  detach(actions_.leave(), "Party");
  return false;
}

void PartySyncPlayer::tapVideo() {
  showControls_ = !showControls_;
  notify();
  if (showControls_) armHide();
}

void PartySyncPlayer::togglePlay() { detach(togglePlayTask(), "Party"); }

QCoro::Task<void> PartySyncPlayer::togglePlayTask() {
  if (!isHost() || !sync_.started()) co_return;
  QPointer<PartySyncPlayer> self(this);
  QPointer<VideoEngine> engine = engineInUse();
  // Stays empty without an engine; push() then falls back to the state the page shows.
  std::optional<bool> asked;
  if (engine) {
    asked = !engine->playing();
    if (*asked)
      co_await engine->play();
    else
      co_await engine->pause();
  }
  if (!self) co_return;
  // The engine reports the change after the command's reply: the page's own
  // state still says the opposite here.
  co_await sync_.push(asked);
}

void PartySyncPlayer::beginDrag() {
  if (!isHost() || !sync_.started()) return;
  dragging_ = true;
}

void PartySyncPlayer::dragTo(double value) {
  if (!dragging_) return;
  // With a duration of 3600000 ms, 0.25 gives 900000, and 1.3 is cut to 1.0 and gives the end. The
  // engine is not moved until endDrag, so dragging does not cause a seek per step.
  playback_.setPosition(std::llround(std::clamp(value, 0.0, 1.0) * double(playback_.duration())));
}

void PartySyncPlayer::endDrag(double value) {
  if (!dragging_) return;
  dragging_ = false;
  detach(seekTo(std::llround(std::clamp(value, 0.0, 1.0) * double(playback_.duration()))), "Party");
}

QCoro::Task<void> PartySyncPlayer::seekTo(qint64 positionMs) {
  if (!isHost() || !sync_.started()) co_return;
  QPointer<PartySyncPlayer> self(this);
  QPointer<VideoEngine> engine = engineInUse();
  if (engine) co_await engine->seek(positionMs);
  if (!self) co_return;
  // Set before push(), which reads the page's position: the engine may not have reported the new
  // one yet, and the guests would receive the old place.
  playback_.setPosition(positionMs);
  co_await sync_.push();
}

void PartySyncPlayer::toggleTracks() {
  showTracks_ = !showTracks_;
  // An open panel keeps the controls visible and the countdown stopped; closing it starts the
  // countdown again.
  if (showTracks_) {
    showControls_ = true;
    hideTimer_.stop();
  }
  notify();
  if (!showTracks_) armHide();
}

void PartySyncPlayer::closeTracks() {
  showTracks_ = false;
  notify();
  armHide();
}

void PartySyncPlayer::toggleSidePanel() {
  sidePanelOpen_ = !sidePanelOpen_;
  notify();
}

void PartySyncPlayer::setSideTab(int index) {
  sideTabIndex_ = std::clamp(index, 0, 2);
  notify();
}

void PartySyncPlayer::setMobileTab(int index) {
  mobileTabIndex_ = std::clamp(index, 0, 2);
  notify();
}

// Asks again at once, without regard to the wait after an empty list, which holds back only the
// automatic tries in onParty.
void PartySyncPlayer::retry() { detach(loadStreams(), "Party"); }

void PartySyncPlayer::leave() { detach(actions_.leave(), "Party"); }

void PartySyncPlayer::cancelWaiting() { detach(actions_.cancelWaiting(), "Party"); }

void PartySyncPlayer::answerDialog(const QVariant& answer) { actions_.answer(answer); }

void PartySyncPlayer::editTitle() { detach(actions_.editTitle(), "Party"); }

void PartySyncPlayer::editBanner() { detach(actions_.editBanner(), "Party"); }

void PartySyncPlayer::copyCode() { actions_.copyCode(); }

void PartySyncPlayer::setPublic(bool isPublic) { actions_.setPublic(isPublic); }

void PartySyncPlayer::stepMaxMembers(int step) { actions_.stepMaxMembers(step); }

void PartySyncPlayer::changeEpisode() { detach(changeEpisodeInRoom(), "Party"); }

QCoro::Task<void> PartySyncPlayer::changeEpisodeInRoom() {
  if (!isHost()) co_return;
  QPointer<PartySyncPlayer> self(this);
  try {
    const PartyRoom r = room();
    const std::optional<ContentItem> item = co_await details_(repo_, r.contentId);
    if (!self || closed_) co_return;
    const std::optional<PartyService::RoomContent> chosen = co_await actions_.chooseEpisode(item);
    if (!self || closed_ || !chosen) co_return;
    const PartyService::RoomContent& c = *chosen;
    // Both values are read directly, so a choice returned by chooseEpisode has to carry a season
    // and an episode.
    const qint64 season = *c.season;
    const qint64 episode = *c.episode;
    // Nothing more of the old episode is published from here: an
    // announcement while the change is written must not start it again.
    sync_.hold();
    co_await party_->updateRoomContent(c);
    if (!self || closed_) co_return;
    // The old source is dropped before release(): from then on an announcement may call tryStart,
    // which must not find the previous episode still open.
    server_.reset();
    servers_.clear();
    sync_.release();
    sync_.forgetRemote();
    PartyRoom next = r;
    next.contentId = c.contentId;
    next.season = season;
    next.episode = episode;
    next.title = c.title;
    // Built from the new content, so an announcement of this same change compares equal in onParty
    // and does not load the sources a second time.
    contentKey_ = party::contentKey(next);
    co_await disposeEngines();
    if (!self || closed_) co_return;
    co_await loadStreams();
    if (!self || closed_) co_return;
    notify();
    showNotice(QStringLiteral("Capítulo cambiado: T%1 E%2").arg(season).arg(episode));
  } catch (...) {
    if (!self || closed_) co_return;
    // hold() had stopped the synchronisation, and release() alone does not start it again;
    // tryStart does so if its conditions still hold.
    sync_.release();
    sync_.tryStart();
    showNotice(QStringLiteral("No se pudo cambiar episodio: ") +
               zeb::errorText(std::current_exception()));
  }
}

void PartySyncPlayer::selectServer(int index) {
  if (index < 0 || index >= servers_.size()) return;
  detach(selectServerTask(servers_[index]), "Party");
}

// The source is taken by value, because servers_ may be replaced while the opening waits.
QCoro::Task<void> PartySyncPlayer::selectServerTask(StreamServer s) {
  if (!isHost()) co_return;
  QPointer<PartySyncPlayer> self(this);
  const bool current = co_await openServer(std::move(s));
  if (!self || closed_ || !current) co_return;
  co_await party_->setServerReady();
  if (!self || closed_) co_return;
  // The new source is announced as paused, whatever the old one was doing. Guests see another URL
  // in the record and open it through applyRemote.
  co_await sync_.push(false);
}

void PartySyncPlayer::toggleDesktopFullscreen() { detach(toggleDesktopFullscreenTask(), "Party"); }

QCoro::Task<void> PartySyncPlayer::toggleDesktopFullscreenTask() {
  co_await window_.toggleFullScreen();
}

void PartySyncPlayer::togglePip() { detach(togglePipTask(), "Party"); }

void PartySyncPlayer::exitPipNow() { detach(window_.exitPip(), "Party"); }

QCoro::Task<void> PartySyncPlayer::togglePipTask() {
  QPointer<PartySyncPlayer> self(this);
  if (isDesktopParty()) {
    if (inPip()) {
      co_await window_.exitPip();
      co_return;
    }
    const bool entered = co_await window_.enterPip();
    if (!self || closed_) co_return;
    if (entered)
      hideTimer_.stop();
    else
      showNotice(QStringLiteral("La imagen en imagen necesita el gestor de ventanas"), 4000);
    co_return;
  }
  try {
    QPointer<VideoEngine> engine = engineInUse();
    if (engine && !engine->playing()) co_await engine->play();
    if (!self) co_return;
    const QVariant ok = co_await PlatformChannel(QStringLiteral("com.zeb.nimo/channel"))
                            .invoke(QStringLiteral("enterPip"));
    if (!self || closed_) co_return;
    // Anything but a boolean true counts as a refusal, including an empty reply.
    if (!(ok.typeId() == QMetaType::Bool && ok.toBool()))
      showNotice(QStringLiteral("Picture-in-Picture no disponible en este dispositivo"), 4000);
  } catch (...) {
    if (!self || closed_) co_return;
    showNotice(
        QStringLiteral("No se pudo activar PiP: ") + zeb::errorText(std::current_exception()),
        4000);
  }
}

void PartySyncPlayer::toggleMobileFullscreen() {
  // Orientation and system bars have no effect in a desktop window.
  mobileFullscreen_ = !mobileFullscreen_;
  showControls_ = true;
  notify();
}

void PartySyncPlayer::selectAudio(int index) {
  if (index < 0 || index >= audioTracks_.size()) return;
  detach(selectAudioTask(audioTracks_[index]), "Party");
}

QCoro::Task<void> PartySyncPlayer::selectAudioTask(VideoTrack t) {
  QPointer<PartySyncPlayer> self(this);
  if (mainPlayer_) co_await mainPlayer_->selectAudioTrack(t.id);
  if (!self) co_return;
  // Marked after the engine has answered: if the selection throws, the previous row stays
  // selected.
  selectedAudio_ = t;
  notify();
}

void PartySyncPlayer::selectSubtitle(int index) {
  // Only the upper end is checked, because a negative index is a request of its own: it switches
  // the subtitles off.
  if (index >= externalSubs_.size()) return;
  detach(selectSubtitleTask(index), "Party");
}

QCoro::Task<void> PartySyncPlayer::selectSubtitleTask(int index) {
  QPointer<PartySyncPlayer> self(this);
  QPointer<VideoEngine> engine = mainPlayer_;
  if (index < 0) {
    try {
      if (engine) co_await engine->disableSubtitles();
    } catch (...) {
    }
    if (!self) co_return;
    selectedSubtitle_.reset();
    externalSubActive_ = false;
    notify();
    co_return;
  }
  // Copied before the wait, since an opening in the meantime replaces externalSubs_ and would
  // leave a reference dangling.
  const ExternalSubtitle sub = externalSubs_[index];
  try {
    if (engine) co_await engine->addSubtitle(sub.url, sub.label, sub.lang);
    if (!self) co_return;
    externalSubActive_ = true;
    selectedSubtitle_ = sub.label;
    notify();
  } catch (...) {
    logWarning(kTag, QStringLiteral("sub error: ") + zeb::errorText(std::current_exception()));
  }
}

void PartySyncPlayer::showNotice(const QString& text, int ms) {
  lastNotice_ = text;
  emit notice(text, ms);
}

// --- closing -----------------------------------------------------------------

void PartySyncPlayer::closePage(const QString& notice) {
  if (closed_) return;
  // Set before the signal, so a handler that calls back into the page finds it closed, and waiting
  // coroutines stop at their next check. closePage then tears down at once instead of waiting for
  // the destructor.
  closed_ = true;
  emit closeRequested(notice);
  dispose();
}

void PartySyncPlayer::dispose() {
  // Reached from closePage and from the destructor; the flag keeps the guest from leaving the room
  // twice.
  if (disposed_) return;
  disposed_ = true;
  closed_ = true;
  hideTimer_.stop();
  sync_.stop();
  reactions_.stop();
  // Cut before the guest leaves below, so the announcements which that causes no longer reach
  // onParty.
  disconnect(party_, nullptr, this, nullptr);
  actions_.dismiss();
  // Makes an opening that is still waiting lose its turn, so it cannot put its engine into a page
  // that has been torn down.
  ++openGeneration_;
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
  subscriptions_.clear();
  if (mainPlayer_) mainPlayer_->deleteLater();
  mainPlayer_ = nullptr;
  window_.giveBack();
  // The host stays in the room and can come back to it.
  if (!party_->isHost()) detach(party_->leaveCurrentRoom(true), "Party");
  if (wakeLock_) wakeLock_->disable();
}

}  // namespace zeb
