/*
 * Turns the page mode into the replace flag that opening the player takes.
 */
#include "party/party_navigation.h"

#include "party/party_player_page.h"

namespace zeb {

void pushPartyPlayer(const PartyRoom& room, const InstalledRepo& repo, PartyPageMode mode) {
  PartyPlayerPage::open(room, repo, mode == PartyPageMode::ReplaceTop);
}

}  // namespace zeb
