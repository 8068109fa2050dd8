/*
 * Turns a chat row into a PartyMessage, checking the creation time without keeping it.
 */
#include "data/models/party_message.h"

#include "data/models/json_read.h"
#include "data/models/party_fields.h"

namespace zeb {

PartyMessage PartyMessage::fromMap(const QVariantMap& row) {
  using namespace party;
  PartyMessage m;
  m.id = idText(row, "id");
  (void)jr::textOr(row, {"room_id"}, QString());
  m.userId = requiredText(row, "user_id");
  m.username = requiredText(row, "username");
  // The cut counts UTF-16 units, so an emoji outside the basic plane takes two of the 500.
  m.message = requiredText(row, "message").left(kMaxLength);
  (void)requiredTime(row, "created_at");
  return m;
}

}  // namespace zeb
