// A guest's drift behind the host: two real programs, each in a home of its
// own, in one room of the stand-in backend, playing a loopback episode for
// 5 minutes (ZEB_BENCH_SECONDS to change it) with a seek of the host's
// engine every 30 s; every 250 ms of play both engines' positions are read
// through libmpv's socket and their distance sampled. The anchor, measured
// first for as long: a host's and a guest's party player in this one
// process, the host's engine seeking the same way, so the ratio is what two
// processes, two windows and the socket reads add to the sync itself.
// A seek of the engine reaches the room with the host's next 2 s record, so
// after each seek both pairs wait for that record before sampling again:
// otherwise where the seek falls in the 2 s decides how many samples carry
// its whole distance, and the p95 is that luck.
#include "data/services/party_service.h"
#include "party/party_sync_player.h"
#include "platform/video/video_engine.h"
#include "support/party_pages.h"
#include "support/party_programs.h"
#include "support/party_test_users.h"
#include "support/run_task.h"

#include "bench_support.h"

#include <QGuiApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>

using namespace zeb;
using User = zeb::test::PartyUser;

namespace {

// The service's own time-outs and heartbeat, as the program runs it.
std::unique_ptr<User> makeUser(const test::PartyBackendFixture& b, const QString& name) {
  return test::makePartyUser(b, name, PartyService::Options());
}

void spin(int ms) {
  test::waitUntilFor([] { return false; }, ms);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// True once the room's record holds a position from `to` to 5 s past it.
bool recordHolds(test::PartyBackendFixture& backend, const QString& roomId, qint64 to) {
  const qint64 at =
      backend
          .sql(QStringLiteral(
                   "SELECT playback_state->>'position_ms' FROM party_rooms WHERE id = '%1'")
                   .arg(roomId))
          .toLongLong();
  return at >= to && at <= to + 5000;
}

// Plays `seconds`, calling `seek` every 30 s, and every 250 ms samples what
// `distance` gives (nothing while either engine does not play, nor between
// a seek and the room's record of it, which `published` tells).
std::vector<double> sample(int seconds, qint64 lengthMs, const std::function<void(qint64)>& seek,
                           const std::function<bool(qint64)>& published,
                           const std::function<std::optional<double>()>& distance) {
  std::vector<double> drift;
  QElapsedTimer clock;
  clock.start();
  qint64 nextSeek = 30000;
  while (clock.elapsed() < qint64(seconds) * 1000) {
    spin(250);
    if (clock.elapsed() >= nextSeek) {
      nextSeek += 30000;
      const qint64 to = QRandomGenerator::global()->bounded(lengthMs - 60000);
      seek(to);
      if (!test::waitUntilFor([&] { return published(to); }, 10000))
        bench::fail("the host's record did not carry its seek");
      continue;
    }
    if (const auto d = distance()) drift.push_back(*d);
  }
  return drift;
}

// The anchor: two party players of this process in a room of their own.
std::vector<double> inProcessDrift(test::PartyBackendFixture& backend, const QString& url,
                                   int seconds, qint64 lengthMs) {
  auto ana = makeUser(backend, QStringLiteral("Ana"));
  auto ben = makeUser(backend, QStringLiteral("Ben"));
  PartyService::NewRoom r;
  r.title = QStringLiteral("Banco");
  r.contentId = QStringLiteral("tt1");
  r.repoId = QStringLiteral("repo.a");
  r.isPublic = true;
  const PartyRoom room = test::runTask(ana->service->createRoom(r));
  test::runTask(ben->service->joinRoom(room.code));
  test::runTask(ana->service->respondJoinRequest(*ben->service->userId(), true));
  if (!test::waitUntilFor(
          [&] { return ana->service->isChannelJoined() && ben->service->isChannelJoined(); },
          10000))
    bench::fail("realtime channel not joined");

  auto page = [&](User& u) {
    std::unique_ptr<PartySyncPlayer> p(test::makePartyPage(u, room, test::oneServer(url)));
    p->setScreenWidth(1280);
    return p;
  };
  auto host = page(*ana);
  auto guest = page(*ben);
  bench::startPlayingPair(host.get(), guest.get());
  std::vector<double> drift = sample(
      seconds, lengthMs,
      [&](qint64 to) {
        // The engine seeks, as the programs' host does; the page pushes on its own.
        if (host->player()) test::runTask(host->player()->seek(to));
      },
      [&](qint64 to) { return recordHolds(backend, room.id, to); },
      [&]() -> std::optional<double> {
        VideoEngine* a = host->player();
        VideoEngine* b = guest->player();
        if (!a || !b || !a->playing() || !b->playing() || a->buffering() || b->buffering())
          return std::nullopt;
        return double(std::llabs(a->position() - b->position())) / 1000.0;
      });
  host.reset();
  guest.reset();
  VideoEngine::waitForDestroyedCores();
  return drift;
}

bool plays(test::EngineSocket& e) {
  return !e.get(QStringLiteral("pause")).value_or(true).toBool() &&
         !e.get(QStringLiteral("paused-for-cache")).value_or(true).toBool();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  bench::useInstalledAssets();
  const int seconds = qEnvironmentVariableIsSet("ZEB_BENCH_SECONDS")
                          ? qEnvironmentVariableIntValue("ZEB_BENCH_SECONDS")
                          : 300;
  // 50 frames a second: positions move in 20 ms steps, finer than the drift.
  test::PartyPrograms programs(seconds + 120, 50);
  if (!programs.ok()) bench::fail(programs.error());
  const qint64 lengthMs = qint64(programs.episodeSeconds) * 1000;

  const std::vector<double> anchor =
      inProcessDrift(programs.backend, programs.media.base() + "/ep1.mp4", seconds, lengthMs);

  if (!programs.enterRoom()) bench::fail(programs.error());
  test::EngineSocket& host = *programs.host.engine;
  test::EngineSocket& guest = *programs.guest.engine;
  if (!host.command({"set_property", "pause", false}))
    bench::fail("the host's engine did not play");
  if (!test::waitUntilFor([&] { return plays(guest); }, 10000))
    bench::fail("the guest did not follow");
  const std::vector<double> drift = sample(
      seconds, lengthMs,
      [&](qint64 to) {
        host.command({"seek", double(to) / 1000.0, "absolute"});
      },
      [&](qint64 to) { return recordHolds(programs.backend, programs.room.id, to); },
      [&]() -> std::optional<double> {
        if (!plays(host) || !plays(guest)) return std::nullopt;
        return programs.drift();
      });

  std::printf("party drift: %d s of play, a host seek every 30 s, %zu samples (anchor %zu)\n",
              seconds, drift.size(), anchor.size());
  bench::row("party drift", QStringLiteral("guest drift median, two programs"),
             percentile(drift, 0.5), "s", QStringLiteral("two players in one process"),
             percentile(anchor, 0.5));
  bench::row("party drift", QStringLiteral("guest drift p95, two programs"),
             percentile(drift, 0.95), "s", QStringLiteral("two players in one process"),
             percentile(anchor, 0.95));
  return 0;
}
