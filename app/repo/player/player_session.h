// The player page's session: the title's stream servers, the engine each open
// makes and its events, the errors, the tracks and the window's modes.
#pragma once

#include "core/test_hooks.h"
#include "core/ui/change_groups.h"
#include "data/models/content_item.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/player_window.h"
#include "repo/player/player_playback.h"

#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class PlayerFixture;
class TestPlayerCommands;
class TestPlayerEpisodes;
class TestGuiPlayerScreen;

namespace zeb {

class DesktopPlayerController;

class PlayerSession : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a part of the player page")
  Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
  Q_PROPERTY(QString error READ error NOTIFY statusChanged)
  Q_PROPERTY(QString engineError READ engineError NOTIFY statusChanged)
  Q_PROPERTY(int serverCount READ serverCount NOTIFY serversChanged)
  Q_PROPERTY(int serverIndex READ serverIndex NOTIFY serversChanged)
  Q_PROPERTY(QVariantList serverRows READ serverRows NOTIFY serversChanged)
  Q_PROPERTY(zeb::VideoEngine* player READ player NOTIFY engineChanged)
  // The engine the video surface draws: the current open's from its creation
  // on, so that its render context exists before the first frame.
  Q_PROPERTY(zeb::VideoEngine* surfaceEngine READ surfaceEngine NOTIFY engineChanged)
  Q_PROPERTY(bool hasTracks READ hasTracks NOTIFY tracksChanged)
  Q_PROPERTY(int externalSubCount READ externalSubCount NOTIFY tracksChanged)
  Q_PROPERTY(QList<zeb::VideoTrack> audioTracks READ audioTracks NOTIFY audioChanged)
  Q_PROPERTY(zeb::VideoTrack audioTrack READ audioTrack NOTIFY audioChanged)
  Q_PROPERTY(QVariantList audioRows READ audioRows NOTIFY audioChanged)
  Q_PROPERTY(QList<zeb::VideoTrack> subtitleTracks READ subtitleTracks NOTIFY subtitlesChanged)
  Q_PROPERTY(zeb::VideoTrack subtitleTrack READ subtitleTrack NOTIFY subtitlesChanged)
  Q_PROPERTY(QVariantList subtitleRows READ subtitleRows NOTIFY subtitlesChanged)
  Q_PROPERTY(QString externalSubUrl READ externalSubUrl NOTIFY subtitlesChanged)
  Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY windowChanged)
  Q_PROPERTY(bool pip READ pip NOTIFY windowChanged)

 public:
  using StreamSource = std::function<QCoro::Task<QList<StreamServer>>(
      InstalledRepo, QString, QString, std::optional<qint64>, std::optional<qint64>)>;

  // Writes what the engine reports to `playback`.
  PlayerSession(DesktopPlayerController& page, PlayerPlayback& playback);

  void setStreamSource(StreamSource s) { streams_ = std::move(s); }
  void setWakeLock(WakeLock* lock) { wakeLock_ = lock; }

  // The page's start: the window mode the last page handed over, the wake lock.
  void start();
  // Plays the local file or the title's chosen server.
  QCoro::Task<void> open();
  // The page's end: the window back to normal (unless a next page takes it), no wake lock.
  void dispose(bool restoreWindow);
  // Stops any open still running and lets go of the engines.
  void releaseEngines();

  bool loading() const { return loading_; }
  QString statusText() const { return statusText_; }
  QString error() const { return error_.value_or(QString()); }
  QString engineError() const { return engineError_.value_or(QString()); }
  Q_INVOKABLE void dismissEngineError();
  const QList<StreamServer>& servers() const { return servers_; }
  std::optional<StreamServer> server() const { return server_; }
  int serverCount() const { return servers_.size(); }
  int serverIndex() const;
  VideoEngine* player() const { return player_; }
  VideoEngine* surfaceEngine() const { return surfaceEngine_; }
  // Moves the shown position ahead of the engine (a seek, a drag).
  void showPosition(qint64 ms);
  // Whether at least `share` of the duration has been played.
  bool playedAtLeast(double share) const;

  QList<VideoTrack> audioTracks() const { return audioTracks_; }
  QList<VideoTrack> subtitleTracks() const { return subtitleTracks_; }
  VideoTrack audioTrack() const { return audioTrack_; }
  VideoTrack subtitleTrack() const { return subtitleTrack_; }
  const QList<ExternalSubtitle>& externalSubs() const { return externalSubs_; }
  int externalSubCount() const { return externalSubs_.size(); }
  QString externalSubUrl() const { return externalSubUrl_.value_or(QString()); }
  bool hasTracks() const {
    return !audioTracks_.isEmpty() || !subtitleTracks_.isEmpty() || !externalSubs_.isEmpty();
  }

  QCoro::Task<void> openServer(StreamServer server);
  Q_INVOKABLE void openServerAt(int index);
  // Picks a server of the panel; the current one only closes it.
  Q_INVOKABLE void chooseServer(int index);
  Q_INVOKABLE void retry();
  Q_INVOKABLE void chooseAudio(const QString& id);
  Q_INVOKABLE void chooseSubtitle(const QString& id);
  Q_INVOKABLE void subtitlesOff();
  Q_INVOKABLE void chooseExternal(int index);
  QCoro::Task<void> chooseAudioTask(QString id);
  QCoro::Task<void> chooseSubtitleTask(QString id);
  QCoro::Task<void> subtitlesOffTask();
  QCoro::Task<void> chooseExternalTask(ExternalSubtitle sub);

  // Panel rows.
  QVariantList serverRows() const;
  QVariantList audioRows() const;
  QVariantList subtitleRows() const;

  // --- the window's modes ---
  bool fullscreen() const { return window_.fullScreen(); }
  bool pip() const { return window_.pip(); }
  Q_INVOKABLE void toggleFullscreen();
  Q_INVOKABLE void togglePip();
  QCoro::Task<void> exitPip();
  // The window mode handed to the next page, and the bounds before picture-in-picture.
  void carryWindowMode();
  static bool carryFullscreen();
  static bool carryPip();
#if ZEB_HOOKS
  static void resetStaticsForTesting();
#endif

 signals:
  // The groups of properties that change together (see ChangeGroups).
  void statusChanged();
  void serversChanged();
  void engineChanged();
  void tracksChanged();
  void audioChanged();
  void subtitlesChanged();
  void windowChanged();

 private:
  friend class ::PlayerFixture;
  friend class ::TestPlayerCommands;
  friend class ::TestPlayerEpisodes;
  friend class ::TestGuiPlayerScreen;
  QCoro::Task<void> loadStreams();
  QCoro::Task<void> openLocal(QString path);
  QCoro::Task<void> openMedia(QString url, QMap<QString, QString> headers, bool local,
                              std::optional<qint64> resumeMs, std::optional<StreamServer> server);
  QCoro::Task<void> configurePlayer(VideoEngine* p, bool local);
  void listen(VideoEngine* p);
  void onPlayingChanged(bool playing);
  void keepScreenAwake();
  void releasePlayer(VideoEngine* p);
  // Lets go of the engine an open is still making: the surface drops it and it
  // stops loading; the open that made it deletes it once its wait returns.
  void abandonOpening();
  // The first stream open's engine, made while the addon is asked for its
  // servers (it does not depend on the answer); the open of the chosen
  // server takes it, and without one it goes.
  void prepareEngine();
  void dropPrepared();
  QCoro::Task<void> toggleFullscreenTask();
  QCoro::Task<void> togglePipTask();
  // Something shown may have changed: the groups that did are announced.
  void notify() { groups_.notify(); }
  void addGroups();

  // First, so that it outlives what may announce a change as it ends.
  ChangeGroups groups_;
  DesktopPlayerController& page_;
  PlayerPlayback& playback_;
  StreamSource streams_;
  QPointer<WakeLock> wakeLock_;
  QTimer wakeTimer_;

  QList<StreamServer> servers_;
  bool loading_ = true;
  QString statusText_ = QStringLiteral("Buscando servidor…");
  std::optional<QString> error_;
  std::optional<QString> engineError_;
  std::optional<StreamServer> server_;
  // An engine belongs to the open that made it until that open publishes it
  // here; only then may another open or the page's end release it.
  QPointer<VideoEngine> player_;
  QPointer<VideoEngine> surfaceEngine_;
  QPointer<VideoEngine> prepared_;
  QList<QMetaObject::Connection> subscriptions_;
  quint64 openGeneration_ = 0;
  QList<ExternalSubtitle> externalSubs_;
  QList<VideoTrack> audioTracks_, subtitleTracks_;
  VideoTrack audioTrack_, subtitleTrack_;
  std::optional<QString> externalSubUrl_;
  // The missing sound device is told once a page.
  bool noSoundShown_ = false;
  PlayerWindow window_;
};

}  // namespace zeb
