// The controller of the party player page (PartyPlayerPage.qml): it joins the
// room, loads the room's stream sources, opens one in its own VideoEngine,
// marks this member ready and reacts to every announcement of the party
// service. Its parts: PartySync keeps the members in step, PartyRoomActions
// runs the room's actions and dialogs, PartyReactions flies the reactions,
// PlayerWindow shapes the window. The QML only draws what is here.
#pragma once

#include "core/ui/change_groups.h"
#include "core/ui/screen_controller.h"
#include "data/models/content_item.h"
#include "data/models/party_room.h"
#include "data/models/repo_manifest.h"
#include "data/models/stream_server.h"
#include "party/party_reactions.h"
#include "party/party_rules.h"
#include "party/party_room_actions.h"
#include "party/party_room_panels.h"
#include "party/party_sync.h"
#include "platform/video/video_engine.h"
#include "repo/player/player_playback.h"
#include "repo/player/player_window.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb::test {
class PartyPlayerFixture;
}

namespace zeb {

class PartyService;
class WakeLock;

struct PartyPlayerTimings {
  int pushMs = 2000, pollMs = 2500, hideMs = 3000;
  // An opened stream counts as ready at its first frame, or after this.
  int firstFrameMs = 15000;
  // A source list that came back empty is asked again after this, doubling up to the cap.
  int emptyRetryMs = 2000, emptyRetryMaxMs = 60000;
};

// What the page uses; null members take the process-wide ones.
struct PartyPlayerDeps {
  using StreamSource = std::function<QCoro::Task<QList<StreamServer>>(
      InstalledRepo, QString, QString, std::optional<qint64>, std::optional<qint64>)>;
  using DetailsSource =
      std::function<QCoro::Task<std::optional<ContentItem>>(InstalledRepo, QString)>;
  PartyService* party = nullptr;
  StreamSource streams;
  DetailsSource details;
  WakeLock* wakeLock = nullptr;
  PartyPlayerTimings timings;
};

// The base named in full: the QML type registrar resolves it by that name.
class PartySyncPlayer : public zeb::ScreenController, private PartySync::Page {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("opened with PartyPlayerPage::open")
  // "waiting", "pip", "narrow" or "wide".
  Q_PROPERTY(QString screen READ screen NOTIFY layoutChanged)
  Q_PROPERTY(bool isHost READ isHost NOTIFY roomChanged)
  Q_PROPERTY(QString roomTitle READ roomTitle NOTIFY roomChanged)
  Q_PROPERTY(QString roomCode READ roomCode NOTIFY roomChanged)
  Q_PROPERTY(bool roomPublic READ roomPublic NOTIFY roomChanged)
  Q_PROPERTY(int maxMembers READ maxMembers NOTIFY roomChanged)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerChanged)
  Q_PROPERTY(QString episodeText READ episodeText NOTIFY bannerChanged)
  Q_PROPERTY(int acceptedCount READ acceptedCount NOTIFY membersChanged)
  Q_PROPERTY(int pendingCount READ pendingCount NOTIFY membersChanged)
  Q_PROPERTY(int readyCount READ readyCount NOTIFY membersChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
  Q_PROPERTY(QString error READ error NOTIFY statusChanged)
  Q_PROPERTY(bool hasError READ hasError NOTIFY statusChanged)
  Q_PROPERTY(bool syncStarted READ syncStarted NOTIFY waitChanged)
  Q_PROPERTY(QString waitText READ waitText NOTIFY waitChanged)
  Q_PROPERTY(QString waitSubText READ waitSubText NOTIFY waitChanged)
  Q_PROPERTY(zeb::PlayerPlayback* playback READ playbackObject CONSTANT)
  Q_PROPERTY(zeb::VideoEngine* player READ player NOTIFY engineChanged)
  Q_PROPERTY(bool showControls READ showControls NOTIFY chromeChanged)
  Q_PROPERTY(bool showTracks READ showTracks NOTIFY chromeChanged)
  Q_PROPERTY(bool sidePanelOpen READ sidePanelOpen NOTIFY chromeChanged)
  Q_PROPERTY(int sideTabIndex READ sideTabIndex NOTIFY chromeChanged)
  Q_PROPERTY(int mobileTabIndex READ mobileTabIndex NOTIFY chromeChanged)
  Q_PROPERTY(bool inPip READ inPip NOTIFY layoutChanged)
  Q_PROPERTY(bool desktopFullscreen READ desktopFullscreen NOTIFY layoutChanged)
  Q_PROPERTY(bool mobileFullscreen READ mobileFullscreen NOTIFY layoutChanged)
  Q_PROPERTY(QVariantList servers READ serverRows NOTIFY sourcesChanged)
  Q_PROPERTY(QVariantList audioTracks READ audioRows NOTIFY sourcesChanged)
  Q_PROPERTY(QVariantList subtitles READ subtitleRows NOTIFY sourcesChanged)
  Q_PROPERTY(bool subtitlesOff READ subtitlesOff NOTIFY sourcesChanged)
  Q_PROPERTY(zeb::FlyingEmojiModel* flyingEmojis READ flyingEmojiModel CONSTANT)
  Q_PROPERTY(zeb::PartyRoomPanels* panels READ panels CONSTANT)
  // The open dialog ({} when none): "kind" and its texts.
  Q_PROPERTY(QVariantMap dialog READ dialog NOTIFY dialogChanged)

 public:
  using StreamSource = PartyPlayerDeps::StreamSource;
  using DetailsSource = PartyPlayerDeps::DetailsSource;
  using Timings = PartyPlayerTimings;
  using Deps = PartyPlayerDeps;

  PartySyncPlayer(PartyRoom room, InstalledRepo repo, Deps deps = {}, QObject* parent = nullptr);
  ~PartySyncPlayer() override;

  // Reading.
  QString screen() const;
  bool isHost() const;
  PartyRoom room() const;
  QString roomTitle() const { return room().title; }
  QString roomCode() const { return room().code; }
  bool roomPublic() const { return room().isPublic; }
  int maxMembers() const { return int(room().maxMembers); }
  QString bannerText() const;
  QString episodeText() const;
  int acceptedCount() const;
  int pendingCount() const;
  int readyCount() const;
  bool loading() const { return loading_; }
  QString error() const { return error_.value_or(QString()); }
  bool hasError() const { return error_.has_value(); }
  bool syncStarted() const { return sync_.started(); }
  QString waitText() const;
  QString waitSubText() const;
  const PlayerPlayback& playback() const { return playback_; }
  VideoEngine* player() const { return mainPlayer_; }
  bool showControls() const { return showControls_; }
  bool showTracks() const { return showTracks_; }
  bool sidePanelOpen() const { return sidePanelOpen_; }
  int sideTabIndex() const { return sideTabIndex_; }
  int mobileTabIndex() const { return mobileTabIndex_; }
  bool inPip() const { return window_.pip(); }
  bool desktopFullscreen() const { return window_.fullScreen(); }
  bool mobileFullscreen() const { return mobileFullscreen_; }
  bool twitchLayout() const;
  bool isDesktopParty() const;
  QVariantList serverRows() const;
  QVariantList audioRows() const;
  QVariantList subtitleRows() const;
  bool subtitlesOff() const { return !externalSubActive_; }
  FlyingEmojiModel* flyingEmojiModel() { return reactions_.model(); }
  QVariantMap dialog() const { return actions_.dialog(); }
  const QList<StreamServer>& servers() const { return servers_; }
  std::optional<StreamServer> server() const { return server_; }
  const QList<FlyingEmoji>& flyingEmojis() const { return reactions_.flights(); }
  // The chat, members and emoji bar of the room.
  PartyRoomPanels* panels() const { return panels_; }
  QString lastNotice() const { return lastNotice_; }
  bool closed() const { return closed_; }

  // The page's width, from the QML at its first layout and every resize; the
  // first one starts the page.
  Q_INVOKABLE void setScreenWidth(double width);
  // A back request: closes the tracks panel, else starts the leave flow.
  bool mayPop() override;

  // Actions.
  Q_INVOKABLE void tapVideo();
  Q_INVOKABLE void togglePlay();
  Q_INVOKABLE void beginDrag();
  Q_INVOKABLE void dragTo(double value);
  Q_INVOKABLE void endDrag(double value);
  Q_INVOKABLE void toggleTracks();
  Q_INVOKABLE void closeTracks();
  Q_INVOKABLE void toggleSidePanel();
  Q_INVOKABLE void setSideTab(int index);
  Q_INVOKABLE void setMobileTab(int index);
  Q_INVOKABLE void leave();
  Q_INVOKABLE void cancelWaiting();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void changeEpisode();
  Q_INVOKABLE void editTitle();
  Q_INVOKABLE void editBanner();
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void selectServer(int index);
  Q_INVOKABLE void setPublic(bool isPublic);
  Q_INVOKABLE void stepMaxMembers(int step);
  Q_INVOKABLE void toggleDesktopFullscreen();
  Q_INVOKABLE void togglePip();
  Q_INVOKABLE void exitPipNow();
  Q_INVOKABLE void toggleMobileFullscreen();
  Q_INVOKABLE void selectAudio(int index);
  // -1 turns the external subtitles off.
  Q_INVOKABLE void selectSubtitle(int index);
  // The answer of the open dialog: a choice, a text, or null when dismissed.
  Q_INVOKABLE void answerDialog(const QVariant& answer);

  // The operations, awaitable (the invokables start them).
  QCoro::Task<void> changeEpisodeInRoom();
  QCoro::Task<void> seekTo(qint64 positionMs);
  QCoro::Task<void> togglePlayTask();
  QCoro::Task<void> selectServerTask(StreamServer s);
  QCoro::Task<void> loadStreams();

  // Ends the page once: timers, engine, and a guest leaves the room.
  void dispose();

 signals:
  // The groups of properties that change together (see ChangeGroups).
  void layoutChanged();
  void roomChanged();
  void bannerChanged();
  void membersChanged();
  void statusChanged();
  void waitChanged();
  void engineChanged();
  void chromeChanged();
  void sourcesChanged();
  void emojisChanged();
  void dialogChanged();
  void notice(const QString& text, int ms);
  // The page asks to be closed; emitted once. `notice`, when not empty, is
  // for the window: the page goes before it could be read there.
  void closeRequested(const QString& notice);

 private:
  friend class test::PartyPlayerFixture;
  QCoro::Task<void> bootstrap();
  // False when a newer opening (or the page's end) has superseded this one.
  QCoro::Task<bool> openServer(StreamServer s);
  QCoro::Task<void> disposeEngines();
  QCoro::Task<void> toggleDesktopFullscreenTask();
  QCoro::Task<void> togglePipTask();
  QCoro::Task<void> selectAudioTask(VideoTrack t);
  QCoro::Task<void> selectSubtitleTask(int index);
  void onParty();
  void onMessages();
  void armHide();
  // Something shown may have changed: the groups that did are announced.
  void notify() { groups_.notify(); }
  PlayerPlayback* playbackObject() { return &playback_; }
  void closePage(const QString& notice = QString());
  void showNotice(const QString& text, int ms = 2500);
  bool shouldUseMainEngine(const StreamServer& s) const;
  QString engineForLocal(const StreamServer& s) const;
  void listen(VideoEngine* p);

  // What the synchronisation reads and asks.
  bool pageClosed() const override { return closed_; }
  const std::optional<StreamServer>& currentSource() const override { return server_; }
  const QList<StreamServer>& sources() const override { return servers_; }
  qint64 shownPosition() const override { return playback_.position(); }
  bool shownPlaying() const override { return playback_.playing(); }
  bool streamOpening() const override { return opening_; }
  VideoEngine* engineInUse() const override;
  QCoro::Task<bool> openSource(StreamServer s) override { return openServer(std::move(s)); }
  void playingApplied(bool playing) override;

  // First, so that it outlives what may announce a change as it ends.
  ChangeGroups groups_;
  PartyRoom pageRoom_;
  InstalledRepo repo_;
  PartyService* party_;
  StreamSource streams_;
  DetailsSource details_;
  QPointer<WakeLock> wakeLock_;
  Timings timings_;
  bool closed_ = false;
  bool disposed_ = false;
  bool joinSettled_ = false;  // start-up has joined the room, or failed to

  QList<StreamServer> servers_;
  std::optional<StreamServer> server_;
  bool loading_ = true;
  std::optional<QString> error_;
  bool useMainEngine_ = true;
  QPointer<VideoEngine> mainPlayer_;
  QList<QMetaObject::Connection> subscriptions_;
  PlayerPlayback playback_;
  bool dragging_ = false;
  bool showControls_ = true;
  QTimer hideTimer_;
  int mobileTabIndex_ = 0;
  bool mobileFullscreen_ = false;
  bool sidePanelOpen_ = true;
  int sideTabIndex_ = 0;
  bool showTracks_ = false;
  QList<VideoTrack> audioTracks_;
  std::optional<VideoTrack> selectedAudio_;
  std::optional<QString> selectedSubtitle_;  // the external subtitle's label
  QList<ExternalSubtitle> externalSubs_;
  bool externalSubActive_ = false;
  PlayerWindow window_{PlayerWindow::party()};
  std::optional<QString> contentKey_;
  PartySync sync_;
  PartyRoomActions actions_;
  PartyReactions reactions_;
  PartyRoomPanels* panels_ = nullptr;
  double screenWidth_ = 800;
  bool widthKnown_ = false;
  bool engineLocked_ = false;
  bool lockedDesktop_ = false;
  // After an empty source list the announcements wait this long before asking again.
  QDeadlineTimer emptyRetryAt_{0};
  int emptyRetryMs_ = 0;
  quint64 openGeneration_ = 0;
  bool opening_ = false;  // the current opening has not finished
  QString lastNotice_;
};

}  // namespace zeb
