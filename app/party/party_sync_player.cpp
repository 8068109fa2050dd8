#include "party/party_sync_player.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/platform_channel.h"
#include "data/services/content_service.h"
#include "data/services/party_service.h"
#include "platform/wake_lock.h"
#include "repo/player/stream_request.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <chrono>
#include <cmath>

namespace zeb {

namespace {

const char* const kTag = "Party";

QString lowerOrEmpty(const std::optional<QString>& s) { return s.value_or(QString()).toLower(); }

QString numberOrNull(const std::optional<qint64>& n) {
  return n ? QString::number(*n) : QStringLiteral("null");
}

// Runs a task of the page whose failure nobody needs to see.
QCoro::Task<void> quietly(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace

PartySyncPlayer::PartySyncPlayer(PartyRoom room, InstalledRepo repo, Deps deps, QObject* parent)
    : ScreenController(parent),
      pageRoom_(std::move(room)),
      repo_(std::move(repo)),
      party_(deps.party ? deps.party : &PartyService::instance()),
      streams_(std::move(deps.streams)),
      details_(std::move(deps.details)),
      wakeLock_(deps.wakeLock),
      timings_(deps.timings) {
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
  connect(panels_, &PartyRoomPanels::reactionSent, this, [this](const QString& emoji) {
    if (!closed_) spawnEmoji(emoji);
  });

  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    if (closed_ || showTracks_ || inPip() || !(playing_ || syncStarted_)) return;
    showControls_ = false;
    emit changed();
  });
  connect(&pushTimer_, &QTimer::timeout, this, [this] {
    if (closed_ || !isHost() || !syncStarted_ || applyingRemote_) return;
    detach(quietly(push()), "Party");
  });
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    if (closed_ || isHost()) return;
    QPointer<PartySyncPlayer> self(this);
    auto poll = [](QPointer<PartySyncPlayer> self, PartyService* party) -> QCoro::Task<void> {
      try {
        co_await party->refreshRoom();
      } catch (...) {
        co_return;
      }
      if (!self || self->closed_) co_return;
      self->applyRemote(false);
    };
    detach(poll(self, party_), "Party");
  });
  connect(party_, &PartyService::changed, this, &PartySyncPlayer::onParty);
  connect(&window_, &PlayerWindow::changed, this, &PartySyncPlayer::changed);
  connect(&window_, &PlayerWindow::pipLeft, this, [this] {
    if (closed_) return;
    showControls_ = true;
    emit changed();
    armHide();
  });
  connect(party_, &PartyService::messagesChanged, this, &PartySyncPlayer::onMessages);
}

PartySyncPlayer::~PartySyncPlayer() { dispose(); }

// --- reading -----------------------------------------------------------------

PartyRoom PartySyncPlayer::room() const {
  const auto r = party_->currentRoom();
  return r ? *r : pageRoom_;
}

bool PartySyncPlayer::isHost() const { return party_->isHost(); }

QString PartySyncPlayer::screen() const {
  if (party_->isPendingMember() && !isHost()) return QStringLiteral("waiting");
  if (inPip()) return QStringLiteral("pip");
  return twitchLayout() ? QStringLiteral("narrow") : QStringLiteral("wide");
}

bool PartySyncPlayer::twitchLayout() const {
  if (mobileFullscreen_) return true;
  return !widthKnown_ || screenWidth_ < 700;
}

bool PartySyncPlayer::isDesktopParty() const {
  return engineLocked_ ? lockedDesktop_ : screenWidth_ >= 700;
}

QString PartySyncPlayer::bannerText() const {
  const PartyRoom r = room();
  if (r.backdrop && !r.backdrop->isEmpty()) return *r.backdrop;
  if (r.poster && !r.poster->isEmpty()) return *r.poster;
  return QStringLiteral("Sin imagen");
}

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

int PartySyncPlayer::readyCount() const {
  int n = 0;
  for (const PartyMember& m : party_->members()) n += m.isAccepted() && m.hasServerReady;
  return n;
}

QString PartySyncPlayer::waitText() const {
  if (error_) return *error_;
  if (loading_) return QStringLiteral("Cargando servidores…");
  return QStringLiteral("Esperando a todos (%1/%2)…").arg(readyCount()).arg(acceptedCount());
}

QString PartySyncPlayer::waitSubText() const {
  return QStringLiteral("Sala ") + roomCode() + QStringLiteral(" · ") +
         (isHost() ? QStringLiteral("HOST (en pausa)") : QStringLiteral("INVITADO"));
}

double PartySyncPlayer::sliderValue() const {
  if (duration_ <= 0) return 0;
  return std::clamp(double(position_) / double(duration_), 0.0, 1.0);
}

QVariantList PartySyncPlayer::serverRows() const {
  QVariantList rows;
  for (const StreamServer& s : servers_) {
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

QHash<int, QByteArray> FlyingEmojiModel::roleNames() const {
  // Named as PartyFlyingEmoji's required properties.
  return {{EmojiRole, "emoji"}, {StartXRole, "startX"}, {SizeRole, "emojiSize"},
          {SwayRole, "sway"},   {RiseRole, "rise"},     {DurationRole, "durationMs"}};
}

QVariant FlyingEmojiModel::roleData(const FlyingEmoji& e, int role) const {
  switch (role) {
    case EmojiRole:
      return e.emoji;
    case StartXRole:
      return e.x;
    case SizeRole:
      return e.size;
    case SwayRole:
      return e.sway;
    case RiseRole:
      return e.rise;
    case DurationRole:
      return e.durationMs;
  }
  return {};
}

// --- pure rules --------------------------------------------------------------

QString PartySyncPlayer::fmt(qint64 ms) {
  const qint64 s = std::max<qint64>(0, ms / 1000);
  const qint64 h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  const QString mmss =
      QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
  return h > 0 ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

QString PartySyncPlayer::detectKind(const StreamServer& s) {
  const QString u = s.url.toLower();
  if (s.isHls || u.contains(QLatin1String(".m3u8")) || u.contains(QLatin1String("type=hls")))
    return QStringLiteral("hls");
  if (u.contains(QLatin1String(".ts")) || u.contains(QLatin1String("mpegts")) ||
      u.contains(QLatin1String("mpeg-ts")))
    return QStringLiteral("ts");
  return QStringLiteral("other");
}

int PartySyncPlayer::pickPreferred(const QList<StreamServer>& sources,
                                   const std::optional<QString>& language) {
  const QString want = language.value_or(QString()).trimmed().toLower();
  if (want.isEmpty() || sources.isEmpty()) return 0;
  for (int i = 0; i < sources.size(); ++i) {
    const QString lang = lowerOrEmpty(sources[i].language);
    if (lang.contains(want) || want.contains(lang) || sources[i].name.toLower().contains(want))
      return i;
  }
  for (int i = 0; i < sources.size(); ++i) {
    const QString lang = lowerOrEmpty(sources[i].language);
    if (want.startsWith(QLatin1String("lat")) && lang.contains(QLatin1String("lat"))) return i;
    if (want.startsWith(QLatin1String("cast")) && lang.contains(QLatin1String("cast"))) return i;
    if (want.startsWith(QLatin1String("ing")) &&
        (lang.contains(QLatin1String("ing")) || lang.contains(QLatin1String("en"))))
      return i;
    if (want.startsWith(QLatin1String("sub")) && lang.contains(QLatin1String("sub"))) return i;
  }
  return 0;
}

QString PartySyncPlayer::contentKey(const PartyRoom& r) {
  return QStringList{r.contentId, numberOrNull(r.season), numberOrNull(r.episode), r.title}.join(
      QLatin1Char('|'));
}

QString PartySyncPlayer::remoteKey(const PlaybackState& p) {
  return QStringList{
      p.isPlaying ? QStringLiteral("true") : QStringLiteral("false"),
      QString::number(p.positionMs / 2000), p.streamUrl.value_or(QString()),
      p.updatedAt ? QString::number(p.updatedAt->toMSecsSinceEpoch()) : QStringLiteral("null")}
      .join(QLatin1Char('|'));
}

bool PartySyncPlayer::shouldUseMainEngine(const StreamServer&) const {
  // One engine on every layout: the landed VideoEngine plays HLS as well.
  return true;
}

QString PartySyncPlayer::engineForLocal(const StreamServer& s) const {
  return shouldUseMainEngine(s) ? PlaybackState::kEngineMpv : PlaybackState::kEngineFallback;
}

VideoEngine* PartySyncPlayer::engineInUse() const {
  return useMainEngine_ ? mainPlayer_.data() : nullptr;
}

// --- start-up ----------------------------------------------------------------

void PartySyncPlayer::setScreenWidth(double width) {
  if (closed_) return;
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
  emit changed();
}

QCoro::Task<void> PartySyncPlayer::bootstrap() {
  QPointer<PartySyncPlayer> self(this);
  try {
    co_await party_->init();
    if (!self || closed_) co_return;
    const auto current = party_->currentRoom();
    if (!current || current->id != pageRoom_.id) {
      try {
        co_await party_->joinRoom(pageRoom_.code);
      } catch (...) {
        logLine(kTag,
                QStringLiteral("join bootstrap: ") + zeb::errorText(std::current_exception()));
      }
      if (!self || closed_) co_return;
    }
    joinSettled_ = true;
    if (party_->isPendingMember() && !isHost()) {
      loading_ = false;
      error_.reset();
      emit changed();
      co_return;
    }
    co_await loadStreams();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    logLine(kTag, QStringLiteral("bootstrap error: ") + text);
    if (!self || closed_) co_return;
    loading_ = false;
    error_ = text;
    emit changed();
  }
}

QCoro::Task<void> PartySyncPlayer::loadStreams() {
  QPointer<PartySyncPlayer> self(this);
  loading_ = true;
  error_.reset();
  emit changed();
  try {
    const PartyRoom r = room();
    const QList<StreamServer> list =
        co_await streams_(repo_, r.contentId, r.contentType, r.season, r.episode);
    if (!self || closed_) co_return;
    if (list.isEmpty()) {
      loading_ = false;
      error_ = QStringLiteral("No hay servidores para este contenido");
      emptyRetryMs_ = emptyRetryMs_ == 0 ? timings_.emptyRetryMs
                                         : std::min(emptyRetryMs_ * 2, timings_.emptyRetryMaxMs);
      emptyRetryAt_.setRemainingTime(emptyRetryMs_);
      emit changed();
      co_return;
    }
    emptyRetryMs_ = 0;
    servers_ = list;
    server_ = list[pickPreferred(list, room().language)];
    loading_ = false;
    emit changed();
    // Of overlapping loads (a change of content announced while the host
    // reloads on its own) the one whose opening is current goes on.
    const bool current = co_await openServer(*server_);
    if (!self || closed_ || !current) co_return;
    co_await party_->setServerReady();
    if (!self || closed_) co_return;
    if (isHost()) {
      co_await push(false);
      if (!self || closed_) co_return;
    }
    tryStartSync();
  } catch (...) {
    if (!self || closed_) co_return;
    loading_ = false;
    error_ = zeb::errorText(std::current_exception());
    emit changed();
  }
}

QCoro::Task<bool> PartySyncPlayer::openServer(StreamServer s) {
  QPointer<PartySyncPlayer> self(this);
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
    emit changed();
    co_return true;
  }
  useMainEngine_ = shouldUseMainEngine(s);
  server_ = s;
  const QMap<QString, QString> headers = streamRequestHeaders(s.headers);
  logLine(kTag, QStringLiteral("engine=%1 kind=%2 desktop=%3")
                    .arg(engineForLocal(s), detectKind(s),
                         isDesktopParty() ? QStringLiteral("true") : QStringLiteral("false")));
  QPointer<VideoEngine> engine;
  try {
    engine = new VideoEngine(streamEngineConfig(QStringLiteral("ZEB Party")), this);
    QList<QPair<QString, QString>> props = streamNetworkProperties(60);
    props << qMakePair(QStringLiteral("sub-visibility"), QStringLiteral("yes"))
          << qMakePair(QStringLiteral("sub-ass-override"), QStringLiteral("force"))
          << qMakePair(QStringLiteral("sub-font-size"), QStringLiteral("42"))
          << qMakePair(QStringLiteral("sub-margin-y"), QStringLiteral("18"))
          << qMakePair(QStringLiteral("sub-border-size"), QStringLiteral("2"))
          << qMakePair(QStringLiteral("sub-bold"), QStringLiteral("yes"));
    // Tests of two running programs read and drive each engine through
    // libmpv's own socket; without the variable nothing listens.
    if (const QString dir = qEnvironmentVariable("ZEB_TEST_ENGINE_IPC_DIR"); !dir.isEmpty())
      props << qMakePair(QStringLiteral("input-ipc-server"),
                         QStringLiteral("%1/party-%2.sock").arg(dir).arg(gen));
    try {
      for (const auto& [name, value] : props) {
        if (!engine) break;
        co_await engine->writeProperty(name, value);
      }
    } catch (...) {
    }
    if (!self || closed_ || gen != openGeneration_ || !engine)
      throw Error(QStringLiteral("superseded"));
    mainPlayer_ = engine;
    audioTracks_.clear();
    selectedAudio_.reset();
    selectedSubtitle_.reset();
    externalSubs_ = s.subtitles;
    externalSubActive_ = false;
    listen(engine);
    emit changed();
    co_await engine->open(url, headers, false);
    if (!self || closed_ || gen != openGeneration_ || !engine)
      throw Error(QStringLiteral("superseded"));
    // A fresh engine at 0 reports no change, so without this a host would
    // publish the previous stream's position for the new one.
    if (!dragging_) {
      position_ = engine->position();
      duration_ = engine->duration();
      emit positionChanged();
    }
    opening_ = false;
    try {
      co_await engine->disableSubtitles();
    } catch (...) {
    }
    if (!self || closed_) co_return false;
    emit changed();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    if (!self || closed_ || gen != openGeneration_) {
      if (engine && (!self || engine != self->mainPlayer_)) engine->deleteLater();
      co_return false;
    }
    opening_ = false;
    logLine(kTag, QStringLiteral("open failed: ") + text);
    error_ = QStringLiteral("No se pudo abrir el stream: ") + text;
    emit changed();
  }
  co_return gen == openGeneration_;
}

void PartySyncPlayer::listen(VideoEngine* p) {
  subscriptions_ << connect(p, &VideoEngine::playingChanged, this, [this](bool v) {
    if (closed_ || applyingRemote_) return;
    playing_ = v;
    emit changed();
    if (v) armHide();
    if (isHost() && syncStarted_) detach(quietly(push(v)), "Party");
  });
  subscriptions_ << connect(p, &VideoEngine::bufferingChanged, this, [this](bool v) {
    if (closed_) return;
    buffering_ = v;
    emit changed();
  });
  subscriptions_ << connect(p, &VideoEngine::positionChanged, this, [this](qint64 ms) {
    if (closed_ || dragging_) return;
    position_ = ms;
    emit positionChanged();
  });
  subscriptions_ << connect(p, &VideoEngine::durationChanged, this, [this](qint64 ms) {
    if (closed_) return;
    duration_ = ms;
    emit changed();
  });
  subscriptions_ << connect(p, &VideoEngine::tracksChanged, this,
                            [this](const QList<VideoTrack>& audio, const QList<VideoTrack>&) {
                              if (closed_) return;
                              audioTracks_ = audio;
                              audioTracks_.removeIf([](const VideoTrack& t) {
                                return t.id == QStringLiteral("auto") ||
                                       t.id == QStringLiteral("no");
                              });
                              emit changed();
                            });
}

QCoro::Task<void> PartySyncPlayer::disposeEngines() {
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
  subscriptions_.clear();
  if (mainPlayer_) mainPlayer_->deleteLater();
  mainPlayer_ = nullptr;
  co_return;
}

void PartySyncPlayer::armHide() {
  hideTimer_.stop();
  if (!showTracks_ && !inPip()) hideTimer_.start(timings_.hideMs);
}

// --- synchronisation ---------------------------------------------------------

void PartySyncPlayer::tryStartSync() {
  if (closed_ || syncStarted_ || !party_->allMembersHaveServer() || !server_) return;
  if (party_->isPendingMember() && !isHost()) return;
  syncStarted_ = true;
  if (isHost()) {
    detach(quietly(push(false)), "Party");
    pushTimer_.start(timings_.pushMs);
  } else {
    applyRemote(true);
    pollTimer_.start(timings_.pollMs);
  }
  emit changed();
}

QCoro::Task<void> PartySyncPlayer::push(std::optional<bool> forcePlay) {
  // A record describes the host's own engine: none while a stream opens.
  if (!isHost() || !server_ || opening_) co_return;
  const StreamServer s = *server_;
  PlaybackState p;
  p.isPlaying = forcePlay.value_or(playing_);
  p.positionMs = position_;
  p.serverIndex = -1;
  for (int i = 0; i < servers_.size(); ++i)
    if (servers_[i].url == s.url && servers_[i].name == s.name) {
      p.serverIndex = i;
      break;
    }
  p.serverName = s.name;
  p.streamUrl = s.url;
  p.headers = s.headers;
  p.isHls = detectKind(s) == QStringLiteral("hls");
  p.engine = isDesktopParty() ? PlaybackState::kEngineMpv : engineForLocal(s);
  p.streamKind = detectKind(s);
  co_await party_->updatePlayback(p);
}

void PartySyncPlayer::applyRemote(bool forced) {
  if (closed_ || isHost() || (!syncStarted_ && !forced)) return;
  const auto r = party_->currentRoom();
  if (!r) return;
  const PlaybackState p = r->playbackState;
  const QString url = p.streamUrl.value_or(QString());
  if (url.isEmpty()) return;
  const QString key = remoteKey(p);
  if (!forced && lastRemoteKey_ == key) return;
  lastRemoteKey_ = key;
  if (server_ && server_->url == url) {
    detach(applyPosAndPlay(p), "Party");
    return;
  }
  StreamServer s;
  bool found = false;
  for (const StreamServer& c : std::as_const(servers_))
    if (c.url == url) {
      s = c;
      found = true;
      break;
    }
  if (!found) {
    s.url = url;
    s.name = p.serverName.value_or(QStringLiteral("Party"));
    s.headers = p.headers;
    s.isHls = p.isHls;
  }
  detach(openThenApply(s, p), "Party");
}

QCoro::Task<void> PartySyncPlayer::openThenApply(StreamServer s, PlaybackState p) {
  QPointer<PartySyncPlayer> self(this);
  const bool current = co_await openServer(std::move(s));
  if (!self || closed_ || !current) co_return;
  co_await applyPosAndPlay(std::move(p));
}

QCoro::Task<void> PartySyncPlayer::applyPosAndPlay(PlaybackState p) {
  if (applyingRemote_) co_return;
  applyingRemote_ = true;
  QPointer<PartySyncPlayer> self(this);
  QPointer<VideoEngine> engine = engineInUse();
  try {
    const qint64 target = p.positionMs;
    if (engine && !engine->buffering() && std::llabs(engine->position() - target) > 2000) {
      co_await engine->seek(target);
    }
    if (engine && p.isPlaying && !engine->playing()) {
      co_await engine->play();
    } else if (engine && !p.isPlaying && engine->playing()) {
      co_await engine->pause();
    }
  } catch (...) {
  }
  if (!self) co_return;
  applyingRemote_ = false;
  // The engine's own reports were ignored meanwhile: the icon follows what was applied.
  if (engine && playing_ != engine->playing()) {
    playing_ = engine->playing();
    emit changed();
  }
}

void PartySyncPlayer::onParty() {
  if (closed_ || !widthKnown_) return;
  if (party_->removedFromRoom()) {
    pushTimer_.stop();
    pollTimer_.stop();
    syncStarted_ = false;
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
    pushTimer_.stop();
    pollTimer_.stop();
    syncStarted_ = false;
    closePage();
    return;
  }
  if (party_->isRoomExpired()) {
    detach(party_->leaveCurrentRoom(false), "Party");
    closePage();
    return;
  }
  const bool pending = party_->isPendingMember();
  if (!loading_ && !server_ && (party_->isAcceptedMember() || isHost()) && !pending &&
      (emptyRetryMs_ == 0 || emptyRetryAt_.hasExpired()))
    detach(loadStreams(), "Party");
  const QString key = contentKey(*current);
  if (contentKey_ && *contentKey_ != key) {
    contentKey_ = key;
    syncStarted_ = false;
    server_.reset();
    detach(loadStreams(), "Party");
  } else if (!contentKey_) {
    contentKey_ = key;
  }
  emit changed();
  tryStartSync();
  if (!isHost()) applyRemote(false);
}

void PartySyncPlayer::onMessages() {
  if (closed_ || !widthKnown_) return;
  // Of the reactions that came together only the newest few fly.
  QStringList fresh;
  for (const PartyMessage& m : party_->messages()) {
    if (!m.isReaction() || seenReactions_.contains(m.id)) continue;
    seenReactions_.insert(m.id);
    fresh << m.message.mid(PartyMessage::kReactionPrefix.size());
  }
  for (const QString& emoji : fresh.mid(std::max<qsizetype>(0, fresh.size() - kBurstsAtOnce)))
    spawnEmoji(emoji);
}

void PartySyncPlayer::spawnEmoji(const QString& emoji) {
  if (closed_) return;
  // The oldest flights make room for a new burst.
  const qsizetype over = flyingEmojis_.size() + kFlightsPerBurst - kMaxFlights;
  if (over > 0) flyingEmojis_.remove(0, over);
  QRandomGenerator rng(quint32(QRandomGenerator::global()->generate()));
  QList<qint64> ids;
  for (int i = 0; i < kFlightsPerBurst; ++i) {
    FlyingEmoji e;
    e.id = QDateTime::currentMSecsSinceEpoch() * 1000 + rng.bounded(99999) + 17 * i;
    e.emoji = emoji;
    e.x = 0.05 + 0.9 * rng.generateDouble();
    e.size = 52 + 36 * rng.generateDouble();
    e.sway = (rng.generateDouble() - 0.5) * 80;
    e.rise = 180 + 220 * rng.generateDouble();
    e.durationMs = 1800 + int(rng.bounded(1200));
    flyingEmojis_ << e;
    const qint64 id = e.id;
    QTimer::singleShot(e.durationMs + 200, this, [this, id] {
      if (closed_) return;
      flyingEmojis_.removeIf([id](const FlyingEmoji& f) { return f.id == id; });
      flyingModel_.setRows(flyingEmojis_);
      emit emojisChanged();
    });
  }
  flyingModel_.setRows(flyingEmojis_);
  emit emojisChanged();
}

// --- actions -----------------------------------------------------------------

bool PartySyncPlayer::mayPop() {
  if (closed_) return true;
  const QString s = screen();
  if (s == QStringLiteral("waiting") || s == QStringLiteral("pip")) return true;
  if (showTracks_) {
    closeTracks();
    return false;
  }
  detach(onLeavePressed(), "Party");
  return false;
}

void PartySyncPlayer::tapVideo() {
  showControls_ = !showControls_;
  emit changed();
  if (showControls_) armHide();
}

void PartySyncPlayer::togglePlay() { detach(togglePlayTask(), "Party"); }

QCoro::Task<void> PartySyncPlayer::togglePlayTask() {
  if (!isHost() || !syncStarted_) co_return;
  QPointer<PartySyncPlayer> self(this);
  QPointer<VideoEngine> engine = engineInUse();
  if (engine) {
    if (engine->playing())
      co_await engine->pause();
    else
      co_await engine->play();
  }
  if (!self) co_return;
  co_await push();
}

void PartySyncPlayer::beginDrag() {
  if (!isHost() || !syncStarted_) return;
  dragging_ = true;
}

void PartySyncPlayer::dragTo(double value) {
  if (!dragging_) return;
  position_ = std::llround(std::clamp(value, 0.0, 1.0) * double(duration_));
  emit positionChanged();
}

void PartySyncPlayer::endDrag(double value) {
  if (!dragging_) return;
  dragging_ = false;
  detach(seekTo(std::llround(std::clamp(value, 0.0, 1.0) * double(duration_))), "Party");
}

QCoro::Task<void> PartySyncPlayer::seekTo(qint64 positionMs) {
  if (!isHost() || !syncStarted_) co_return;
  QPointer<PartySyncPlayer> self(this);
  QPointer<VideoEngine> engine = engineInUse();
  if (engine) co_await engine->seek(positionMs);
  if (!self) co_return;
  position_ = positionMs;
  emit positionChanged();
  co_await push();
}

void PartySyncPlayer::toggleTracks() {
  showTracks_ = !showTracks_;
  if (showTracks_) {
    showControls_ = true;
    hideTimer_.stop();
  }
  emit changed();
  if (!showTracks_) armHide();
}

void PartySyncPlayer::closeTracks() {
  showTracks_ = false;
  emit changed();
  armHide();
}

void PartySyncPlayer::toggleSidePanel() {
  sidePanelOpen_ = !sidePanelOpen_;
  emit changed();
}

void PartySyncPlayer::setSideTab(int index) {
  sideTabIndex_ = std::clamp(index, 0, 2);
  emit changed();
}

void PartySyncPlayer::setMobileTab(int index) {
  mobileTabIndex_ = std::clamp(index, 0, 2);
  emit changed();
}

void PartySyncPlayer::retry() { detach(loadStreams(), "Party"); }

void PartySyncPlayer::leave() { detach(onLeavePressed(), "Party"); }

QCoro::Task<QVariant> PartySyncPlayer::ask(QVariantMap d) {
  if (!dialog_.isEmpty()) emit dialogAnswered(QVariant());
  dialog_ = std::move(d);
  emit dialogChanged();
  const auto answer =
      co_await qCoro(this, &PartySyncPlayer::dialogAnswered, std::chrono::milliseconds{-1});
  co_return answer ? *answer : QVariant();
}

void PartySyncPlayer::answerDialog(const QVariant& answer) {
  if (dialog_.isEmpty()) return;
  dialog_.clear();
  emit dialogChanged();
  emit dialogAnswered(answer);
}

QCoro::Task<void> PartySyncPlayer::onLeavePressed() {
  QPointer<PartySyncPlayer> self(this);
  try {
    if (!isHost()) {
      co_await party_->leaveAsMember();
    } else {
      const QVariant choice = co_await ask(
          {{QStringLiteral("kind"), QStringLiteral("leave")},
           {QStringLiteral("title"), QStringLiteral("Salir de la sala")},
           {QStringLiteral("text"), QStringLiteral("Eres el host. ¿Qué quieres hacer?")}});
      if (!self || closed_) co_return;
      if (choice.toString() == QStringLiteral("close")) {
        co_await party_->endAndDeleteRoom();
      } else if (choice.toString() == QStringLiteral("transfer")) {
        QVariantList options;
        const QString me = party_->userId().value_or(QString());
        for (const PartyMember& m : party_->members())
          if (m.isAccepted() && m.userId != me)
            options << QVariantMap{{QStringLiteral("id"), m.userId},
                                   {QStringLiteral("label"), m.username}};
        if (options.isEmpty()) {
          showNotice(QStringLiteral("No hay nadie a quien ceder el host"), 4000);
          co_return;
        }
        const QVariant chosen =
            co_await ask({{QStringLiteral("kind"), QStringLiteral("transfer")},
                          {QStringLiteral("title"), QStringLiteral("Ceder host a…")},
                          {QStringLiteral("options"), options}});
        if (!self || closed_ || chosen.toString().isEmpty()) co_return;
        co_await party_->transferHost(chosen.toString());
        if (!self || closed_) co_return;
        co_await party_->leaveAsMember();
      } else {
        co_return;
      }
    }
  } catch (...) {
    logLine(kTag, QStringLiteral("leave: ") + zeb::errorText(std::current_exception()));
    co_return;
  }
  if (!self) co_return;
  closePage();
}

void PartySyncPlayer::cancelWaiting() { detach(cancelWaitingTask(), "Party"); }

QCoro::Task<void> PartySyncPlayer::cancelWaitingTask() {
  QPointer<PartySyncPlayer> self(this);
  try {
    co_await party_->leaveAsMember();
  } catch (...) {
    logLine(kTag, QStringLiteral("leave: ") + zeb::errorText(std::current_exception()));
    co_return;
  }
  if (self) closePage();
}

void PartySyncPlayer::changeEpisode() { detach(changeEpisodeInRoom(), "Party"); }

QCoro::Task<void> PartySyncPlayer::changeEpisodeInRoom() {
  if (!isHost()) co_return;
  QPointer<PartySyncPlayer> self(this);
  try {
    const PartyRoom r = room();
    const std::optional<ContentItem> item = co_await details_(repo_, r.contentId);
    if (!self || closed_) co_return;
    if (!item || item->seasons.isEmpty()) {
      showNotice(QStringLiteral("No hay episodios disponibles para este contenido"), 4000);
      co_return;
    }
    const qint64 wanted = r.season.value_or(1);
    int shown = 0;
    QVariantList seasons;
    for (int i = 0; i < item->seasons.size(); ++i) {
      const SeasonInfo& s = item->seasons[i];
      if (s.number == wanted && item->seasons[shown].number != wanted) shown = i;
      QVariantList eps;
      for (const EpisodeInfo& e : s.episodes) {
        const QString t = e.title.value_or(QString()).trimmed();
        eps << QVariantMap{
            {QStringLiteral("number"), e.number},
            {QStringLiteral("label"), QStringLiteral("E%1").arg(e.number) +
                                          (t.isEmpty() ? QString() : QStringLiteral(" · ") + t)},
            {QStringLiteral("epTitle"), e.title.value_or(QString())},
            {QStringLiteral("current"), r.season.value_or(1) == s.number && r.episode == e.number}};
      }
      seasons << QVariantMap{{QStringLiteral("number"), s.number},
                             {QStringLiteral("label"), QStringLiteral("T%1").arg(s.number)},
                             {QStringLiteral("episodes"), eps}};
    }
    const QVariant answer =
        co_await ask({{QStringLiteral("kind"), QStringLiteral("episode")},
                      {QStringLiteral("title"), QStringLiteral("Cambiar episodio")},
                      {QStringLiteral("seasons"), seasons},
                      {QStringLiteral("shownSeason"), shown}});
    if (!self || closed_ || !answer.isValid() || answer.isNull()) co_return;
    const QVariantMap m = answer.toMap();
    const qint64 season = m.value(QStringLiteral("season")).toLongLong();
    const qint64 episode = m.value(QStringLiteral("episode")).toLongLong();
    const QString epTitle = m.value(QStringLiteral("epTitle")).toString().trimmed();
    PartyService::RoomContent c;
    // The series id stays: addons key their streams by series, season and episode.
    c.contentId = r.contentId;
    c.contentType = r.contentType;
    c.title = item->title + QStringLiteral(" · T%1 E%2").arg(season).arg(episode) +
              (epTitle.isEmpty() ? QString() : QStringLiteral(" · ") + epTitle);
    c.season = season;
    c.episode = episode;
    c.poster = item->poster ? item->poster : r.poster;
    c.backdrop = item->backdrop ? item->backdrop : r.backdrop;
    c.language = r.language;
    // Nothing more of the old episode is published from here.
    syncStarted_ = false;
    pushTimer_.stop();
    co_await party_->updateRoomContent(c);
    if (!self || closed_) co_return;
    pollTimer_.stop();
    server_.reset();
    servers_.clear();
    lastRemoteKey_.reset();
    PartyRoom next = r;
    next.contentId = c.contentId;
    next.season = season;
    next.episode = episode;
    next.title = c.title;
    contentKey_ = contentKey(next);
    co_await disposeEngines();
    if (!self || closed_) co_return;
    co_await loadStreams();
    if (!self || closed_) co_return;
    emit changed();
    showNotice(QStringLiteral("Capítulo cambiado: T%1 E%2").arg(season).arg(episode));
  } catch (...) {
    if (!self || closed_) co_return;
    tryStartSync();
    showNotice(QStringLiteral("No se pudo cambiar episodio: ") +
               zeb::errorText(std::current_exception()));
  }
}

void PartySyncPlayer::editTitle() { detach(editTitleTask(), "Party"); }

QCoro::Task<void> PartySyncPlayer::editTitleTask() {
  if (!isHost()) co_return;
  QPointer<PartySyncPlayer> self(this);
  const QVariant text =
      co_await ask({{QStringLiteral("kind"), QStringLiteral("text")},
                    {QStringLiteral("title"), QStringLiteral("Título de la sala")},
                    {QStringLiteral("label"), QStringLiteral("Nombre visible de la sala")},
                    {QStringLiteral("value"), room().title},
                    {QStringLiteral("maxLength"), 80}});
  if (!self || closed_ || text.isNull()) co_return;
  const QString t = text.toString().trimmed().left(80);
  if (t.isEmpty()) co_return;
  PartyService::RoomSettings s;
  s.title = t;
  co_await quietly(party_->updateRoomSettings(s));
  if (self) emit changed();
}

void PartySyncPlayer::editBanner() { detach(editBannerTask(), "Party"); }

QCoro::Task<void> PartySyncPlayer::editBannerTask() {
  if (!isHost()) co_return;
  QPointer<PartySyncPlayer> self(this);
  const PartyRoom r = room();
  const QString current =
      r.backdrop && !r.backdrop->isEmpty() ? *r.backdrop : r.poster.value_or(QString());
  const QVariant text =
      co_await ask({{QStringLiteral("kind"), QStringLiteral("text")},
                    {QStringLiteral("title"), QStringLiteral("Banner de la sala")},
                    {QStringLiteral("label"), QStringLiteral("URL de imagen (backdrop/poster)")},
                    {QStringLiteral("value"), current}});
  if (!self || closed_ || text.isNull()) co_return;
  const QString t = text.toString().trimmed();
  if (t.isEmpty()) co_return;
  PartyService::RoomSettings s;
  s.backdrop = t;
  s.poster = t;
  co_await quietly(party_->updateRoomSettings(s));
  if (self) emit changed();
}

void PartySyncPlayer::copyCode() {
  if (auto* cb = QGuiApplication::clipboard()) cb->setText(roomCode());
  showNotice(QStringLiteral("Código ") + roomCode() + QStringLiteral(" copiado"));
}

void PartySyncPlayer::selectServer(int index) {
  if (index < 0 || index >= servers_.size()) return;
  detach(selectServerTask(servers_[index]), "Party");
}

QCoro::Task<void> PartySyncPlayer::selectServerTask(StreamServer s) {
  if (!isHost()) co_return;
  QPointer<PartySyncPlayer> self(this);
  const bool current = co_await openServer(std::move(s));
  if (!self || closed_ || !current) co_return;
  co_await party_->setServerReady();
  if (!self || closed_) co_return;
  co_await push(false);
}

void PartySyncPlayer::setPublic(bool isPublic) {
  if (!isHost()) return;
  detach(settingsTask(QString(), isPublic, std::nullopt), "Party");
}

void PartySyncPlayer::stepMaxMembers(int step) {
  if (!isHost()) return;
  const qint64 next = std::clamp<qint64>(room().maxMembers + step, 2, 50);
  if (next == room().maxMembers) return;
  detach(settingsTask(QString(), std::nullopt, next), "Party");
}

QCoro::Task<void> PartySyncPlayer::settingsTask(QString, std::optional<bool> isPublic,
                                                std::optional<qint64> maxMembers) {
  PartyService::RoomSettings s;
  s.isPublic = isPublic;
  s.maxMembers = maxMembers;
  co_await party_->updateRoomSettings(s);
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
  emit changed();
}

void PartySyncPlayer::selectAudio(int index) {
  if (index < 0 || index >= audioTracks_.size()) return;
  detach(selectAudioTask(audioTracks_[index]), "Party");
}

QCoro::Task<void> PartySyncPlayer::selectAudioTask(VideoTrack t) {
  QPointer<PartySyncPlayer> self(this);
  if (mainPlayer_) co_await mainPlayer_->selectAudioTrack(t.id);
  if (!self) co_return;
  selectedAudio_ = t;
  emit changed();
}

void PartySyncPlayer::selectSubtitle(int index) {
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
    emit changed();
    co_return;
  }
  const ExternalSubtitle sub = externalSubs_[index];
  try {
    if (engine) co_await engine->addSubtitle(sub.url, sub.label, sub.lang);
    if (!self) co_return;
    externalSubActive_ = true;
    selectedSubtitle_ = sub.label;
    emit changed();
  } catch (...) {
    logLine(kTag, QStringLiteral("sub error: ") + zeb::errorText(std::current_exception()));
  }
}

void PartySyncPlayer::showNotice(const QString& text, int ms) {
  lastNotice_ = text;
  emit notice(text, ms);
}

// --- closing -----------------------------------------------------------------

void PartySyncPlayer::closePage(const QString& notice) {
  if (closed_) return;
  closed_ = true;
  emit closeRequested(notice);
  dispose();
}

void PartySyncPlayer::dispose() {
  if (disposed_) return;
  disposed_ = true;
  closed_ = true;
  hideTimer_.stop();
  pushTimer_.stop();
  pollTimer_.stop();
  disconnect(party_, nullptr, this, nullptr);
  if (!dialog_.isEmpty()) {
    dialog_.clear();
    emit dialogAnswered(QVariant());
  }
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
