// The controller of the on-demand player page (DesktopPlayerPage.qml): the
// title's texts, the page's start and end, and its parts, which the QML
// reaches as sub-objects (controller.session.error, controller.commands.
// togglePlay()): the playback state, the session (servers, the engine,
// errors, tracks, the window's modes), progress and resume, episodes and
// what comes next, commands and keys, and the adjustments. Each part's
// properties notify by group, so a binding re-evaluates only when its group
// changes.
#pragma once

#include "core/test_hooks.h"
#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/download_item.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "platform/video/video_engine.h"
#include "repo/player/player_playback.h"
#include "repo/player/player_args.h"
#include "repo/player/player_timings.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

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

class DesktopPlayerController : public zeb::ScreenController {
  Q_OBJECT
  // The QML page file takes the plain name.
  QML_NAMED_ELEMENT(DesktopPlayerController)
  QML_UNCREATABLE("opened with DesktopPlayerController::open")
  Q_MOC_INCLUDE("repo/player/player_adjustments.h")
  Q_MOC_INCLUDE("repo/player/player_commands.h")
  Q_MOC_INCLUDE("repo/player/player_episodes.h")
  Q_MOC_INCLUDE("repo/player/player_session.h")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString displayTitle READ displayTitle CONSTANT)
  Q_PROPERTY(QString episodeLabel READ episodeLabel CONSTANT)
  Q_PROPERTY(QString logoUrl READ logoUrl CONSTANT)
  Q_PROPERTY(QString backdropUrl READ backdropUrl CONSTANT)
  Q_PROPERTY(bool hasEpisodes READ hasEpisodes CONSTANT)
  // The parts, each with its own properties and actions.
  Q_PROPERTY(zeb::PlayerPlayback* playback READ playbackObject CONSTANT)
  Q_PROPERTY(zeb::PlayerSession* session READ sessionObject CONSTANT)
  Q_PROPERTY(zeb::PlayerCommands* commands READ commandsObject CONSTANT)
  Q_PROPERTY(zeb::PlayerEpisodes* episodes READ episodesObject CONSTANT)
  Q_PROPERTY(zeb::PlayerAdjustments* adjustments READ adjustmentsObject CONSTANT)
  Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY layoutChanged)
  Q_PROPERTY(bool compact READ compact NOTIFY layoutChanged)
  // Follows the position and every reset of the page (a new open, an error).
  Q_PROPERTY(QString endTimeText READ endTimeText NOTIFY endTimeChanged)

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

  explicit DesktopPlayerController(PlayerArgs args, Deps deps = {}, QObject* parent = nullptr);
  ~DesktopPlayerController() override;

  // Opens a player page with the program's services on the application's
  // stack; null without one.
  static DesktopPlayerController* open(const PlayerArgs& args);
  // The program's services, as open() hands them in.
  static Deps programDeps();
  static QUrl pageUrl();
  const Deps& deps() const { return deps_; }

  // Where servers and downloads come from; tests give their own before start().
  void setStreamSource(StreamSource s);
  void setDownloadSource(DownloadSource s) { downloads_ = std::move(s); }
  void setWakeLock(WakeLock* lock);
  // Replaces the page on the stack with a new one; the default uses the navigator.
  using Replacer = std::function<void(DesktopPlayerController* from, PlayerArgs next)>;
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

  // The parts.
  PlayerPlayback& playback() { return playback_; }
  const PlayerPlayback& playback() const { return playback_; }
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

  double viewWidth() const { return viewWidth_; }
  void setViewWidth(double w);
  bool compact() const { return viewWidth_ < 820; }
  QString endTimeText() const;

  Q_INVOKABLE void exit();
  // A back request of the title bar or the mouse closes the help or the
  // side panel first, as Escape does.
  bool mayPop() override;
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
  void layoutChanged();
  void endTimeChanged();
  // The page asks to be closed (leaving it).
  void closeRequested();
  // The settings panel's "Crear sala Party" row, after the panel has closed.
  void createRoomRequested();

 private:
  friend class ::TestPlayerCommands;
  friend class ::TestPlayerProgress;
  QCoro::Task<void> boot();
  PlayerPlayback* playbackObject() { return &playback_; }
  PlayerSession* sessionObject() const { return session_.get(); }
  PlayerCommands* commandsObject() const { return commands_.get(); }
  PlayerEpisodes* episodesObject() const { return episodes_.get(); }
  PlayerAdjustments* adjustmentsObject() const { return adjustments_.get(); }

  PlayerArgs args_;
  // Before the parts: they read it as they are made.
  Deps deps_;
  DownloadSource downloads_;
  bool disposed_ = false;
  bool started_called_ = false;
  double viewWidth_ = 1280;
  PlayerPlayback playback_;
  std::unique_ptr<PlayerSession> session_;
  std::unique_ptr<PlayerProgress> progress_;
  std::unique_ptr<PlayerEpisodes> episodes_;
  std::unique_ptr<PlayerCommands> commands_;
  std::unique_ptr<PlayerAdjustments> adjustments_;
};

}  // namespace zeb
