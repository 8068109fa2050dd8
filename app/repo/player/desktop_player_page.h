// The controller of the on-demand player page (DesktopPlayerPage.qml): it
// finds the title's stream servers, opens one in its own VideoEngine, resumes
// and records progress, moves on to the next episode, and carries out every
// command and key of the page. The QML only draws what is here.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/download_item.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "platform/video/video_engine.h"
#include "repo/player/player_args.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QStringList>
#include <QVariantList>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

class QQuickItem;
class TestDesktopPlayerPage;
class TestGuiPlayerScreen;

namespace zeb {

class LibraryService;
class VideoEngine;
class WakeLock;

bool isHlsUrl(const QString& url, bool isHls);
// Whether a URL names an MPEG-TS stream (the servers panel's "TS" badge).
bool isTsUrl(const QString& url);

class DesktopPlayerPage : public zeb::ScreenController {
  Q_OBJECT
  // The QML page file takes the plain name.
  QML_NAMED_ELEMENT(DesktopPlayerController)
  QML_UNCREATABLE("opened with DesktopPlayerPage::open")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString engineError READ engineError NOTIFY changed)
  Q_PROPERTY(int serverCount READ serverCount NOTIFY changed)
  Q_PROPERTY(int serverIndex READ serverIndex NOTIFY changed)
  Q_PROPERTY(zeb::VideoEngine* player READ player NOTIFY changed)
  // The engine the video surface draws: the current open's from its creation
  // on, so that its render context exists before the first frame.
  Q_PROPERTY(zeb::VideoEngine* surfaceEngine READ surfaceEngine NOTIFY changed)
  Q_PROPERTY(bool playing READ playing NOTIFY changed)
  Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
  Q_PROPERTY(qint64 position READ positionMs NOTIFY positionChanged)
  Q_PROPERTY(qint64 duration READ durationMs NOTIFY changed)
  Q_PROPERTY(qint64 bufferedPosition READ bufferedMs NOTIFY bufferedChanged)
  Q_PROPERTY(double volume READ volume NOTIFY changed)
  Q_PROPERTY(double speed READ speed NOTIFY changed)
  Q_PROPERTY(bool showControls READ showControls NOTIFY changed)
  Q_PROPERTY(Panel panel READ panel NOTIFY changed)
  Q_PROPERTY(bool showHelp READ showHelp NOTIFY changed)
  Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY changed)
  Q_PROPERTY(bool pip READ pip NOTIFY changed)
  Q_PROPERTY(Fit fit READ fit NOTIFY changed)
  Q_PROPERTY(int episodesScroll READ episodesScroll NOTIFY changed)
  Q_PROPERTY(QString hudIcon READ hudIcon NOTIFY changed)
  Q_PROPERTY(QString hudText READ hudText NOTIFY changed)
  Q_PROPERTY(double hudValue READ hudValue NOTIFY changed)
  Q_PROPERTY(bool hudVisible READ hudVisible NOTIFY changed)
  Q_PROPERTY(QString flashIcon READ flashIcon NOTIFY changed)
  Q_PROPERTY(int flashTick READ flashTick NOTIFY changed)
  Q_PROPERTY(SkipMode skipMode READ skipMode NOTIFY changed)
  Q_PROPERTY(int sleepMinutes READ sleepMinutes NOTIFY changed)
  Q_PROPERTY(bool autoNext READ autoNext NOTIFY changed)
  Q_PROPERTY(bool started READ started NOTIFY changed)
  Q_PROPERTY(bool idle READ idle NOTIFY changed)
  Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
  Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY changed)
  Q_PROPERTY(int externalSubCount READ externalSubCount NOTIFY changed)
  Q_PROPERTY(QList<zeb::VideoTrack> audioTracks READ audioTracks NOTIFY changed)
  Q_PROPERTY(QList<zeb::VideoTrack> subtitleTracks READ subtitleTracks NOTIFY changed)
  Q_PROPERTY(zeb::VideoTrack audioTrack READ audioTrack NOTIFY changed)
  Q_PROPERTY(zeb::VideoTrack subtitleTrack READ subtitleTrack NOTIFY changed)
  // What the screen draws (desktop_player_view.cpp).
  Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY changed)
  Q_PROPERTY(bool compact READ compact NOTIFY changed)
  Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY changed)
  Q_PROPERTY(QString displayTitle READ displayTitle CONSTANT)
  Q_PROPERTY(QString episodeLabel READ episodeLabel CONSTANT)
  Q_PROPERTY(QString logoUrl READ logoUrl CONSTANT)
  Q_PROPERTY(QString backdropUrl READ backdropUrl CONSTANT)
  Q_PROPERTY(bool hasEpisodes READ hasEpisodes CONSTANT)
  Q_PROPERTY(bool hasTracks READ hasTracks NOTIFY changed)
  Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
  Q_PROPERTY(QString sleepText READ sleepText NOTIFY changed)
  Q_PROPERTY(QString fitLabel READ fitLabel NOTIFY changed)
  Q_PROPERTY(QString fitIcon READ fitIcon NOTIFY changed)
  Q_PROPERTY(int surfaceFit READ surfaceFit NOTIFY changed)
  Q_PROPERTY(QString volumeIcon READ volumeIcon NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY positionChanged)
  Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
  Q_PROPERTY(double seekMax READ seekMax NOTIFY changed)
  Q_PROPERTY(double seekValue READ seekValue NOTIFY positionChanged)
  Q_PROPERTY(double seekBuffered READ seekBuffered NOTIFY bufferedChanged)
  // Follows the position and every reset of the page (a new open, an error).
  Q_PROPERTY(QString endTimeText READ endTimeText NOTIFY endTimeChanged)
  Q_PROPERTY(double hoverFrac READ hoverFrac NOTIFY hoverChanged)
  Q_PROPERTY(QString hoverText READ hoverText NOTIFY hoverChanged)
  Q_PROPERTY(QVariantMap nextCard READ nextCard NOTIFY changed)
  Q_PROPERTY(double subDelay READ subDelay NOTIFY changed)
  Q_PROPERTY(double subScale READ subScale NOTIFY changed)
  Q_PROPERTY(double audioDelay READ audioDelay NOTIFY changed)
  Q_PROPERTY(double brightness READ brightness NOTIFY changed)
  Q_PROPERTY(double contrast READ contrast NOTIFY changed)
  Q_PROPERTY(double saturation READ saturation NOTIFY changed)
  Q_PROPERTY(bool loop READ loop NOTIFY changed)
  Q_PROPERTY(QString externalSubUrl READ externalSubUrl NOTIFY changed)
  Q_PROPERTY(bool speedOpen READ speedOpen NOTIFY changed)
  Q_PROPERTY(bool imageOpen READ imageOpen NOTIFY changed)
  Q_PROPERTY(bool subsOpen READ subsOpen NOTIFY changed)
  Q_PROPERTY(bool colorOpen READ colorOpen NOTIFY changed)
  Q_PROPERTY(bool sleepOpen READ sleepOpen NOTIFY changed)
  Q_PROPERTY(QVariantList serverRows READ serverRows NOTIFY changed)
  Q_PROPERTY(QVariantList episodeRows READ episodeRows NOTIFY changed)
  Q_PROPERTY(QVariantList audioRows READ audioRows NOTIFY changed)
  Q_PROPERTY(QVariantList subtitleRows READ subtitleRows NOTIFY changed)
  Q_PROPERTY(QVariantList speedChips READ speedChips NOTIFY changed)
  Q_PROPERTY(QVariantList fitChips READ fitChips NOTIFY changed)
  Q_PROPERTY(QVariantList sleepChips READ sleepChips NOTIFY changed)
  Q_PROPERTY(QString sleepValue READ sleepValue NOTIFY changed)
  Q_PROPERTY(QString subsGroupValue READ subsGroupValue NOTIFY changed)
  Q_PROPERTY(QString colorGroupValue READ colorGroupValue NOTIFY changed)
  Q_PROPERTY(QString subScaleText READ subScaleText NOTIFY changed)
  Q_PROPERTY(QString subDelayText READ subDelayText NOTIFY changed)
  Q_PROPERTY(QString audioDelayText READ audioDelayText NOTIFY changed)

 public:
  enum class Panel { none, servers, episodes, tracks, settings };
  Q_ENUM(Panel)
  enum class Fit { original, cover, stretch, r16_9, r21_9, r4_3 };
  Q_ENUM(Fit)
  enum class SkipMode { none, intro, outro, next };
  Q_ENUM(SkipMode)

  using StreamSource = std::function<QCoro::Task<QList<StreamServer>>(
      InstalledRepo, QString, QString, std::optional<qint64>, std::optional<qint64>)>;
  using DownloadSource = std::function<QList<DownloadItem>()>;

  explicit DesktopPlayerPage(PlayerArgs args, QObject* parent = nullptr);
  ~DesktopPlayerPage() override;

  // Opens a player page on the application's stack; null without one.
  static DesktopPlayerPage* open(const PlayerArgs& args);
  static QUrl pageUrl();

  // Where servers and downloads come from; tests give their own before start().
  void setStreamSource(StreamSource s) { streams_ = std::move(s); }
  void setDownloadSource(DownloadSource s) { downloads_ = std::move(s); }
  void setLibrary(LibraryService* l);
  void setWakeLock(WakeLock* lock);
  // Replaces the page on the stack with a new one; the default uses the navigator.
  using Replacer = std::function<void(DesktopPlayerPage* from, PlayerArgs next)>;
  static void setReplacer(Replacer r);

  // The page's start; open() calls it once the page is shown.
  void start();
  // The page's end; runs once, also from the destructor.
  void dispose();

  // Reads one continue-watching record; none when missing or unreadable.
  static QCoro::Task<std::optional<QVariantMap>> loadHistorialEntry(
      QString contentId, QString repoId, std::optional<qint64> season = std::nullopt,
      std::optional<qint64> episode = std::nullopt);
  static QString fmt(qint64 ms);
  static inline const QString kIndexKey = QStringLiteral("continue_watch_index");
  static constexpr int kIndexMax = 80;

  const PlayerArgs& args() const { return args_; }
  QString title() const { return args_.title; }
  bool loading() const { return loading_; }
  QString statusText() const { return statusText_; }
  QString error() const { return error_.value_or(QString()); }
  QString engineError() const { return engineError_.value_or(QString()); }
  const QList<StreamServer>& servers() const { return servers_; }
  std::optional<StreamServer> server() const { return server_; }
  int serverCount() const { return servers_.size(); }
  int serverIndex() const;
  VideoEngine* player() const { return player_; }
  VideoEngine* surfaceEngine() const { return surfaceEngine_; }
  bool playing() const { return playing_; }
  bool buffering() const { return buffering_; }
  qint64 positionMs() const { return position_; }
  qint64 durationMs() const { return duration_; }
  qint64 bufferedMs() const { return buffered_; }
  double volume() const { return volume_; }
  double lastVolume() const { return lastVolume_; }
  double speed() const { return speed_; }
  bool showControls() const { return showControls_; }
  Panel panel() const { return panel_; }
  bool showHelp() const { return showHelp_; }
  bool fullscreen() const { return fullscreen_; }
  bool pip() const { return pip_; }
  Fit fit() const { return fit_; }
  int episodesScroll() const { return episodesScroll_; }
  QString hudIcon() const { return hudIcon_; }
  QString hudText() const { return hudText_; }
  double hudValue() const { return hudValue_.value_or(-1); }
  bool hudVisible() const { return hudVisible_; }
  QString flashIcon() const { return flashIcon_; }
  int flashTick() const { return flashTick_; }
  SkipMode skipMode() const { return skipMode_; }
  int sleepMinutes() const { return sleepMinutes_; }
  bool autoNext() const { return autoNext_; }
  bool started() const { return started_; }
  bool idle() const { return idle_; }
  bool dragging() const { return dragging_; }
  void setDragging(bool d);
  QList<VideoTrack> audioTracks() const { return audioTracks_; }
  QList<VideoTrack> subtitleTracks() const { return subtitleTracks_; }
  VideoTrack audioTrack() const { return audioTrack_; }
  VideoTrack subtitleTrack() const { return subtitleTrack_; }
  const QList<ExternalSubtitle>& externalSubs() const { return externalSubs_; }
  int externalSubCount() const { return externalSubs_.size(); }
  std::optional<DownloadItem> nextDownload() const { return nextDownload_; }
  bool replacing() const { return replacing_; }

  // Episode flow.
  std::optional<EpisodeInfo> nextEpisode() const;
  bool hasNextEpisode() const { return nextEpisode().has_value(); }
  bool hasNext() const;
  std::optional<DownloadItem> computeNextDownloaded() const;
  Q_INVOKABLE void goNext();
  void goToEpisode(const EpisodeInfo& e);
  void goToDownloaded(const DownloadItem& d);
  Q_INVOKABLE void contextAction();
  Q_INVOKABLE void skipIntro();
  Q_INVOKABLE void skipOutro();
  Q_INVOKABLE void setSleep(int minutes);

  // Commands.
  // True when the key was handled.
  bool onKey(const QKeyEvent& e);
  // The same from QML's key event.
  Q_INVOKABLE bool handleKey(int key, int modifiers, const QString& text, bool autoRepeat);
  Q_INVOKABLE void handleVideoTap(double x, double width);
  Q_INVOKABLE void togglePlay();
  Q_INVOKABLE void seekBy(qint64 stepMs);
  Q_INVOKABLE void seekToFrac(double frac);
  Q_INVOKABLE void setVolume(double v, bool hud = true);
  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void stepSpeed(int dir);
  Q_INVOKABLE void setSpeed(double rate);
  Q_INVOKABLE void cycleFit();
  void setFit(Fit f);
  Q_INVOKABLE void toggleFullscreen();
  Q_INVOKABLE void togglePip();
  Q_INVOKABLE void exit();
  Q_INVOKABLE void openPanel(Panel p);
  Q_INVOKABLE void closePanel();
  Q_INVOKABLE void onUserActivity();
  // The pointer over the page, in its coordinates: activity when it moved
  // (the scene re-sends hover at the same place as the picture changes).
  Q_INVOKABLE void pointerMoved(double x, double y);
  Q_INVOKABLE void openServerAt(int index);
  Q_INVOKABLE void dismissEngineError() {
    engineError_.reset();
    emit changed();
  }

  QCoro::Task<void> openServer(StreamServer server);
  // Saves progress now, serialised behind any save still writing.
  void saveProgressNow(bool forceFinished = false);
  // Completes when every started save has written.
  static QCoro::Task<void> savesIdle();
  QCoro::Task<qint64> resolveStartPositionMs();
  // Scans a local file's subtitles: its download's, then its folder's.
  QCoro::Task<QList<ExternalSubtitle>> scanLocalSubs(QString path);
  std::optional<DownloadItem> findDownloadForLocal(const QString& path) const;

  // The window mode handed to the next page, and the bounds before picture-in-picture.
  static bool carryFullscreen();
  static bool carryPip();
  static void resetStaticsForTesting();

  // How long the timers run; tests shorten them.
  struct Timings {
    int hideMs = 3000, hudMs = 1300, progressMs = 15000, idleMs = 60000, wakeMs = 30000,
        volumeSaveMs = 500, resumeDelayMs = 600, doubleTapMs = 280, sleepMinuteMs = 60000,
        networkTimeoutS = 60;
  };
  static void setTimingsForTesting(const Timings& t);

  // --- what the screen draws and the panels' actions (desktop_player_view.cpp) ---
  double viewWidth() const { return viewWidth_; }
  void setViewWidth(double w);
  bool compact() const { return viewWidth_ < 820; }
  bool chromeVisible() const { return showControls_ && !pip_ && !idle_; }
  QString displayTitle() const;
  QString episodeLabel() const;
  std::optional<EpisodeInfo> currentEpisodeInfo() const;
  QString logoUrl() const;
  QString backdropUrl() const;
  bool hasEpisodes() const { return !args_.episodes.isEmpty(); }
  bool hasTracks() const {
    return !audioTracks_.isEmpty() || !subtitleTracks_.isEmpty() || !externalSubs_.isEmpty();
  }
  QString speedText() const { return speedLabel(speed_); }
  QString sleepText() const;
  QString sleepValue() const;
  QString fitLabel() const;
  QString fitIcon() const;
  int surfaceFit() const;
  QString volumeIcon() const;
  QString elapsedText() const { return fmt(position_); }
  QString durationText() const { return fmt(duration_); }
  double seekMax() const { return duration_ < 1 ? 1 : double(duration_); }
  double seekValue() const { return std::clamp(double(position_), 0.0, seekMax()); }
  double seekBuffered() const;
  QString endTimeText() const;
  double hoverFrac() const { return hoverFrac_.value_or(-1); }
  QString hoverText() const;
  QVariantMap nextCard() const;
  double subDelay() const { return subDelay_; }
  double subScale() const { return subScale_; }
  double audioDelay() const { return audioDelay_; }
  double brightness() const { return brightness_; }
  double contrast() const { return contrast_; }
  double saturation() const { return saturation_; }
  bool loop() const { return loop_; }
  QString externalSubUrl() const { return externalSubUrl_.value_or(QString()); }
  QStringList openGroups() const { return openGroups_; }
  bool speedOpen() const { return openGroups_.contains(QStringLiteral("speed")); }
  bool imageOpen() const { return openGroups_.contains(QStringLiteral("image")); }
  bool subsOpen() const { return openGroups_.contains(QStringLiteral("subs")); }
  bool colorOpen() const { return openGroups_.contains(QStringLiteral("color")); }
  bool sleepOpen() const { return openGroups_.contains(QStringLiteral("sleep")); }
  QVariantList serverRows() const;
  QVariantList episodeRows() const;
  QVariantList audioRows() const;
  QVariantList subtitleRows() const;
  QVariantList speedChips() const;
  QVariantList fitChips() const;
  QVariantList sleepChips() const;
  QString subsGroupValue() const;
  QString colorGroupValue() const;
  QString subScaleText() const;
  QString subDelayText() const { return signedSeconds(subDelay_); }
  QString audioDelayText() const { return signedSeconds(audioDelay_); }

  // "1.25x", "0.5x", "2.0x".
  static QString speedLabel(double rate);
  // "+0.1 s", "0.0 s", "-0.5 s".
  static QString signedSeconds(double s);
  static double round1(double v) { return std::round(v * 10) / 10; }
  // The area the picture takes in a w × h surface for the current fit.
  Q_INVOKABLE QRectF fitBox(double w, double h) const;
  // Left edge of the time preview over a bar of `barWidth`.
  Q_INVOKABLE double hoverLabelX(double barWidth) const;
  Q_INVOKABLE QString timeText(double ms) const { return fmt(qint64(std::llround(ms))); }
  // The local time of day the clock shows; tests give their own.
  static void setNowForTesting(std::function<QDateTime()> now);
  // libmpv properties every new engine gets first (tests: no sound card).
  static void setEnginePropsForTesting(QList<QPair<QString, QString>> props);

  // The video surface's height and how much of it the dock covers from the
  // bottom: subtitles sit above the dock while it shows.
  Q_INVOKABLE void setSubtitleArea(double surfaceHeight, double dockOverlap);
  // libmpv's sub-margin-y for the current state (the user's margin, lifted).
  int subtitleMargin() const;

  Q_INVOKABLE void retry();
  Q_INVOKABLE void dismissIdleScreen();
  // `dy` positive when the wheel turns towards the user.
  Q_INVOKABLE void wheel(double dy);
  Q_INVOKABLE void hideHelp();
  Q_INVOKABLE void openHelpFromPanel();
  Q_INVOKABLE void requestCreateRoom();
  // The create-room dialog over `page`; a room made there replaces this player.
  Q_INVOKABLE void openCreateRoom(QQuickItem* page);
  Q_INVOKABLE void setHover(double x, double barWidth);
  Q_INVOKABLE void clearHover();
  Q_INVOKABLE void beginSeekDrag();
  Q_INVOKABLE void dragSeekTo(double ms);
  Q_INVOKABLE void endSeekDrag(double ms);
  QCoro::Task<void> endSeekDragTask(qint64 ms);

  Q_INVOKABLE void adjSubDelay(double step);
  Q_INVOKABLE void adjSubScale(double step);
  Q_INVOKABLE void adjAudioDelay(double step);
  Q_INVOKABLE void adjColor(const QString& prop, int step);
  Q_INVOKABLE void resetColor();
  Q_INVOKABLE void resetSubAudio();
  Q_INVOKABLE void toggleLoop();
  Q_INVOKABLE void toggleAutoNext();
  Q_INVOKABLE void setFitAt(int f) { setFit(Fit(std::clamp(f, 0, 5))); }
  Q_INVOKABLE void toggleGroup(const QString& key);
  // Panel rows by their position in the lists above.
  Q_INVOKABLE void chooseServer(int index);
  Q_INVOKABLE void chooseEpisode(int index);
  Q_INVOKABLE void chooseAudio(const QString& id);
  Q_INVOKABLE void chooseSubtitle(const QString& id);
  Q_INVOKABLE void subtitlesOff();
  Q_INVOKABLE void chooseExternal(int index);
  QCoro::Task<void> chooseAudioTask(QString id);
  QCoro::Task<void> chooseSubtitleTask(QString id);
  QCoro::Task<void> subtitlesOffTask();
  QCoro::Task<void> chooseExternalTask(ExternalSubtitle sub);

 signals:
  void changed();
  void positionChanged();
  void bufferedChanged();
  void endTimeChanged();
  // The page asks to be closed (leaving it).
  void closeRequested();
  void hoverChanged();
  // The settings panel's "Crear sala Party" row, after the panel has closed.
  void createRoomRequested();

 private:
  friend class ::TestDesktopPlayerPage;
  friend class ::TestGuiPlayerScreen;
  QCoro::Task<void> boot();
  QCoro::Task<void> loadStreams();
  QCoro::Task<void> openLocal(QString path);
  QCoro::Task<void> openMedia(QString url, QMap<QString, QString> headers, bool local,
                              std::optional<qint64> resumeMs, std::optional<StreamServer> server);
  QCoro::Task<void> configurePlayer(VideoEngine* p, bool local);
  void listen(VideoEngine* p);
  void onPlayingChanged(bool playing);
  void keepScreenAwake();
  void onCompleted();
  void applySegments(const std::optional<StreamServer>& server);
  void updateSkipFlags();
  QCoro::Task<void> applyResume(QPointer<VideoEngine> p, std::optional<qint64> resumeMs);
  QCoro::Task<void> saveHistorialToPrefs(qint64 durationMs, bool finished, qint64 positionMs);
  void replaceWith(PlayerArgs next);
  void hud(const QString& icon, const QString& text, std::optional<double> value = std::nullopt);
  void flash(const QString& icon);
  void armHideTimer();
  QCoro::Task<void> toggleFullscreenTask();
  QCoro::Task<void> togglePipTask();
  QCoro::Task<void> exitPip();
  QCoro::Task<void> restoreWindowFromPip();
  void releasePlayer(VideoEngine* p);
  // Lets go of the engine an open is still making: the surface drops it and it
  // stops loading; the open that made it deletes it once its wait returns.
  void abandonOpening();
  QString titleKey() const;

  PlayerArgs args_;
  StreamSource streams_;
  DownloadSource downloads_;
  QPointer<LibraryService> library_;
  QPointer<WakeLock> wakeLock_;
  bool disposed_ = false;
  bool started_called_ = false;

  bool replacing_ = false;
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
  QList<QMetaObject::Connection> subscriptions_;
  quint64 openGeneration_ = 0;
  bool playing_ = false;
  bool buffering_ = true;
  qint64 position_ = 0;
  qint64 duration_ = 0;
  qint64 buffered_ = 0;
  bool dragging_ = false;
  double volume_ = 100;
  double lastVolume_ = 100;
  double speed_ = 1.0;
  bool showControls_ = true;
  Panel panel_ = Panel::none;
  bool showHelp_ = false;
  bool fullscreen_ = false;
  bool pip_ = false;
  Fit fit_ = Fit::original;
  int episodesScroll_ = 0;
  QElapsedTimer lastTap_;
  QPointF lastPointer_{-1, -1};
  QString hudIcon_ = QStringLiteral("info");
  QString hudText_;
  std::optional<double> hudValue_;
  bool hudVisible_ = false;
  QString flashIcon_;
  int flashTick_ = 0;
  QList<ExternalSubtitle> externalSubs_;
  QList<VideoTrack> audioTracks_, subtitleTracks_;
  VideoTrack audioTrack_, subtitleTrack_;
  std::optional<double> introStart_, introEnd_, outroStart_, outroEnd_;
  bool introSkipped_ = false;
  SkipMode skipMode_ = SkipMode::none;
  std::optional<DownloadItem> nextDownload_;
  int sleepMinutes_ = 0;
  bool autoNext_ = true;
  bool resumeApplied_ = false;
  bool started_ = false;
  bool idle_ = false;
  // The missing sound device is told once a page.
  bool noSoundShown_ = false;

  QTimer hideTimer_, hudTimer_, progressTimer_, idleTimer_, wakeTimer_, sleepTimer_,
      volumeSaveTimer_;

  // Adjustments (desktop_player_view.cpp).
  QCoro::Task<void> applyTweaks(VideoEngine* p);
  void setProp(const QString& name, const QString& value);
  void updateSubtitleMargin();
  double subMarginBase_ = 18;
  double surfaceHeight_ = 0, dockOverlap_ = 0;
  // The margin last written, and to which engine.
  QPointer<VideoEngine> subMarginEngine_;
  int subMarginApplied_ = -1;
  double viewWidth_ = 1280;
  std::optional<double> hoverFrac_;
  double subDelay_ = 0, subScale_ = 1, audioDelay_ = 0;
  double brightness_ = 0, contrast_ = 0, saturation_ = 0;
  bool loop_ = false;
  std::optional<QString> externalSubUrl_;
  QStringList openGroups_{QStringLiteral("speed")};
};

}  // namespace zeb
