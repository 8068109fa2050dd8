// The controller of the full-window live player (LivePlayerPage.qml):
// one channel of a repository playing in its own VideoEngine, a channel
// guide with the repository's categories and their channels page by page,
// a wall clock, volume, full screen and picture-in-picture.
#pragma once

#include "core/ui/change_groups.h"
#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/content_item_model.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "data/services/library_service.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/player_playback.h"
#include "repo/player/player_window.h"
#include "repo/screen_clock.h"

#include <QPointer>
#include <QTime>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

struct LivePlayerArgs {
  // The first channel's title, with " · " and its programme when it has one.
  QString title;
  // The same channel's own title: what its favourite record keeps.
  QString channelTitle;
  QString repoId;
  QString contentId;
  std::optional<QString> poster;
  std::optional<QString> backdrop;
  std::optional<QString> logo;
  QString contentType;
  // Used only without a contentId.
  QList<StreamServer> servers;
  InstalledRepo repo;
  QList<HomeRow> categories;
  int catIndex = 0;
  int channelIndex = 0;
};

class AppNavigator;
class ContentService;

// What the page works with, handed in by whoever makes it: open() gives the
// program's own; a test gives what it needs. Null members are done without.
struct LivePlayerDeps {
  // A channel's sources and the guide's channel pages.
  ContentService* content = nullptr;
  // The favourite mark.
  QPointer<LibraryService> library;
  // Leaving the page.
  AppNavigator* navigator = nullptr;
};

class LivePlayerController : public zeb::ScreenController {
  Q_OBJECT
  QML_NAMED_ELEMENT(LivePlayerController)
  QML_UNCREATABLE("opened with LivePlayerController::open")
  Q_PROPERTY(QString title READ title NOTIFY channelChanged)
  Q_PROPERTY(QString picture READ picture NOTIFY channelChanged)
  // Playing and buffering.
  Q_PROPERTY(zeb::PlayerPlayback* playback READ playbackObject CONSTANT)
  Q_PROPERTY(zeb::VideoEngine* player READ player NOTIFY streamChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY streamChanged)
  Q_PROPERTY(QString error READ error NOTIFY streamChanged)
  Q_PROPERTY(bool showControls READ showControls NOTIFY chromeChanged)
  Q_PROPERTY(bool guideOpen READ guideOpen NOTIFY chromeChanged)
  Q_PROPERTY(bool pip READ pip NOTIFY chromeChanged)
  Q_PROPERTY(bool fullscreen READ fullscreen NOTIFY chromeChanged)
  Q_PROPERTY(double volume READ volume NOTIFY streamChanged)
  Q_PROPERTY(QString clock READ clock NOTIFY clockChanged)
  Q_PROPERTY(bool favorite READ favorite NOTIFY channelChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY chromeChanged)
  Q_PROPERTY(bool hasCategories READ hasCategories NOTIFY guideChanged)
  Q_PROPERTY(zeb::HomeRowModel* categories READ categories CONSTANT)
  Q_PROPERTY(int catIndex READ catIndex NOTIFY guideChanged)
  Q_PROPERTY(zeb::ContentItemModel* channels READ channels CONSTANT)
  Q_PROPERTY(int channelIndex READ channelIndex NOTIFY guideChanged)
  Q_PROPERTY(bool channelsLoading READ channelsLoading NOTIFY guideChanged)
  Q_PROPERTY(QString channelsHeading READ channelsHeading NOTIFY guideChanged)
 public:
  static constexpr std::chrono::milliseconds kHideAfter{4000};
  static constexpr std::chrono::milliseconds kNoticeFor{4000};
  static constexpr int kLocalPage = 30;
  static constexpr double kScrollAhead = 160;

  using TimeSource = std::function<QTime()>;

  using Deps = LivePlayerDeps;

  explicit LivePlayerController(LivePlayerArgs args, Deps deps = {},
                                ScreenClock& clock = ScreenClock::system(),
                                QObject* parent = nullptr);
  ~LivePlayerController() override;

  // Pushes a live player page with the program's services on the
  // application's stack and starts it; null without one.
  static LivePlayerController* open(const LivePlayerArgs& args);
  // The program's services, as open() hands them in.
  static Deps programDeps();
  static QUrl pageUrl();

  // Before start(): tests give their own.
  void setWakeLock(WakeLock* lock) { wakeLock_ = lock; }
  void setTimeSource(TimeSource now) { now_ = std::move(now); }

  // The page's opening; open() calls it once the page is shown.
  void start();
  // The page's end; runs once, also from the destructor.
  void dispose();

  QString title() const { return title_; }
  QString contentId() const { return contentId_; }
  QString channelTitle() const { return channelTitle_; }
  QString picture() const;
  VideoEngine* player() const { return player_; }
  bool loading() const { return loading_; }
  const PlayerPlayback& playback() const { return playback_; }
  QString error() const { return error_.value_or(QString()); }
  bool showControls() const { return showControls_; }
  bool guideOpen() const { return guideOpen_; }
  bool pip() const { return window_.pip(); }
  bool fullscreen() const { return window_.fullScreen(); }
  double volume() const { return volume_; }
  QString clock() const { return clockText_; }
  bool favorite() const;
  QString notice() const { return notice_; }
  bool hasCategories() const { return !categories_.isEmpty(); }
  HomeRowModel* categories() { return &categoryModel_; }
  int catIndex() const { return catIndex_; }
  ContentItemModel* channels() { return &channelModel_; }
  const QList<ContentItem>& channelList() const { return channels_; }
  int channelIndex() const { return channelIndex_; }
  bool channelsLoading() const { return loadingChannels_; }
  bool hasMoreChannels() const { return hasMore_; }
  QString channelsHeading() const;
  // A picture address for QML: a web address through the image cache, else "".
  Q_INVOKABLE static QString thumbUrl(const QString& text);
  std::optional<QVariantMap> boundsBeforePip() const { return window_.boundsBeforePip(); }

  // Esc, G and F; true when the key was handled.
  Q_INVOKABLE bool handleKey(int key);
  Q_INVOKABLE void onActivity();
  // A click on the picture, not on a control.
  Q_INVOKABLE void tapPicture();
  // A wheel turn: `dy` above 0 is up.
  Q_INVOKABLE void onScrollVolume(double dy);
  // The "Canales" button.
  Q_INVOKABLE void openGuide();
  Q_INVOKABLE void closeGuide();
  Q_INVOKABLE void selectGuideCategory(int index);
  // A channel row of the guide tapped.
  Q_INVOKABLE void switchChannel(int channelIndex);
  Q_INVOKABLE void toggleFullscreen();
  Q_INVOKABLE void togglePip();
  Q_INVOKABLE void exitPip();
  Q_INVOKABLE void toggleFav();
  Q_INVOKABLE void leave();
  Q_INVOKABLE void onChannelScroll(double offset, double maxOffset);

 signals:
  // The groups of properties that change together (see ChangeGroups).
  void channelChanged();
  void streamChanged();
  void chromeChanged();
  void clockChanged();
  void guideChanged();
  // The page asks to be closed.
  void closeRequested();

 private:
  // Something shown may have changed: the groups that did are announced.
  void notify() { groups_.notify(); }
  void addGroups();
  PlayerPlayback* playbackObject() { return &playback_; }
  QCoro::Task<void> loadStreamsThenPlay(quint64 token);
  QCoro::Task<void> startCurrent(quint64 token);
  void disposePlayer();
  void resetAndLoadChannels();
  QCoro::Task<void> loadMoreChannels(std::optional<quint64> forceGen = std::nullopt);
  QCoro::Task<void> selectCategoryTask(int index);
  void playChannel(const ContentItem& item, bool programmeWhenEmpty);
  void scheduleHide();
  void tickClock();
  QCoro::Task<void> toggleFullscreenTask();
  QCoro::Task<void> togglePipTask();
  void showNotice(const QString& text);
  std::optional<HomeRow> currentCategory() const;
  void syncChannels();

  // First, so that it outlives what may announce a change as it ends.
  ChangeGroups groups_;
  LivePlayerArgs args_;
  Deps deps_;
  ScreenClock& clock_;
  TimeSource now_;
  QPointer<WakeLock> wakeLock_;
  bool started_ = false;
  bool disposed_ = false;

  QString title_, channelTitle_, contentId_, contentType_;
  std::optional<QString> poster_, backdrop_, logo_;
  QList<StreamServer> servers_;
  QList<HomeRow> categories_;
  int catIndex_ = 0;
  int channelIndex_ = 0;
  QPointer<VideoEngine> player_;
  QList<QMetaObject::Connection> subscriptions_;
  // Bumped by every channel start: an older start stops at its next check.
  quint64 startToken_ = 0;
  bool loading_ = true;
  PlayerPlayback playback_;
  std::optional<QString> error_;
  bool showControls_ = true;
  bool guideOpen_ = false;
  double volume_ = 100;
  QString clockText_;
  QString notice_;
  QList<ContentItem> channels_;
  int channelsPage_ = 0;
  bool loadingChannels_ = false;
  bool hasMore_ = true;
  quint64 channelsGen_ = 0;
  int hideTimer_ = 0;
  int clockTimer_ = 0;
  int noticeTimer_ = 0;
  PlayerWindow window_{PlayerWindow::live()};

  HomeRowModel categoryModel_;
  ContentItemModel channelModel_;
};

}  // namespace zeb
