/*
 * Keeps one process-wide callback in a function-local static; it stays empty until set, and
 * setting replaces it.
 */
#include "repo/player/create_room_opener.h"

namespace zeb {

namespace {
CreateRoomOpener& opener() {
  static CreateRoomOpener o;
  return o;
}
}  // namespace

void setCreateRoomOpener(CreateRoomOpener o) { opener() = std::move(o); }
const CreateRoomOpener& createRoomOpener() { return opener(); }

}  // namespace zeb
