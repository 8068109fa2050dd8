#include "party/party_player_page.h"

#include "core/navigation/app_navigator.h"
#include "party/party_sync_player.h"

#include <QPointer>
#include <QTimer>

namespace zeb {

QUrl PartyPlayerPage::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/party/PartyPlayerPage.qml"));
}

PartySyncPlayer* PartyPlayerPage::open(const PartyRoom& room, const InstalledRepo& repo,
                                       bool replaceTop) {
  auto* page = new PartySyncPlayer(room, repo);
  QPointer<PartySyncPlayer> guard(page);
  AppNavigator& nav = AppNavigator::instance();
  const bool shown =
      (replaceTop ? nav.replace(pageUrl(), page) : nav.push(pageUrl(), page)) != nullptr;
  if (!shown || !guard) return nullptr;
  QObject::connect(page, &PartySyncPlayer::closeRequested, page, [] {
    // Popping destroys the controller: not from inside its own signal.
    QTimer::singleShot(0, [] { AppNavigator::instance().back(); });
  });
  return page;
}

}  // namespace zeb
