#include "core/ui/change_groups.h"

namespace zeb {

void ChangeGroups::add(Read read, Announce announce) {
  QVariantList now = read();
  groups_.push_back({std::move(read), std::move(announce), std::move(now)});
}

void ChangeGroups::notify() {
  // A handler that changes the controller again is answered after this round,
  // in order, rather than inside it.
  if (notifying_) {
    again_ = true;
    return;
  }
  const std::shared_ptr<bool> alive = alive_;
  notifying_ = true;
  do {
    again_ = false;
    for (Group& g : groups_) {
      QVariantList now = g.read();
      if (now == g.last) continue;
      g.last = std::move(now);
      g.announce();
      if (!*alive) return;
    }
  } while (again_);
  notifying_ = false;
}

}  // namespace zeb
