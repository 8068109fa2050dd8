// The program's resident memory over 30 opens and closes of the on-demand
// player in the real program on the X server (ZEB_BENCH_PLAYER_URL: a 10 s
// loopback MP4, each open played for a second), read after each close once
// its engines are gone. The anchor is the same run's first close: the figure
// is the 30th close, and the goal keeps it within 30 MB of the first.
// The program runs from a private copy of the installation folder.
// Run: bench_player_memory [cycles]   (needs a display; `make bench` gives it one)
#include "bench_support.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

using namespace zeb;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::useInstalledAssets({"js/polyfills.js"});
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    bench::fail(QStringLiteral("no X display (run it under xvfb-run)"));
  const int cycles = argc > 1 ? qMax(2, atoi(argv[1])) : 30;
  QTemporaryDir dir, home;
  QString log;
  if (!test::makeTestMedia(dir.path(), &log)) bench::fail(QStringLiteral("ffmpeg failed: ") + log);
  test::HttpTestServer server;
  server.serveFolder(dir.path());
  if (!server.listen()) bench::fail(QStringLiteral("media server did not start"));
  const QString program = bench::privateProgram(dir.path());

  QProcess p;
  QProcessEnvironment env = bench::programEnvironment(home.path());
  env.insert("ZEB_BENCH_PLAYER_URL", server.base() + "/main.mp4");
  env.insert("ZEB_BENCH_PLAYER_CYCLES", QString::number(cycles));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QFileInfo(program).absolutePath());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, {});
  if (!p.waitForStarted(10000)) bench::fail(program + QStringLiteral(" did not start"));

  QList<double> mb;
  QByteArray pending, tail;
  bool done = false;
  QElapsedTimer clock;
  clock.start();
  while (!done && p.state() == QProcess::Running && clock.elapsed() < cycles * 20000) {
    for (const QByteArray& line : bench::readLines(p, pending)) {
      tail = (tail + line + '\n').right(3000);
      if (line.startsWith("bench open failed")) bench::fail(QString::fromUtf8(tail));
      if (line.startsWith("bench cycles done")) done = true;
      if (!line.startsWith("bench closed ")) continue;
      const QList<QByteArray> w = line.split(' ');
      mb << w.value(3).toDouble() / 1024.0;
      std::fprintf(stderr, "close %2lld: %7.1f MB (%+.1f MB beside the first)\n", mb.size(),
                   mb.last(), mb.last() - mb.first());
    }
  }
  p.terminate();
  if (!p.waitForFinished(10000)) p.kill();
  if (!done || mb.size() != cycles)
    bench::fail(QStringLiteral("the program did not finish its cycles: ") +
                QString::fromUtf8(tail));
  bench::row("player_memory", QStringLiteral("resident memory after close %1").arg(cycles),
             mb.last(), "MB", QStringLiteral("after the first close"), mb.first());
  std::fprintf(stderr, "growth %.1f MB over %d closes (goal: within 30 MB)\n",
               mb.last() - mb.first(), cycles);
  return 0;
}
