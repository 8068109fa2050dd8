/*
 * Opens and closes the player on one stream again and again and prints the process's resident
 * memory after each close, so that growth from cycle to cycle shows. A single detached coroutine
 * does it all in order: it waits for the page stack, pushes a page, waits for playback, goes back,
 * and waits until the page and the video cores are gone before it measures. An open that fails
 * ends the whole run.
 */
#include "main/bench_player_cycles.h"

#include "core/test_hooks.h"
// Benchmarks only: the installed program carries none of it.
#if ZEB_HOOKS

#include "core/async/detach.h"
#include "core/navigation/app_navigator.h"
#include "platform/video/video_engine.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/player/player_session.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>

#include <cstdio>

namespace zeb {

namespace {

using namespace std::chrono_literals;

// Takes the figure from the VmRSS line: of "VmRSS: 51200 kB", mid(6) and trimmed() leave "51200
// kB", whose first word gives 51200. The result is -1 when the file can't be opened or has no such
// line.
qint64 residentKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

QCoro::Task<void> cycles(QString url, int count) {
  // The page stack comes once the boot has shown the launcher.
  while (!AppNavigator::instance().stackView()) co_await QCoro::sleepFor(100ms);
  co_await QCoro::sleepFor(1000ms);
  for (int n = 1; n <= count; ++n) {
    PlayerArgs args;
    args.title = QStringLiteral("Bench");
    args.repo.manifest.id = QStringLiteral("bench");
    args.contentId = QStringLiteral("bench-%1").arg(n);
    auto* page = new DesktopPlayerController(args, DesktopPlayerController::programDeps());
    StreamServer s;
    s.url = url;
    s.name = QStringLiteral("Bench");
    // Answers every lookup with the one given stream, whatever content or episode is asked for.
    page->setStreamSource(
        [s](InstalledRepo, QString, QString, std::optional<qint64>,
            std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {s}; });
    // The page may be deleted during the sleeps below. The guard turns null then, which is also
    // how the close is noticed.
    QPointer<DesktopPlayerController> guard(page);
    if (!AppNavigator::instance().push(DesktopPlayerController::pageUrl(), page) || !guard) {
      std::fprintf(stderr, "bench open failed %d\n", n);
      co_return;
    }
    page->start();
    QDeadlineTimer deadline(30000);
    while (guard &&
           !(guard->session().player() && guard->playback().playing() &&
             guard->playback().started()) &&
           !deadline.hasExpired())
      co_await QCoro::sleepFor(50ms);
    if (!guard || deadline.hasExpired()) {
      std::fprintf(stderr, "bench open failed %d\n", n);
      co_return;
    }
    co_await QCoro::sleepFor(1000ms);
    AppNavigator::instance().back();
    while (guard || VideoEngine::liveCores() > 0) co_await QCoro::sleepFor(50ms);
    co_await QCoro::sleepFor(1000ms);
    std::fprintf(stderr, "bench closed %d %lld\n", n, residentKb());
    std::fflush(stderr);
  }
  std::fputs("bench cycles done\n", stderr);
  std::fflush(stderr);
}

}  // namespace

void benchPlayerCyclesIfAsked() {
  const QString url = qEnvironmentVariable("ZEB_BENCH_PLAYER_URL");
  if (url.isEmpty()) return;
  // A value that is no number reads as 0, so no cycle runs and only the last line is printed.
  const int count = qEnvironmentVariableIsSet("ZEB_BENCH_PLAYER_CYCLES")
                        ? qEnvironmentVariableIntValue("ZEB_BENCH_PLAYER_CYCLES")
                        : 30;
  detach(cycles(url, count), "Bench");
}

}  // namespace zeb

#endif  // ZEB_HOOKS
