// Start-up of the real program with two repositories installed (process
// start to the first drawn frame of the launcher showing their cards, peak
// memory after 2 s at rest, processor time spent in those 2 s), and the same
// with six (six cards and the news row), beside a bare Qt Quick + Controls
// window of the same size on the same scene graph (its first frame, its peak
// memory after the same rest), all as whole processes on the X server. Each
// start has a home of its own; a later start finds the shader caches an
// earlier one left, as every start after a machine's first does, and the
// first start (two repositories) compiles its shaders. Run: bench_startup
// [runs [groups]]   (needs a display; `make bench` gives it one; groups:
// base, scale, store, comma-separated, all by default). The pointer is moved
// off the window before each start.
//
// Scale: 6 and 100 installed repositories of one record (an addon script
// that loads crypto-js and cheerio, whose news call fails offline), the
// first frame and, 25 s after it, the threads and the peak memory, the 100
// beside the 6. A large store: the two repositories beside one value of
// 50 MB, and 500 repositories of 100 KB scripts, each beside the small
// store: the window's first frame and the launcher's.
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

// Threads of a running process.
int threadCount(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return 0;
}

struct Sample {
  double windowMs = 0;  // the window's first frame (0: no such line)
  double firstFrameMs = 0;
  double peakMb = 0;
  double restCpuMs = 0;
  int threads = 0;
};

// How long a start may take to draw the launcher.
constexpr double kDrawLimitMs = 120000;

const char* const kStoreFolder = "/.config/Vorlanex/ZEB Nimo";

// A repository record: without a script, or with `script` as its addon.
QVariantMap repoRecord(const QString& id, const QString& script = QString()) {
  RepoManifest m;
  m.id = id;
  m.name = QStringLiteral("Repositorio ") + m.id;
  m.version = QStringLiteral("1.0");
  m.description = QStringLiteral("Catálogo de prueba");
  m.repo = QStringLiteral("own/") + m.id;
  InstalledRepo r(m, QStringLiteral("own/") + m.id, QDateTime::currentDateTime());
  if (!script.isEmpty()) r.jsCode = script;
  return r.toJson();
}

// An addon of about `bytes` of script, as a scraping addon is written: it
// loads crypto-js and cheerio, and its news come from a page that cannot be
// reached here (the program's proxy is a dead loopback port), so its news
// call fails at once and the runtime then sits idle. The rest is parsers,
// one function each, that the runtime compiles and never runs.
QString addonScript(int bytes) {
  QString s = QStringLiteral(
      "const CryptoJS = require('crypto-js');\n"
      "const cheerio = require('cheerio');\n"
      "const BASE = 'https://catalogo.example.com';\n"
      "const cache = {};\n"
      "async function page(path) {\n"
      "  const key = CryptoJS.MD5(path).toString();\n"
      "  if (cache[key]) return cache[key];\n"
      "  const r = await fetch(BASE + path, { headers: { 'User-Agent': 'Mozilla/5.0' } });\n"
      "  if (r.status !== 200) throw new Error('HTTP ' + r.status);\n"
      "  return (cache[key] = await r.text());\n"
      "}\n"
      "function items($, sel) {\n"
      "  return $(sel).map(function () {\n"
      "    const a = $(this).find('a');\n"
      "    return { id: a.attr('href'), title: a.attr('title') || a.text().trim(),\n"
      "             poster: $(this).find('img').attr('data-src') };\n"
      "  }).get();\n"
      "}\n");
  for (int n = 0; s.size() < bytes; ++n)
    s += QStringLiteral(
             "function parseSection%1(html) {\n"
             "  const $ = cheerio.load(html);\n"
             "  const out = items($, '.seccion-%1 .item');\n"
             "  for (const it of out) { it.type = it.id && it.id.indexOf('/serie/') >= 0 ? "
             "'series' : 'movie'; it.key = CryptoJS.SHA1(it.id || '').toString(); }\n"
             "  return { id: 'seccion-%1', title: 'Sección %1', items: out };\n"
             "}\n")
             .arg(n);
  s += QStringLiteral(
      "module.exports = {\n"
      "  async getNews() { return items(cheerio.load(await page('/novedades')), '.novedad'); },\n"
      "  async getHome() { return [parseSection0(await page('/'))]; },\n"
      "  async search(q) { return items(cheerio.load(await page('/buscar?q=' + "
      "encodeURIComponent(q))), '.item'); }\n"
      "};\n");
  return s;
}

// A store of `repos` records and, when `large` is given, one more value of
// that text, written by the store's own code. A store of a later start holds
// what an earlier start wrote (the mode).
QString seedStore(const QString& dir, const QVariantList& repos, bool later,
                  const QString& large = QString()) {
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/store.json");
  KeyValueStore::instance().resetForTesting();
  KeyValueStore::instance().setFilePath(path);
  LocalStorage storage;
  test::runTask(storage.init());
  QElapsedTimer t;
  t.start();
  test::runTask(storage.setJson(RepoManager::kInstalledKey, repos), 300000);
  if (later) {
    test::runTask(storage.setString(QStringLiteral("ui_mode"), QStringLiteral("desktop")));
    test::runTask(storage.setString(QStringLiteral("ui_mode_chosen"), QStringLiteral("1")));
  }
  if (!large.isEmpty())
    test::runTask(storage.setString(QStringLiteral("bench_large"), large), 300000);
  std::fprintf(stderr, "seeded %s in %lld ms\n", qPrintable(dir), t.elapsed());
  KeyValueStore::instance().flushNow();
  if (!QFile::exists(path)) bench::fail(QStringLiteral("the seeded store was not written"));
  return path;
}

QVariantList records(int count, const QString& script = QString()) {
  static const char* const named[] = {"alfa", "beta", "gamma", "delta", "epsilon", "zeta"};
  QVariantList out;
  for (int i = 0; i < count; ++i)
    out << repoRecord(i < 6 ? QString::fromLatin1(named[i]) : QStringLiteral("repo-%1").arg(i),
                      script);
  return out;
}

// `caches` holds the shader caches (Mesa's compiled shaders, Qt's program
// binaries); empty, they are the home's own.
// `restMs` after the first frame the figures are read.
Sample run(const QString& program, const QStringList& args, const QString& home,
           const QByteArray& line, const QString& caches = QString(), int restMs = 2000,
           bool mustDraw = true) {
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
  // The pointer rests off the window: where it happens to be would
  // otherwise decide whether a start also shows a card's hover.
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
  p.setProcessChannelMode(QProcess::MergedChannels);
  QByteArray err;
  Sample s;
  QElapsedTimer clock;
  clock.start();
  p.start(program, args);
  if (!p.waitForStarted(10000)) bench::fail(program + QStringLiteral(" did not start"));
  while (s.firstFrameMs == 0 && p.state() == QProcess::Running && clock.elapsed() < kDrawLimitMs) {
    if (p.waitForReadyRead(100)) {
      err += p.readAll();
      if (s.windowMs == 0 && err.contains("window frame\n"))
        s.windowMs = clock.nsecsElapsed() / 1e6;
      if (err.contains(line)) s.firstFrameMs = clock.nsecsElapsed() / 1e6;
    }
  }
  if (s.firstFrameMs == 0 && mustDraw)
    bench::fail(program + QStringLiteral(" drew no first frame: ") +
                QString::fromUtf8(err.right(2000)));
  if (s.firstFrameMs == 0) {
    // Counted as the limit, which the figure then reads as "at least".
    std::fprintf(stderr, "no first frame within %lld ms\n", qint64(kDrawLimitMs));
    s.firstFrameMs = kDrawLimitMs;
  }
  QElapsedTimer rest;
  rest.start();
  const double cpuBefore = cpuMs(p.processId());
  while (rest.elapsed() < restMs) {
    p.waitForReadyRead(50);
    p.readAll();
  }
  s.restCpuMs = cpuMs(p.processId()) - cpuBefore;
  s.peakMb = peakMb(p.processId());
  s.threads = threadCount(p.processId());
  p.terminate();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(10000);
  }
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
  // Which groups run: "base", "scale", "store" (all by default).
  const QStringList groups = argc > 2 ? QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','))
                                      : QStringList{QStringLiteral("base"), QStringLiteral("scale"),
                                                    QStringLiteral("store")};
  const bool base = groups.contains(QLatin1String("base"));
  const bool scale = groups.contains(QLatin1String("scale"));
  const bool large = groups.contains(QLatin1String("store"));
  QTemporaryDir install;
  const QString program = bench::privateProgram(install.path() + QStringLiteral("/install"));
  QTemporaryDir seed;
  const QString fresh = seedStore(seed.path() + QStringLiteral("/fresh"), records(2), false);
  const QString two = seedStore(seed.path() + QStringLiteral("/two"), records(2), true);
  const QString six = seedStore(seed.path() + QStringLiteral("/six"), records(6), true);
  const QString addon = addonScript(20 * 1024);
  const QString sixScripts =
      scale ? seedStore(seed.path() + QStringLiteral("/six-scripts"), records(6, addon), true)
            : QString();
  const QString hundredScripts =
      scale ? seedStore(seed.path() + QStringLiteral("/hundred-scripts"), records(100, addon), true)
            : QString();
  const QString oneLarge = large ? seedStore(seed.path() + QStringLiteral("/one-large"), records(2),
                                             true, QString(50 * 1024 * 1024, QLatin1Char('x')))
                                 : QString();
  const QString manyLarge = large ? seedStore(seed.path() + QStringLiteral("/many-large"),
                                              records(500, addonScript(100 * 1024)), true)
                                  : QString();
  // A start with a fresh home each time, with the repositories of `store`:
  // the first start on this machine (no shader cache, so the scene graph's
  // shaders are compiled) or a later one (the caches an earlier start left).
  QTemporaryDir caches;
  const auto own = [&program](const QString& store, const QString& shaderCaches, int restMs = 2000,
                              bool mustDraw = true) {
    QTemporaryDir home;
    QDir().mkpath(home.path() + kStoreFolder);
    if (!QFile::copy(store, home.path() + kStoreFolder + QStringLiteral("/store.json")))
      bench::fail(QStringLiteral("could not place the store"));
    return run(program, {}, home.path(), "launcher frame\n", shaderCaches, restMs, mustDraw);
  };
  struct Figures {
    explicit Figures(QString w = QString()) : what(std::move(w)) {}
    QString what;
    std::vector<double> window, frame, peak, cpu, threads;
    void keep(const Sample& s) {
      // Each run on its own line, for the spread the medians hide.
      std::fprintf(stderr, "run: %s: first frame %.0f ms, peak %.1f MB, %.0f threads\n",
                   qPrintable(what), s.firstFrameMs, s.peakMb, double(s.threads));
      window.push_back(s.windowMs);
      frame.push_back(s.firstFrameMs);
      peak.push_back(s.peakMb);
      cpu.push_back(s.restCpuMs);
      threads.push_back(s.threads);
    }
  };
  Figures first(QStringLiteral("2 repositories, first start"));
  Figures laterTwo(QStringLiteral("2 repositories, later start"));
  Figures laterSix(QStringLiteral("6 repositories, later start"));
  Figures bare;
  Figures scriptedSix(QStringLiteral("6 repositories with a script"));
  Figures scriptedHundred(QStringLiteral("100 repositories with a script"));
  Figures largeOne(QStringLiteral("2 repositories and one value of 50 MB"));
  Figures largeMany(QStringLiteral("500 repositories of 100 KB scripts (a 50 MB store)"));
  constexpr int kScaleRestMs = 25000;
  for (int i = 0; i <= runs; ++i) {
    const bool warmUp = i == 0;  // disk cache, shader caches
    const auto keep = [warmUp](Figures& f, const Sample& s) {
      if (!warmUp) f.keep(s);
    };
    if (base) keep(first, own(fresh, QString()));
    keep(laterTwo, own(two, caches.path()));
    if (base) keep(laterSix, own(six, caches.path()));
    QTemporaryDir home;
    keep(bare, run(QCoreApplication::applicationFilePath(), {"--bare"}, home.path(),
                   "first frame\n", caches.path()));
    if (scale) {
      keep(scriptedSix, own(sixScripts, caches.path(), kScaleRestMs));
      keep(scriptedHundred, own(hundredScripts, caches.path(), kScaleRestMs));
    }
    if (large) {
      keep(largeOne, own(oneLarge, caches.path()));
      keep(largeMany, own(manyLarge, caches.path(), 2000, false));
    }
  }
  const QString anchor = QStringLiteral("bare Qt Quick + Controls window 1280x720");
  const QString toFrame = QStringLiteral("process start -> launcher's first drawn frame, ");
  if (base) {
    for (const Figures* f : {&laterTwo, &laterSix, &first}) {
      bench::row("startup", toFrame + f->what, bench::median(f->frame), "ms", anchor,
                 bench::median(bare.frame));
      bench::row("startup", QStringLiteral("peak memory after 2 s at rest, ") + f->what,
                 bench::median(f->peak), "MB", anchor, bench::median(bare.peak));
      bench::row("startup", QStringLiteral("processor time in those 2 s at rest, ") + f->what,
                 bench::median(f->cpu), "ms", anchor, bench::median(bare.cpu));
    }
  }
  if (scale) {
    const QString few = QStringLiteral("the same with ") + scriptedSix.what;
    bench::row("startup", toFrame + scriptedSix.what, bench::median(scriptedSix.frame), "ms",
               anchor, bench::median(bare.frame));
    bench::row("startup", toFrame + scriptedHundred.what, bench::median(scriptedHundred.frame),
               "ms", few, bench::median(scriptedSix.frame));
    bench::row("startup",
               QStringLiteral("threads 25 s after the first frame, ") + scriptedHundred.what,
               bench::median(scriptedHundred.threads), "", few, bench::median(scriptedSix.threads));
    bench::row("startup",
               QStringLiteral("peak memory 25 s after the first frame, ") + scriptedHundred.what,
               bench::median(scriptedHundred.peak), "MB", few, bench::median(scriptedSix.peak));
  }
  if (large) {
    const QString small = QStringLiteral("the same with ") + laterTwo.what;
    for (const Figures* f : {&largeOne, &largeMany}) {
      bench::row("startup",
                 QStringLiteral("process start -> the window's first drawn frame, ") + f->what,
                 bench::median(f->window), "ms", small, bench::median(laterTwo.window));
      bench::row("startup", toFrame + f->what, bench::median(f->frame), "ms", small,
                 bench::median(laterTwo.frame));
      bench::row("startup", QStringLiteral("peak memory after 2 s at rest, ") + f->what,
                 bench::median(f->peak), "MB", small, bench::median(laterTwo.peak));
    }
  }
  return 0;
}
