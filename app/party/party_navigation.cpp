#include "party/party_navigation.h"

#include "core/navigation/app_navigator.h"
#include "ui/shared/placeholder_page.h"

#include <QUrl>

namespace zeb {

void pushPartyPlayer(const PartyRoom& room, const InstalledRepo& repo, PartyPageMode mode) {
  const QUrl url(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/PlaceholderPage.qml"));
  auto* page = new PlaceholderPageController(
      room.title, QStringLiteral("Sala ") + room.code + QStringLiteral(" · ") + repo.manifest.name);
  if (mode == PartyPageMode::ReplaceTop)
    AppNavigator::instance().replace(url, page);
  else
    AppNavigator::instance().push(url, page);
}

}  // namespace zeb
