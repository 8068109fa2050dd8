// The party player page: PartyPlayerPage.qml driven by a PartySyncPlayer.
#pragma once

#include "data/models/party_room.h"
#include "data/models/repo_manifest.h"

#include <QUrl>

namespace zeb {

class PartySyncPlayer;

class PartyPlayerPage {
 public:
  static QUrl pageUrl();
  // Opens the page for a room the user has joined and the installed
  // repository of its title, over the current page or in its place; null
  // without a page stack.
  static PartySyncPlayer* open(const PartyRoom& room, const InstalledRepo& repo,
                               bool replaceTop = false);
  // The same for a controller made by the caller (which hands it over).
  static PartySyncPlayer* show(PartySyncPlayer* page, bool replaceTop = false);
};

}  // namespace zeb
