// The party player's pure rules: time text, the kind of a stream, the
// source for the room's language, the keys that tell a change of content
// or of the host's record, and members' texts set apart for display.
#pragma once

#include "data/models/party_room.h"
#include "data/models/stream_server.h"

#include <QList>
#include <QString>

#include <optional>

namespace zeb::party {

// "hls", "ts" or "other".
QString streamKind(const StreamServer& s);
// The index of the source for `language`, else 0.
int preferredSource(const QList<StreamServer>& sources, const std::optional<QString>& language);
// Changes when the room's content does.
QString contentKey(const PartyRoom& room);
// Changes when the host's record does, by 2 s steps of its position.
QString remoteKey(const PlaybackState& p);
// A member's text (a name, a message) as a run of its own direction: one
// that holds right-to-left letters or direction marks is isolated, so it
// cannot reorder the text around it.
QString isolated(const QString& text);

}  // namespace zeb::party
