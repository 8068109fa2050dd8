// Party users for tests and benchmarks: each a party service of its own, with
// its identity in memory, against the test's party backend.
#pragma once

#include "data/models/content_item.h"
#include "data/services/party_service.h"
#include "support/party_backend_fixture.h"
#include "support/run_task.h"

#include <QMap>
#include <QTest>

#include <memory>

namespace zeb::test {

class MemoryIdentity : public PartyIdentityStore {
 public:
  QCoro::Task<std::optional<QString>> get(QString key) override {
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<void> set(QString key, QString value) override {
    values.insert(key, value);
    co_return;
  }
  QMap<QString, QString> values;
};

// A series of `seasons` seasons of `episodes` episodes each (ids
// "tv1:<season>:<episode>"), episode `pilot` of each titled "Piloto", as the
// party player's details source answers it.
inline ContentItem seriesOf(int seasons, int episodes, int pilot) {
  ContentItem item;
  item.title = QStringLiteral("Serie");
  for (int s = 1; s <= seasons; ++s) {
    SeasonInfo season;
    season.number = s;
    for (int e = 1; e <= episodes; ++e) {
      EpisodeInfo ep;
      ep.number = e;
      ep.id = QStringLiteral("tv1:%1:%2").arg(s).arg(e);
      if (e == pilot) ep.title = QStringLiteral("Piloto");
      season.episodes << ep;
    }
    item.seasons << season;
  }
  return item;
}

struct PartyUser {
  MemoryIdentity identity;
  std::unique_ptr<PartyService> service;
  PartyService* operator->() { return service.get(); }
  QString id() const { return service->userId().value_or(QString()); }
};

// Short request time-out, heartbeat and reconnect, so a lost message or
// connection shows within a test's waits.
inline PartyService::Options partyTestOptions() {
  PartyService::Options o;
  o.requestTimeoutMs = 5000;
  o.realtime.heartbeatMs = 500;
  o.realtime.reconnectMs = {100, 200};
  return o;
}

// A started service with `o`'s time-outs; named unless `name` is empty.
inline std::unique_ptr<PartyUser> makePartyUser(const PartyBackendFixture& backend,
                                                const QString& name,
                                                PartyService::Options o = partyTestOptions(),
                                                QString anonKey = {}) {
  auto u = std::make_unique<PartyUser>();
  o.config = PartyConfig{backend.url(), anonKey.isEmpty() ? backend.anonKey() : anonKey};
  o.identity = &u->identity;
  u->service = std::make_unique<PartyService>(o);
  runTask(u->service->init());
  if (!name.isEmpty()) runTask(u->service->setUsername(name));
  return u;
}

// A room of `u` for repository "repo.a"; a series room is at season 1, episode 2.
// A room request for repository "repo.a"; a series starts at `season`, `episode`.
inline PartyService::NewRoom partyRoomRequest(const QString& title, bool isPublic,
                                              const QString& contentId,
                                              const QString& type = QStringLiteral("movie"),
                                              qint64 season = 1, qint64 episode = 2) {
  PartyService::NewRoom r;
  r.title = title;
  r.contentId = contentId;
  r.repoId = QStringLiteral("repo.a");
  r.contentType = type;
  if (type == QLatin1String("series")) {
    r.season = season;
    r.episode = episode;
  }
  r.isPublic = isPublic;
  return r;
}

inline PartyRoom createPartyRoom(PartyUser& u, bool isPublic, const QString& title,
                                 const QString& type = QStringLiteral("movie")) {
  return runTask(u->createRoom(partyRoomRequest(title, isPublic, QStringLiteral("tt1"), type)));
}

template <typename F>
bool waitUntil(F done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(10);
  return done();
}

}  // namespace zeb::test
