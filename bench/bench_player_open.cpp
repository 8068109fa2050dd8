// Time from the player page's start to its first drawn frame, for a loopback
// MP4 and an HLS source, beside the `mpv` command playing one frame of the
// same sources in the same run. The page's engine draws into a VideoSurface
// of a real window on the X server; the first drawn frame is the surface
// reporting a video picture rendered into the window's scene.
// Run: bench_player_open [runs]   (needs a display; `make bench` gives it one)
#include "bench_support.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"
#include "support/temp_store.h"

#include "platform/video/video_engine.h"
#include "repo/player/desktop_player_page.h"

#include "platform/video/video_surface.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

extern void qml_register_types_ZebNimo();

using namespace zeb;

namespace {
using bench::median;
using bench::wholeProcess;

// The window the page's picture is drawn in, as the player screen has it.
struct Scene {
  QQmlEngine qml;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  VideoSurface* surface = nullptr;
};

void makeScene(Scene* scene) {
  QQmlComponent component(&scene->qml);
  component.setData(R"(
    import QtQuick
    import ZebNimo
    Window {
      width: 1280; height: 720; visible: true; color: "black"
      property alias surface: surface
      VideoSurface { id: surface; anchors.fill: parent }
    })",
                    QUrl());
  scene->root.reset(component.create());
  if (!scene->root) bench::fail(QStringLiteral("scene: ") + component.errorString());
  scene->window = qobject_cast<QQuickWindow*>(scene->root.get());
  scene->surface = scene->root->property("surface").value<VideoSurface*>();
  if (!scene->window || !scene->surface) bench::fail(QStringLiteral("scene without a surface"));
  QDeadlineTimer shown(10000);
  while (!scene->window->isExposed() && !shown.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  if (!scene->window->isExposed()) bench::fail(QStringLiteral("the window is not shown"));
}

double pageToFirstFrame(Scene* scene, const QString& url) {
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
  // The surface follows the page's engine as the screen's binding does.
  VideoSurface* surface = scene->surface;
  DesktopPlayerPage* raw = page.get();
  QObject::connect(raw, &DesktopPlayerPage::changed, surface, [surface, raw]() {
    if (surface->engine() != raw->player()) surface->setEngine(raw->player());
  });
  QElapsedTimer clock;
  clock.start();
  page->start();
  QDeadlineTimer deadline(30000);
  while (!surface->hasFrame() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  if (deadline.hasExpired())
    bench::fail(
        QStringLiteral("no drawn frame from %1 in 30 s (page: \"%2\", engine %3, playing %4)")
            .arg(url, raw->statusText(), raw->player() ? "out" : "not out")
            .arg(raw->player() && raw->player()->playing()));
  const double ms = clock.nsecsElapsed() / 1e6;
  surface->setEngine(nullptr);
  page.reset();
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
  qml_register_types_ZebNimo();
  Scene scene;
  makeScene(&scene);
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
    pageToFirstFrame(&scene, url);  // warm-up
    wholeProcess(mpv, mpvArgs);
    QList<double> page, anchor;
    for (int i = 0; i < runs; ++i) {
      page << pageToFirstFrame(&scene, url);
      anchor << wholeProcess(mpv, mpvArgs);
    }
    bench::row("player_open", path + QStringLiteral(": page start -> first drawn frame"),
               median(page), "ms", QStringLiteral("mpv --frames=1, whole process"), median(anchor));
  }
  return 0;
}
