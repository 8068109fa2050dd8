// Time from the player page's start to its first drawn frame, for a loopback
// MP4 and an HLS source. The player screen (DesktopPlayerPage.qml with its
// controller) runs in a real window on the X server; the first drawn frame is
// its video surface reporting a picture rendered while the screen shows the
// video. Beside it, measured in the same run:
//   - the `mpv` command playing one frame of the same source, a whole process
//     (a cold process against a warm page: kept for continuity);
//   - the same open through bare libmpv in this process, warm: a core made
//     with the page's options, its render context drawing into a bare window,
//     the file loaded, until the frame with its picture is swapped;
//   - the real program from a private copy of the installation: a click on a
//     title's play button (the addon's calls, the page, the engine) to the
//     first frame that shows the film, beside `mpv --frames=1` drawing in a
//     window of the same size, a whole process.
// Run: bench_player_open [runs]   (needs a display; `make bench` gives it one)
#include "player_program.h"
#include "support/qml_host.h"
#include "support/temp_store.h"

#include "platform/video/mpv_api.h"
#include "platform/video/video_engine.h"
#include "platform/video/video_surface.h"
#include "repo/player/desktop_player_controller.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QProcess>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QRunnable>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <clocale>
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
  auto* page = new DesktopPlayerController(args, DesktopPlayerController::programDeps());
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
            .arg(url, page->session().statusText(), page->session().player() ? "out" : "not out")
            .arg(page->session().player() && page->session().player()->playing()));
  const double ms = clock.nsecsElapsed() / 1e6;
  delete screen.data();
  VideoEngine::waitForDestroyedCores();
  return ms;
}

// Bare libmpv: the core, its render context drawing into the window's frame
// under an empty scene, the file; milliseconds until the frame with the first
// picture has been swapped.
double bareLibmpvToFirstFrame(QQuickWindow* window, const QString& url) {
  const MpvApi& api = MpvApi::get();
  std::setlocale(LC_NUMERIC, "C");
  QElapsedTimer clock;
  clock.start();
  mpv_handle* h = api.create();
  // The engine's audio outputs: without a sound server both pay for the
  // same failed attempts before the picture starts.
  for (const auto& [k, v] :
       std::initializer_list<std::pair<const char*, const char*>>{{"config", "no"},
                                                                  {"idle", "yes"},
                                                                  {"ao", "pipewire,pulse,alsa"},
                                                                  {"vo", "libmpv"},
                                                                  {"demuxer-max-bytes", "33554432"},
                                                                  {"osd-level", "0"}})
    api.set_option_string(h, k, v);
  if (api.initialize(h) < 0) bench::fail(QStringLiteral("libmpv did not start"));
  struct Shared {
    const MpvApi* api;
    mpv_handle* h;
    QQuickWindow* window;
    mpv_render_context* ctx = nullptr;
    std::atomic<bool> pictured{false}, swapped{false};
  } sh{&api, h, window};
  const auto conns = {
      QObject::connect(
          window, &QQuickWindow::beforeRenderPassRecording, window,
          [&sh] {
            sh.window->beginExternalCommands();
            if (!sh.ctx) {
              mpv_opengl_init_params gl{
                  [](void*, const char* name) -> void* {
                    return reinterpret_cast<void*>(
                        QOpenGLContext::currentContext()->getProcAddress(name));
                  },
                  nullptr};
              const char* type = MPV_RENDER_API_TYPE_OPENGL;
              mpv_render_param p[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(type)},
                                      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                      {MPV_RENDER_PARAM_INVALID, nullptr}};
              sh.api->render_context_create(&sh.ctx, sh.h, p);
              sh.api->render_context_set_update_callback(
                  sh.ctx,
                  [](void* w) {
                    QMetaObject::invokeMethod(static_cast<QQuickWindow*>(w), "update",
                                              Qt::QueuedConnection);
                  },
                  sh.window);
            }
            const bool frame =
                (sh.api->render_context_update(sh.ctx) & MPV_RENDER_UPDATE_FRAME) != 0;
            const QSize px = sh.window->size() * sh.window->devicePixelRatio();
            mpv_opengl_fbo fbo{int(QOpenGLContext::currentContext()->defaultFramebufferObject()),
                               px.width(), px.height(), 0};
            int flip = 1, block = 0;
            mpv_render_param p[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                    {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                    {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                    {MPV_RENDER_PARAM_INVALID, nullptr}};
            sh.api->render_context_render(sh.ctx, p);
            QQuickOpenGLUtils::resetOpenGLState();
            sh.window->endExternalCommands();
            if (frame) sh.pictured = true;
          },
          Qt::DirectConnection),
      QObject::connect(
          window, &QQuickWindow::frameSwapped, window,
          [&sh] {
            if (sh.pictured) sh.swapped = true;
          },
          Qt::DirectConnection)};
  window->update();
  const QByteArray target = url.toUtf8();
  const char* load[] = {"loadfile", target.constData(), nullptr};
  api.command(h, load);
  QDeadlineTimer deadline(30000);
  while (!sh.swapped && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  const double ms = clock.nsecsElapsed() / 1e6;
  if (!sh.swapped) bench::fail(QStringLiteral("bare libmpv drew no frame of ") + url);
  for (const auto& c : conns) QObject::disconnect(c);
  // The render context goes on the render thread, where its GL context is.
  std::atomic<bool> freed{false};
  window->scheduleRenderJob(QRunnable::create([&sh, &freed] {
                              sh.api->render_context_free(sh.ctx);
                              freed = true;
                            }),
                            QQuickWindow::BeforeRenderingStage);
  window->update();
  while (!freed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  api.terminate_destroy(h);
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
  const QString mpv = bench::mpvCommand();
  bench::useInstalledAssets({"js/polyfills.js"});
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

  // Like with like: the page beside bare libmpv, both warm in this process.
  {
    QQuickWindow bare;
    bare.resize(1280, 720);
    bare.show();
    const QString url = server.base() + QStringLiteral("/main.mp4");
    bareLibmpvToFirstFrame(&bare, url);  // warm-up
    QList<double> page, anchor;
    for (int i = 0; i < runs; ++i) {
      page << pageToFirstFrame(&host, url);
      anchor << bareLibmpvToFirstFrame(&bare, url);
    }
    bench::row("player_open", QStringLiteral("main.mp4: page start -> first drawn frame"),
               median(page), "ms", QStringLiteral("bare libmpv in this process, warm"),
               median(anchor));
  }

  // The user's wait in the real program beside mpv drawing its first frame.
  {
    QTemporaryDir install;
    const QString exe = bench::privateProgram(install.path() + QStringLiteral("/install"));
    bench::CineWorld world(30);
    // One shader cache for the program's runs and mpv's: each program runs in
    // a new home, whose cache would be cold every time while mpv's stays warm.
    // The warm-up run fills it for both, as a user's plays after the first.
    QTemporaryDir shaders;
    qputenv("MESA_SHADER_CACHE_DIR", shaders.path().toLocal8Bit());
    // The audio outputs the engine tries, in its order: with no sound server
    // here both pay for the same failed attempts before the picture starts
    // (then mpv goes on without sound, as the engine does, and ends well).
    QStringList mpvArgs = bench::mpvWindowArgs(world.filmUrl(), "pipewire,pulse,alsa,null");
    mpvArgs.prepend(QStringLiteral("--frames=1"));
    QList<double> click, anchor;
    for (int i = 0; i <= qMax(2, runs / 2); ++i) {
      double ms = 0;
      {
        bench::ProgramRun run(exe, world);
        ms = run.clickPlayToFirstFrame();
      }
      const double m = wholeProcess(mpv, mpvArgs);
      std::fprintf(stderr, "click to first frame %.0f ms; mpv --frames=1 %.0f ms\n", ms, m);
      if (i == 0) continue;  // warm-up: disk and shader caches
      click << ms;
      anchor << m;
    }
    bench::row("player_open",
               QStringLiteral("program: click on play -> first frame of the film, addon included"),
               median(click), "ms",
               QStringLiteral("mpv --frames=1 --vo=gpu 1280x720, same audio, whole process"),
               median(anchor));
  }
  return 0;
}
