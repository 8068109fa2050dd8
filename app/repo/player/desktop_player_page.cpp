#include "repo/player/desktop_player_page.h"

#include "repo/player/stream_request.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/navigation/app_navigator.h"
#include "core/storage/key_value_store.h"
#include "data/services/content_service.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "repo/repo_services.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/player_window.h"
#include "repo/player/stream_request.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <deque>

namespace zeb {

namespace {

const char* const kTag = "Player";
constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};

DesktopPlayerPage::Timings& timings() {
  static DesktopPlayerPage::Timings t;
  return t;
}

bool g_carryFullscreen = false;
bool g_carryPip = false;
std::optional<QVariantMap> g_boundsBeforePip;
DesktopPlayerPage::Replacer& replacer() {
  static DesktopPlayerPage::Replacer r;
  return r;
}

// A URL without its query and fragment, for the log.
QString loggable(const QString& url) {
  QUrl u(url);
  if (!u.isValid()) return url.section(QLatin1Char('?'), 0, 0);
  return u.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QString jsonText(const QJsonValue& v) {
  const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QJsonValue orNull(const std::optional<QString>& s) {
  return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}
QJsonValue orNull(const std::optional<qint64>& n) {
  return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null);
}

// A number of a record; none when the key is missing or null, a throw when it is not a number.
std::optional<double> recordNumber(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  if (!v.isValid() || v.isNull()) return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || v.typeId() == QMetaType::QString || v.typeId() == QMetaType::Bool)
    throw Error(QStringLiteral("%1 no es un número").arg(key));
  return d;
}

QString fileUri(const QString& path) {
  return QUrl::fromLocalFile(QString(path).replace('\\', '/')).toString();
}
QString normalised(const QString& path) { return QString(path).replace('\\', '/').toLower(); }

// Record saves of every page, one writer at a time; a newer save of the same
// key replaces one still waiting.
struct SaveJob {
  QString mainKey;
  QString titleKey;  // empty without an episode
  QString text;
};
std::deque<SaveJob>& saveQueue() {
  static std::deque<SaveJob> q;
  return q;
}
bool g_saving = false;
QList<std::coroutine_handle<>> g_idleWaiters;

QCoro::Task<void> writeJob(SaveJob job) {
  KeyValueStore& store = KeyValueStore::instance();
  co_await store.open();
  co_await store.setString(job.mainKey, job.text);
  if (!job.titleKey.isEmpty()) co_await store.setString(job.titleKey, job.text);
  QStringList index = store.getStringList(DesktopPlayerPage::kIndexKey).value_or(QStringList());
  index.removeAll(job.mainKey);
  index.prepend(job.mainKey);
  if (!job.titleKey.isEmpty()) {
    index.removeAll(job.titleKey);
    index.prepend(job.titleKey);
  }
  while (index.size() > DesktopPlayerPage::kIndexMax) {
    const QString dropped = index.takeLast();
    co_await store.remove(dropped);
  }
  co_await store.setStringList(DesktopPlayerPage::kIndexKey, index);
}

QCoro::Task<void> drainSaves() {
  g_saving = true;
  while (!saveQueue().empty()) {
    SaveJob job = saveQueue().front();
    saveQueue().pop_front();
    try {
      co_await writeJob(job);
    } catch (...) {
      logLine(kTag,
              QStringLiteral("saveHistorial prefs: ") + zeb::errorText(std::current_exception()));
    }
  }
  g_saving = false;
  const auto waiters = std::exchange(g_idleWaiters, {});
  for (auto h : waiters) h.resume();
}

void enqueueSave(SaveJob job) {
  auto& q = saveQueue();
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->mainKey == job.mainKey) {
      q.erase(it);
      break;
    }
  }
  q.push_back(std::move(job));
  if (!g_saving) detach(drainSaves(), "Player");
}

struct SavesIdleAwaiter {
  bool await_ready() const noexcept { return !g_saving && saveQueue().empty(); }
  void await_suspend(std::coroutine_handle<> h) { g_idleWaiters.append(h); }
  void await_resume() const noexcept {}
};

}  // namespace

bool isHlsUrl(const QString& url, bool isHls) {
  if (isHls) return true;
  const QString u = url.toLower();
  return u.contains(QLatin1String(".m3u8")) || u.contains(QLatin1String("/hls/")) ||
         u.contains(QLatin1String("format=m3u8"));
}

DesktopPlayerPage::DesktopPlayerPage(PlayerArgs args, QObject* parent)
    : ScreenController(parent), args_(std::move(args)) {
  streams_ = [](InstalledRepo repo, QString id, QString type, std::optional<qint64> s,
                std::optional<qint64> e) -> QCoro::Task<QList<StreamServer>> {
    return ContentService::instance().getStreams(std::move(repo), std::move(id), std::move(type), s,
                                                 e);
  };
  downloads_ = [] { return DownloadService::instance().items(); };
  library_ = RepoServices::current().library;
  for (QTimer* t : {&hideTimer_, &hudTimer_, &idleTimer_, &sleepTimer_, &volumeSaveTimer_})
    t->setSingleShot(true);
  connect(this, &DesktopPlayerPage::changed, this, &DesktopPlayerPage::endTimeChanged);
  connect(this, &DesktopPlayerPage::positionChanged, this, &DesktopPlayerPage::endTimeChanged);
  connect(this, &DesktopPlayerPage::changed, this, &DesktopPlayerPage::updateSubtitleMargin);

  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    if (panel_ == Panel::none && player_ && player_->playing() && showControls_) {
      showControls_ = false;
      emit changed();
    }
  });
  connect(&hudTimer_, &QTimer::timeout, this, [this] {
    hudVisible_ = false;
    emit changed();
  });
  connect(&progressTimer_, &QTimer::timeout, this, [this] { saveProgressNow(); });
  connect(&idleTimer_, &QTimer::timeout, this, [this] {
    if (playing_) return;
    idle_ = true;
    showControls_ = false;
    panel_ = Panel::none;
    emit changed();
  });
  connect(&wakeTimer_, &QTimer::timeout, this, [this] {
    if (playing_ && wakeLock_) wakeLock_->enable();
  });
  connect(&volumeSaveTimer_, &QTimer::timeout, this, [this] {
    detach(KeyValueStore::instance().setDouble(QStringLiteral("player_volume"), volume_), "Player");
  });
  connect(&sleepTimer_, &QTimer::timeout, this, [this] {
    if (player_) detach(player_->pause(), "Player");
    sleepMinutes_ = 0;
    emit changed();
    hud(QStringLiteral("bedtime"), QStringLiteral("Temporizador: en pausa"));
  });
}

DesktopPlayerPage::~DesktopPlayerPage() { dispose(); }

QUrl DesktopPlayerPage::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/player/DesktopPlayerPage.qml"));
}

DesktopPlayerPage* DesktopPlayerPage::open(const PlayerArgs& args) {
  auto* page = new DesktopPlayerPage(args);
  QPointer<DesktopPlayerPage> guard(page);
  if (!AppNavigator::instance().push(pageUrl(), page) || !guard) return nullptr;
  page->start();
  return page;
}

void DesktopPlayerPage::setReplacer(Replacer r) { replacer() = std::move(r); }
bool DesktopPlayerPage::carryFullscreen() { return g_carryFullscreen; }
bool DesktopPlayerPage::carryPip() { return g_carryPip; }
void DesktopPlayerPage::resetStaticsForTesting() {
  g_carryFullscreen = false;
  g_carryPip = false;
  g_boundsBeforePip.reset();
}
void DesktopPlayerPage::setTimingsForTesting(const Timings& t) { timings() = t; }

void DesktopPlayerPage::setLibrary(LibraryService* l) { library_ = l; }

void DesktopPlayerPage::setWakeLock(WakeLock* lock) { wakeLock_ = lock; }

int DesktopPlayerPage::serverIndex() const {
  if (!server_) return -1;
  for (int i = 0; i < servers_.size(); ++i)
    if (servers_[i].url == server_->url && servers_[i].name == server_->name) return i;
  return -1;
}

QString DesktopPlayerPage::titleKey() const {
  return QStringLiteral("continue_watch_") + args_.repo.manifest.id + QLatin1Char('_') +
         args_.contentId;
}

// --- start and end -----------------------------------------------------------

void DesktopPlayerPage::start() {
  if (started_called_) return;
  started_called_ = true;
  DownloadService::instance().setHideOverlay(true);
  fullscreen_ = g_carryFullscreen;
  pip_ = g_carryPip;
  g_carryFullscreen = false;
  g_carryPip = false;
  nextDownload_ = computeNextDownloaded();
  if (!wakeLock_) wakeLock_ = WakeLock::createSystem(this);
  keepScreenAwake();
  detach(boot(), "Player");
  armHideTimer();
  emit changed();
}

void DesktopPlayerPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (started_called_) {
    DownloadService::instance().setHideOverlay(false);
    if (!replacing_) {
      if (pip_) {
        detach(restoreWindowFromPip(), "Player");
      } else if (fullscreen_) {
        auto leave = []() -> QCoro::Task<void> {
          try {
            co_await setWindowFullScreen(false);
          } catch (...) {
          }
        };
        detach(leave(), "Player");
      }
    }
  }
  for (QTimer* t : {&hideTimer_, &hudTimer_, &progressTimer_, &idleTimer_, &wakeTimer_,
                    &sleepTimer_, &volumeSaveTimer_})
    t->stop();
  if (wakeLock_) wakeLock_->disable();
  saveProgressNow();
  ++openGeneration_;  // an open still running stops at its next check
  abandonOpening();
  releasePlayer(player_);
  player_ = nullptr;
  surfaceEngine_ = nullptr;
}

void DesktopPlayerPage::releasePlayer(VideoEngine* p) {
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
  subscriptions_.clear();
  if (p) p->deleteLater();
}

void DesktopPlayerPage::abandonOpening() {
  VideoEngine* opening = surfaceEngine_;
  if (!opening || opening == player_) return;
  surfaceEngine_ = nullptr;
  disconnect(opening, nullptr, this, nullptr);
  opening->stop();
}

void DesktopPlayerPage::keepScreenAwake() {
  if (wakeLock_) wakeLock_->enable();
  wakeTimer_.start(timings().wakeMs);
}

QCoro::Task<void> DesktopPlayerPage::boot() {
  QPointer<DesktopPlayerPage> self(this);
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.open();
    if (!self) co_return;
    autoNext_ = store.getBool(QStringLiteral("player_autonext")).value_or(true);
    if (auto v = store.getDouble(QStringLiteral("player_volume"))) {
      volume_ = std::clamp(*v, 0.0, 100.0);
      if (volume_ > 0) lastVolume_ = volume_;
    }
    subMarginBase_ = double(
        std::llround(store.getDouble(QStringLiteral("sub_margin_y")).value_or(subMarginBase_)));
  } catch (...) {
  }
  if (!self || disposed_) co_return;
  const QString local = args_.localPath.value_or(QString()).trimmed();
  if (!local.isEmpty())
    co_await openLocal(local);
  else
    co_await loadStreams();
}

// --- servers -----------------------------------------------------------------

QCoro::Task<void> DesktopPlayerPage::loadStreams() {
  QPointer<DesktopPlayerPage> self(this);
  loading_ = true;
  statusText_ = QStringLiteral("Buscando servidor…");
  error_.reset();
  emit changed();
  try {
    QList<StreamServer> list = co_await streams_(
        args_.repo, args_.contentId, args_.type.value_or(QString()), args_.season, args_.episode);
    if (!self || disposed_) co_return;
    int chosen = list.isEmpty() ? -1 : 0;
    const QString pref = args_.preferredLanguage.value_or(QString()).toLower();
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
    loading_ = false;
    if (list.isEmpty()) error_ = QStringLiteral("No se encontraron servidores ni streams");
    emit changed();
    // Only the chosen server: a failed one stays with its error until the
    // user picks another.
    if (server_) co_await openServer(*server_);
  } catch (...) {
    if (!self) co_return;
    error_ = zeb::errorText(std::current_exception());
    loading_ = false;
    emit changed();
  }
}

void DesktopPlayerPage::openServerAt(int index) {
  if (index < 0 || index >= servers_.size()) return;
  detach(openServer(servers_[index]), "Player");
}

QCoro::Task<void> DesktopPlayerPage::openServer(StreamServer server) {
  const std::optional<qint64> resume = started_ ? std::optional<qint64>(position_) : std::nullopt;
  server_ = server;
  emit changed();
  const QString url = server.url.trimmed();
  if (url.isEmpty()) {
    error_ = QStringLiteral("La URL del stream está vacía");
    emit changed();
    co_return;
  }
  if (!isWebUrl(url)) {
    error_ = QStringLiteral("No se pudo abrir el stream: dirección no admitida");
    emit changed();
    co_return;
  }
  co_await openMedia(url, streamRequestHeaders(server.headers), false, resume, server);
}

// --- opening -----------------------------------------------------------------

QCoro::Task<void> DesktopPlayerPage::openLocal(QString path) {
  loading_ = false;
  servers_.clear();
  server_.reset();
  emit changed();
  co_await openMedia(path, {}, true, std::nullopt, std::nullopt);
}

QCoro::Task<void> DesktopPlayerPage::openMedia(QString url, QMap<QString, QString> headers,
                                               bool local, std::optional<qint64> resumeMs,
                                               std::optional<StreamServer> server) {
  QPointer<DesktopPlayerPage> self(this);
  const quint64 gen = ++openGeneration_;
  buffering_ = true;
  statusText_ = QStringLiteral("Cargando vídeo…");
  error_.reset();
  engineError_.reset();
  externalSubs_.clear();
  audioTracks_.clear();
  subtitleTracks_.clear();
  audioTrack_ = {};
  subtitleTrack_ = {};
  externalSubUrl_.reset();
  if (server)
    for (const auto& s : server->subtitles)
      if (isWebUrl(s.url)) externalSubs_ << s;
  started_ = false;
  resumeApplied_ = false;
  skipMode_ = SkipMode::none;
  emit changed();
  applySegments(server);
  logLine(kTag, QStringLiteral("open local=%1 hls=%2 url=%3")
                    .arg(local ? "true" : "false",
                         isHlsUrl(url, server && server->isHls) ? "true" : "false",
                         local ? url : loggable(url)));

  QPointer<VideoEngine> engine;
  auto stale = [&] { return !self || disposed_ || openGeneration_ != gen; };
  try {
    abandonOpening();
    releasePlayer(player_);
    player_ = nullptr;
    engine = new VideoEngine(streamEngineConfig(QStringLiteral("ZEB Nimo"), local), this);
    // The surface binds now, so libmpv has its video output before the file loads.
    surfaceEngine_ = engine;
    emit changed();
    co_await configurePlayer(engine, local);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    co_await applyTweaks(engine);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    listen(engine);
    if (local)
      co_await engine->openLocal(url, true);
    else
      co_await engine->open(url, headers, true);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    co_await engine->setVolume(volume_);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    if (speed_ != 1.0) {
      co_await engine->setRate(speed_);
      if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    }
    QList<ExternalSubtitle> scanned;
    if (local) scanned = co_await scanLocalSubs(url);
    if (stale() || !engine) throw Error(QStringLiteral("superseded"));
    player_ = engine;
    buffering_ = false;
    if (local) externalSubs_ = scanned;
    emit changed();
    detach(applyResume(engine, resumeMs), "Player");
    progressTimer_.start(timings().progressMs);
    armHideTimer();
  } catch (...) {
    const QString text = zeb::errorText(std::current_exception());
    // Superseded: the newer open owns the subscriptions and the surface now;
    // this open only deletes the engine it made.
    if (!self || disposed_ || openGeneration_ != gen) {
      delete engine.data();
      co_return;
    }
    releasePlayer(nullptr);
    delete engine.data();
    logLine(kTag, QStringLiteral("open failed: ") + text);
    error_ = (local ? QStringLiteral("No se pudo reproducir el archivo local: ")
                    : QStringLiteral("No se pudo abrir el stream: ")) +
             text;
    buffering_ = false;
    loading_ = false;
    emit changed();
  }
}

QCoro::Task<void> DesktopPlayerPage::configurePlayer(VideoEngine* p, bool local) {
  QPointer<VideoEngine> engine(p);
  QList<QPair<QString, QString>> writes;
  if (!local) writes << streamNetworkProperties(timings().networkTimeoutS);
  writes << qMakePair(QStringLiteral("sub-visibility"), QStringLiteral("yes"))
         << qMakePair(QStringLiteral("sub-ass-override"), QStringLiteral("force"));
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.open();
    auto whole = [&](const char* key, double def) {
      return QString::number(std::llround(store.getDouble(QString::fromLatin1(key)).value_or(def)));
    };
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
    writes << qMakePair(QStringLiteral("sub-font-size"), QStringLiteral("42"))
           << qMakePair(QStringLiteral("sub-margin-y"), QStringLiteral("18"))
           << qMakePair(QStringLiteral("sub-border-size"), QStringLiteral("2"))
           << qMakePair(QStringLiteral("sub-shadow-offset"), QStringLiteral("0"));
  }
  for (const auto& [name, value] : writes) {
    if (!engine) co_return;
    try {
      co_await engine->writeProperty(name, value);
    } catch (...) {
    }
  }
}

void DesktopPlayerPage::listen(VideoEngine* p) {
  subscriptions_ << connect(p, &VideoEngine::playingChanged, this, [this](bool v) {
    playing_ = v;
    emit changed();
    onPlayingChanged(v);
  });
  subscriptions_ << connect(p, &VideoEngine::bufferingChanged, this, [this](bool v) {
    buffering_ = v;
    emit changed();
  });
  subscriptions_ << connect(p, &VideoEngine::positionChanged, this, [this](qint64 ms) {
    if (!dragging_) {
      position_ = ms;
      emit positionChanged();
      if (!started_ && ms > 2000) {
        started_ = true;
        emit changed();
        armHideTimer();
      }
    }
    updateSkipFlags();
  });
  subscriptions_ << connect(p, &VideoEngine::durationChanged, this, [this](qint64 ms) {
    duration_ = ms;
    if (ms > 1000) started_ = true;
    emit changed();
    if (started_) armHideTimer();
  });
  subscriptions_ << connect(p, &VideoEngine::bufferedPositionChanged, this, [this](qint64 ms) {
    buffered_ = ms;
    emit bufferedChanged();
  });
  subscriptions_ << connect(p, &VideoEngine::completedChanged, this, [this](bool v) {
    if (v) onCompleted();
  });
  subscriptions_ << connect(
      p, &VideoEngine::tracksChanged, this,
      [this, p](const QList<VideoTrack>& audio, const QList<VideoTrack>& subs) {
        auto real = [](QList<VideoTrack> l) {
          l.removeIf([](const VideoTrack& t) { return t.id == "auto" || t.id == "no"; });
          return l;
        };
        audioTracks_ = real(audio);
        subtitleTracks_ = real(subs);
        // The list arrives while the file loads, before the open publishes
        // its engine: the marks come from the engine that reported it.
        audioTrack_ = p->currentAudioTrack();
        const VideoTrack sub = p->currentSubtitleTrack();
        if (sub.id != "auto" && sub.id != "no") subtitleTrack_ = sub;
        emit changed();
      });
  subscriptions_ << connect(p, &VideoEngine::audioOutputFailed, this, [this] {
    if (noSoundShown_) return;
    noSoundShown_ = true;
    hud(QStringLiteral("volume_off"), QStringLiteral("Sin sonido: no hay salida de audio"));
  });
  subscriptions_ << connect(p, &VideoEngine::error, this, [this](const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) return;
    logLine(kTag, QStringLiteral("error: ") + text);
    if (position_ / 1000 < 3 && !engineError_) {
      engineError_ = text;
      emit changed();
    }
  });
}

void DesktopPlayerPage::onPlayingChanged(bool playing) {
  idleTimer_.stop();
  if (playing) {
    if (wakeLock_) wakeLock_->enable();
    if (idle_) {
      idle_ = false;
      emit changed();
    }
    armHideTimer();
    return;
  }
  saveProgressNow();
  hideTimer_.stop();
  if (!showControls_) {
    showControls_ = true;
    emit changed();
  }
  idleTimer_.start(timings().idleMs);
}

// --- resume and progress -----------------------------------------------------

QString DesktopPlayerPage::fmt(qint64 ms) {
  const qint64 total = std::max<qint64>(0, ms) / 1000;
  const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
  const QString mmss =
      QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  return h > 0 ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

QCoro::Task<std::optional<QVariantMap>> DesktopPlayerPage::loadHistorialEntry(
    QString contentId, QString repoId, std::optional<qint64> season,
    std::optional<qint64> episode) {
  try {
    KeyValueStore& store = KeyValueStore::instance();
    co_await store.open();
    QString key = QStringLiteral("continue_watch_") + repoId + QLatin1Char('_') + contentId;
    if (season && episode) key += QStringLiteral("_s%1_e%2").arg(*season).arg(*episode);
    const QString text = store.getString(key).value_or(QString());
    if (text.isEmpty()) co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) co_return std::nullopt;
    co_return doc.object().toVariantMap();
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<qint64> DesktopPlayerPage::resolveStartPositionMs() {
  if (args_.positionMs > 1500) co_return args_.positionMs;
  const qint64 fallback = args_.positionMs;
  const auto record = co_await loadHistorialEntry(args_.contentId, args_.repo.manifest.id,
                                                  args_.season, args_.episode);
  if (!record) co_return fallback;
  try {
    double pos = 0;
    if (auto p = recordNumber(*record, QStringLiteral("positionMs")))
      pos = std::trunc(*p);
    else if (auto s = recordNumber(*record, QStringLiteral("segundo")))
      pos = *s * 1000;
    double dur = 0;
    if (auto d = recordNumber(*record, QStringLiteral("durationMs")))
      dur = *d;
    else if (auto d2 = recordNumber(*record, QStringLiteral("durationSec")))
      dur = *d2 * 1000;
    else if (auto d3 = recordNumber(*record, QStringLiteral("duration")))
      dur = *d3 * 1000;
    if (pos > 1500 && (dur < 1 || pos < 0.95 * dur)) co_return qint64(pos);
    co_return fallback;
  } catch (...) {
    logLine(kTag, QStringLiteral("resolve start pos: ") + zeb::errorText(std::current_exception()));
    co_return fallback;
  }
}

QCoro::Task<void> DesktopPlayerPage::applyResume(QPointer<VideoEngine> p,
                                                 std::optional<qint64> resumeMs) {
  if (resumeApplied_) co_return;
  resumeApplied_ = true;
  QPointer<DesktopPlayerPage> self(this);
  try {
    qint64 at = 0;
    if (resumeMs) {
      at = *resumeMs;
    } else {
      at = co_await resolveStartPositionMs();
    }
    if (!self || at <= 1500) co_return;
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(timings().resumeDelayMs);
    co_await wait;
    if (!self || !p || disposed_) co_return;
    co_await p->seek(at);
    if (!self || disposed_) co_return;
    hud(QStringLiteral("history"), QStringLiteral("Continuando desde ") + fmt(at));
  } catch (...) {
    logLine(kTag, QStringLiteral("resume seek: ") + zeb::errorText(std::current_exception()));
  }
}

void DesktopPlayerPage::saveProgressNow(bool forceFinished) {
  const qint64 pos = position_, dur = duration_;
  if (pos < 2000 && !forceFinished) return;
  const bool finished = forceFinished || (dur > 0 && double(pos) / double(dur) >= 0.9);
  const qint64 saved = finished && dur > 0 ? dur : pos;
  if (library_) {
    LibraryService::Progress p;
    p.contentId = args_.contentId;
    p.durationMs = dur;
    p.positionMs = saved;
    p.poster = args_.poster;
    p.repoId = args_.repo.manifest.id;
    p.title = args_.title;
    p.type = args_.type.value_or(QStringLiteral("movie"));
    auto call = [](QPointer<LibraryService> lib, LibraryService::Progress pr) -> QCoro::Task<void> {
      try {
        if (lib) co_await lib->saveProgress(std::move(pr));
      } catch (...) {
        logLine(kTag,
                QStringLiteral("saveProgress lib: ") + zeb::errorText(std::current_exception()));
      }
    };
    detach(call(library_, std::move(p)), "Player");
  }
  detach(saveHistorialToPrefs(dur, finished, saved), "Player");
}

QCoro::Task<void> DesktopPlayerPage::saveHistorialToPrefs(qint64 durationMs, bool finished,
                                                          qint64 positionMs) {
  // The record is built now, from this page; writing goes through the one queue.
  const QString title = titleKey();
  const bool hasEpisode = args_.season && args_.episode;
  const QString main =
      hasEpisode ? title + QStringLiteral("_s%1_e%2").arg(*args_.season).arg(*args_.episode)
                 : title;
  const QList<QPair<QString, QJsonValue>> fields{
      {QStringLiteral("repoId"), args_.repo.manifest.id},
      {QStringLiteral("contentId"), args_.contentId},
      {QStringLiteral("title"), args_.title},
      {QStringLiteral("poster"), orNull(args_.poster)},
      {QStringLiteral("backdrop"), orNull(args_.backdrop)},
      {QStringLiteral("type"), orNull(args_.type)},
      {QStringLiteral("positionMs"), positionMs},
      {QStringLiteral("durationMs"), durationMs},
      {QStringLiteral("segundo"), qint64(std::llround(positionMs / 1000.0))},
      {QStringLiteral("durationSec"), qint64(std::llround(durationMs / 1000.0))},
      {QStringLiteral("season"), orNull(args_.season)},
      {QStringLiteral("episode"), orNull(args_.episode)},
      {QStringLiteral("finished"), finished},
      {QStringLiteral("updatedAt"), isoLocal(QDateTime::currentDateTime())},
  };
  QStringList parts;
  for (const auto& [k, v] : fields) parts << jsonText(k) + QLatin1Char(':') + jsonText(v);
  enqueueSave({main, hasEpisode ? title : QString(),
               QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}')});
  co_return;
}

QCoro::Task<void> DesktopPlayerPage::savesIdle() { co_await SavesIdleAwaiter{}; }

// --- episodes and skip segments ----------------------------------------------

std::optional<EpisodeInfo> DesktopPlayerPage::nextEpisode() const {
  if (!args_.episode || args_.episodes.isEmpty()) return std::nullopt;
  for (const auto& e : args_.episodes)
    if (e.number == *args_.episode + 1) return e;
  return std::nullopt;
}

bool DesktopPlayerPage::hasNext() const {
  const bool local = !args_.localPath.value_or(QString()).trimmed().isEmpty();
  return local ? nextDownload_.has_value() : hasNextEpisode();
}

std::optional<DownloadItem> DesktopPlayerPage::computeNextDownloaded() const {
  const std::optional<qint64> season = args_.listSeason ? args_.listSeason : args_.season;
  if (args_.localPath.value_or(QString()).trimmed().isEmpty() || !season || !args_.episode)
    return std::nullopt;
  try {
    std::optional<DownloadItem> best;
    for (const auto& d : downloads_()) {
      if (d.status != DownloadStatus::completed || d.repoId != args_.repo.manifest.id) continue;
      if (d.contentId != args_.contentId &&
          !d.contentId.startsWith(args_.contentId + QLatin1Char(':')))
        continue;
      if (d.season != season || !d.episode || *d.episode <= *args_.episode) continue;
      if (!best || *d.episode < *best->episode) best = d;
    }
    return best;
  } catch (...) {
    return std::nullopt;
  }
}

void DesktopPlayerPage::goNext() {
  const bool local = !args_.localPath.value_or(QString()).trimmed().isEmpty();
  if (!local) {
    if (auto e = nextEpisode()) goToEpisode(*e);
  } else if (nextDownload_) {
    goToDownloaded(*nextDownload_);
  }
}

void DesktopPlayerPage::goToEpisode(const EpisodeInfo& e) {
  if (args_.episode && e.number == *args_.episode) {
    closePanel();
    return;
  }
  saveProgressNow(duration_ >= 1 && double(position_) / double(duration_) >= 0.9);
  const std::optional<qint64> season = args_.listSeason ? args_.listSeason : args_.season;
  PlayerArgs next = args_;
  const QString base = args_.title.section(QStringLiteral("·"), 0, 0).trimmed();
  next.title = season ? QStringLiteral("%1 · T%2 E%3").arg(base).arg(*season).arg(e.number)
                      : QStringLiteral("%1 · E%2").arg(base).arg(e.number);
  next.season = season;
  next.listSeason = season;
  next.episode = e.number;
  next.positionMs = 0;
  next.localPath.reset();
  replaceWith(std::move(next));
}

void DesktopPlayerPage::goToDownloaded(const DownloadItem& d) {
  if (d.localPath.value_or(QString()).isEmpty()) return;
  // Finished only when most of it was seen, as for a streamed episode.
  saveProgressNow(duration_ >= 1 && double(position_) / double(duration_) >= 0.9);
  PlayerArgs next = args_;
  next.title = d.displayTitle();
  next.contentId = d.contentId;
  next.type = d.type;
  next.season = d.season;
  next.episode = d.episode;
  next.localPath = d.localPath;
  next.poster = d.poster ? d.poster : args_.poster;
  next.listSeason = d.season;
  next.positionMs = 0;
  replaceWith(std::move(next));
}

void DesktopPlayerPage::replaceWith(PlayerArgs next) {
  replacing_ = true;
  g_carryFullscreen = fullscreen_;
  g_carryPip = pip_;
  if (replacer()) {
    replacer()(this, std::move(next));
    return;
  }
  auto* page = new DesktopPlayerPage(std::move(next));
  QPointer<DesktopPlayerPage> guard(page);
  if (AppNavigator::instance().replace(pageUrl(), page) && guard) page->start();
}

void DesktopPlayerPage::onCompleted() {
  if (duration_ >= 1000 && double(position_) < 0.8 * double(duration_)) return;
  if (sleepMinutes_ == -1) {
    setSleep(0);
    hud(QStringLiteral("bedtime"), QStringLiteral("Temporizador: reproducción detenida"));
    return;
  }
  if (hasNext() && autoNext_) goNext();
}

void DesktopPlayerPage::applySegments(const std::optional<StreamServer>& server) {
  introStart_.reset();
  introEnd_.reset();
  outroStart_.reset();
  outroEnd_.reset();
  introSkipped_ = false;
  if (!server || !server->segments) return;
  if (const auto& i = server->segments->intro) {
    introStart_ = double(i->start);
    introEnd_ = double(i->end);
  }
  if (const auto& o = server->segments->outro) {
    outroStart_ = double(o->start);
    outroEnd_ = double(o->end);
  }
}

void DesktopPlayerPage::updateSkipFlags() {
  const double p = position_ / 1000.0, d = duration_ / 1000.0;
  SkipMode mode = SkipMode::none;
  if (!introSkipped_ && introStart_ && introEnd_ && *introStart_ <= p && p <= *introEnd_) {
    mode = SkipMode::intro;
  } else {
    const bool credits = outroStart_ && d > 0 && *outroStart_ >= 0.5 * d && *outroStart_ <= p &&
                         p <= outroEnd_.value_or(d);
    const bool nearEnd = hasNext() && d > 30 && p / d >= 0.92;
    if (hasNext() && (credits || nearEnd))
      mode = SkipMode::next;
    else if (credits)
      mode = SkipMode::outro;
  }
  if (mode != skipMode_) {
    skipMode_ = mode;
    emit changed();
  }
}

void DesktopPlayerPage::contextAction() {
  switch (skipMode_) {
    case SkipMode::intro:
      skipIntro();
      break;
    case SkipMode::outro:
      skipOutro();
      break;
    case SkipMode::next:
      goNext();
      break;
    case SkipMode::none:
      break;
  }
}

void DesktopPlayerPage::skipIntro() {
  if (!introEnd_) return;
  const qint64 target = std::llround(*introEnd_ * 1000) + 300;
  if (player_) {
    position_ = target;
    emit positionChanged();
    detach(player_->seek(target), "Player");
  }
  introSkipped_ = true;
  skipMode_ = SkipMode::none;
  emit changed();
}

void DesktopPlayerPage::skipOutro() {
  if (hasNext()) {
    goNext();
    return;
  }
  if (duration_ > 0 && player_) {
    position_ = duration_ - 1000;
    emit positionChanged();
    detach(player_->seek(duration_ - 1000), "Player");
  }
  skipMode_ = SkipMode::none;
  emit changed();
}

void DesktopPlayerPage::setSleep(int minutes) {
  sleepTimer_.stop();
  sleepMinutes_ = minutes;
  emit changed();
  if (minutes > 0) {
    sleepTimer_.start(minutes * timings().sleepMinuteMs);
    hud(QStringLiteral("bedtime"), QStringLiteral("Se pausará en %1 min").arg(minutes));
  } else if (minutes == -1) {
    hud(QStringLiteral("bedtime"), QStringLiteral("Se detendrá al terminar el episodio"));
  }
}

// --- commands ----------------------------------------------------------------

bool DesktopPlayerPage::onKey(const QKeyEvent& e) {
  if (e.type() != QEvent::KeyPress) return false;
  const int key = e.key();
  const bool repeat = e.isAutoRepeat();
  const QString ch = e.text();
  if (key == Qt::Key_Escape) {
    if (repeat) return true;
    if (showHelp_) {
      showHelp_ = false;
      emit changed();
    } else if (panel_ != Panel::none) {
      closePanel();
    } else if (fullscreen_) {
      toggleFullscreen();
    } else if (pip_) {
      detach(exitPip(), "Player");
    } else {
      exit();
    }
    return true;
  }
  if (showHelp_) {
    showHelp_ = false;
    emit changed();
    return true;
  }
  if (!repeat) {
    switch (key) {
      case Qt::Key_C:
        openPanel(Panel::tracks);
        return true;
      case Qt::Key_E:
        if (args_.episodes.isEmpty()) return false;
        openPanel(Panel::episodes);
        return true;
      case Qt::Key_V:
        openPanel(Panel::servers);
        return true;
      case Qt::Key_S:
        openPanel(Panel::settings);
        return true;
      default:
        break;
    }
  }
  if (panel_ != Panel::none) return false;
  const bool shift = e.modifiers() & Qt::ShiftModifier;
  switch (key) {
    case Qt::Key_Left:
      seekBy(shift ? -30000 : -10000);
      return true;
    case Qt::Key_Right:
      seekBy(shift ? 30000 : 10000);
      return true;
    case Qt::Key_Up:
      setVolume(volume_ + 5);
      return true;
    case Qt::Key_Down:
      setVolume(volume_ - 5);
      return true;
    default:
      break;
  }
  auto act = [&](auto&& f) {
    if (!repeat) {
      f();
      onUserActivity();
    }
    return true;
  };
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_K:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return act([&] { togglePlay(); });
    case Qt::Key_M:
      return act([&] { toggleMute(); });
    case Qt::Key_F:
      return act([&] { toggleFullscreen(); });
    case Qt::Key_N:
      return act([&] {
        if (hasNext()) goNext();
      });
    case Qt::Key_I:
      return act([&] { contextAction(); });
    case Qt::Key_A:
      return act([&] { cycleFit(); });
    case Qt::Key_H:
      return act([&] { showHelp_ = true, emit changed(); });
    case Qt::Key_Home:
      return act([&] { seekToFrac(0); });
    default:
      break;
  }
  if (ch == QLatin1String("?")) return act([&] { showHelp_ = true, emit changed(); });
  if (ch == QLatin1String("<") || ch == QLatin1String(",")) return act([&] { stepSpeed(-1); });
  if (ch == QLatin1String(">") || ch == QLatin1String(".")) return act([&] { stepSpeed(1); });
  if (ch.size() == 1 && ch[0].isDigit() && ch[0].unicode() < 128) {
    const int d = ch[0].digitValue();
    return act([&] { seekToFrac(d / 10.0); });
  }
  return false;
}

bool DesktopPlayerPage::handleKey(int key, int modifiers, const QString& text, bool autoRepeat) {
  const QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text, autoRepeat);
  return onKey(e);
}

void DesktopPlayerPage::handleVideoTap(double x, double width) {
  if (idle_) {
    idle_ = false;
    showControls_ = true;
    emit changed();
    armHideTimer();
    return;
  }
  if (panel_ != Panel::none) {
    closePanel();
    return;
  }
  if (lastTap_.isValid() && lastTap_.elapsed() < timings().doubleTapMs) {
    lastTap_.invalidate();
    if (player_) detach(player_->playing() ? player_->pause() : player_->play(), "Player");
    const double frac = width > 0 ? x / width : 0.5;
    if (frac < 0.33)
      seekBy(-10000);
    else if (frac > 0.67)
      seekBy(10000);
    else
      toggleFullscreen();
    return;
  }
  lastTap_.start();
  togglePlay();
}

void DesktopPlayerPage::flash(const QString& icon) {
  flashIcon_ = icon;
  ++flashTick_;
  emit changed();
}

void DesktopPlayerPage::togglePlay() {
  if (!player_) return;
  flash(playing_ ? QStringLiteral("pause") : QStringLiteral("play_arrow"));
  detach(player_->playing() ? player_->pause() : player_->play(), "Player");
  onUserActivity();
}

void DesktopPlayerPage::seekBy(qint64 stepMs) {
  if (!player_) return;
  qint64 target = std::max<qint64>(0, position_ + stepMs);
  if (duration_ > 0) target = std::min(target, duration_);
  position_ = target;
  emit positionChanged();
  detach(player_->seek(target), "Player");
  hud(stepMs < 0 ? QStringLiteral("fast_rewind") : QStringLiteral("fast_forward"),
      (stepMs < 0 ? QStringLiteral("−") : QStringLiteral("+")) +
          QString::number(std::abs(stepMs) / 1000) + QStringLiteral(" s  ·  ") + fmt(target));
  onUserActivity();
}

void DesktopPlayerPage::seekToFrac(double frac) {
  if (!player_ || duration_ <= 0) return;
  const double f = std::clamp(frac, 0.0, 1.0);
  const qint64 target = std::llround(duration_ * f);
  position_ = target;
  emit positionChanged();
  detach(player_->seek(target), "Player");
  hud(QStringLiteral("gps_fixed"),
      QString::number(std::llround(f * 100)) + QStringLiteral("%  ·  ") + fmt(target));
  onUserActivity();
}

void DesktopPlayerPage::setVolume(double v, bool showHud) {
  const double vol = std::clamp(v, 0.0, 100.0);
  if (vol > 0) lastVolume_ = vol;
  volume_ = vol;
  emit changed();
  if (player_) detach(player_->setVolume(vol), "Player");
  volumeSaveTimer_.start(timings().volumeSaveMs);
  if (showHud) {
    const QString icon = vol == 0   ? QStringLiteral("volume_off")
                         : vol < 50 ? QStringLiteral("volume_down")
                                    : QStringLiteral("volume_up");
    hud(icon,
        vol == 0 ? QStringLiteral("Silencio")
                 : QString::number(std::llround(vol)) + QStringLiteral("%"),
        vol / 100.0);
  }
  onUserActivity();
}

void DesktopPlayerPage::toggleMute() {
  if (volume_ == 0)
    setVolume(lastVolume_ > 0 ? lastVolume_ : 50);
  else
    setVolume(0);
}

void DesktopPlayerPage::stepSpeed(int dir) {
  int current = 2;
  for (int i = 0; i < 7; ++i)
    if (std::abs(kSpeeds[i] - speed_) <= 0.01) current = i;
  setSpeed(kSpeeds[std::clamp(current + dir, 0, 6)]);
}

void DesktopPlayerPage::setSpeed(double rate) {
  speed_ = rate;
  emit changed();
  if (player_) {
    auto set = [](QPointer<VideoEngine> p, double r) -> QCoro::Task<void> {
      try {
        if (p) co_await p->setRate(r);
      } catch (...) {
      }
    };
    detach(set(player_, rate), "Player");
  }
  const QString text =
      rate == std::floor(rate) ? QString::number(rate, 'f', 1) : QString::number(rate);
  hud(QStringLiteral("speed"), QStringLiteral("Velocidad ") + text + QStringLiteral("x"));
}

void DesktopPlayerPage::cycleFit() { setFit(Fit((int(fit_) + 1) % 6)); }

void DesktopPlayerPage::setFit(Fit f) {
  static const QString labels[] = {QStringLiteral("Original"), QStringLiteral("Rellenar"),
                                   QStringLiteral("Estirar"),  QStringLiteral("16:9"),
                                   QStringLiteral("21:9"),     QStringLiteral("4:3")};
  static const QString icons[] = {
      QStringLiteral("fit_screen"),     QStringLiteral("zoom_out_map"),
      QStringLiteral("open_in_full"),   QStringLiteral("crop_16_9"),
      QStringLiteral("crop_landscape"), QStringLiteral("crop_portrait")};
  fit_ = f;
  emit changed();
  hud(icons[int(f)], QStringLiteral("Imagen: ") + labels[int(f)]);
}

void DesktopPlayerPage::toggleFullscreen() { detach(toggleFullscreenTask(), "Player"); }

QCoro::Task<void> DesktopPlayerPage::toggleFullscreenTask() {
  QPointer<DesktopPlayerPage> self(this);
  const bool was = fullscreen_;
  try {
    if (was) {
      co_await setWindowFullScreen(false);
      if (!self) co_return;
      fullscreen_ = false;
    } else {
      if (pip_) {
        co_await exitPip();
        if (!self) co_return;
      }
      co_await setWindowFullScreen(true);
      if (!self) co_return;
      fullscreen_ = true;
    }
    emit changed();
  } catch (...) {
    logLine(kTag, QStringLiteral("fullscreen: ") + zeb::errorText(std::current_exception()));
    if (!self) co_return;
    // Without a window manager the window is drawn as asked; the state follows the request.
    fullscreen_ = !was;
    emit changed();
  }
  onUserActivity();
}

void DesktopPlayerPage::togglePip() { detach(togglePipTask(), "Player"); }

QCoro::Task<void> DesktopPlayerPage::togglePipTask() {
  QPointer<DesktopPlayerPage> self(this);
  closePanel();
  if (pip_) {
    co_await exitPip();
    co_return;
  }
  try {
    const std::optional<QVariantMap> bounds = co_await readWindowBounds();
    if (bounds) g_boundsBeforePip = bounds;
    if (!self) co_return;
    if (fullscreen_) {
      co_await setWindowFullScreen(false);
      if (!self) co_return;
      fullscreen_ = false;
      emit changed();
    }
    co_await shapeWindowForPip();
    if (!self) co_return;
    pip_ = true;
    emit changed();
  } catch (...) {
    logLine(kTag, QStringLiteral("pip: ") + zeb::errorText(std::current_exception()));
    if (!self) co_return;
    hud(QStringLiteral("error"), QStringLiteral("PiP no disponible en esta plataforma"));
  }
}

QCoro::Task<void> DesktopPlayerPage::exitPip() {
  QPointer<DesktopPlayerPage> self(this);
  co_await restoreWindowFromPip();
  if (!self) co_return;
  pip_ = false;
  emit changed();
}

QCoro::Task<void> DesktopPlayerPage::restoreWindowFromPip() {
  // Static work: it also runs after the page has gone.
  try {
    co_await zeb::restoreWindowFromPip(g_boundsBeforePip, true);
  } catch (...) {
    logLine(kTag, QStringLiteral("restore window: ") + zeb::errorText(std::current_exception()));
  }
}

void DesktopPlayerPage::exit() {
  saveProgressNow();
  if (disposed_) return;
  emit closeRequested();
  AppNavigator::instance().back();
}

void DesktopPlayerPage::hud(const QString& icon, const QString& text, std::optional<double> value) {
  hudTimer_.stop();
  hudIcon_ = icon;
  hudText_ = text;
  hudValue_ = value;
  hudVisible_ = true;
  emit changed();
  hudTimer_.start(timings().hudMs);
}

void DesktopPlayerPage::armHideTimer() {
  hideTimer_.stop();
  if (panel_ == Panel::none && playing_ && started_ && !dragging_)
    hideTimer_.start(timings().hideMs);
}

void DesktopPlayerPage::onUserActivity() {
  if (!showControls_) {
    showControls_ = true;
    emit changed();
  }
  armHideTimer();
}

void DesktopPlayerPage::pointerMoved(double x, double y) {
  const QPointF at(x, y);
  if (at == lastPointer_) return;
  lastPointer_ = at;
  onUserActivity();
}

void DesktopPlayerPage::setDragging(bool d) {
  if (dragging_ == d) return;
  dragging_ = d;
  emit changed();
  armHideTimer();
}

void DesktopPlayerPage::openPanel(Panel p) {
  if (p == panel_) {
    closePanel();
    return;
  }
  if (p == Panel::episodes) {
    int at = -1;
    for (int i = 0; i < args_.episodes.size(); ++i)
      if (args_.episode && args_.episodes[i].number == *args_.episode) {
        at = i;
        break;
      }
    episodesScroll_ = at < 3 ? 0 : (at - 2) * 82;
  }
  panel_ = p;
  showControls_ = true;
  emit changed();
  hideTimer_.stop();
}

void DesktopPlayerPage::closePanel() {
  if (panel_ == Panel::none) return;
  panel_ = Panel::none;
  emit changed();
  armHideTimer();
}

// --- local files -------------------------------------------------------------

std::optional<DownloadItem> DesktopPlayerPage::findDownloadForLocal(const QString& path) const {
  try {
    const QList<DownloadItem> items = downloads_();
    for (const auto& d : items)
      if (d.localPath && *d.localPath == path) return d;
    const QString name = QString(path).replace('\\', '/').section(QLatin1Char('/'), -1);
    for (const auto& d : items)
      if (d.localPath && QString(*d.localPath).replace('\\', '/').endsWith(name)) return d;
  } catch (...) {
  }
  return std::nullopt;
}

QCoro::Task<QList<ExternalSubtitle>> DesktopPlayerPage::scanLocalSubs(QString path) {
  QList<ExternalSubtitle> out;
  QSet<QString> seen;
  if (const auto rec = findDownloadForLocal(path)) {
    for (const auto& s : rec->subtitles) {
      const QString lp = s.localPath.value_or(QString());
      if (lp.isEmpty()) continue;
      seen.insert(normalised(lp));
      ExternalSubtitle e;
      e.lang = s.lang.isEmpty() ? QStringLiteral("und") : s.lang;
      e.label = s.label.isEmpty() ? QStringLiteral("Subtítulo") : s.label;
      e.url = lp.startsWith(QLatin1String("file:")) ? lp : fileUri(lp);
      out << e;
    }
  }
  static const QRegularExpression langRe(QStringLiteral("([a-z]{2,3})\\.(srt|vtt|ass|ssa)$"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression extRe(QStringLiteral("\\.(srt|vtt|ass|ssa)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QDir dir = QFileInfo(path).dir();
  if (dir.exists()) {
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& f : entries) {
      const QString fp = f.filePath();
      if (!extRe.match(fp).hasMatch()) continue;
      if (seen.contains(normalised(fp))) continue;
      seen.insert(normalised(fp));
      QString name = QUrl::fromLocalFile(fp).fileName();
      if (name.isEmpty()) name = QStringLiteral("Subtítulo");
      ExternalSubtitle e;
      const auto m = langRe.match(name);
      const QString g = m.hasMatch() ? m.captured(1).toLower() : QString();
      if (m.hasMatch() && g != QLatin1String("srt") && g != QLatin1String("vtt") &&
          g != QLatin1String("ass") && g != QLatin1String("ssa")) {
        e.lang = g;
        e.label = QStringLiteral("Subtítulos (") + g.toUpper() + QLatin1Char(')');
      } else {
        e.lang = QStringLiteral("und");
        e.label = QString(name).remove(extRe);
        if (e.label.isEmpty()) e.label = QStringLiteral("Subtítulo");
      }
      e.url = fileUri(fp);
      out << e;
    }
  }
  co_return out;
}

}  // namespace zeb
