// One row of the backend's "party_members".
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

namespace zeb {

struct PartyMember {
  QString id;
  QString roomId;
  QString userId;
  QString username;
  bool isHost = false;
  QString status = QStringLiteral("pending");  // "pending", "accepted" or "rejected"
  bool hasServerReady = false;
  QDateTime joinedAt;

  bool isAccepted() const { return status == QStringLiteral("accepted"); }

  // Throws JsonReadError like PartyRoom::fromMap.
  static PartyMember fromMap(const QVariantMap& row);
};

}  // namespace zeb
