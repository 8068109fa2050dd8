// What every benchmark shares: the installed asset folder, a set-up that
// fails loudly, and the rows of the one table `make bench` prints.
#pragma once

#include "core/asset_folder.h"
#include "support/party_programs.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace zeb::bench {

// The build's install folder unless the caller names one; a benchmark that
// needs an asset and does not find it stops with an error.
inline void useInstalledAssets(std::initializer_list<const char*> required = {}) {
  if (qEnvironmentVariableIsEmpty("ZEB_INSTALL_DIR"))
    qputenv("ZEB_INSTALL_DIR", ZEB_BENCH_INSTALL_DIR);
  for (const char* name : required) {
    const QString path = assetPath(QString::fromUtf8(name));
    if (!QFile::exists(path)) {
      std::fprintf(stderr, "bench set-up: missing asset %s (build the install tree first)\n",
                   qPrintable(path));
      std::exit(2);
    }
  }
}

// Log lines that report a broken set-up end the benchmark instead of
// letting it print figures of something else.
inline void failOnErrorLines() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (message.contains(QLatin1String("ERROR"))) {
      std::fprintf(stderr, "bench set-up is broken, no figures\n");
      std::_Exit(3);
    }
  });
}

[[noreturn]] inline void fail(const QString& why) {
  std::fprintf(stderr, "bench set-up: %s\n", qPrintable(why));
  std::exit(2);
}

// The installed program, run from a private copy made in `dir`: its exit
// ends every other process of the same executable file.
inline QString privateProgram(const QString& dir) {
  const QString program = test::privateInstall(dir);
  if (program.isEmpty())
    fail(QStringLiteral("no private copy of %1 in %2")
             .arg(qEnvironmentVariable("ZEB_INSTALL_DIR"), dir));
  return program;
}

// A picture for a loopback server: a diagonal gradient, as a JPEG.
inline QByteArray gradientJpeg(int w, int h, const QColor& from, const QColor& to) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  p.fillRect(img.rect(), g);
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG", 85);
  return bytes;
}

// The environment of a private copy of the program running in `home`: its
// store and caches there, on the X server, and its update check sent to a
// dead loopback proxy, never off the machine.
inline QProcessEnvironment programEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  env.insert("XDG_RUNTIME_DIR", home);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("https_proxy", "http://127.0.0.1:9");
  env.insert("no_proxy", "127.0.0.1,localhost");
  return env;
}

// Two party pages of one room, started and playing: the host plays, the
// guest follows. `Page` is PartySyncPlayer; the template keeps this header
// free of the party's headers.
template <class Page>
void startPlayingPair(Page* host, Page* guest) {
  if (!test::waitUntilFor(
          [&] {
            return host->syncStarted() && guest->syncStarted() && host->player() && guest->player();
          },
          20000))
    fail(QStringLiteral("the two pages did not start"));
  test::runTask(host->togglePlayTask());
  if (!test::waitUntilFor([&] { return guest->player()->playing(); }, 10000))
    fail(QStringLiteral("the guest did not follow"));
}

// One row of the table: a figure, its anchor measured in the same run, and
// their ratio. Lines start with "row\t" so the runner can collect them.
inline void row(const char* bench, const QString& figure, double value, const char* unit,
                const QString& anchor, double anchorValue) {
  const double ratio = anchorValue > 0 ? value / anchorValue : 0;
  std::printf("row\t%s\t%s\t%.3f %s\t%s\t%.3f %s\t%.3g\n", bench, qPrintable(figure), value, unit,
              qPrintable(anchor), anchorValue, unit, ratio);
  std::fflush(stdout);
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double median(QList<double> v) { return median(std::vector<double>(v.begin(), v.end())); }

// Start to end of a process, in ms, turning the event loop meanwhile (a
// loopback server of the benchmark may live on this thread); a failing
// process ends the benchmark.
inline double wholeProcess(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  clock.start();
  p.start(program, args);
  QDeadlineTimer deadline(60000);
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  if (p.state() != QProcess::NotRunning) p.kill();
  if (p.error() == QProcess::FailedToStart || deadline.hasExpired() ||
      p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    fail(QStringLiteral("%1 %2 failed (exit %3, %4): %5")
             .arg(program, args.join(QLatin1Char(' ')))
             .arg(p.exitCode())
             .arg(p.errorString(), QString::fromUtf8(p.readAll().right(2000))));
  return clock.nsecsElapsed() / 1e6;
}

// The whole lines a process has written since the last call, after turning
// the event loop once (a loopback server of the benchmark may live on this
// thread); `pending` keeps a line not yet ended.
inline QList<QByteArray> readLines(QProcess& p, QByteArray& pending) {
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  pending += p.readAll();
  QList<QByteArray> lines;
  qsizetype nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    lines << pending.left(nl);
    pending.remove(0, nl + 1);
  }
  return lines;
}

// CPU time of the calling thread.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace zeb::bench
