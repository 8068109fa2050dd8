// The video engine the players use: one libmpv instance per page, driven from
// the UI thread. Commands are asynchronous and complete when libmpv has
// answered; what libmpv reports arrives as Qt signals on the UI thread.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <memory>

struct mpv_event;
struct mpv_node;

namespace zeb {

class MpvCore;

// One audio or subtitle track; "auto" and "no" are the pseudo-tracks that let
// libmpv choose or turn the kind off.
struct VideoTrack {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString language MEMBER language)
 public:
  QString id;
  QString title;     // may be empty
  QString language;  // may be empty
  // Loaded from a file or address of its own (sub-add), not the stream's.
  bool external = false;
  bool operator==(const VideoTrack&) const = default;
};

struct VideoEngineConfig {
  QString title;
  qint64 bufferBytes = 32 * 1024 * 1024;
  QString logLevel = QStringLiteral("error");
  QStringList protocolWhitelist;
  // An instance made to play a downloaded file: the only kind that may open
  // local paths and keep "file" in its protocol whitelist.
  bool localFile = false;
};

class VideoEngine : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the player pages")
  Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
  Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged)
  Q_PROPERTY(qint64 position READ position NOTIFY positionChanged)
  Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged)
  Q_PROPERTY(qint64 bufferedPosition READ bufferedPosition NOTIFY bufferedPositionChanged)
  Q_PROPERTY(bool completed READ completed NOTIFY completedChanged)
  Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY subtitleTextChanged)

 public:
  // Creates and starts the libmpv instance; throws Error when libmpv is
  // missing or refuses the configuration.
  explicit VideoEngine(const VideoEngineConfig& config, QObject* parent = nullptr);
  ~VideoEngine() override;

  bool isLocalFile() const { return m_local; }
  // The whitelist in force: for streams only network protocols survive.
  QStringList protocolWhitelist() const { return m_whitelist; }

  // Opens an http or https URL with request headers. Completes when the
  // media is loaded; throws Error when the URL is refused or opening fails.
  QCoro::Task<void> open(QString url, QMap<QString, QString> headers = {}, bool play = true);
  // Opens a local file; only on an instance made for a local file.
  QCoro::Task<void> openLocal(QString path, bool play = true);
  // Ends what is loading or playing: an open still waiting or loading fails
  // soon after, instead of running on for a page that no longer wants it.
  void stop();

  QCoro::Task<void> play();
  QCoro::Task<void> pause();
  // Completes when playback has restarted at the new position.
  QCoro::Task<void> seek(qint64 positionMs);
  QCoro::Task<void> setVolume(double volume);
  QCoro::Task<void> setRate(double rate);
  // Writes a libmpv property by name, as text.
  QCoro::Task<void> writeProperty(QString name, QString value);
  // Reads a libmpv property as text (synchronous; meant for checks).
  QString readProperty(const QString& name) const;

  QList<VideoTrack> audioTracks() const { return m_audioTracks; }
  QList<VideoTrack> subtitleTracks() const { return m_subtitleTracks; }
  VideoTrack currentAudioTrack() const;
  VideoTrack currentSubtitleTrack() const;
  QCoro::Task<void> selectAudioTrack(QString id);
  QCoro::Task<void> selectSubtitleTrack(QString id);
  QCoro::Task<void> disableSubtitles();
  // Loads a subtitle file and selects it.
  QCoro::Task<void> addSubtitle(QString url, QString title, QString language);

  bool playing() const { return m_fileLoaded && !m_pause; }
  bool buffering() const { return m_bufferingReported; }
  qint64 position() const { return m_positionMs; }
  qint64 duration() const { return m_durationMs; }
  qint64 bufferedPosition() const { return m_bufferedMs; }
  bool completed() const { return m_eof; }
  QString subtitleText() const { return m_subText; }

  // For the video surface: the shared core, and whether a render context
  // exists for it (the video output switches between "null" and "libmpv").
  std::shared_ptr<MpvCore> core() const { return m_core; }
  void surfaceBound(bool bound);
  void setVideoOutputReady(bool ready);
  bool videoOutputReady() const { return m_videoOutputReady; }
  // How long an open waits for a bound surface's render context.
  void setVideoOutputWaitMs(int ms) { m_outputWaitMs = ms; }

  // Loads libmpv on a pool thread, once, for a screen that may play soon:
  // the load maps a few hundred libraries and would stall the first open.
  // A failure is left for that open to report.
  static void preloadLibrary();

  // Cores not yet fully destroyed; waits for pending destructions.
  static int liveCores();
  static void waitForDestroyedCores();

  // Pending libmpv answer a coroutine waits for; resumed from the event loop.
  struct Pending {
    bool done = false;
    QString error;
    qint64 entryId = -1;
    std::shared_ptr<Pending> then;  // a seek: settled on playback restart
    std::coroutine_handle<> handle;
  };
  using PendingPtr = std::shared_ptr<Pending>;

 signals:
  void playingChanged(bool playing);
  void bufferingChanged(bool buffering);
  void positionChanged(qint64 positionMs);
  void durationChanged(qint64 durationMs);
  void bufferedPositionChanged(qint64 positionMs);
  void completedChanged(bool completed);
  void tracksChanged(const QList<zeb::VideoTrack>& audio, const QList<zeb::VideoTrack>& subtitles);
  void error(const QString& text);
  // The audio output could not open (no sound device); the picture plays on.
  // Once per engine.
  void audioOutputFailed();
  void subtitleTextChanged(const QString& text);

 private slots:
  void drainEvents();

 private:
  static void onWakeup(void* ctx);
  void handleEvent(mpv_event* event);
  void handlePropertyChange(mpv_event* event);
  void handleReply(mpv_event* event);
  void handleEndFile(mpv_event* event);
  void readTrackList(const mpv_node* list);
  void updateBuffering();
  void settleLoad(qint64 entryId, const QString& error);

  PendingPtr setPropertyAsync(const QString& name, const QString& value);
  PendingPtr setFlagAsync(const char* name, bool value);
  PendingPtr setDoubleAsync(const char* name, double value);
  PendingPtr setStringListAsync(const char* name, const QStringList& values);
  PendingPtr commandAsync(const QStringList& args);
  PendingPtr track(int rc, quint64 id, PendingPtr p);
  PendingPtr startLoad(const QString& target, const QMap<QString, QString>& headers, bool play);
  PendingPtr waitForVideoOutput();
  QString errorString(int rc) const;
  QString sanitize(QString text) const;
  void checkRemoteUrl(const QString& url) const;

  std::shared_ptr<MpvCore> m_core;
  bool m_local = false;
  QStringList m_whitelist;
  QString m_defaultUserAgent;

  quint64 m_nextReply = 1000;
  QHash<quint64, PendingPtr> m_replies;      // by reply id
  QHash<quint64, PendingPtr> m_loadReplies;  // loadfile replies -> load pending
  QHash<qint64, PendingPtr> m_loads;         // by playlist entry id
  QHash<qint64, QString> m_entryOutcome;     // entries settled before their reply
  QList<PendingPtr> m_restartWaiters;
  QList<PendingPtr> m_outputWaiters;
  std::atomic<bool> m_drainQueued{false};

  int m_surfaces = 0;
  bool m_videoOutputReady = false;
  int m_outputWaitMs = 2000;
  quint64 m_stops = 0;  // opens started before a stop() give up

  qint64 m_currentEntry = -1;
  bool m_fileLoaded = false;
  bool m_opening = false;
  bool m_pause = true;
  bool m_pausedForCache = false;
  bool m_seeking = false;
  bool m_bufferingReported = false;
  bool m_eof = false;
  bool m_audioOutputFailed = false;
  QString m_requestedAudio;  // the audio track last asked for
  qint64 m_positionMs = 0;
  qint64 m_durationMs = 0;
  qint64 m_bufferedMs = 0;
  QString m_aid = QStringLiteral("auto");
  QString m_sid = QStringLiteral("auto");
  QString m_subText;
  QString m_lastLogError;
  QList<VideoTrack> m_audioTracks;
  QList<VideoTrack> m_subtitleTracks;
  VideoTrack m_selectedAudio;
  VideoTrack m_selectedSubtitle;
};

}  // namespace zeb

Q_DECLARE_METATYPE(zeb::VideoTrack)
