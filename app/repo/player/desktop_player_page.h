// The controller of the on-demand player page (DesktopPlayerPage.qml). It is
// the one object the QML sees, over five parts: the session (servers, the
// engine, errors, tracks, the window's modes), progress and resume, episodes
// and what comes next, commands and keys, and the adjustments. Properties
// notify by group, so a binding re-evaluates only when its group changes.
#pragma once

#include "core/test_hooks.h"
#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/download_item.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "platform/video/video_engine.h"
#include "repo/player/player_args.h"
#include "repo/player/player_timings.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class QQuickItem;
class TestPlayerCommands;
class TestPlayerProgress;

namespace zeb {

class AppNavigator;
class DownloadService;
class KeyValueStore;
class LibraryService;
class PlayerAdjustments;
class PlayerCommands;
class PlayerEpisodes;
class PlayerProgress;
class PlayerSession;
class VideoEngine;
class WakeLock;

// What the page works with, handed in by whoever makes it: open() gives the
// program's own; a test gives what it needs. Null members are done without.
struct DesktopPlayerDeps {
  using StreamSource = std::function<QCoro::Task<QList<StreamServer>>(
      InstalledRepo, QString, QString, std::optional<qint64>, std::optional<qint64>)>;
  // A title's servers; none without it.
  StreamSource streams;
  // The local copies, and the floating panel the page hides while it plays.
  QPointer<DownloadService> downloads;
  // Where the progress of a title is recorded for the library's lists.
  QPointer<LibraryService> library;
  // The player's stored choices and its continue-watching records.
  KeyValueStore* store = nullptr;
  // Leaving, and putting the next episode's page in this one's place.
  AppNavigator* navigator = nullptr;
};

bool isHlsUrl(const QString& url, bool isHls);
// Whether a URL names an MPEG-TS stream (the servers panel's "TS" badge).
bool isTsUrl(const QString& url);

class DesktopPlayerPage : public zeb::ScreenController {
  Q_OBJECT
  // The QML page file takes the plain name.
  QML_NAMED_ELEMENT(DesktopPlayerController)
  QML_UNCREATABLE("opened with DesktopPlayerPage::open")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString displayTitle READ displayTitle CONSTANT)
  Q_PROPERTY(QString episodeLabel READ episodeLabel CONSTANT)
  Q_PROPERTY(QString logoUrl READ logoUrl CONSTANT)
  Q_PROPERTY(QString backdropUrl READ backdropUrl CONSTANT)
  Q_PROPERTY(bool hasEpisodes READ hasEpisodes CONSTANT)
  // Session: servers, opening, errors, the engine.
  Q_PROPERTY(bool loading READ loading NOTIFY sessionChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY sessionChanged)
  Q_PROPERTY(QString error READ error NOTIFY sessionChanged)
  Q_PROPERTY(QString engineError READ engineError NOTIFY sessionChanged)
  Q_PROPERTY(int serverCount READ serverCount NOTIFY sessionChanged)
  Q_PROPERTY(int serverIndex READ serverIndex NOTIFY sessionChanged)
  Q_PROPERTY(QVariantList serverRows READ serverRows NOTIFY sessionChanged)
  Q_PROPERTY(zeb::VideoEngine* player READ player NOTIFY sessionChanged)
  // The engine the video surface draws: the current open's from its creation
  // on, so that its render context exists before the first frame.
  Q_PROPERTY(zeb::VideoEngine* surfaceEngine READ surfaceEngine NOTIFY sessionChanged)
  // Playback.
  Q_PROPERTY(bool playing READ playing NOTIFY playbackChanged)
  Q_PROPERTY(bool buffering READ buffering NOTIFY playbackChanged)
  Q_PROPERTY(bool started READ started NOTIFY playbackChanged)
  Q_PROPERTY(qint64 duration READ durationMs NOTIFY playbackChanged)
  Q_PROPERTY(QString durationText READ durationText NOTIFY playbackChanged)
  Q_PROPERTY(double seekMax READ seekMax NOTIFY playbackChanged)
  Q_PROPERTY(qint64 position READ positionMs NOTIFY positionChanged)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY positionChanged)
  Q_PROPERTY(double seekValue READ seekValue NOTIFY positionChanged)
  Q_PROPERTY(qint64 bufferedPosition READ bufferedMs NOTIFY bufferedChanged)
  Q_PROPERTY(double seekBuffered READ seekBuffered NOTIFY bufferedChanged)
  // Follows the position and every reset of the page (a new open, an error).
  Q_PROPERTY(QString endTimeText READ endTimeText NOTIFY endTimeChanged)
  // Tracks.
  Q_PROPERTY(int externalSubCount READ externalSubCount NOTIFY tracksChanged)
  Q_PROPERTY(QList<zeb::VideoTrack> audioTracks READ audioTracks NOTIFY tracksChanged)
  Q_PROPERTY(QList<zeb::VideoTrack> subtitleTracks READ subtitleTracks NOTIFY tracksChanged)
  Q_PROPERTY(zeb::VideoTrack audioTrack READ audioTrack NOTIFY tracksChanged)
  Q_PROPERTY(zeb::VideoTrack subtitleTrack READ subtitleTrack NOTIFY tracksChanged)
  Q_PROPERTY(bool hasTracks READ hasTracks NOTIFY tracksChanged)
  Q_PROPERTY(QVariantList audioRows READ audioRows NOTIFY tracksChanged)
  Q_PROPERTY(QVariantList subtitleRows READ subtitleRows NOTIFY tracksChanged)
  Q_PROPERTY(QString externalSubUrl READ externalSubUrl NOTIFY tracksChanged)
  // The window.
  Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY windowChanged)
  Q_PROPERTY(bool pip READ pip NOTIFY windowChanged)
  // The controls, panels, help, the idle screen and the layout.
  Q_PROPERTY(bool showControls READ showControls NOTIFY chromeChanged)
  Q_PROPERTY(Panel panel READ panel NOTIFY chromeChanged)
  Q_PROPERTY(bool showHelp READ showHelp NOTIFY chromeChanged)
  Q_PROPERTY(bool idle READ idle NOTIFY chromeChanged)
  Q_PROPERTY(int episodesScroll READ episodesScroll NOTIFY chromeChanged)
  Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY chromeChanged)
  // Also on a change of the window.
  Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeChanged)
  Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY layoutChanged)
  Q_PROPERTY(bool compact READ compact NOTIFY layoutChanged)
  Q_PROPERTY(double hoverFrac READ hoverFrac NOTIFY hoverChanged)
  Q_PROPERTY(QString hoverText READ hoverText NOTIFY hoverChanged)
  // The notice and the play/pause flash.
  Q_PROPERTY(QString hudIcon READ hudIcon NOTIFY hudChanged)
  Q_PROPERTY(QString hudText READ hudText NOTIFY hudChanged)
  Q_PROPERTY(double hudValue READ hudValue NOTIFY hudChanged)
  Q_PROPERTY(bool hudVisible READ hudVisible NOTIFY hudChanged)
  Q_PROPERTY(QString flashIcon READ flashIcon NOTIFY hudChanged)
  Q_PROPERTY(int flashTick READ flashTick NOTIFY hudChanged)
  // Volume, speed and the picture's fit.
  Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
  Q_PROPERTY(QString volumeIcon READ volumeIcon NOTIFY volumeChanged)
  Q_PROPERTY(double speed READ speed NOTIFY speedChanged)
  Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)
  Q_PROPERTY(QVariantList speedChips READ speedChips NOTIFY speedChanged)
  Q_PROPERTY(Fit fit READ fit NOTIFY fitChanged)
  Q_PROPERTY(QString fitLabel READ fitLabel NOTIFY fitChanged)
  Q_PROPERTY(QString fitIcon READ fitIcon NOTIFY fitChanged)
  Q_PROPERTY(int surfaceFit READ surfaceFit NOTIFY fitChanged)
  Q_PROPERTY(QVariantList fitChips READ fitChips NOTIFY fitChanged)
  // Episodes, the skip card and the sleep timer.
  Q_PROPERTY(SkipMode skipMode READ skipMode NOTIFY episodesChanged)
  Q_PROPERTY(bool hasNext READ hasNext NOTIFY episodesChanged)
  Q_PROPERTY(QVariantMap nextCard READ nextCard NOTIFY episodesChanged)
  Q_PROPERTY(QVariantList episodeRows READ episodeRows NOTIFY episodesChanged)
  Q_PROPERTY(bool autoNext READ autoNext NOTIFY episodesChanged)
  Q_PROPERTY(int sleepMinutes READ sleepMinutes NOTIFY episodesChanged)
  Q_PROPERTY(QString sleepText READ sleepText NOTIFY episodesChanged)
  Q_PROPERTY(QString sleepValue READ sleepValue NOTIFY episodesChanged)
  Q_PROPERTY(QVariantList sleepChips READ sleepChips NOTIFY episodesChanged)
  // Adjustments and the settings groups.
  Q_PROPERTY(double subDelay READ subDelay NOTIFY adjustmentsChanged)
  Q_PROPERTY(double subScale READ subScale NOTIFY adjustmentsChanged)
  Q_PROPERTY(double audioDelay READ audioDelay NOTIFY adjustmentsChanged)
  Q_PROPERTY(double brightness READ brightness NOTIFY adjustmentsChanged)
  Q_PROPERTY(double contrast READ contrast NOTIFY adjustmentsChanged)
  Q_PROPERTY(double saturation READ saturation NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool loop READ loop NOTIFY adjustmentsChanged)
  Q_PROPERTY(QString subsGroupValue READ subsGroupValue NOTIFY adjustmentsChanged)
  Q_PROPERTY(QString colorGroupValue READ colorGroupValue NOTIFY adjustmentsChanged)
  Q_PROPERTY(QString subScaleText READ subScaleText NOTIFY adjustmentsChanged)
  Q_PROPERTY(QString subDelayText READ subDelayText NOTIFY adjustmentsChanged)
  Q_PROPERTY(QString audioDelayText READ audioDelayText NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool speedOpen READ speedOpen NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool imageOpen READ imageOpen NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool subsOpen READ subsOpen NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool colorOpen READ colorOpen NOTIFY adjustmentsChanged)
  Q_PROPERTY(bool sleepOpen READ sleepOpen NOTIFY adjustmentsChanged)

 public:
  enum class Panel { none, servers, episodes, tracks, settings };
  Q_ENUM(Panel)
  enum class Fit { original, cover, stretch, r16_9, r21_9, r4_3 };
  Q_ENUM(Fit)
  enum class SkipMode { none, intro, outro, next };
  Q_ENUM(SkipMode)

  using Deps = DesktopPlayerDeps;
  using StreamSource = DesktopPlayerDeps::StreamSource;
  using DownloadSource = std::function<QList<DownloadItem>()>;

  explicit DesktopPlayerPage(PlayerArgs args, Deps deps = {}, QObject* parent = nullptr);
  ~DesktopPlayerPage() override;

  // Opens a player page with the program's services on the application's
  // stack; null without one.
  static DesktopPlayerPage* open(const PlayerArgs& args);
  // The program's services, as open() hands them in.
  static Deps programDeps();
  static QUrl pageUrl();
  const Deps& deps() const { return deps_; }

  // Where servers and downloads come from; tests give their own before start().
  void setStreamSource(StreamSource s);
  void setDownloadSource(DownloadSource s) { downloads_ = std::move(s); }
  void setWakeLock(WakeLock* lock);
  // Replaces the page on the stack with a new one; the default uses the navigator.
  using Replacer = std::function<void(DesktopPlayerPage* from, PlayerArgs next)>;
  static void setReplacer(Replacer r);

  // The page's start; open() calls it once the page is shown.
  void start();
  // The page's end; runs once, also from the destructor.
  void dispose();
  bool disposed() const { return disposed_; }

  // Reads one continue-watching record; none when missing or unreadable.
  static QCoro::Task<std::optional<QVariantMap>> loadHistorialEntry(
      QString contentId, QString repoId, std::optional<qint64> season = std::nullopt,
      std::optional<qint64> episode = std::nullopt);
  // Completes when every started save has written.
  static QCoro::Task<void> savesIdle();
  static QString fmt(qint64 ms);

  // The parts.
  PlayerSession& session() const { return *session_; }
  PlayerProgress& progress() const { return *progress_; }
  PlayerEpisodes& episodes() const { return *episodes_; }
  PlayerCommands& commands() const { return *commands_; }
  PlayerAdjustments& adjustments() const { return *adjustments_; }

  const PlayerArgs& args() const { return args_; }
  // The downloads' list; empty when it cannot be read.
  QList<DownloadItem> downloads() const;
  // Puts the page for `next` in this page's place.
  void replaceWith(PlayerArgs next);

  QString title() const { return args_.title; }
  QString displayTitle() const;
  QString episodeLabel() const;
  QString logoUrl() const;
  QString backdropUrl() const;
  bool hasEpisodes() const { return !args_.episodes.isEmpty(); }

  bool loading() const;
  QString statusText() const;
  QString error() const;
  QString engineError() const;
  int serverCount() const;
  int serverIndex() const;
  QVariantList serverRows() const;
  VideoEngine* player() const;
  VideoEngine* surfaceEngine() const;
  bool playing() const;
  bool buffering() const;
  bool started() const;
  qint64 positionMs() const;
  qint64 durationMs() const;
  qint64 bufferedMs() const;
  QString elapsedText() const { return fmt(positionMs()); }
  QString durationText() const { return fmt(durationMs()); }
  double seekMax() const { return durationMs() < 1 ? 1 : double(durationMs()); }
  double seekValue() const { return std::clamp(double(positionMs()), 0.0, seekMax()); }
  double seekBuffered() const { return std::clamp(double(bufferedMs()), seekValue(), seekMax()); }
  QString endTimeText() const;

  int externalSubCount() const;
  QList<VideoTrack> audioTracks() const;
  QList<VideoTrack> subtitleTracks() const;
  VideoTrack audioTrack() const;
  VideoTrack subtitleTrack() const;
  bool hasTracks() const;
  QVariantList audioRows() const;
  QVariantList subtitleRows() const;
  QString externalSubUrl() const;

  bool fullscreen() const;
  bool pip() const;

  bool showControls() const;
  Panel panel() const;
  bool showHelp() const;
  bool idle() const;
  int episodesScroll() const;
  bool dragging() const;
  void setDragging(bool d);
  bool chromeVisible() const { return showControls() && !pip() && !idle(); }
  double viewWidth() const { return viewWidth_; }
  void setViewWidth(double w);
  bool compact() const { return viewWidth_ < 820; }
  double hoverFrac() const;
  QString hoverText() const;

  QString hudIcon() const;
  QString hudText() const;
  double hudValue() const;
  bool hudVisible() const;
  QString flashIcon() const;
  int flashTick() const;

  double volume() const;
  QString volumeIcon() const;
  double speed() const;
  QString speedText() const;
  QVariantList speedChips() const;
  Fit fit() const;
  QString fitLabel() const;
  QString fitIcon() const;
  int surfaceFit() const;
  QVariantList fitChips() const;

  SkipMode skipMode() const;
  bool hasNext() const;
  QVariantMap nextCard() const;
  QVariantList episodeRows() const;
  bool autoNext() const;
  int sleepMinutes() const;
  QString sleepText() const;
  QString sleepValue() const;
  QVariantList sleepChips() const;

  double subDelay() const;
  double subScale() const;
  double audioDelay() const;
  double brightness() const;
  double contrast() const;
  double saturation() const;
  bool loop() const;
  QString subsGroupValue() const;
  QString colorGroupValue() const;
  QString subScaleText() const;
  QString subDelayText() const;
  QString audioDelayText() const;
  bool speedOpen() const;
  bool imageOpen() const;
  bool subsOpen() const;
  bool colorOpen() const;
  bool sleepOpen() const;

  // --- what the QML calls ---
  // The same as a key press from QML's key event; true when handled.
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
  Q_INVOKABLE void setFitAt(int f);
  Q_INVOKABLE void toggleFullscreen();
  Q_INVOKABLE void togglePip();
  Q_INVOKABLE void exit();
  // A back request of the title bar or the mouse closes the help or the
  // side panel first, as Escape does.
  bool mayPop() override;
  Q_INVOKABLE void openPanel(Panel p);
  Q_INVOKABLE void closePanel();
  Q_INVOKABLE void onUserActivity();
  // The pointer over the page, in its coordinates: activity when it moved
  // (the scene re-sends hover at the same place as the picture changes).
  Q_INVOKABLE void pointerMoved(double x, double y);
  Q_INVOKABLE void dismissIdleScreen();
  // `dy` positive when the wheel turns towards the user.
  Q_INVOKABLE void wheel(double dy);
  Q_INVOKABLE void hideHelp();
  Q_INVOKABLE void openHelpFromPanel();
  // The area the picture takes in a w × h surface with `fit`: the fit is an
  // argument, so a binding on it follows a change of fit as well as of size.
  Q_INVOKABLE QRectF fitBox(Fit fit, double w, double h) const;
  // Left edge of the time preview over a bar of `barWidth`.
  Q_INVOKABLE double hoverLabelX(double barWidth) const;
  Q_INVOKABLE QString timeText(double ms) const { return fmt(qint64(std::llround(ms))); }
  Q_INVOKABLE void setHover(double x, double barWidth);
  Q_INVOKABLE void clearHover();
  Q_INVOKABLE void beginSeekDrag();
  Q_INVOKABLE void dragSeekTo(double ms);
  Q_INVOKABLE void endSeekDrag(double ms);

  Q_INVOKABLE void retry();
  Q_INVOKABLE void openServerAt(int index);
  Q_INVOKABLE void dismissEngineError();
  Q_INVOKABLE void chooseServer(int index);
  Q_INVOKABLE void chooseAudio(const QString& id);
  Q_INVOKABLE void chooseSubtitle(const QString& id);
  Q_INVOKABLE void subtitlesOff();
  Q_INVOKABLE void chooseExternal(int index);

  Q_INVOKABLE void goNext();
  Q_INVOKABLE void chooseEpisode(int index);
  Q_INVOKABLE void contextAction();
  Q_INVOKABLE void skipIntro();
  Q_INVOKABLE void skipOutro();
  Q_INVOKABLE void setSleep(int minutes);
  Q_INVOKABLE void toggleAutoNext();

  Q_INVOKABLE void adjSubDelay(double step);
  Q_INVOKABLE void adjSubScale(double step);
  Q_INVOKABLE void adjAudioDelay(double step);
  Q_INVOKABLE void adjColor(const QString& prop, int step);
  Q_INVOKABLE void resetColor();
  Q_INVOKABLE void resetSubAudio();
  Q_INVOKABLE void toggleLoop();
  Q_INVOKABLE void toggleGroup(const QString& key);
  // The video surface's height and how much of it the dock covers from the
  // bottom: subtitles sit above the dock while it shows.
  Q_INVOKABLE void setSubtitleArea(double surfaceHeight, double dockOverlap);

  Q_INVOKABLE void requestCreateRoom();
  // The create-room dialog over `page`; a room made there replaces this player.
  Q_INVOKABLE void openCreateRoom(QQuickItem* page);

  using Timings = PlayerTimings;
#if ZEB_HOOKS
  static void setTimingsForTesting(const Timings& t);
  // The local time of day the clock shows; tests give their own.
  static void setNowForTesting(std::function<QDateTime()> now);
  // libmpv properties every new engine gets first (tests: no sound card).
  static void setEnginePropsForTesting(QList<QPair<QString, QString>> props);
  static void resetStaticsForTesting();
#endif

 signals:
  void sessionChanged();
  void playbackChanged();
  void positionChanged();
  void bufferedChanged();
  void endTimeChanged();
  void tracksChanged();
  void windowChanged();
  void chromeChanged();
  void layoutChanged();
  void hoverChanged();
  void hudChanged();
  void volumeChanged();
  void speedChanged();
  void fitChanged();
  void episodesChanged();
  void adjustmentsChanged();
  // The page asks to be closed (leaving it).
  void closeRequested();
  // The settings panel's "Crear sala Party" row, after the panel has closed.
  void createRoomRequested();

 private:
  friend class ::TestPlayerCommands;
  friend class ::TestPlayerProgress;
  QCoro::Task<void> boot();

  PlayerArgs args_;
  // Before the parts: they read it as they are made.
  Deps deps_;
  DownloadSource downloads_;
  bool disposed_ = false;
  bool started_called_ = false;
  double viewWidth_ = 1280;
  // Position or buffered ticks not announced while the controls were hidden.
  bool positionHeld_ = false;
  bool bufferedHeld_ = false;
  std::unique_ptr<PlayerSession> session_;
  std::unique_ptr<PlayerProgress> progress_;
  std::unique_ptr<PlayerEpisodes> episodes_;
  std::unique_ptr<PlayerCommands> commands_;
  std::unique_ptr<PlayerAdjustments> adjustments_;
};

}  // namespace zeb
