// A burst of reactions in a playing room: a host's and a guest's party page
// drawn on the X server (their QML, flying emojis included, on this one UI
// thread), against the stand-in backend, playing a loopback clip. One
// request inserts 300 reaction rows; for the next seconds the UI thread's
// longest stall (the largest gap between ticks of a 2 ms timer) and the
// guest's largest distance from the host are measured. The anchor is the
// same pages over an equal window just before, without the burst (after a
// single reaction, so the emoji font's first use is in neither window).
#include "data/services/party_service.h"
#include "party/party_sync_player.h"
#include "platform/video/test_media.h"
#include "platform/video/video_engine.h"
#include "support/http_test_server.h"
#include "support/party_backend_fixture.h"
#include "support/party_pages.h"
#include "support/party_programs.h"
#include "support/party_test_users.h"
#include "support/qml_host.h"
#include "support/run_task.h"

#include "bench_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace zeb;
using User = zeb::test::PartyUser;

namespace {

constexpr int kReactions = 300;
constexpr int kWindowMs = 6000;

struct Window {
  double longestStallMs = 0;
  double largestDriftS = 0;
};

// Turns the event loop for `ms`, ticking every 2 ms and sampling the drift
// every 100 ms of play.
Window watch(int ms, PartySyncPlayer& host, PartySyncPlayer& guest) {
  Window w;
  QElapsedTimer clock, sinceTick, sinceSample;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(2);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    w.longestStallMs = std::max(w.longestStallMs, sinceTick.nsecsElapsed() / 1e6 - 2);
    sinceTick.restart();
    if (sinceSample.elapsed() < 100) return;
    sinceSample.restart();
    VideoEngine* a = host.player();
    VideoEngine* b = guest.player();
    if (!a || !b || !a->playing() || !b->playing() || a->buffering() || b->buffering()) return;
    // Read from libmpv itself: the engines' last reports may wait behind a stall.
    const double at = a->readProperty(QStringLiteral("time-pos")).toDouble();
    const double bt = b->readProperty(QStringLiteral("time-pos")).toDouble();
    w.largestDriftS = std::max(w.largestDriftS, std::abs(at - bt));
  });
  clock.start();
  sinceTick.start();
  sinceSample.start();
  tick.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  bench::useInstalledAssets();
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    bench::fail(QStringLiteral("no X display (run it under xvfb-run)"));

  QTemporaryDir media;
  QString log;
  if (!test::runTool(
          QStringLiteral("ffmpeg"),
          {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
           "testsrc=size=320x180:rate=50:duration=120", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p", "-g", "50", media.path() + QStringLiteral("/clip.mp4")},
          &log))
    bench::fail(QStringLiteral("ffmpeg: ") + log);
  test::HttpTestServer server;
  server.serveFolder(media.path());
  if (!server.listen()) bench::fail(QStringLiteral("no loopback port"));
  test::PartyBackendFixture backend;
  if (!backend.ok()) bench::fail(backend.error());

  auto ana = test::makePartyUser(backend, QStringLiteral("Ana"), PartyService::Options());
  auto ben = test::makePartyUser(backend, QStringLiteral("Ben"), PartyService::Options());
  PartyService::NewRoom r;
  r.title = QStringLiteral("Banco");
  r.contentId = QStringLiteral("tt1");
  r.repoId = QStringLiteral("repo.a");
  r.isPublic = true;
  const PartyRoom room = test::runTask(ana->service->createRoom(r));
  test::runTask(ben->service->joinRoom(room.code));
  if (!test::waitUntilFor(
          [&] { return ana->service->isChannelJoined() && ben->service->isChannelJoined(); },
          10000))
    bench::fail("realtime channel not joined");

  const QString url = server.base() + QStringLiteral("/clip.mp4");
  auto show = [&](test::QmlHost& window, User& u) {
    auto* page = test::makePartyPage(u, room, test::oneServer(url));
    if (!window.show(QStringLiteral("party/PartyPlayerPage.qml"), page))
      bench::fail("the party page was not made");
    return page;
  };
  auto hostWindow = std::make_unique<test::QmlHost>(QSize(1280, 720));
  auto guestWindow = std::make_unique<test::QmlHost>(QSize(1280, 720));
  if (!hostWindow->ready() || !guestWindow->ready()) bench::fail("no window");
  PartySyncPlayer* host = show(*hostWindow, *ana);
  PartySyncPlayer* guest = show(*guestWindow, *ben);
  bench::startPlayingPair(host, guest);
  // One reaction first, as a room has had before: the emoji font and the
  // flights' first use are not the burst's.
  test::runTask(ben->service->sendReaction(PartyRoomPanels::kEmojis.at(0)));
  test::waitUntilFor([] { return false; }, 4000);

  const Window anchor = watch(kWindowMs, *host, *guest);

  // One request, as a member's program would send it.
  QJsonArray rows;
  for (int i = 0; i < kReactions; ++i)
    rows.append(QJsonObject{
        {"room_id", room.id},
        {"user_id", ben->id()},
        {"username", "Ben"},
        {"message", QStringLiteral("__reaction__:") + PartyRoomPanels::kEmojis.at(i % 8)}});
  QNetworkAccessManager net;
  QNetworkRequest request(QUrl(backend.url() + QStringLiteral("/rest/v1/party_messages")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("apikey", backend.anonKey().toUtf8());
  std::unique_ptr<QNetworkReply> reply(net.post(request, QJsonDocument(rows).toJson()));
  const Window burst = watch(kWindowMs, *host, *guest);
  if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
    bench::fail(QStringLiteral("the insert failed: ") + reply->errorString());
  const qsizetype arrived =
      std::count_if(ben->service->messages().begin(), ben->service->messages().end(),
                    [](const PartyMessage& m) { return m.isReaction(); });
  if (arrived == 0) bench::fail("no reaction arrived");

  std::printf(
      "party burst: %d reactions in one insert, %d ms watched (goals: stall <= 50 ms, "
      "drift <= 0.5 s)\n",
      kReactions, kWindowMs);
  const QString same =
      QStringLiteral("the same pages, %1 s before, no burst").arg(kWindowMs / 1000);
  bench::row("party burst", QStringLiteral("longest UI-thread stall, two pages"),
             burst.longestStallMs, "ms", same, anchor.longestStallMs);
  bench::row("party burst", QStringLiteral("guest's largest drift during the burst"),
             burst.largestDriftS, "s", same, anchor.largestDriftS);
  reply.reset();
  hostWindow.reset();
  guestWindow.reset();
  VideoEngine::waitForDestroyedCores();
  return 0;
}
