/*
 * Plays one file or stream at a time on a libmpv core and turns libmpv's event queue into Qt
 * signals and awaitable calls. Requests go out asynchronously under a reply id, with a Pending
 * kept in a table; libmpv's wakeup queues drainEvents on the engine's thread, which settles that
 * Pending or updates the cached state and signals the change. A load is settled through its
 * playlist entry and a seek by the next playback restart, not by the command's reply alone.
 * Opening first waits, for a limited time, for a bound surface to be ready. stop() ends the loads
 * under way, and the destructor settles every wait that is left.
 */
#include "platform/video/video_engine.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/video/mpv_api.h"
#include "platform/video/mpv_core.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>

namespace zeb {

namespace {

using PendingPtr = VideoEngine::PendingPtr;

// Lets a coroutine co_await a Pending: a settled one continues at once, another stores the handle
// for settle() to resume. There is room for one handle, so a Pending can have one waiting
// coroutine. The result is the Pending itself; the caller must look at its error, since nothing is
// thrown here.
struct PendingAwaiter {
  PendingPtr p;
  bool await_ready() const noexcept { return p->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { p->handle = h; }
  PendingPtr await_resume() const noexcept { return p; }
};

// libmpv takes seconds: 61234 ms becomes "61.234", and a negative position becomes "0.000".
// QString::number writes a decimal point whatever the locale.
QStringList seekArgs(qint64 positionMs) {
  const QString seconds = QString::number(double(qMax<qint64>(0, positionMs)) / 1000.0, 'f', 3);
  return {QStringLiteral("seek"), seconds, QStringLiteral("absolute")};
}

// The order is fixed by sub-add: the flag comes before title and language. "select" makes the
// added track the current one.
QStringList subAddArgs(const QString& target, const QString& title, const QString& language) {
  return {QStringLiteral("sub-add"), target, QStringLiteral("select"), title, language};
}

PendingPtr makePending() { return std::make_shared<VideoEngine::Pending>(); }

// For an outcome known beforehand: awaiting it does not suspend.
PendingPtr settledPending(const QString& error = {}) {
  auto p = makePending();
  p->done = true;
  p->error = error;
  return p;
}

// Resumes the waiting coroutine from the event loop, never from inside the
// event drain, so that a continuation may freely delete the engine.
void settle(const PendingPtr& p, const QString& error) {
  // The first outcome wins. Several paths may settle the same Pending, such as a timeout after the
  // surface became ready, and the later ones must not resume the coroutine twice.
  if (!p || p->done) return;
  p->done = true;
  p->error = error;
  // Without a handle nobody waits yet; a later co_await sees `done` and goes straight on.
  if (auto h = p->handle) {
    p->handle = {};
    // Queued on the application object, not on the engine, so that the resumption still runs when
    // the engine has been deleted meanwhile.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
}

// The error of a wait that the engine's destruction cut short.
const QString kGone = QStringLiteral("El reproductor se cerró");
// The error of an open that ended before its file was loaded, without a playback error of its own.
const QString kStopped = QStringLiteral("Apertura interrumpida");

// Observed properties, by reply id.
enum Observed : quint64 {
  // These ids are compared only in property change events. Replies to commands and writes are
  // looked up in other tables, so an equal number from m_nextReply does not clash.
  kPause = 1,
  kPausedForCache,
  kSeeking,
  kTimePos,
  kDuration,
  kCacheTime,
  kEofReached,
  kTrackList,
  kAid,
  kSid,
  kSubText,
};

// Protocols a stream may reach, however its playlist or redirects point.
const QStringList kNetworkProtocols = {
    QStringLiteral("http"),   QStringLiteral("https"), QStringLiteral("tcp"),
    QStringLiteral("tls"),    QStringLiteral("udp"),   QStringLiteral("rtp"),
    QStringLiteral("crypto"), QStringLiteral("data"),  QStringLiteral("httpproxy")};

// A node of another format, or a null string, reads as an empty text.
QString nodeString(const mpv_node& n) {
  return n.format == MPV_FORMAT_STRING && n.u.string ? QString::fromUtf8(n.u.string) : QString();
}

// A null or non-map node gives nullptr, like an absent key. The result points into the event's own
// data, which libmpv keeps only until the next mpv_wait_event.
const mpv_node* mapValue(const mpv_node* map, const char* key) {
  if (!map || map->format != MPV_FORMAT_NODE_MAP) return nullptr;
  for (int i = 0; i < map->u.list->num; ++i)
    if (qstrcmp(map->u.list->keys[i], key) == 0) return &map->u.list->values[i];
  return nullptr;
}

// Texts as an mpv string array; the node points into this object, which
// outlives the call that reads it. A node list keeps commas inside values
// intact, unlike the text form.
class StringNodeArray {
 public:
  // The pointers form a chain: node_ to list_, list_ to items_, items_ to the buffers of bytes_.
  // So all the texts are stored before the first pointer is taken, and neither list may change
  // afterwards.
  explicit StringNodeArray(const QStringList& values) {
    for (const QString& v : values) bytes_ << v.toUtf8();
    items_.resize(bytes_.size());
    for (qsizetype i = 0; i < bytes_.size(); ++i) {
      items_[i].format = MPV_FORMAT_STRING;
      items_[i].u.string = bytes_[i].data();
    }
    // The null is the key table, which only a node map has.
    list_ = {int(items_.size()), items_.data(), nullptr};
    node_.format = MPV_FORMAT_NODE_ARRAY;
    node_.u.list = &list_;
  }
  // A copy's list_ and node_ would still point into the original.
  StringNodeArray(const StringNodeArray&) = delete;
  StringNodeArray& operator=(const StringNodeArray&) = delete;

  mpv_node* node() { return &node_; }

 private:
  QList<QByteArray> bytes_;
  QList<mpv_node> items_;
  mpv_node_list list_;
  mpv_node node_;
};

// libmpv's reports of an audio output that cannot open: its "ao" modules'
// own lines and the player's "no sound" line.
bool isAudioOutputFailure(const mpv_event_log_message* msg) {
  const QByteArray prefix(msg->prefix);
  return prefix == "ao" || prefix.startsWith("ao/") ||
         (prefix == "cplayer" && QByteArray(msg->text).contains("audio device"));
}

// Rounds to the nearest millisecond: 12.3456 s gives 12346. NaN and infinity give 0, because
// llround has no defined result for them.
qint64 secondsToMs(double s) { return std::isfinite(s) ? qint64(std::llround(s * 1000.0)) : 0; }

// Turns a settled error into an exception of the awaiting coroutine; an empty text means success.
void throwIfFailed(const PendingPtr& r) {
  if (!r->error.isEmpty()) throw Error(r->error);
}

}  // namespace

// Throws Error when libmpv cannot be loaded, the core cannot start or a required option is
// refused. The options must be complete before the core is created, because MpvCore sets them
// ahead of mpv_initialize.
VideoEngine::VideoEngine(const VideoEngineConfig& config, QObject* parent)
    : QObject(parent), m_local(config.localFile) {
  // Queued connections need the track types registered to carry them as signal arguments.
  qRegisterMetaType<zeb::VideoTrack>();
  qRegisterMetaType<QList<zeb::VideoTrack>>();
  for (const QString& raw : config.protocolWhitelist) {
    // Names are compared trimmed and in lower case, so " HTTPS " and "https" count as one entry.
    const QString name = raw.trimmed().toLower();
    if (name.isEmpty() || m_whitelist.contains(name)) continue;
    // An engine for streams drops names outside kNetworkProtocols, "file" among them; a local one
    // takes the list as configured.
    if (!m_local && !kNetworkProtocols.contains(name)) continue;
    m_whitelist << name;
  }
  // At least 1 MiB, used for the data ahead of the position and again for the data kept behind it.
  const QByteArray buffer = QByteArray::number(qMax<qint64>(config.bufferBytes, 1024 * 1024));
  // A stream keeps FFmpeg's check of HLS segment extensions: a playlist from
  // the network must not make the demuxer read other kinds of file.
  QByteArray lavf = "seg_max_retry=5,strict=experimental";
  // A playlist on disk may name its segments with any extension.
  if (m_local) lavf += ",allowed_extensions=ALL";
  // The brackets keep the commas between names from ending the value. With http and https the
  // option begins protocol_whitelist=[http,https],seg_max_retry=5.
  if (!m_whitelist.isEmpty())
    lavf = "protocol_whitelist=[" + m_whitelist.join(u',').toUtf8() + "]," + lavf;
  // The core starts idle and paused, and startLoad sets the pause state again for each file. With
  // keep-open a file stays loaded at its end, so completion is learnt from eof-reached, not from
  // the end-file event. sub-visibility hides libmpv's own drawing only: the text still arrives
  // through sub-text.
  const MpvCore::Options options = {
      // Nothing of the user's own mpv setup, scripts or site extractors.
      {"config", "no"},
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"osc", "no"},
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"load-auto-profiles", "no"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"terminal", "no"},
      {"tls-verify", "yes"},
      {"title", config.title.toUtf8()},
      {"idle", "yes"},
      {"pause", "yes"},
      {"keep-open", "yes"},
      {"osd-level", "0"},
      {"sub-visibility", "no"},
      {"sub-ass", "no"},
      {"secondary-sub-visibility", "no"},
      // The surface switches to "libmpv" once its render context exists.
      {"vo", "null"},
#ifdef Q_OS_LINUX
      // Without a sound server libmpv goes on to JACK, whose client library
      // can hang for good when two engines probe it at once.
      {"ao", "pipewire,pulse,alsa"},
#endif
      {"demuxer-max-bytes", buffer},
      {"demuxer-max-back-bytes", buffer},
      {"demuxer-lavf-o", lavf},
      {"network-timeout", "30"},
      {"hr-seek", "default"},
  };
  // A refusal of one of these names makes the creation throw; any other option that this libmpv
  // does not know is logged and skipped.
  m_core = MpvCore::create(
      options, {"config", "load-scripts", "ytdl", "tls-verify", "demuxer-lavf-o", "vo"});
  const MpvApi& api = m_core->api();
  mpv_handle* h = m_core->handle();
  // The format asked for here decides the type of the event's data, which handlePropertyChange
  // casts to. Change both together.
  api.observe_property(h, kPause, "pause", MPV_FORMAT_FLAG);
  api.observe_property(h, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  api.observe_property(h, kSeeking, "seeking", MPV_FORMAT_FLAG);
  api.observe_property(h, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  api.observe_property(h, kDuration, "duration", MPV_FORMAT_DOUBLE);
  api.observe_property(h, kCacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
  api.observe_property(h, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
  api.observe_property(h, kTrackList, "track-list", MPV_FORMAT_NODE);
  api.observe_property(h, kAid, "aid", MPV_FORMAT_STRING);
  api.observe_property(h, kSid, "sid", MPV_FORMAT_STRING);
  api.observe_property(h, kSubText, "sub-text", MPV_FORMAT_STRING);
  // The error lines feed m_lastLogError and the audio output check, so a blank setting still asks
  // for them.
  const QByteArray level =
      config.logLevel.trimmed().isEmpty() ? QByteArray("error") : config.logLevel.toUtf8();
  api.request_log_messages(h, level.constData());
  // Kept because startLoad writes user-agent for each load: without the default, a stream's own
  // agent would stay in force for the next one.
  char* ua = nullptr;
  if (api.get_property(h, "user-agent", MPV_FORMAT_STRING, &ua) >= 0 && ua) {
    m_defaultUserAgent = QString::fromUtf8(ua);
    // libmpv allocated the text, so it must go back through mpv_free.
    api.free(ua);
  }
  // A wakeup only queues drainEvents, so no event is handled before this constructor has returned
  // to the event loop.
  api.set_wakeup_callback(h, &VideoEngine::onWakeup, this);
  // The two fixed choices stand in the lists before libmpv reports any track.
  m_audioTracks = {VideoTrack{QStringLiteral("auto"), {}, {}},
                   VideoTrack{QStringLiteral("no"), {}, {}}};
  m_subtitleTracks = m_audioTracks;
}

// Silences libmpv, then settles every table of waits with kGone, then lets go of the core. The
// coroutines resume later from the event loop, when this object no longer exists, so code after a
// co_await must not touch members unchecked.
VideoEngine::~VideoEngine() {
  const MpvApi& api = m_core->api();
  mpv_handle* h = m_core->handle();
  // Once this returns no wakeup runs or will run for this object.
  api.set_wakeup_callback(h, nullptr, nullptr);
  for (const auto& p : std::as_const(m_replies)) {
    // The second Pending of a seek hangs on its command and is in no other table until the reply
    // arrives.
    settle(p->then, kGone);
    settle(p, kGone);
  }
  for (const auto& p : std::as_const(m_replies)) settle(p, kGone);
  for (const auto& p : std::as_const(m_loadReplies)) settle(p, kGone);
  for (const auto& p : std::as_const(m_loads)) settle(p, kGone);
  for (const auto& p : std::as_const(m_restartWaiters)) settle(p, kGone);
  for (const auto& p : std::as_const(m_outputWaiters)) settle(p, kGone);
  // Drops this engine's share. A renderer that holds the core keeps it alive; the last release
  // hands the teardown to a worker thread.
  m_core.reset();
}

// Does the slow load on a pool thread, once per run. A failure is dropped here because MpvApi::get
// keeps nothing of a failed attempt: the first engine tries again and throws the reason.
void VideoEngine::preloadLibrary() {
  static std::atomic_flag started = ATOMIC_FLAG_INIT;
  // test_and_set returns the earlier value, so just the first caller passes.
  if (started.test_and_set()) return;
  QThreadPool::globalInstance()->start([] {
    try {
      MpvApi::get();
    } catch (const Error&) {
    }
  });
}

int VideoEngine::liveCores() { return MpvCore::alive(); }
void VideoEngine::waitForDestroyedCores() { MpvCore::waitForDestroyed(); }

// Runs on a thread of libmpv, which forbids calls into its API from here. So it only queues the
// drain, and the flag folds a burst of wakeups into one queued call.
void VideoEngine::onWakeup(void* ctx) {
  auto* self = static_cast<VideoEngine*>(ctx);
  if (self->m_drainQueued.exchange(true)) return;
  QMetaObject::invokeMethod(self, "drainEvents", Qt::QueuedConnection);
}

void VideoEngine::drainEvents() {
  // Cleared before reading the queue: an event that arrives during the loop then queues another
  // drain. Cleared afterwards, such a wakeup could be lost and the event left unread.
  m_drainQueued = false;
  // A slot connected to one of the signals may delete the engine; the loop then ends without
  // touching a member.
  QPointer<VideoEngine> self(this);
  const MpvApi& api = m_core->api();
  while (self) {
    // A timeout of 0 takes what is queued without blocking the thread. The event stays valid until
    // the next call.
    mpv_event* ev = api.wait_event(m_core->handle(), 0);
    if (!ev || ev->event_id == MPV_EVENT_NONE) break;
    handleEvent(ev);
  }
}

void VideoEngine::handleEvent(mpv_event* ev) {
  switch (ev->event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
      handlePropertyChange(ev);
      break;
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
      handleReply(ev);
      break;
    case MPV_EVENT_START_FILE: {
      auto* data = static_cast<mpv_event_start_file*>(ev->data);
      // FILE_LOADED carries no entry id, so the id is remembered from here.
      m_currentEntry = data ? data->playlist_entry_id : -1;
      m_fileLoaded = false;
      m_opening = true;
      // An error line of the previous file must not explain a failure of this one.
      m_lastLogError.clear();
      updateBuffering();
      break;
    }
    case MPV_EVENT_FILE_LOADED: {
      m_fileLoaded = true;
      // This is where a successful open() completes, before playback has restarted.
      settleLoad(m_currentEntry, QString());
      const bool nowPlaying = playing();
      emit playingChanged(nowPlaying);
      break;
    }
    case MPV_EVENT_PLAYBACK_RESTART: {
      m_opening = false;
      // One restart settles all the seeks waiting at that moment, so quick successive seeks can
      // finish together.
      const auto waiters = std::exchange(m_restartWaiters, {});
      for (const auto& p : waiters) settle(p, QString());
      updateBuffering();
      break;
    }
    case MPV_EVENT_END_FILE:
      handleEndFile(ev);
      break;
    case MPV_EVENT_LOG_MESSAGE: {
      auto* msg = static_cast<mpv_event_log_message*>(ev->data);
      const QString text = sanitize(QStringLiteral("%1: %2").arg(
          QString::fromUtf8(msg->prefix), QString::fromUtf8(msg->text).trimmed()));
      // An audio failure stays out of m_lastLogError and the error signal, so it is not given as
      // the reason when the stream later fails.
      if (msg->log_level <= MPV_LOG_LEVEL_ERROR && isAudioOutputFailure(msg)) {
        // The picture plays on without a sound device: not a broken stream.
        logLine("Video", text);
        // The flag keeps repeated lines from signalling again, and lets readTrackList hold on to a
        // current audio track.
        if (!m_audioOutputFailed) {
          m_audioOutputFailed = true;
          emit audioOutputFailed();
        }
      } else if (msg->log_level <= MPV_LOG_LEVEL_ERROR) {
        // Kept for handleEndFile, which prefers this line to the general text of an error code.
        m_lastLogError = QString::fromUtf8(msg->text).trimmed();
        m_lastLogError = sanitize(m_lastLogError);
        emit error(text);
      } else {
        logLine("Video", text);
      }
      break;
    }
    default:
      break;
  }
}

// Caches each observed value and signals it when it differs from the last one. The engine's own
// requests come back this way too: play() changes m_pause here, not when it is called.
void VideoEngine::handlePropertyChange(mpv_event* ev) {
  auto* prop = static_cast<mpv_event_property*>(ev->data);
  // An unavailable property arrives without a value; the readers below then give false, 0 or an
  // empty text. That is how the duration returns to 0 when no file is open.
  const bool has = prop->format != MPV_FORMAT_NONE && prop->data;
  auto flag = [&] {
    return has && prop->format == MPV_FORMAT_FLAG && *static_cast<int*>(prop->data) != 0;
  };
  auto real = [&] {
    return has && prop->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(prop->data) : 0.0;
  };
  auto text = [&] {
    return has && prop->format == MPV_FORMAT_STRING
               ? QString::fromUtf8(*static_cast<char**>(prop->data))
               : QString();
  };
  switch (ev->reply_userdata) {
    case kPause: {
      // Compared through playing() and not m_pause, so a pause change that leaves the playing
      // state alone signals nothing.
      const bool before = playing();
      m_pause = flag();
      if (playing() != before) emit playingChanged(playing());
      break;
    }
    case kPausedForCache:
      m_pausedForCache = flag();
      updateBuffering();
      break;
    case kSeeking:
      m_seeking = flag();
      updateBuffering();
      break;
    case kTimePos: {
      // Without a value the last position stays, instead of jumping to 0.
      if (!has) break;
      const qint64 ms = secondsToMs(real());
      if (ms == m_positionMs) break;
      m_positionMs = ms;
      emit positionChanged(ms);
      break;
    }
    case kDuration: {
      const qint64 ms = secondsToMs(real());
      if (ms == m_durationMs) break;
      m_durationMs = ms;
      emit durationChanged(ms);
      break;
    }
    case kCacheTime: {
      // demuxer-cache-time is a timestamp in the file, not an amount ahead of the position, so it
      // needs no addition.
      const qint64 ms = secondsToMs(real());
      if (ms == m_bufferedMs) break;
      m_bufferedMs = ms;
      emit bufferedPositionChanged(ms);
      break;
    }
    case kEofReached: {
      // Turns false again when a seek leaves the end, and that is signalled as well.
      const bool eof = flag();
      if (eof == m_eof) break;
      m_eof = eof;
      emit completedChanged(eof);
      break;
    }
    case kTrackList:
      readTrackList(has && prop->format == MPV_FORMAT_NODE ? static_cast<mpv_node*>(prop->data)
                                                           : nullptr);
      break;
    case kAid:
      // Not signalled; it tells "no" from "auto" when no track is selected.
      m_aid = text();
      break;
    case kSid:
      m_sid = text();
      break;
    case kSubText: {
      const QString t = text();
      if (t == m_subText) break;
      m_subText = t;
      emit subtitleTextChanged(t);
      break;
    }
    default:
      break;
  }
}

// Matches a reply with its request by id. A loadfile reply settles its load only on failure or
// when the outcome is already known; otherwise the load moves to m_loads under its playlist entry.
// Any other reply settles its Pending at once.
void VideoEngine::handleReply(mpv_event* ev) {
  const quint64 id = ev->reply_userdata;
  const QString err = ev->error < 0 ? errorString(ev->error) : QString();
  if (PendingPtr load = m_loadReplies.take(id)) {
    if (!err.isEmpty()) {
      settle(load, err);
      return;
    }
    qint64 entry = -1;
    if (ev->event_id == MPV_EVENT_COMMAND_REPLY && ev->data) {
      auto* cmd = static_cast<mpv_event_command*>(ev->data);
      if (const mpv_node* n = mapValue(&cmd->result, "playlist_entry_id");
          n && n->format == MPV_FORMAT_INT64)
        entry = n->u.int64;
    }
    // A reply that names no entry is taken to mean the one that started last.
    if (entry < 0) entry = m_currentEntry;
    // The file's events can overtake the reply. If entry 3 was loaded first, settleLoad left an
    // empty text under 3 and the load succeeds here; otherwise it waits in m_loads.
    if (m_entryOutcome.contains(entry)) {
      settle(load, m_entryOutcome.take(entry));
    } else {
      load->entryId = entry;
      m_loads.insert(entry, load);
    }
    return;
  }
  PendingPtr p = m_replies.take(id);
  if (!p) return;
  // An accepted seek has merely been taken on: its second Pending now waits for the playback
  // restart. A refused one fails at once, since no restart would follow.
  if (p->then) {
    if (err.isEmpty())
      m_restartWaiters.append(p->then);
    else
      settle(p->then, err);
  }
  settle(p, err);
}

void VideoEngine::handleEndFile(mpv_event* ev) {
  auto* data = static_cast<mpv_event_end_file*>(ev->data);
  // Both are read before the flags below change.
  const bool wasLoaded = m_fileLoaded;
  const bool wasPlaying = playing();
  m_fileLoaded = false;
  m_opening = false;
  // A seek still waiting when the file ends would get no restart; it is settled without an error.
  const auto waiters = std::exchange(m_restartWaiters, {});
  for (const auto& p : waiters) settle(p, QString());
  QString err;
  if (data && data->reason == MPV_END_FILE_REASON_ERROR) {
    // The logged line usually says more than the error code.
    err = m_lastLogError.isEmpty() ? errorString(data->error) : m_lastLogError;
  } else if (!wasLoaded) {
    // Replaced or stopped before it was loaded. A file that had loaded leaves the error empty.
    err = kStopped;
  }
  settleLoad(data ? data->playlist_entry_id : m_currentEntry, err);
  updateBuffering();
  if (wasPlaying) emit playingChanged(false);
  if (data && data->reason == MPV_END_FILE_REASON_ERROR) emit error(err);
}

// Settles the load of an entry, whichever comes first: with the reply already in, the load waits
// in m_loads; without it, the outcome is stored for handleReply to pick up.
void VideoEngine::settleLoad(qint64 entryId, const QString& err) {
  if (PendingPtr p = m_loads.take(entryId)) {
    settle(p, err);
    return;
  }
  // The loadfile reply may still be on its way.
  if (!m_loadReplies.isEmpty()) {
    // Outcomes that no load will ask for, such as the end of the file being replaced, land here
    // too. Once 17 have gathered, the map is emptied before the next is added.
    if (m_entryOutcome.size() > 16) m_entryOutcome.clear();
    m_entryOutcome.insert(entryId, err);
  }
}

// Rebuilds both lists from scratch; a missing list leaves the choices "auto" and "no". Video
// tracks match neither kind and are left out.
void VideoEngine::readTrackList(const mpv_node* list) {
  QList<VideoTrack> audio = {VideoTrack{QStringLiteral("auto"), {}, {}},
                             VideoTrack{QStringLiteral("no"), {}, {}}};
  QList<VideoTrack> subs = audio;
  VideoTrack selAudio, selSub;
  if (list && list->format == MPV_FORMAT_NODE_ARRAY) {
    for (int i = 0; i < list->u.list->num; ++i) {
      const mpv_node* t = &list->u.list->values[i];
      const mpv_node* type = mapValue(t, "type");
      const mpv_node* id = mapValue(t, "id");
      // Without a numeric id the track could not be selected through aid or sid.
      if (!type || !id || id->format != MPV_FORMAT_INT64) continue;
      VideoTrack track;
      // libmpv numbers each kind on its own, so audio "1" and subtitle "1" are different tracks.
      track.id = QString::number(id->u.int64);
      if (const mpv_node* n = mapValue(t, "title")) track.title = nodeString(*n);
      if (const mpv_node* n = mapValue(t, "lang")) track.language = nodeString(*n);
      const mpv_node* external = mapValue(t, "external");
      track.external = external && external->format == MPV_FORMAT_FLAG && external->u.flag;
      const mpv_node* sel = mapValue(t, "selected");
      const bool selected = sel && sel->format == MPV_FORMAT_FLAG && sel->u.flag;
      const QString kind = nodeString(*type);
      if (kind == QLatin1String("audio")) {
        audio << track;
        if (selected) selAudio = track;
      } else if (kind == QLatin1String("sub")) {
        subs << track;
        if (selected) selSub = track;
      }
    }
  }
  if (selAudio.id.isEmpty() && m_audioOutputFailed) {
    // Without a sound device libmpv drops the audio track it chose: the
    // track asked for (or chosen before, or the first) stays the current one.
    const QString wanted = !m_requestedAudio.isEmpty() ? m_requestedAudio : m_selectedAudio.id;
    // With tracks auto, no, 1 and 2, a wish for "2" picks 2. With no wish at all the first real
    // track, 1, is taken, and the last condition keeps 2 from replacing it.
    for (const VideoTrack& t : std::as_const(audio))
      if (t.id == wanted || (wanted.isEmpty() && t.id != QLatin1String("auto") &&
                             t.id != QLatin1String("no") && selAudio.id.isEmpty()))
        selAudio = t;
  }
  // A new selection counts as a change too: screens mark the chosen tracks.
  const bool same = audio == m_audioTracks && subs == m_subtitleTracks &&
                    selAudio == m_selectedAudio && selSub == m_selectedSubtitle;
  m_selectedAudio = selAudio;
  m_selectedSubtitle = selSub;
  if (same) return;
  m_audioTracks = audio;
  m_subtitleTracks = subs;
  emit tracksChanged(m_audioTracks, m_subtitleTracks);
}

// When libmpv reports no selected track, the answer is a bare entry with the id "no" if audio is
// switched off and "auto" otherwise.
VideoTrack VideoEngine::currentAudioTrack() const {
  if (!m_selectedAudio.id.isEmpty()) return m_selectedAudio;
  return VideoTrack{
      m_aid == QLatin1String("no") ? QStringLiteral("no") : QStringLiteral("auto"), {}, {}};
}

// Works as for audio, with sid in place of aid.
VideoTrack VideoEngine::currentSubtitleTrack() const {
  if (!m_selectedSubtitle.id.isEmpty()) return m_selectedSubtitle;
  return VideoTrack{
      m_sid == QLatin1String("no") ? QStringLiteral("no") : QStringLiteral("auto"), {}, {}};
}

// Joins three causes into one state. A seek while the file is still opening signals nothing new,
// and false goes out once all three have ended.
void VideoEngine::updateBuffering() {
  const bool now = m_opening || m_pausedForCache || m_seeking;
  if (now == m_bufferingReported) return;
  m_bufferingReported = now;
  emit bufferingChanged(now);
}

QString VideoEngine::errorString(int rc) const {
  return QString::fromUtf8(m_core->api().error_string(rc));
}

QString VideoEngine::sanitize(QString text) const {
  // Stream URLs may carry tokens in their query: keep them out of texts.
  static const QRegularExpression query(QStringLiteral("(https?://[^\\s?#]+)[?#][^\\s]*"),
                                        QRegularExpression::CaseInsensitiveOption);
  // Each address keeps its part before the first ? or #; the rest, up to the next space, becomes
  // "?…".
  return text.replace(query, QStringLiteral("\\1?…"));
}

// A negative code means that the request was not queued and no reply will come, so it is settled
// now. Inserting after the call is early enough: drainEvents runs on this same thread, from the
// event loop.
PendingPtr VideoEngine::track(int rc, quint64 id, PendingPtr p) {
  if (rc < 0) {
    settle(p, errorString(rc));
    return p;
  }
  m_replies.insert(id, p);
  return p;
}

PendingPtr VideoEngine::setPropertyAsync(const QString& name, const QString& value) {
  const quint64 id = m_nextReply++;
  QByteArray v = value.toUtf8();
  // For a string libmpv expects the address of a char pointer. It copies the value during the
  // call, so the local buffer may go afterwards.
  char* data = v.data();
  return track(m_core->api().set_property_async(m_core->handle(), id, name.toUtf8().constData(),
                                                MPV_FORMAT_STRING, &data),
               id, makePending());
}

PendingPtr VideoEngine::setFlagAsync(const char* name, bool value) {
  const quint64 id = m_nextReply++;
  // MPV_FORMAT_FLAG is read as an int, so the address of a bool would not do.
  int flag = value ? 1 : 0;
  return track(m_core->api().set_property_async(m_core->handle(), id, name, MPV_FORMAT_FLAG, &flag),
               id, makePending());
}

PendingPtr VideoEngine::setDoubleAsync(const char* name, double value) {
  const quint64 id = m_nextReply++;
  return track(
      m_core->api().set_property_async(m_core->handle(), id, name, MPV_FORMAT_DOUBLE, &value), id,
      makePending());
}

PendingPtr VideoEngine::setStringListAsync(const char* name, const QStringList& values) {
  StringNodeArray array(values);
  const quint64 id = m_nextReply++;
  return track(
      m_core->api().set_property_async(m_core->handle(), id, name, MPV_FORMAT_NODE, array.node()),
      id, makePending());
}

// The arguments travel as separate nodes, so spaces and quotes in a path or title need no
// escaping.
PendingPtr VideoEngine::commandAsync(const QStringList& args) {
  StringNodeArray array(args);
  const quint64 id = m_nextReply++;
  return track(m_core->api().command_node_async(m_core->handle(), id, array.node()), id,
               makePending());
}

// Throws unless the address is valid, uses http or https and names a host. Strict mode refuses
// malformed text instead of repairing it.
void VideoEngine::checkRemoteUrl(const QString& url) const {
  const QUrl u(url.trimmed(), QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      u.host().isEmpty())
    throw Error(QStringLiteral("Dirección no permitida: solo se abren enlaces http o https"));
}

PendingPtr VideoEngine::waitForVideoOutput() {
  // Nothing to wait for without a surface, or when its output is already in use.
  if (m_surfaces == 0 || m_videoOutputReady) return settledPending();
  auto p = makePending();
  m_outputWaiters.append(p);
  // A surface that is not on screen yet must not hold the open forever: the
  // output switches to libmpv whenever the render context appears.
  QTimer::singleShot(m_outputWaitMs, this, [this, p] {
    // Settled without an error, so the open goes on with the output it has. If the wait has
    // already ended, both calls do nothing.
    m_outputWaiters.removeOne(p);
    settle(p, QString());
  });
  return p;
}

void VideoEngine::surfaceBound(bool bound) {
  // Counts the surfaces and stops at 0, so an unbind too many does not cancel a later bind.
  m_surfaces = qMax(0, m_surfaces + (bound ? 1 : -1));
  if (m_surfaces > 0) return;
  // The surface that drew the picture is gone, so the output goes back to "null".
  if (m_videoOutputReady) setVideoOutputReady(false);
  // No surface left to wait for.
  const auto waiters = std::exchange(m_outputWaiters, {});
  for (const auto& p : waiters) settle(p, QString());
}

void VideoEngine::setVideoOutputReady(bool ready) {
  if (ready == m_videoOutputReady) return;
  m_videoOutputReady = ready;
  // Changing "vo" while a file plays makes libmpv rebuild its video chain.
  setPropertyAsync(QStringLiteral("vo"), ready ? QStringLiteral("libmpv") : QStringLiteral("null"));
  // Opens still waiting go on waiting, for another surface or for their timeout.
  if (!ready) return;
  // Released after the "vo" request was queued, so the loadfile of a resumed open comes behind it.
  const auto waiters = std::exchange(m_outputWaiters, {});
  for (const auto& p : waiters) settle(p, QString());
}

// Sends the headers, the user agent and the pause state, then the loadfile. The Pending it returns
// is settled when the file has loaded or its entry has ended.
PendingPtr VideoEngine::startLoad(const QString& target, const QMap<QString, QString>& headers,
                                  bool play) {
  QStringList fields;
  QString userAgent = m_defaultUserAgent;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QString key = it.key().trimmed();
    // A line break would start another header line in the request, so such a header is left out
    // and the others still go.
    if (key.isEmpty() || key.contains(u'\n') || key.contains(u'\r') || it.value().contains(u'\n') ||
        it.value().contains(u'\r'))
      continue;
    // The user agent has a property of its own and is matched in any letter case.
    if (key.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0)
      userAgent = it.value();
    else
      fields << key + QStringLiteral(": ") + it.value();
  }
  // These answers are not awaited: libmpv handles requests in order, so the
  // loadfile below sees them.
  setStringListAsync("http-header-fields", fields);
  setPropertyAsync(QStringLiteral("user-agent"), userAgent);
  // Set ahead of the file, so that it starts in the wanted state.
  setFlagAsync("pause", !play);
  m_lastLogError.clear();
  // Reports buffering from now on, without waiting for the start-file event.
  m_opening = true;
  updateBuffering();

  auto load = makePending();
  StringNodeArray loadfile({QStringLiteral("loadfile"), target, QStringLiteral("replace")});
  const quint64 id = m_nextReply++;
  const int rc = m_core->api().command_node_async(m_core->handle(), id, loadfile.node());
  if (rc < 0) {
    settle(load, errorString(rc));
    return load;
  }
  // Kept apart from m_replies, since this reply does not mean that the file has opened.
  m_loadReplies.insert(id, load);
  return load;
}

QCoro::Task<void> VideoEngine::open(QString url, QMap<QString, QString> headers, bool play) {
  // A local-file instance keeps "file" in its whitelist: nothing from the network goes there.
  if (m_local) throw StateError(QStringLiteral("Este reproductor solo abre archivos locales"));
  checkRemoteUrl(url);
  // The engine may be deleted while the coroutine is suspended, so this is checked before any
  // member is used again. After the second wait only the Pending is read.
  QPointer<VideoEngine> self(this);
  // stop() releases the output wait without an error; a changed count is what tells this open to
  // give up.
  const quint64 stops = m_stops;
  auto output = waitForVideoOutput();
  co_await PendingAwaiter{output};
  if (!self) throw Error(kGone);
  if (m_stops != stops) throw Error(kStopped);
  auto load = startLoad(url.trimmed(), headers, play);
  auto r = co_await PendingAwaiter{load};
  throwIfFailed(r);
}

QCoro::Task<void> VideoEngine::openLocal(QString path, bool play) {
  if (!m_local) throw StateError(QStringLiteral("Este reproductor no abre archivos locales"));
  const QFileInfo info(path.trimmed());
  if (!info.isFile()) throw Error(QStringLiteral("El archivo no existe"));
  // Resolved here against the program's working folder. startLoad gets no headers, which also
  // clears those of an earlier load.
  const QString target = info.absoluteFilePath();
  QPointer<VideoEngine> self(this);
  const quint64 stops = m_stops;
  auto output = waitForVideoOutput();
  co_await PendingAwaiter{output};
  if (!self) throw Error(kGone);
  if (m_stops != stops) throw Error(kStopped);
  auto load = startLoad(target, QMap<QString, QString>(), play);
  auto r = co_await PendingAwaiter{load};
  throwIfFailed(r);
}

void VideoEngine::stop() {
  // Raised so that an open resumed by the release below sees the stop and does not start its load.
  ++m_stops;
  const auto waiters = std::exchange(m_outputWaiters, {});
  for (const auto& p : waiters) settle(p, QString());
  // An entry stopped before it started never reports its end: settle its
  // load here; a late reply or END_FILE then finds nothing to settle.
  for (const auto& p : std::exchange(m_loadReplies, {})) settle(p, kStopped);
  for (const auto& p : std::exchange(m_loads, {})) settle(p, kStopped);
  // These outcomes were kept for loads that have just been settled.
  m_entryOutcome.clear();
  commandAsync({QStringLiteral("stop")});
  m_opening = false;
  updateBuffering();
}

// Completes when libmpv has accepted the change; playingChanged follows from the observed
// property. No member is used after the wait, so an engine deleted meanwhile ends this call with
// kGone.
QCoro::Task<void> VideoEngine::play() {
  auto p = setFlagAsync("pause", false);
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

QCoro::Task<void> VideoEngine::pause() {
  auto p = setFlagAsync("pause", true);
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

// Completes when playback runs again at the new place, not when the command is accepted:
// handleReply passes `then` on to the waiters for the restart.
QCoro::Task<void> VideoEngine::seek(qint64 positionMs) {
  auto cmd = commandAsync(seekArgs(positionMs));
  auto restart = makePending();
  // A command that could not even be queued is already settled and gets no reply, so its error is
  // passed on here.
  if (cmd->done)
    settle(restart, cmd->error);
  else
    cmd->then = restart;
  auto r = co_await PendingAwaiter{restart};
  throwIfFailed(r);
}

QCoro::Task<void> VideoEngine::setVolume(double volume) {
  // Held between 0 and 100: a request for 130 sets 100.
  auto p = setDoubleAsync("volume", qBound(0.0, volume, 100.0));
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

QCoro::Task<void> VideoEngine::setRate(double rate) {
  // Not limited here; a rate that libmpv refuses comes back as an Error.
  auto p = setDoubleAsync("speed", rate);
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

QCoro::Task<void> VideoEngine::writeProperty(QString name, QString value) {
  PendingPtr p;
  if (name == QLatin1String("sub-border-style")) {
    // libmpv 0.35 has no sub-border-style. Its subtitle renderer draws an
    // opaque box behind the text (libass border style 4) whenever
    // sub-back-color has a non-zero alpha, and a plain outline (style 1) when
    // that alpha is 0; the box's padding follows sub-shadow-offset. So "4"
    // becomes a translucent black back colour and anything else a clear one.
    const bool box = value.trimmed() == QLatin1String("4");
    // The first two digits are the alpha: b3 is 179 of 255, about 70 % opaque.
    p = setPropertyAsync(QStringLiteral("sub-back-color"),
                         box ? QStringLiteral("#b3000000") : QStringLiteral("#00000000"));
  } else {
    p = setPropertyAsync(name, value);
  }
  auto r = co_await PendingAwaiter{p};
  // Names the property the caller asked for, even when sub-back-color was written in its place.
  if (!r->error.isEmpty()) throw Error(QStringLiteral("%1: %2").arg(name, r->error));
}

// Asks libmpv directly and waits for the answer, unlike the writes. An unknown, an unavailable and
// an empty property all give an empty text.
QString VideoEngine::readProperty(const QString& name) const {
  char* value = nullptr;
  if (m_core->api().get_property(m_core->handle(), name.toUtf8().constData(), MPV_FORMAT_STRING,
                                 &value) < 0 ||
      !value)
    return {};
  const QString out = QString::fromUtf8(value);
  m_core->api().free(value);
  return out;
}

QCoro::Task<void> VideoEngine::selectAudioTrack(QString id) {
  // Remembered before the request goes out: without a sound device libmpv drops the track, and
  // readTrackList shows this one as current. An empty id asks for "auto" but leaves no wish
  // behind.
  m_requestedAudio = id.trimmed();
  auto p = setPropertyAsync(QStringLiteral("aid"),
                            id.trimmed().isEmpty() ? QStringLiteral("auto") : id.trimmed());
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

// An empty id hands the choice back to libmpv. No wish is remembered, as the sound device fallback
// concerns audio alone.
QCoro::Task<void> VideoEngine::selectSubtitleTrack(QString id) {
  auto p = setPropertyAsync(QStringLiteral("sid"),
                            id.trimmed().isEmpty() ? QStringLiteral("auto") : id.trimmed());
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

QCoro::Task<void> VideoEngine::disableSubtitles() {
  auto p = setPropertyAsync(QStringLiteral("sid"), QStringLiteral("no"));
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

// Adds and selects a subtitle in one command; the new track reaches the screens through the
// observed track list. Where it may come from depends on the kind of engine: a file on disk for a
// local one, an http or https address otherwise.
QCoro::Task<void> VideoEngine::addSubtitle(QString url, QString title, QString language) {
  QString target = url.trimmed();
  const QUrl u(target);
  if (m_local) {
    // Subtitles found beside a downloaded file; a local-file instance opens nothing else.
    if (!u.isLocalFile() && !QFileInfo(target).isAbsolute())
      throw StateError(QStringLiteral("Este reproductor solo abre archivos locales"));
    // A file URL is turned into a plain path, which the check below and libmpv can both use.
    target = u.isLocalFile() ? u.toLocalFile() : target;
    if (!QFileInfo(target).isFile()) throw Error(QStringLiteral("El archivo no existe"));
  } else {
    checkRemoteUrl(target);
  }
  auto p = commandAsync(subAddArgs(target, title, language));
  auto r = co_await PendingAwaiter{p};
  throwIfFailed(r);
}

}  // namespace zeb
