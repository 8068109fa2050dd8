// The panels of a party room that every layout of the party page embeds:
// the chat, the members with the host's answers to join requests and its
// kick, and the bar of reaction emojis. They follow the party service and
// call its operations; the page draws them with PartyChatPanel.qml,
// PartyMembersPanel.qml and PartyEmojiBar.qml.
#pragma once

#include "core/ui/record_list_model.h"
#include "data/models/party_member.h"
#include "data/models/party_message.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

class PartyService;

struct PartyChatLine {
  PartyMessage message;
  bool own = false;
  bool fromHost = false;
  bool operator==(const PartyChatLine& o) const {
    return message.id == o.message.id && message.message == o.message.message &&
           message.username == o.message.username && own == o.own && fromHost == o.fromHost;
  }
};

class PartyChatModel : public RecordListModel<PartyChatLine> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by PartyRoomPanels")
 public:
  enum Roles { IdRole = Qt::UserRole, UsernameRole, TextRole, OwnRole, FromHostRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const PartyChatLine& l) const override { return l.message.id; }
  QVariant roleData(const PartyChatLine& l, int role) const override;
};

struct PartyMemberLine {
  PartyMember member;
  bool countsAsHost = false;
  bool canKick = false;
  bool operator==(const PartyMemberLine& o) const {
    return member.userId == o.member.userId && member.username == o.member.username &&
           member.hasServerReady == o.member.hasServerReady && countsAsHost == o.countsAsHost &&
           canKick == o.canKick;
  }
};

class PartyMemberModel : public RecordListModel<PartyMemberLine> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by PartyRoomPanels")
 public:
  enum Roles { UserIdRole = Qt::UserRole, UsernameRole, HostRole, ReadyRole, CanKickRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const PartyMemberLine& l) const override { return l.member.userId; }
  QVariant roleData(const PartyMemberLine& l, int role) const override;
};

class PartyRoomPanels : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the party page")
  Q_PROPERTY(zeb::PartyChatModel* chat READ chat CONSTANT)
  Q_PROPERTY(zeb::PartyMemberModel* members READ members CONSTANT)
  Q_PROPERTY(zeb::PartyMemberModel* requests READ requests CONSTANT)
  Q_PROPERTY(bool isHost READ isHost NOTIFY changed)
  Q_PROPERTY(QString chatInput READ chatInput WRITE setChatInput NOTIFY chatInputChanged)
  Q_PROPERTY(QStringList emojis READ emojis CONSTANT)
  Q_PROPERTY(bool kickAsked READ kickAsked NOTIFY kickChanged)
  Q_PROPERTY(QString kickText READ kickText NOTIFY kickChanged)
 public:
  static const QStringList kEmojis;

  // `userId` is this installation's party user id.
  PartyRoomPanels(PartyService* service, QString roomId, QString userId, QObject* parent = nullptr);

  PartyChatModel* chat() { return &chat_; }
  PartyMemberModel* members() { return &members_; }
  PartyMemberModel* requests() { return &requests_; }
  bool isHost() const;
  QString chatInput() const { return chatInput_; }
  void setChatInput(const QString& text);
  QStringList emojis() const { return kEmojis; }
  bool kickAsked() const { return kickTarget_.has_value(); }
  QString kickText() const { return kickText_; }

  // Accepted members in display order: those who count as host first, then
  // by join time.
  static QList<PartyMember> sortedMembers(QList<PartyMember> accepted, const QString& hostUserId);
  static bool countsAsHost(const PartyMember& m, const QString& hostUserId);

  // Sends `text` without waiting and empties the input.
  Q_INVOKABLE void send(const QString& text);
  Q_INVOKABLE void sendInput() { send(chatInput_); }
  Q_INVOKABLE void askKick(const QString& userId);
  Q_INVOKABLE void answerKick(bool yes);
  Q_INVOKABLE void respond(const QString& userId, bool accept);
  Q_INVOKABLE void react(const QString& emoji);

  QCoro::Task<void> reactTask(QString emoji);
  QCoro::Task<void> kickTask(QString userId);

 signals:
  void changed();
  void chatInputChanged();
  void kickChanged();
  // A reaction of this user has been sent: the page starts its burst.
  void reactionSent(const QString& emoji);

 private:
  void refresh();
  void refreshChat();
  QString hostUserId() const;

  QPointer<PartyService> service_;
  QString roomId_;
  QString userId_;
  QString lastHostUserId_;
  PartyChatModel chat_;
  PartyMemberModel members_;
  PartyMemberModel requests_;
  QString chatInput_;
  std::optional<QString> kickTarget_;
  QString kickText_;
};

}  // namespace zeb
