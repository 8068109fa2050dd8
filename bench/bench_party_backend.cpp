// The party backend under a room's load: one host publishing its playback
// every 2 s and 20 guests re-reading the room every 2.5 s, each holding the
// room's realtime channel, for 60 s (ZEB_BENCH_SECONDS to change it).
// Prints request latency percentiles beside a bare HTTP round trip to the
// same server (a path without a table: no database work) and the backend's
// CPU share.
#include "core/async/detach.h"
#include "core/net/http_client.h"
#include "data/services/party_service.h"
#include "support/party_backend_fixture.h"
#include "support/party_test_users.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QTimer>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace zeb;
using User = zeb::test::PartyUser;

namespace {

// Clock ticks the process has run (user + system).
qint64 cpuTicks(qint64 pid) {
  // The counters are cumulative, so a caller takes a reading before and after and subtracts; a
  // process whose stat file can't be opened reads as 0.
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray s = f.readAll();
  // The command name sits in parentheses and may itself hold spaces or parentheses, so splitting
  // starts two characters past the last ')'. Index 0 is then the state, field 3 of the line, which
  // puts fields 14 and 15 at indexes 11 and 12.
  const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  return fields.value(11).toLongLong() + fields.value(12).toLongLong();  // utime, stime
}

// Takes the list by value because it sorts it; the caller's samples keep their order. Picks the
// nearest rank without interpolating: with 200 samples, p = 0.99 gives 0.99 * 199 + 0.5 = 197.51,
// so index 197, and p = 1 gives the maximum. An empty list gives 0.
double percentile(QList<double> v, double p) {
  if (v.isEmpty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min<qsizetype>(v.size() - 1, qsizetype(p * (v.size() - 1) + 0.5))];
}

void row(const char* what, const QList<double>& ms, double anchorP50) {
  const double p50 = percentile(ms, 0.5);
  std::printf(
      "%-28s n=%-5lld p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  max %7.2f ms  p50/anchor %5.1fx\n",
      what, static_cast<long long>(ms.size()), p50, percentile(ms, 0.9), percentile(ms, 0.99),
      percentile(ms, 1.0), anchorP50 > 0 ? p50 / anchorP50 : 0.0);
}

// Appends the time once the reply finishes, with no time limit (-1) and no look at its status, so
// an error answer still counts as a round trip. `out` must outlive the task.
QCoro::Task<void> bareRoundTrip(QNetworkAccessManager* nam, QUrl url, QList<double>* out) {
  QElapsedTimer t;
  t.start();
  QNetworkReply* reply = sendRequest(nam, QNetworkRequest(url));
  co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  reply->deleteLater();
  out->append(double(t.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = qEnvironmentVariableIsSet("ZEB_BENCH_SECONDS")
                          ? qEnvironmentVariableIntValue("ZEB_BENCH_SECONDS")
                          : 60;
  constexpr int kGuests = 20;
  test::PartyBackendFixture backend;
  if (!backend.ok()) {
    std::fprintf(stderr, "party backend: %s\n", qPrintable(backend.error()));
    return 1;
  }

  auto makeUser = [&](const QString& name) {
    // The service's own time-outs and heartbeat, as the program runs it.
    return test::makePartyUser(backend, name, PartyService::Options());
  };
  auto host = makeUser(QStringLiteral("Host"));
  PartyService::NewRoom nr;
  nr.title = QStringLiteral("Bench");
  nr.contentId = QStringLiteral("tt1");
  nr.repoId = QStringLiteral("repo");
  nr.isPublic = true;
  nr.contentType = QStringLiteral("movie");
  const PartyRoom room = test::runTask(host->service->createRoom(nr));
  // Done before the guests join: the host and 20 guests take 21 places.
  test::runTask(host->service->updateRoomSettings({.maxMembers = 50}));
  std::vector<std::unique_ptr<User>> guests;
  for (int i = 0; i < kGuests; ++i) {
    guests.push_back(makeUser(QStringLiteral("Guest %1").arg(i)));
    test::runTask(guests.back()->service->joinRoom(room.code));
  }

  // The anchor: bare round trips to the same server.
  std::unique_ptr<QNetworkAccessManager> nam(SystemProxyOverrides::createHttpClient());
  QList<double> anchor;
  // One at a time and before the timers start, so the anchor is the server's latency without the
  // load.
  for (int i = 0; i < 200; ++i)
    test::runTask(bareRoundTrip(nam.get(), QUrl(backend.url() + "/nothing"), &anchor));

  QList<double> publish;
  QList<double> poll;
  QList<double> delivery;  // publication to the last guest holding it, through the channel
  qint64 position = 0;
  QElapsedTimer published;
  QTimer publishTimer;
  QObject::connect(&publishTimer, &QTimer::timeout, [&]() {
    PlaybackState p;
    p.isPlaying = true;
    // Each publication gets a position of its own (2000, 4000, ...), which lets the guests'
    // handlers below tell the newest one from those before it.
    p.positionMs = (position += 2000);
    // Restarts even if the last publication has not reached all the guests; that one then leaves
    // no delivery sample.
    published.start();
    // What the coroutine needs comes in as parameters, which are copied into its frame. Captures
    // would live in the lambda object, gone when this handler returns while the request is still
    // under way.
    auto run = [](PartyService* s, PlaybackState state, QList<double>* out) -> QCoro::Task<void> {
      QElapsedTimer t;
      t.start();
      co_await s->updatePlayback(state);
      out->append(double(t.nsecsElapsed()) / 1e6);
    };
    detach(run(host->service.get(), p, &publish), "Bench");
  });
  std::vector<std::unique_ptr<QTimer>> pollTimers;
  for (auto& g : guests) {
    PartyService* s = g->service.get();
    QObject::connect(s, &PartyService::changed, [&, s]() {
      // The clock is valid only from a publication until its delivery is recorded, and changes
      // that leave this guest on another position are ignored.
      if (!published.isValid() || !s->currentRoom() ||
          s->currentRoom()->playbackState.positionMs != position)
        return;
      if (std::all_of(guests.begin(), guests.end(), [&](const auto& o) {
            return o->service->currentRoom() &&
                   o->service->currentRoom()->playbackState.positionMs == position;
          })) {
        delivery.append(double(published.nsecsElapsed()) / 1e6);
        // Later changes at the same position must not add a second sample for this publication.
        published.invalidate();
      }
    });
    auto t = std::make_unique<QTimer>();
    // The timer does not wait for the previous refresh, so a slow backend can have several of one
    // guest's requests in flight.
    QObject::connect(t.get(), &QTimer::timeout, [s, &poll]() {
      auto run = [](PartyService* svc, QList<double>* out) -> QCoro::Task<void> {
        QElapsedTimer e;
        e.start();
        co_await svc->refreshRoom();
        out->append(double(e.nsecsElapsed()) / 1e6);
      };
      detach(run(s, &poll), "Bench");
    });
    pollTimers.push_back(std::move(t));
  }

  const qint64 pid = backend.backendPid();
  // Read after the joins and the anchor, so their processor time is left out.
  const qint64 ticks0 = cpuTicks(pid);
  QElapsedTimer wall;
  wall.start();
  publishTimer.start(2000);
  // With 20 guests the starts are 125 ms apart, from 0 to 2375 ms, and each first poll comes 2500
  // ms after its start.
  for (size_t i = 0; i < pollTimers.size(); ++i) {
    // Spread the guests over the polling period, as real clients would be.
    QTimer::singleShot(int(i * 2500 / pollTimers.size()), pollTimers[i].get(),
                       [t = pollTimers[i].get()]() { t->start(2500); });
  }
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();
  const double elapsed = double(wall.nsecsElapsed()) / 1e9;
  // Ticks become seconds through the system's tick rate: at 100 a second, 150 ticks are 1.5 s.
  const double cpu = double(cpuTicks(pid) - ticks0) / double(sysconf(_SC_CLK_TCK));

  const double a50 = percentile(anchor, 0.5);
  std::printf("party backend: 1 host publishing every 2 s, %d guests polling every 2.5 s, %.0f s\n",
              kGuests, elapsed);
  row("anchor: bare HTTP round trip", anchor, a50);
  row("host publish (update)", publish, a50);
  row("guest poll (select)", poll, a50);
  row("realtime to all guests", delivery, a50);
  std::printf("backend CPU: %.2f s of %.1f s = %.1f%% of one core\n", cpu, elapsed,
              100.0 * cpu / elapsed);
  publishTimer.stop();
  // The poll timers go before the guests because their handlers hold plain pointers to the guests'
  // services.
  pollTimers.clear();
  guests.clear();
  return 0;
}
