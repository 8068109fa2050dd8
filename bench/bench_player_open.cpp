// Time from the player page's start to its first drawn frame, for a loopback
// MP4 and an HLS source, beside the `mpv` command playing one frame of the
// same sources in the same run. The player screen (DesktopPlayerPage.qml with
// its controller) runs in a real window on the X server; the first drawn
// frame is its video surface reporting a picture rendered while the screen
// shows the video.
// Run: bench_player_open [runs]   (needs a display; `make bench` gives it one)
#include "bench_support.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"
#include "support/qml_host.h"
#include "support/temp_store.h"

#include "platform/video/video_engine.h"
#include "platform/video/video_surface.h"
#include "repo/player/desktop_player_page.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

using namespace zeb;

namespace {
using bench::median;
using bench::wholeProcess;

double pageToFirstFrame(test::QmlHost* host, const QString& url) {
  PlayerArgs args;
  args.title = QStringLiteral("Bench");
  args.repo.manifest.id = QStringLiteral("bench");
  args.contentId = QStringLiteral("b1");
  auto* page = new DesktopPlayerPage(args);
  StreamServer s;
  s.url = url;
  s.name = QStringLiteral("A");
  page->setStreamSource(
      [s](InstalledRepo, QString, QString, std::optional<qint64>,
          std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> { co_return {s}; });
  page->setDownloadSource([] { return QList<DownloadItem>(); });
  QPointer<QObject> screen = host->show(QStringLiteral("repo/player/DesktopPlayerPage.qml"), page);
  auto* surface = qobject_cast<VideoSurface*>(host->item(QStringLiteral("videoSurface")));
  if (!screen || !surface) bench::fail(QStringLiteral("the player screen did not load"));
  auto drawn = [surface] { return surface->hasFrame() && surface->opacity() >= 1.0; };
  QElapsedTimer clock;
  clock.start();
  page->start();
  QDeadlineTimer deadline(30000);
  while (!drawn() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  if (!drawn())
    bench::fail(
        QStringLiteral("no drawn frame from %1 in 30 s (page: \"%2\", engine %3, playing %4)")
            .arg(url, page->statusText(), page->player() ? "out" : "not out")
            .arg(page->player() && page->player()->playing()));
  const double ms = clock.nsecsElapsed() / 1e6;
  delete screen.data();
  VideoEngine::waitForDestroyedCores();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // The page keeps libmpv's default audio output; a silent SDL driver stands in for a sound card.
  qputenv("SDL_AUDIODRIVER", "dummy");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  bench::failOnErrorLines();
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    bench::fail(QStringLiteral("no X display (run it under xvfb-run)"));
  const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
  const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
  if (mpv.isEmpty())
    bench::fail(QStringLiteral("the mpv command is missing (tools/packages-test.txt)"));
  test::TempStore store;
  test::QmlHost host(QSize(1280, 720));
  if (!host.ready()) bench::fail(QStringLiteral("the window is not shown"));
  QTemporaryDir dir;
  QString log;
  if (!test::makeTestMedia(dir.path(), &log)) bench::fail(QStringLiteral("ffmpeg failed: ") + log);
  test::HttpTestServer server;
  server.serveFolder(dir.path());
  if (!server.listen()) bench::fail(QStringLiteral("media server did not start"));
  for (const QString& path : {QStringLiteral("main.mp4"), QStringLiteral("hls/index.m3u8")}) {
    const QString url = server.base() + QStringLiteral("/") + path;
    const QStringList mpvArgs{"--no-config", "--vo=null", "--ao=null", "--frames=1", url};
    pageToFirstFrame(&host, url);  // warm-up
    wholeProcess(mpv, mpvArgs);
    QList<double> page, anchor;
    for (int i = 0; i < runs; ++i) {
      page << pageToFirstFrame(&host, url);
      anchor << wholeProcess(mpv, mpvArgs);
    }
    bench::row("player_open", path + QStringLiteral(": page start -> first drawn frame"),
               median(page), "ms", QStringLiteral("mpv --frames=1, whole process"), median(anchor));
  }
  return 0;
}
