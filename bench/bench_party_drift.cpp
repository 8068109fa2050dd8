// A guest's drift behind the host: a host's and a guest's party player in one
// process, each with its own party service against the stand-in backend and
// its own libmpv, playing a loopback file for 5 minutes (ZEB_BENCH_SECONDS to
// change it) with a host seek every 30 s; every 250 ms of play the distance
// between the two engines' positions is sampled. The anchor is two bare
// engines of the same process that seek together.
#include "data/services/party_service.h"
#include "party/party_sync_player.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/stream_request.h"
#include "support/http_test_server.h"
#include "support/party_backend_fixture.h"
#include "support/party_test_users.h"
#include "support/run_task.h"

#include "bench_support.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace zeb;
using User = zeb::test::PartyUser;

namespace {

class NoWakeLock : public WakeLock {
 public:
  void enable() override {}
  void disable() override {}
  bool held() const override { return false; }
};

// The service's own time-outs and heartbeat, as the program runs it.
std::unique_ptr<User> makeUser(const test::PartyBackendFixture& b, const QString& name) {
  return test::makePartyUser(b, name, PartyService::Options());
}

void spin(int ms) {
  QDeadlineTimer d(ms);
  while (!d.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool waitFor(const std::function<bool()>& f, int ms) {
  QDeadlineTimer d(ms);
  while (!d.hasExpired() && !f()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return f();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Plays `seconds`, calling `seekBoth` every 30 s, and samples |A - B| every
// 250 ms while both play.
std::vector<double> sample(VideoEngine* a, VideoEngine* b, int seconds, qint64 lengthMs,
                           const std::function<void(qint64)>& seekBoth) {
  std::vector<double> drift;
  QElapsedTimer clock;
  clock.start();
  qint64 nextSeek = 30000;
  while (clock.elapsed() < qint64(seconds) * 1000) {
    spin(250);
    if (clock.elapsed() >= nextSeek) {
      nextSeek += 30000;
      seekBoth(QRandomGenerator::global()->bounded(lengthMs - 60000));
      continue;
    }
    if (a->playing() && b->playing() && !a->buffering() && !b->buffering())
      drift.push_back(double(std::llabs(a->position() - b->position())) / 1000.0);
  }
  return drift;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  bench::useInstalledAssets();
  const int seconds = qEnvironmentVariableIsSet("ZEB_BENCH_SECONDS")
                          ? qEnvironmentVariableIntValue("ZEB_BENCH_SECONDS")
                          : 300;
  const qint64 lengthMs = qint64(seconds + 120) * 1000;
  QTemporaryDir media;
  QProcess ff;
  ff.start(QStringLiteral("ffmpeg"),
           {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
            QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(lengthMs / 1000), "-c:v",
            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10",
            media.path() + "/clip.mp4"});
  if (!ff.waitForFinished(300000) || ff.exitCode() != 0) bench::fail("ffmpeg failed");
  test::HttpTestServer http;
  http.serveFolder(media.path());
  if (!http.listen()) bench::fail("no loopback server");
  const QString url = http.base() + "/clip.mp4";

  // The anchor: two engines of this process, seeking together.
  std::vector<double> anchor;
  {
    VideoEngine a(streamEngineConfig(QStringLiteral("a")));
    VideoEngine b(streamEngineConfig(QStringLiteral("b")));
    test::runTask(a.open(url, streamRequestHeaders({}), true), 20000);
    test::runTask(b.open(url, streamRequestHeaders({}), true), 20000);
    anchor = sample(&a, &b, std::min(seconds, 60), lengthMs, [&](qint64 to) {
      test::runTask(a.seek(to));
      test::runTask(b.seek(to));
    });
  }
  VideoEngine::waitForDestroyedCores();

  test::PartyBackendFixture backend;
  if (!backend.ok()) bench::fail(backend.error());
  auto ana = makeUser(backend, QStringLiteral("Ana"));
  auto ben = makeUser(backend, QStringLiteral("Ben"));
  PartyService::NewRoom r;
  r.title = QStringLiteral("Banco");
  r.contentId = QStringLiteral("tt1");
  r.repoId = QStringLiteral("repo.a");
  r.isPublic = true;
  const PartyRoom room = test::runTask(ana->service->createRoom(r));
  test::runTask(ben->service->joinRoom(room.code));
  if (!waitFor([&] { return ana->service->isChannelJoined() && ben->service->isChannelJoined(); },
               10000))
    bench::fail("realtime channel not joined");

  auto page = [&](User& u) {
    PartySyncPlayer::Deps d;
    d.party = u.service.get();
    d.streams = [url](InstalledRepo, QString, QString, std::optional<qint64>,
                      std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      StreamServer s;
      s.url = url;
      s.name = QStringLiteral("S");
      co_return QList<StreamServer>{s};
    };
    d.wakeLock = new NoWakeLock;
    auto p = std::make_unique<PartySyncPlayer>(room, InstalledRepo(), d);
    d.wakeLock->setParent(p.get());
    p->setScreenWidth(1280);
    return p;
  };
  auto host = page(*ana);
  auto guest = page(*ben);
  if (!waitFor(
          [&] {
            return host->syncStarted() && guest->syncStarted() && host->player() && guest->player();
          },
          20000))
    bench::fail("the two pages did not start");
  test::runTask(host->togglePlayTask());
  if (!waitFor([&] { return guest->player()->playing(); }, 10000))
    bench::fail("the guest did not follow");
  const std::vector<double> drift = sample(host->player(), guest->player(), seconds, lengthMs,
                                           [&](qint64 to) { test::runTask(host->seekTo(to)); });

  std::printf("party drift: %d s of play, a host seek every 30 s, %zu samples\n", seconds,
              drift.size());
  bench::row("party drift", QStringLiteral("guest drift median"), percentile(drift, 0.5), "s",
             QStringLiteral("two local engines"), percentile(anchor, 0.5));
  bench::row("party drift", QStringLiteral("guest drift p95"), percentile(drift, 0.95), "s",
             QStringLiteral("two local engines"), percentile(anchor, 0.95));
  host.reset();
  guest.reset();
  VideoEngine::waitForDestroyedCores();
  return 0;
}
