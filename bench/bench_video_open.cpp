// Time from open to the first frame of a local HTTP stream (MP4 and HLS),
// median of several opens. The first frame is libmpv's playback restart on
// the null video output, when the first picture is handed to the output.
// Beside it, as whole processes on the same loopback files: the `mpv`
// command playing one frame, and this program opening once and ending.
// Run: bench_video_open [runs]
#include "bench_support.h"
#include "support/http_test_server.h"
#include "platform/video/test_media.h"

#include "platform/video/video_engine.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace zeb;

namespace {
using bench::median;
using bench::wholeProcess;

// A file of the served folder by its path below it.
QString at(const zeb::test::HttpTestServer& server, const QString& path) {
  return server.base() + "/" + path;
}

struct Sample {
  double loadedMs = 0;
  double firstFrameMs = 0;
};

Sample openOnce(const QString& url) {
  VideoEngineConfig config;
  config.title = QStringLiteral("ZEB Nimo");
  config.protocolWhitelist = {"udp", "rtp", "tcp", "tls", "data", "http", "https", "crypto"};
  VideoEngine engine(config);
  test::runTask(engine.writeProperty(QStringLiteral("ao"), QStringLiteral("null")));
  Sample s;
  QElapsedTimer clock;
  bool framed = false;
  QObject::connect(&engine, &VideoEngine::bufferingChanged, &engine, [&](bool buffering) {
    if (!buffering && !framed) {
      framed = true;
      s.firstFrameMs = clock.nsecsElapsed() / 1e6;
    }
  });
  clock.start();
  test::runTask(engine.open(url), 30000);
  s.loadedMs = clock.nsecsElapsed() / 1e6;
  QDeadlineTimer deadline(30000);
  while (!framed && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::failOnErrorLines();
  // Child mode: one open to the first frame, then the process ends.
  if (argc > 2 && qstrcmp(argv[1], "--once") == 0) {
    openOnce(QString::fromUtf8(argv[2]));
    VideoEngine::waitForDestroyedCores();
    return 0;
  }
  const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
  const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
  if (mpv.isEmpty())
    bench::fail(QStringLiteral("the mpv command is missing (tools/packages-test.txt)"));
  QTemporaryDir dir;
  QString log;
  if (!test::makeTestMedia(dir.path(), &log)) bench::fail(QStringLiteral("ffmpeg failed: ") + log);
  test::HttpTestServer server;
  server.serveFolder(dir.path());
  if (!server.listen()) bench::fail(QStringLiteral("media server did not start"));
  for (const QString& path : {QStringLiteral("main.mp4"), QStringLiteral("hls/index.m3u8")}) {
    const QString url = at(server, path);
    QList<double> loaded, frame, mpvWhole, ownWhole;
    openOnce(url);  // warm-up: library and first connection
    wholeProcess(mpv, {"--no-config", "--vo=null", "--ao=null", "--frames=1", url});
    for (int i = 0; i < runs; ++i) {
      const Sample s = openOnce(url);
      if (s.firstFrameMs <= 0) bench::fail(QStringLiteral("no first frame from ") + url);
      loaded << s.loadedMs;
      frame << s.firstFrameMs;
      mpvWhole << wholeProcess(mpv, {"--no-config", "--vo=null", "--ao=null", "--frames=1", url});
      ownWhole << wholeProcess(QCoreApplication::applicationFilePath(), {"--once", url});
    }
    const QString anchor = QStringLiteral("mpv --frames=1, whole process");
    const double mpvMs = median(mpvWhole);
    bench::row("video_open", path + QStringLiteral(": open -> loaded"), median(loaded), "ms",
               anchor, mpvMs);
    bench::row("video_open", path + QStringLiteral(": open -> first frame"), median(frame), "ms",
               anchor, mpvMs);
    bench::row("video_open", path + QStringLiteral(": whole process, open -> first frame"),
               median(ownWhole), "ms", anchor, mpvMs);
  }
  VideoEngine::waitForDestroyedCores();
  return 0;
}
