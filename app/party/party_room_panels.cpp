/*
 * Keeps three list models and a few properties in step with the party service for one room. The
 * service's signals lead to refresh or refreshChat, which rebuild the rows and hand them to the
 * models; user actions go the other way, as detached service calls. What the viewer may do, such
 * as seeing requests or kicking, is worked out while the rows are built. Both refreshes first
 * check that the service still holds this room.
 */
#include "party/party_room_panels.h"

#include "core/async/detach.h"
#include "core/log.h"
#include "data/services/party_service.h"
#include "party/party_rules.h"

#include <algorithm>

namespace zeb {

const QStringList PartyRoomPanels::kEmojis{
    QStringLiteral("😂"), QStringLiteral("🔥"), QStringLiteral("❤️"),  QStringLiteral("👏"),
    QStringLiteral("😮"), QStringLiteral("🎉"), QStringLiteral("👍"), QStringLiteral("💀")};

QHash<int, QByteArray> PartyChatModel::roleNames() const {
  return {{IdRole, "messageId"},
          {UsernameRole, "username"},
          {TextRole, "text"},
          {OwnRole, "own"},
          {FromHostRole, "fromHost"}};
}

QVariant PartyChatModel::roleData(const PartyChatLine& l, int role) const {
  switch (role) {
    case IdRole:
      return l.message.id;
    case UsernameRole:
      // Names and messages are typed by users, so isolated keeps right-to-left text from
      // reordering what is drawn around it.
      return party::isolated(l.message.username);
    case TextRole:
      return party::isolated(l.message.message);
    case OwnRole:
      return l.own;
    case FromHostRole:
      return l.fromHost;
    default:
      return {};
  }
}

QHash<int, QByteArray> PartyMemberModel::roleNames() const {
  return {{UserIdRole, "userId"},
          {UsernameRole, "username"},
          {HostRole, "host"},
          {ReadyRole, "ready"},
          {CanKickRole, "canKick"}};
}

QVariant PartyMemberModel::roleData(const PartyMemberLine& l, int role) const {
  switch (role) {
    case UserIdRole:
      return l.member.userId;
    case UsernameRole:
      return party::isolated(l.member.username);
    case HostRole:
      return l.countsAsHost;
    case ReadyRole:
      return l.member.hasServerReady;
    case CanKickRole:
      return l.canKick;
    default:
      return {};
  }
}

PartyRoomPanels::PartyRoomPanels(PartyService* service, QString roomId, QString userId,
                                 QObject* parent)
    : QObject(parent), service_(service), roomId_(std::move(roomId)), userId_(std::move(userId)) {
  if (service_) {
    connect(service_, &PartyService::changed, this, &PartyRoomPanels::refresh);
    connect(service_, &PartyService::messagesChanged, this, &PartyRoomPanels::refreshChat);
  }
  // The signals only report later changes, so the present state is read once here.
  refresh();
}

QString PartyRoomPanels::hostUserId() const {
  if (service_) {
    const std::optional<PartyRoom> room = service_->currentRoom();
    if (room && room->id == roomId_) return room->hostUserId;
  }
  return lastHostUserId_;
}

bool PartyRoomPanels::isHost() const {
  if (!service_) return false;
  const std::optional<PartyRoom> room = service_->currentRoom();
  // Being host of another room does not count: the service's room must be this one.
  return room && room->id == roomId_ && service_->isHost();
}

bool PartyRoomPanels::countsAsHost(const PartyMember& m, const QString& hostUserId) {
  // Either the member's flag or the room's host id is enough. An empty host id matches nobody, not
  // even a member whose id is empty too.
  return m.isHost || (!hostUserId.isEmpty() && m.userId == hostUserId);
}

QList<PartyMember> PartyRoomPanels::sortedMembers(QList<PartyMember> accepted,
                                                  const QString& hostUserId) {
  // With the host joined at 3 and others at 1 and 2, the order is host, 1, 2. Equal join times
  // keep the order they came in.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [&hostUserId](const PartyMember& a, const PartyMember& b) {
                     const bool ha = countsAsHost(a, hostUserId);
                     const bool hb = countsAsHost(b, hostUserId);
                     if (ha != hb) return ha;
                     return a.joinedAt < b.joinedAt;
                   });
  return accepted;
}

// The service keeps one room's state; once it holds another room (or none),
// these panels keep showing what they last had of theirs.
void PartyRoomPanels::refresh() {
  if (!service_) return;
  const std::optional<PartyRoom> room = service_->currentRoom();
  if (!room || room->id != roomId_) return;
  lastHostUserId_ = room->hostUserId;
  const QString host = room->hostUserId;
  const bool viewerIsHost = service_->isHost();
  // The chat rows carry a host mark, so a change of host must rebuild them too.
  refreshChat();

  QList<PartyMember> accepted;
  QList<PartyMemberLine> pending;
  // Join requests reach the list only while the viewer is host; for others they are dropped, and
  // so is a member with a different status.
  for (const PartyMember& m : service_->members()) {
    if (m.isAccepted())
      accepted << m;
    else if (m.status == QLatin1String("pending") && viewerIsHost)
      pending << PartyMemberLine{m, false, false};
  }
  QList<PartyMemberLine> rows;
  for (const PartyMember& m : sortedMembers(accepted, host))
    rows << PartyMemberLine{m, countsAsHost(m, host), viewerIsHost && m.userId != userId_};
  members_.setRows(rows);
  requests_.setRows(pending);
  emit changed();
}

void PartyRoomPanels::refreshChat() {
  if (!service_) return;
  const std::optional<PartyRoom> room = service_->currentRoom();
  if (!room || room->id != roomId_) return;
  const QString host = room->hostUserId;
  QList<PartyChatLine> lines;
  for (const PartyMessage& m : service_->messages()) {
    if (m.isReaction()) continue;
    // The host mark goes by the room's host id alone, without the member flag that countsAsHost
    // also takes.
    lines << PartyChatLine{m, m.userId == userId_, !host.isEmpty() && m.userId == host};
  }
  chat_.setRows(lines);
}

void PartyRoomPanels::setChatInput(const QString& text) {
  if (chatInput_ == text) return;
  chatInput_ = text;
  emit chatInputChanged();
}

void PartyRoomPanels::send(const QString& text) {
  if (service_) detach(service_->sendMessage(text), "Party");
  // Must come after sending: sendInput passes chatInput_ itself by reference, so clearing first
  // would send an empty text.
  setChatInput(QString());
}

void PartyRoomPanels::askKick(const QString& userId) {
  const int row = members_.indexOf(userId);
  // canKick was set when the row was built, so the question is not raised by a viewer who is not
  // host, nor about the viewer.
  if (row < 0 || !members_.at(row).canKick) return;
  kickTarget_ = userId;
  kickText_ = QStringLiteral("¿Expulsar a ") + party::isolated(members_.at(row).member.username) +
              QStringLiteral("?");
  emit kickChanged();
}

void PartyRoomPanels::answerKick(bool yes) {
  if (!kickTarget_) return;
  // Emptied before the signal, so kickAsked already reads false when the page hears of it, and a
  // second answer does nothing.
  const QString target = *std::exchange(kickTarget_, std::nullopt);
  emit kickChanged();
  if (yes) detach(kickTask(target), "Party");
}

QCoro::Task<void> PartyRoomPanels::kickTask(QString userId) {
  QPointer<PartyService> service = service_;
  if (!service) co_return;
  co_await service->kickMember(userId);
}

void PartyRoomPanels::respond(const QString& userId, bool accept) {
  if (service_) detach(service_->respondJoinRequest(userId, accept), "Party");
}

void PartyRoomPanels::react(const QString& emoji) { detach(reactTask(emoji), "Party"); }

QCoro::Task<void> PartyRoomPanels::reactTask(QString emoji) {
  QPointer<PartyRoomPanels> self(this);
  QPointer<PartyService> service = service_;
  if (!service) co_return;
  co_await service->sendReaction(emoji);
  if (!self) co_return;
  // Reached only once the send has succeeded; a throw skips it and no burst starts.
  emit reactionSent(emoji);
}

}  // namespace zeb
