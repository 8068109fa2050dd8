// Start-up of the real program with two repositories installed (process
// start to the first drawn frame of the launcher showing their cards, peak
// memory after 2 s at rest, processor time spent in those 2 s), and the same
// with six (six cards and the news row), beside a bare Qt Quick + Controls
// window of the same size on the same scene graph (its first frame, its peak
// memory after the same rest), all as whole processes on the X server. Each
// start has a home of its own; a later start finds the shader caches an
// earlier one left, as every start after a machine's first does, and the
// first start (two repositories) compiles its shaders. Run: bench_startup
// [runs]   (needs a display; `make bench` gives it one)
#include "bench_support.h"

#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "data/models/repo_manifest.h"
#include "data/services/repo_manager.h"
#include "support/run_task.h"

#include <QDir>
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

#include <span>
#include <tuple>
#include <unistd.h>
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

// Processor time a process has used (all its threads, user and system), in ms.
double cpuMs(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const QByteArray stat = f.readAll();
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Sample {
  double firstFrameMs = 0;
  double peakMb = 0;
  double restCpuMs = 0;
};

const char* const kStoreFolder = "/.config/Vorlanex/ZEB Nimo";

// A store holding `count` installed repositories, written by the store's own code.
QString seedStore(const QString& dir, int count) {
  const QString path = dir + QStringLiteral("/store.json");
  KeyValueStore::instance().resetForTesting();
  KeyValueStore::instance().setFilePath(path);
  LocalStorage storage;
  test::runTask(storage.init());
  QVariantList repos;
  const char* const ids[] = {"alfa", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (const char* id : std::span(ids, count)) {
    RepoManifest m;
    m.id = QString::fromLatin1(id);
    m.name = QStringLiteral("Repositorio ") + m.id;
    m.version = QStringLiteral("1.0");
    m.description = QStringLiteral("Catálogo de prueba");
    m.repo = QStringLiteral("own/") + m.id;
    repos << InstalledRepo(m, QStringLiteral("own/") + m.id, QDateTime::currentDateTime()).toJson();
  }
  test::runTask(storage.setJson(RepoManager::kInstalledKey, repos));
  KeyValueStore::instance().flushNow();
  if (!QFile::exists(path)) bench::fail(QStringLiteral("the seeded store was not written"));
  return path;
}

// `caches` holds the shader caches (Mesa's compiled shaders, Qt's program
// binaries); empty, they are the home's own.
Sample run(const QString& program, const QStringList& args, const QString& home,
           const QByteArray& line, const QString& caches = QString()) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_CACHE_HOME", caches.isEmpty() ? home + "/.cache" : caches);
  env.insert("XDG_RUNTIME_DIR", home);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ZEB_BENCH_FIRST_FRAME", "1");
  // The update check goes to a dead loopback proxy, never off the machine.
  env.insert("https_proxy", "http://127.0.0.1:9");
  env.insert("no_proxy", "127.0.0.1,localhost");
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
      if (err.contains(line)) s.firstFrameMs = clock.nsecsElapsed() / 1e6;
    }
  }
  if (s.firstFrameMs == 0)
    bench::fail(program + QStringLiteral(" drew no first frame: ") +
                QString::fromUtf8(err.right(2000)));
  QElapsedTimer rest;
  rest.start();
  const double cpuBefore = cpuMs(p.processId());
  while (rest.elapsed() < 2000) {
    p.waitForReadyRead(50);
    p.readAll();
  }
  s.restCpuMs = cpuMs(p.processId()) - cpuBefore;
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
  QTemporaryDir install;
  const QString program = bench::privateProgram(install.path() + QStringLiteral("/install"));
  QTemporaryDir seed;
  QDir().mkpath(seed.path() + QStringLiteral("/two"));
  QDir().mkpath(seed.path() + QStringLiteral("/six"));
  const QString two = seedStore(seed.path() + QStringLiteral("/two"), 2);
  const QString six = seedStore(seed.path() + QStringLiteral("/six"), 6);
  // A start with a fresh home each time, with the repositories of `store`:
  // the first start on this machine (no shader cache, so the scene graph's
  // shaders are compiled) or a later one (the caches an earlier start left).
  QTemporaryDir caches;
  const auto own = [&program](const QString& store, const QString& shaderCaches) {
    QTemporaryDir home;
    QDir().mkpath(home.path() + kStoreFolder);
    if (!QFile::copy(store, home.path() + kStoreFolder + QStringLiteral("/store.json")))
      bench::fail(QStringLiteral("could not place the store"));
    return run(program, {}, home.path(), "launcher frame\n", shaderCaches);
  };
  struct Figures {
    int repos;
    const char* start;
    std::vector<double> frame, peak, cpu;
  };
  Figures first{2, "first start", {}, {}, {}};
  Figures laterTwo{2, "later start", {}, {}, {}};
  Figures laterSix{6, "later start", {}, {}, {}};
  Figures bare{0, "", {}, {}, {}};
  const auto keep = [](Figures& f, const Sample& s) {
    f.frame.push_back(s.firstFrameMs);
    f.peak.push_back(s.peakMb);
    f.cpu.push_back(s.restCpuMs);
  };
  for (int i = 0; i <= runs; ++i) {
    const Sample a = own(two, QString());
    const Sample b = own(two, caches.path());
    const Sample c = own(six, caches.path());
    QTemporaryDir home;
    const Sample d = run(QCoreApplication::applicationFilePath(), {"--bare"}, home.path(),
                         "first frame\n", caches.path());
    if (i == 0) continue;  // warm-up: disk cache, shader caches
    keep(first, a);
    keep(laterTwo, b);
    keep(laterSix, c);
    keep(bare, d);
  }
  const QString anchor = QStringLiteral("bare Qt Quick + Controls window 1280x720");
  for (const Figures* f : {&laterTwo, &laterSix, &first}) {
    const QString what = QStringLiteral("%1 repositories, %2").arg(f->repos).arg(f->start);
    bench::row("startup", QStringLiteral("process start -> launcher's first drawn frame, ") + what,
               bench::median(f->frame), "ms", anchor, bench::median(bare.frame));
    bench::row("startup", QStringLiteral("peak memory after 2 s at rest, ") + what,
               bench::median(f->peak), "MB", anchor, bench::median(bare.peak));
    bench::row("startup", QStringLiteral("processor time in those 2 s at rest, ") + what,
               bench::median(f->cpu), "ms", anchor, bench::median(bare.cpu));
  }
  return 0;
}
