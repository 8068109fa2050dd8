// One row of the backend's "party_messages": a chat line or a reaction.
#pragma once

#include <QString>
#include <QVariantMap>

namespace zeb {

struct PartyMessage {
  static inline const QString kReactionPrefix = QStringLiteral("__reaction__:");
  static inline const QString kLocalPrefix = QStringLiteral("local_");
  // Longer texts are cut, on sending and on reading.
  static constexpr int kMaxLength = 500;

  QString id;
  QString userId;
  QString username;
  QString message;

  bool isLocalEcho() const { return id.startsWith(kLocalPrefix); }
  bool isReaction() const { return message.startsWith(kReactionPrefix); }

  // Throws JsonReadError like PartyRoom::fromMap; a row without a readable
  // "created_at" is refused too.
  static PartyMessage fromMap(const QVariantMap& row);
};

}  // namespace zeb
