// Party pages for tests and benchmarks: a wake lock that holds nothing, a
// stream source answering one server, and a page's controller made with
// them for one party user.
#pragma once

#include "party/party_sync_player.h"
#include "platform/wake_lock.h"
#include "support/party_test_users.h"

namespace zeb::test {

class NoWakeLock : public WakeLock {
 public:
  void enable() override {}
  void disable() override {}
  bool held() const override { return false; }
};

// Answers every request with one server at `url`.
inline PartySyncPlayer::StreamSource oneServer(QString url, QString name = QStringLiteral("S"),
                                               std::optional<QString> language = std::nullopt) {
  return [url, name, language](InstalledRepo, QString, QString, std::optional<qint64>,
                               std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
    StreamServer s;
    s.url = url;
    s.name = name;
    s.language = language;
    co_return QList<StreamServer>{s};
  };
}

// A page's controller for `u` in `room`, with a wake lock of its own; the
// caller owns it.
inline PartySyncPlayer* makePartyPage(PartyUser& u, const PartyRoom& room,
                                      PartySyncPlayer::StreamSource streams,
                                      PartySyncPlayer::DetailsSource details = {},
                                      InstalledRepo repo = {}) {
  PartySyncPlayer::Deps d;
  d.party = u.service.get();
  d.streams = std::move(streams);
  d.details = std::move(details);
  auto* lock = new NoWakeLock;
  d.wakeLock = lock;
  auto* page = new PartySyncPlayer(room, std::move(repo), d);
  lock->setParent(page);
  return page;
}

}  // namespace zeb::test
