/*
 * Turns a membership row into a PartyMember, throwing when the user, the name or the join time is
 * missing or malformed.
 */
#include "data/models/party_member.h"

#include "data/models/json_read.h"
#include "data/models/party_fields.h"

namespace zeb {

PartyMember PartyMember::fromMap(const QVariantMap& row) {
  using namespace party;
  PartyMember m;
  // The two ids are read loosely: a number becomes its text and an absent one stays empty.
  m.id = jr::textOr(row, {"id"}, QString());
  m.roomId = jr::textOr(row, {"room_id"}, QString());
  m.userId = requiredText(row, "user_id");
  m.username = requiredText(row, "username");
  m.isHost = jr::isTrue(row.value(QStringLiteral("is_host")));
  m.status = textOrDefault(row, "status", QStringLiteral("pending"));
  m.hasServerReady = jr::isTrue(row.value(QStringLiteral("has_server_ready")));
  m.joinedAt = requiredTime(row, "joined_at");
  return m;
}

}  // namespace zeb
