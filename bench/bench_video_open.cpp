// Time from open to the first frame of a local HTTP stream (MP4 and HLS),
// median of several opens. The first frame is libmpv's playback restart on
// the null video output, when the first picture is handed to the output.
// Run: bench_video_open [runs]
#include "support/http_test_server.h"
#include "platform/video/test_media.h"

#include "platform/video/video_engine.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace zeb;

namespace {

// A file of the served folder by its path below it.
QString at(const zeb::test::HttpTestServer& server, const QString& path) { return server.base() + "/" + path; }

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
  while (!framed && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return s;
}

double median(QList<double> v) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
  QTemporaryDir dir;
  QString log;
  if (!test::makeTestMedia(dir.path(), &log)) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(log));
    return 1;
  }
  test::HttpTestServer server;
  server.serveFolder(dir.path());
  if (!server.listen()) return 1;
  for (const QString& path : {QStringLiteral("main.mp4"), QStringLiteral("hls/index.m3u8")}) {
    QList<double> loaded, frame;
    openOnce(at(server, path));  // warm-up: library and first connection
    for (int i = 0; i < runs; ++i) {
      const Sample s = openOnce(at(server, path));
      loaded << s.loadedMs;
      frame << s.firstFrameMs;
    }
    std::printf("%-16s open->loaded median %7.1f ms   open->first frame median %7.1f ms   (%d runs)\n",
                qPrintable(path), median(loaded), median(frame), runs);
  }
  VideoEngine::waitForDestroyedCores();
  return 0;
}
