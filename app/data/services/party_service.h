// The watch party's one gateway to its backend: this installation's party
// identity, the room the user is in with its members and messages, the
// room's realtime channel, chat, and the operations inside a room. Every
// change of that state is announced with `changed()`.
#pragma once

#include "data/models/party_member.h"
#include "data/models/party_message.h"
#include "data/models/party_room.h"
#include "data/services/party/party_config.h"
#include "data/services/party/party_realtime.h"
#include "data/services/party/party_rest.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace zeb {

// Where the identity ("party_user_id", "party_username") is kept.
class PartyIdentityStore {
 public:
  virtual ~PartyIdentityStore() = default;
  virtual QCoro::Task<std::optional<QString>> get(QString key) = 0;
  virtual QCoro::Task<void> set(QString key, QString value) = 0;
};

// The identity in the per-user key-value store, under its own keys.
class KeyValueIdentityStore : public PartyIdentityStore {
 public:
  QCoro::Task<std::optional<QString>> get(QString key) override;
  QCoro::Task<void> set(QString key, QString value) override;
};

class PartyService : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // Nothing: read from the key-value store when `init` runs.
    std::optional<PartyConfig> config;
    PartyIdentityStore* identity = nullptr;  // nothing: the key-value store
    int requestTimeoutMs = PartyRest::kDefaultTimeoutMs;
    PartyRealtime::Timing realtime;
  };

  struct NewRoom {
    QString title;
    QString contentId;
    QString repoId;
    QString contentType = QStringLiteral("movie");
    std::optional<QString> poster;
    std::optional<QString> backdrop;
    std::optional<qint64> season;
    std::optional<qint64> episode;
    std::optional<QString> language;
    bool isPublic = false;
  };

  struct RoomSettings {
    std::optional<bool> isPublic;
    std::optional<qint64> maxMembers;
    std::optional<QString> title;
    std::optional<QString> poster;
    std::optional<QString> backdrop;
  };

  struct RoomContent {
    QString contentId;
    QString contentType;
    QString title;
    std::optional<qint64> season;
    std::optional<qint64> episode;
    std::optional<QString> poster;
    std::optional<QString> backdrop;
    std::optional<QString> language;
  };

  static constexpr int kCreateAttempts = 5;
  static constexpr int kMaxUsernameLength = 24;
  static constexpr int kMaxMessageLength = PartyMessage::kMaxLength;
  // The list keeps the last 200 chat messages and, apart from them, the
  // last 50 reactions: a burst of reactions never pushes chat out.
  static constexpr int kMaxMessages = 200;
  static constexpr int kMaxReactions = 50;
  // Messages arriving on the channel are announced together, at most once
  // in this long.
  static constexpr int kMessageAnnounceMs = 100;
  static constexpr int kFirstMessages = 100;
  static constexpr int kPublicRoomsLimit = 80;
  static constexpr int kMyRoomsLimit = 40;

  static PartyService& instance();

  explicit PartyService(Options options, QObject* parent = nullptr);
  ~PartyService() override;

  // Reading.
  bool hasClient() const { return rest_ != nullptr; }
  // A backend address is configured (the store's or the installation's).
  bool backendConfigured() const;
  bool initialized() const { return initialized_; }
  std::optional<QString> userId() const { return userId_; }
  std::optional<QString> username() const { return username_; }
  std::optional<PartyRoom> currentRoom() const { return currentRoom_; }
  bool joined() const { return joined_; }
  bool removedFromRoom() const { return removedFromRoom_; }
  // The party player clears it when it has reacted to a removal.
  void clearRemovedFromRoom();
  bool hasChannel() const { return channel_ != nullptr; }
  // The room's channel has been accepted by the backend and receives changes.
  bool isChannelJoined() const { return channel_ && channel_->isJoined(); }
  bool isHost() const;
  std::optional<QString> myMemberStatus() const;
  bool isPendingMember() const;
  bool isAcceptedMember() const;
  bool allMembersHaveServer() const;
  bool isRoomExpired() const;
  const QList<PartyMember>& members() const { return members_; }
  // Announced by messagesChanged(), not changed(): the chat's and the
  // reactions' work stays apart from the room's and the playback's.
  const QList<PartyMessage>& messages() const { return messages_; }

  // Identity, rooms and membership.
  QCoro::Task<void> init();
  QCoro::Task<void> setUsername(QString name);
  QCoro::Task<PartyRoom> createRoom(NewRoom room);
  QCoro::Task<PartyRoom> joinRoom(QString code);
  // Whether a repository is installed here; set at boot. A room of a
  // repository this installation does not have is never joined: nobody
  // would be an accepted member who can never be ready.
  std::function<bool(const QString& repoId)> isRepoInstalled;
  QCoro::Task<QList<PartyRoom>> listPublicRooms(QString search);
  QCoro::Task<QList<PartyRoom>> listMyRooms();
  QCoro::Task<void> leaveCurrentRoom(bool silent = false);
  QCoro::Task<void> leaveAsMember();
  QCoro::Task<void> endAndDeleteRoom();
  QCoro::Task<void> deleteMyRoom(QString roomId);

  // Chat.
  QCoro::Task<void> sendMessage(QString text);
  QCoro::Task<void> sendReaction(QString emoji);

  // Inside a room.
  QCoro::Task<void> transferHost(QString userId);
  QCoro::Task<void> kickMember(QString userId);
  QCoro::Task<void> respondJoinRequest(QString userId, bool accept);
  QCoro::Task<void> updateRoomSettings(RoomSettings settings);
  QCoro::Task<void> updateRoomContent(RoomContent content);
  QCoro::Task<void> updatePlayback(PlaybackState state);
  QCoro::Task<void> setServerReady();
  QCoro::Task<void> refreshRoom();

  // Re-reads of the current room's lists (the channel's listeners start them too).
  QCoro::Task<void> refreshMembers();
  QCoro::Task<void> endedOrRemoved(QString roomId, bool refused = false);
  QCoro::Task<void> refreshMessages();

 signals:
  void changed();
  void messagesChanged();
  void initFinished();
  // The last playback record on its way has been written (or failed).
  void playbackWritten();

 private:
  QCoro::Task<void> joinLocal(PartyRoom room);
  QCoro::Task<void> startUp();
  QCoro::Task<int> countAccepted(QString roomId);
  QCoro::Task<QList<PartyRoom>> listRooms(QList<PartyFilter> filters, int limit);
  void subscribeRoom(const QString& roomId);
  void clearRoomLocally();
  bool hostGuard() const;
  int acceptedCount() const;
  // A guest keeps the last playback record unless the new one comes from the host.
  PartyRoom withTrustedPlayback(PartyRoom room) const;

  void onRoomChange(const PartyChange& change);
  void onMemberChange(const PartyChange& change);
  void onMessageChange(const PartyChange& change);
  void trimMessages();

  Options options_;
  std::unique_ptr<PartyIdentityStore> ownIdentity_;
  PartyIdentityStore* identity_ = nullptr;
  std::unique_ptr<PartyRest> rest_;          // the backend client: REST ...
  std::unique_ptr<PartyRealtime> realtime_;  // ... and realtime
  bool initialized_ = false;
  bool initializing_ = false;
  std::optional<QString> userId_;
  std::optional<QString> username_;
  std::optional<PartyRoom> currentRoom_;
  QList<PartyMember> members_;
  QList<PartyMessage> messages_;
  QTimer messagesAnnounce_;
  QPointer<PartyChannel> channel_;
  bool joined_ = false;
  bool removedFromRoom_ = false;
  int leaving_ = 0;  // leaves under way: their own-row deletes are not removals
  int playbackWrites_ = 0;
  bool handingOver_ = false;  // transferHost under way: no more records of ours
  quint64 roomChanges_ = 0;   // room events received, so an older re-read is dropped
};

}  // namespace zeb
