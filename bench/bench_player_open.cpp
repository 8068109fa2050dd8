// Time from the player page's start to its first frame, for a loopback MP4 and
// an HLS source, beside the `mpv` command playing one frame of the same
// sources in the same run. The first frame is the page's engine leaving
// buffering while playing, on the null video output (as bench_video_open).
// Run: bench_player_open [runs]
#include "bench_support.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"
#include "support/temp_store.h"

#include "platform/video/video_engine.h"
#include "repo/player/desktop_player_page.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace zeb;

namespace {
using bench::median;
using bench::wholeProcess;

double pageToFirstFrame(const QString& url) {
  PlayerArgs args;
  args.title = QStringLiteral("Bench");
  args.repo.manifest.id = QStringLiteral("bench");
  args.contentId = QStringLiteral("b1");
  auto page = std::make_unique<DesktopPlayerPage>(args);
  StreamServer s;
  s.url = url;
  s.name = QStringLiteral("A");
  page->setStreamSource(
      [s](InstalledRepo, QString, QString, std::optional<qint64>,
          std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {s}; });
  QElapsedTimer clock;
  clock.start();
  page->start();
  QDeadlineTimer deadline(30000);
  while (!(page->player() && page->player()->playing() && !page->player()->buffering()) &&
         !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  if (deadline.hasExpired()) bench::fail(QStringLiteral("no first frame from ") + url);
  const double ms = clock.nsecsElapsed() / 1e6;
  page.reset();
  VideoEngine::waitForDestroyedCores();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // The page keeps libmpv's default audio output; a silent SDL driver stands in for a sound card.
  qputenv("SDL_AUDIODRIVER", "dummy");
  QCoreApplication app(argc, argv);
  bench::failOnErrorLines();
  const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
  const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
  if (mpv.isEmpty())
    bench::fail(QStringLiteral("the mpv command is missing (tools/packages-test.txt)"));
  test::TempStore store;
  QTemporaryDir dir;
  QString log;
  if (!test::makeTestMedia(dir.path(), &log)) bench::fail(QStringLiteral("ffmpeg failed: ") + log);
  test::HttpTestServer server;
  server.serveFolder(dir.path());
  if (!server.listen()) bench::fail(QStringLiteral("media server did not start"));
  for (const QString& path : {QStringLiteral("main.mp4"), QStringLiteral("hls/index.m3u8")}) {
    const QString url = server.base() + QStringLiteral("/") + path;
    const QStringList mpvArgs{"--no-config", "--vo=null", "--ao=null", "--frames=1", url};
    pageToFirstFrame(url);  // warm-up
    wholeProcess(mpv, mpvArgs);
    QList<double> page, anchor;
    for (int i = 0; i < runs; ++i) {
      page << pageToFirstFrame(url);
      anchor << wholeProcess(mpv, mpvArgs);
    }
    bench::row("player_open", path + QStringLiteral(": page start -> first frame"), median(page),
               "ms", QStringLiteral("mpv --frames=1, whole process"), median(anchor));
  }
  return 0;
}
