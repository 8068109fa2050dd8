/*
 * Swaps the tab's service set and moves the connection along, so only the current set reports
 * changes.
 */
#include "launcher/launcher_tab.h"

namespace zeb {

void LauncherTab::setServices(ServiceSet* services) {
  if (services_ == services) return;
  disconnect(link_);
  services_ = services;
  const auto changed = [this] {
    emit servicesChanged();
    onServicesChanged();
  };
  if (services_) link_ = connect(services_, &ServiceSet::publishedChanged, this, changed);
  // A new set, even null, counts as a change itself.
  changed();
}

}  // namespace zeb
