// Start-up of the real program (process start to its first frame, peak
// memory one second later) beside a bare Qt Quick + Controls window of the
// same size on the same scene graph, both as whole processes on the X server.
// Run: bench_startup [runs]   (needs a display; `make bench` gives it one)
#include "bench_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace zeb;

namespace {

// The anchor: a Material ApplicationWindow of 1280x720; it reports its
// first frame the way the program's host does.
int bareWindow(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QQmlApplicationEngine engine;
  engine.loadData(
      "import QtQuick\nimport QtQuick.Controls\n"
      "ApplicationWindow { width: 1280; height: 720; visible: true; color: \"#0B0D10\"; title: "
      "\"bare\" }\n");
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [] {
        static bool once = false;
        if (once) return;
        once = true;
        std::fputs("first frame\n", stderr);
        std::fflush(stderr);
      },
      Qt::DirectConnection);
  return app.exec();
}

// Peak resident memory of a running process, in MB.
double peakMb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

struct Sample {
  double firstFrameMs = 0;
  double peakMb = 0;
};

Sample run(const QString& program, const QStringList& args, const QString& home) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_RUNTIME_DIR", home);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ZEB_BENCH_FIRST_FRAME", "1");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QFileInfo(program).absolutePath());
  p.setProcessChannelMode(QProcess::MergedChannels);
  QByteArray err;
  Sample s;
  QElapsedTimer clock;
  clock.start();
  p.start(program, args);
  if (!p.waitForStarted(10000)) bench::fail(program + QStringLiteral(" did not start"));
  while (s.firstFrameMs == 0 && p.state() == QProcess::Running && clock.elapsed() < 30000) {
    if (p.waitForReadyRead(100)) {
      err += p.readAll();
      if (err.contains("first frame\n")) s.firstFrameMs = clock.nsecsElapsed() / 1e6;
    }
  }
  if (s.firstFrameMs == 0)
    bench::fail(program + QStringLiteral(" drew no first frame: ") +
                QString::fromUtf8(err.right(2000)));
  QElapsedTimer rest;
  rest.start();
  while (rest.elapsed() < 1000) {
    p.waitForReadyRead(50);
    p.readAll();
  }
  s.peakMb = peakMb(p.processId());
  p.terminate();
  if (!p.waitForFinished(10000)) p.kill();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && qstrcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv);
  QCoreApplication app(argc, argv);
  bench::useInstalledAssets();
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    bench::fail(QStringLiteral("no X display (run it under xvfb-run)"));
  const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
  const QString program = qEnvironmentVariable("ZEB_INSTALL_DIR") + QStringLiteral("/zebnimo");
  if (!QFile::exists(program)) bench::fail(program + QStringLiteral(" is missing"));
  std::vector<double> ownFrame, ownPeak, bareFrame, barePeak;
  for (int i = 0; i <= runs; ++i) {
    QTemporaryDir home;  // a first start each time
    const Sample own = run(program, {}, home.path());
    const Sample bare = run(QCoreApplication::applicationFilePath(), {"--bare"}, home.path());
    if (i == 0) continue;  // warm-up: disk cache, shader cache
    ownFrame.push_back(own.firstFrameMs);
    ownPeak.push_back(own.peakMb);
    bareFrame.push_back(bare.firstFrameMs);
    barePeak.push_back(bare.peakMb);
  }
  const QString anchor = QStringLiteral("bare Qt Quick + Controls window 1280x720");
  bench::row("startup", QStringLiteral("process start -> first frame"), bench::median(ownFrame),
             "ms", anchor, bench::median(bareFrame));
  bench::row("startup", QStringLiteral("peak memory 1 s after the first frame"),
             bench::median(ownPeak), "MB", anchor, bench::median(barePeak));
  return 0;
}
