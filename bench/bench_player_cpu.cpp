// Processor time of a film playing in the real program and in the `mpv`
// command, in windows of the same size (1280x720) on the same X server, both
// drawing with the same OpenGL (Mesa's software rasteriser under Xvfb, where
// drawing is what costs). The program opens the player the way a user does,
// from the repository's home through the details; measured over 20 s
// (ZEB_BENCH_SECONDS) while the film plays with the controls hidden, and
// over 20 s paused, the home and the details lying under the player. The
// anchor is `mpv --vo=gpu` on the same file in the same run, playing, and
// paused from its start; program and mpv alternate, every round.
// Run: bench_player_cpu [rounds]   (needs a display; `make bench` gives it one)
#include "player_program.h"

#include <QGuiApplication>

#include <algorithm>

using namespace zeb;

namespace {

constexpr int kSettleMs = 5000;

struct Figures {
  double playing = 0;
  double paused = 0;
  int framesPlaying = 0;
  int framesPaused = 0;
};

Figures program(const QString& exe, const bench::CineWorld& world, int seconds) {
  bench::ProgramRun run(exe, world);
  const double firstFrame = run.clickPlayToFirstFrame();
  std::fprintf(stderr, "program: first frame %.0f ms after the click\n", firstFrame);
  run.idle(kSettleMs);  // the controls hide after 3 s without a move
  Figures f;
  double before = bench::cpuSeconds(run.pid());
  f.framesPlaying = run.idle(seconds * 1000);
  f.playing = bench::cpuSeconds(run.pid()) - before;
  run.tapPicture();
  run.idle(3000);  // the pause's flash and the controls' fade
  before = bench::cpuSeconds(run.pid());
  f.framesPaused = run.idle(seconds * 1000);
  f.paused = bench::cpuSeconds(run.pid()) - before;
  return f;
}

struct MpvFigures {
  double cpu = 0;
  int frames = 0;  // drawn in its window meanwhile
};

// mpv's status line, kept to its frame counters.
const QString kStatus = QStringLiteral(
    "--term-status-msg=bench-status ${=estimated-frame-number} ${=frame-drop-count} "
    "${=decoder-frame-drop-count}");

// Frames mpv has drawn so far by its newest status line: those it reached
// less those it dropped; -1 before the first.
int drawnSoFar(QProcess& p, QByteArray& out) {
  out += p.readAll();
  const qsizetype at = out.lastIndexOf("bench-status ");
  if (at < 0) return -1;
  const qsizetype end = out.indexOf('\n', at) >= 0 ? out.indexOf('\n', at) : out.size();
  const QList<QByteArray> w = out.mid(at, end - at).replace('\r', ' ').simplified().split(' ');
  out = out.mid(at);
  return w.value(1).toInt() - w.value(2).toInt() - w.value(3).toInt();
}

MpvFigures mpvCpu(const QString& mpv, QStringList args, int seconds) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  args.prepend(kStatus);
  p.start(mpv, args);
  if (!p.waitForStarted(10000)) bench::fail(QStringLiteral("mpv did not start"));
  QByteArray out;
  const auto run = [&](int ms) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      drawnSoFar(p, out);
    }
  };
  run(kSettleMs);
  MpvFigures f;
  const int framesBefore = drawnSoFar(p, out);
  const double before = bench::cpuSeconds(p.processId());
  run(seconds * 1000);
  f.cpu = bench::cpuSeconds(p.processId()) - before;
  f.frames = std::max(0, drawnSoFar(p, out) - framesBefore);
  if (p.state() != QProcess::Running)
    bench::fail(QStringLiteral("mpv ended early: ") + QString::fromUtf8(out.right(2000)));
  p.terminate();
  if (!p.waitForFinished(10000)) p.kill();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  bench::useInstalledAssets({"js/polyfills.js"});
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    bench::fail(QStringLiteral("no X display (run it under xvfb-run)"));
  const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
  const int seconds = qEnvironmentVariableIsSet("ZEB_BENCH_SECONDS")
                          ? qMax(2, qEnvironmentVariableIntValue("ZEB_BENCH_SECONDS"))
                          : 20;
  const QString mpv = bench::mpvCommand();
  QTemporaryDir install;
  const QString exe = bench::privateProgram(install.path() + QStringLiteral("/install"));
  bench::CineWorld world(seconds * 2 + 40);
  QList<double> playing, paused, mpvPlaying, mpvPaused, perFrame, mpvPerFrame, rate, mpvRate;
  for (int i = 0; i < rounds; ++i) {
    const Figures own = program(exe, world, seconds);
    QStringList args = bench::mpvWindowArgs(world.filmUrl());
    const MpvFigures anchor = mpvCpu(mpv, args, seconds);
    args.prepend(QStringLiteral("--pause"));
    const MpvFigures anchorPaused = mpvCpu(mpv, args, seconds);
    std::fprintf(stderr,
                 "round %d: program %.2f s playing (%d frames drawn), %.2f s paused (%d "
                 "frames); mpv %.2f s playing (%d frames drawn), %.2f s paused (per %d s)\n",
                 i + 1, own.playing, own.framesPlaying, own.paused, own.framesPaused, anchor.cpu,
                 anchor.frames, anchorPaused.cpu, seconds);
    playing << own.playing;
    paused << own.paused;
    mpvPlaying << anchor.cpu;
    mpvPaused << anchorPaused.cpu;
    perFrame << 1000 * own.playing / std::max(1, own.framesPlaying);
    mpvPerFrame << 1000 * anchor.cpu / std::max(1, anchor.frames);
    rate << double(own.framesPlaying) / seconds;
    mpvRate << double(anchor.frames) / seconds;
  }
  const QString per = QStringLiteral(" per %1 s").arg(seconds);
  const QString anchor = QStringLiteral("mpv --vo=gpu, same film and window");
  bench::row("player_cpu", QStringLiteral("film playing, controls hidden: processor time") + per,
             bench::median(playing), "s", anchor, bench::median(mpvPlaying));
  // A loaded machine makes mpv drop frames it is late for; the program draws them.
  bench::row("player_cpu", QStringLiteral("film playing: processor time per frame drawn"),
             bench::median(perFrame), "ms", anchor, bench::median(mpvPerFrame));
  bench::row("player_cpu", QStringLiteral("film playing: frames drawn a second (film: 24)"),
             bench::median(rate), "fps", anchor, bench::median(mpvRate));
  bench::row(
      "player_cpu", QStringLiteral("paused over the home and the details: processor time") + per,
      bench::median(paused), "s", QStringLiteral("mpv --vo=gpu --pause"), bench::median(mpvPaused));
  bench::row("player_cpu", QStringLiteral("paused: share of one core"),
             100.0 * bench::median(paused) / seconds, "%", QStringLiteral("the goal"), 1.0);
  return 0;
}
