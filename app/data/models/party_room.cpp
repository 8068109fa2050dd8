/*
 * Builds a PartyRoom from its row and makes or tidies the short codes that people type to join.
 * The first unreadable column throws, so a caller gets a complete room or none; the member count
 * is not in the row and comes from the caller.
 */
#include "data/models/party_room.h"

#include "data/models/json_read.h"
#include "data/models/party_fields.h"

#include <QRandomGenerator>

namespace zeb {

PartyRoom PartyRoom::fromMap(const QVariantMap& row, int memberCount) {
  using namespace party;
  PartyRoom r;
  r.id = idText(row, "id");
  r.code = requiredText(row, "code");
  r.title = requiredText(row, "title");
  r.contentId = requiredText(row, "content_id");
  r.repoId = requiredText(row, "repo_id");
  r.contentType = textOrDefault(row, "content_type", QStringLiteral("movie"));
  r.poster = optionalText(row, "poster");
  r.backdrop = optionalText(row, "backdrop");
  r.season = optionalInt(row, "season");
  r.episode = optionalInt(row, "episode");
  r.language = optionalText(row, "language");
  r.isPublic = jr::isTrue(row.value(QStringLiteral("is_public")));
  r.hostUserId = requiredText(row, "host_user_id");
  r.hostUsername = requiredText(row, "host_username");
  // Ten applies when the column is absent; a stored number is taken as it is, without a range
  // check.
  r.maxMembers = optionalInt(row, "max_members").value_or(10);
  r.status = textOrDefault(row, "status", QStringLiteral("waiting"));
  r.createdAt = requiredTime(row, "created_at");
  r.expiresAt = requiredTime(row, "expires_at");
  const QVariant pb = row.value(QStringLiteral("playback_state"));
  // Anything but an object leaves the default state, but a wrong kind inside the object still
  // throws.
  if (jr::isMap(pb)) r.playbackState = PlaybackState::fromJson(pb.toMap());
  r.memberCount = memberCount;
  return r;
}

QString PartyRoom::newCode() {
  QString code;
  auto* rng = QRandomGenerator::system();
  // The alphabet has 32 symbols, so bounded(32) gives an index from 0 to 31.
  for (int i = 0; i < 6; ++i) code += kCodeAlphabet.at(rng->bounded(int(kCodeAlphabet.size())));
  return code;
}

QString PartyRoom::normalizeCode(const QString& typed) { return typed.trimmed().toUpper(); }

}  // namespace zeb
