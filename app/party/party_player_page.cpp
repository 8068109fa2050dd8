/*
 * Creates the sync player for a room, hands it to the navigator with its QML page, and pops that
 * page when the player asks to close.
 */
#include "party/party_player_page.h"

#include "core/navigation/app_navigator.h"
#include "party/create_party_dialog.h"
#include "party/party_sync_player.h"

#include <QPointer>
#include <QTimer>

namespace zeb {

QUrl PartyPlayerPage::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/party/PartyPlayerPage.qml"));
}

PartySyncPlayer* PartyPlayerPage::open(const PartyRoom& room, const InstalledRepo& repo,
                                       bool replaceTop) {
  return show(new PartySyncPlayer(room, repo), replaceTop);
}

PartySyncPlayer* PartyPlayerPage::show(PartySyncPlayer* page, bool replaceTop) {
  // Null after navigation if the controller died while the page was being put up, so nothing is
  // connected to a dead object.
  QPointer<PartySyncPlayer> guard(page);
  AppNavigator& nav = AppNavigator::instance();
  const bool shown =
      (replaceTop ? nav.replace(pageUrl(), page) : nav.push(pageUrl(), page)) != nullptr;
  if (!shown || !guard) return nullptr;
  QObject::connect(page, &PartySyncPlayer::closeRequested, page, [](const QString& notice) {
    // Popping destroys the controller: not from inside its own signal.
    QTimer::singleShot(0, [notice] {
      // The timer has no context object, so this still runs if the controller is gone by then.
      AppNavigator& nav = AppNavigator::instance();
      nav.back();
      // On the page shown now: the party's page has gone.
      if (!notice.isEmpty()) showPartyToast(nav.stackView(), notice, 4000);
    });
  });
  return page;
}

}  // namespace zeb
