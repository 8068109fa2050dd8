// Where entering a room leads: the party player page for the room, playing
// from the installed repository that supplies its title.
#pragma once

#include "data/models/party_room.h"
#include "data/models/repo_manifest.h"

namespace zeb {

enum class PartyPageMode {
  Push,        // over the current page (the rooms tab)
  ReplaceTop,  // in place of the current page (the player that made the room)
};

void pushPartyPlayer(const PartyRoom& room, const InstalledRepo& repo,
                     PartyPageMode mode = PartyPageMode::Push);

}  // namespace zeb
