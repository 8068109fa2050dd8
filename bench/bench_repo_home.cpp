// The home tab of a repository filling in the real program on the X server:
// an addon of ours whose home is 20 rows of 20 titles, every answer and
// every picture from a loopback server, the content cache cold. Measured:
// opening the repository to the frame that shows the last row, and the
// UI thread's longest frame meanwhile (its CPU time between two frames),
// the first frame, which makes the shell and its home tab, apart.
// Anchors from the same run: the addon's own calls in the script runtime
// plus the rows' stagger (19 pauses of 220 ms), and a bare QML ListView of
// 20 rows x 20 cards, a row added every 220 ms, in a bare window.
// Run: bench_repo_home [runs]   (needs a display; `make bench` gives it one)
#include "bench_support.h"

#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "core/storage/local_storage.h"
#include "core/ui/drawn_frame.h"
#include "data/models/repo_manifest.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/repo_manager.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

using namespace zeb;

namespace {

constexpr int kRows = 20;
constexpr int kItems = 20;
constexpr double kStaggerMs = (kRows - 1) * 220.0;
constexpr double kFrameBudgetMs = 16.0;
const char* const kRepoId = "bench-rows";
const char* const kStoreFolder = "/.config/Vorlanex/ZEB Nimo";

// The addon: its outline and each row's page come from the server named in
// its configuration.
const char* const kAddon =
    "function ask(path) {\n"
    "  return fetch(globalThis.__orvaneConfig.current.base + path)\n"
    "    .then(function (r) { return r.json(); });\n"
    "}\n"
    "module.exports = {\n"
    "  getHome: function () { return ask('/home'); },\n"
    "  getCatalog: function (id, o) { return ask('/catalog/' + id + '?page=' + ((o && o.page) || "
    "1)); }\n"
    "};\n";

double clockMs(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QByteArray picture(int w, int h, int row, int item) {
  return bench::gradientJpeg(w, h, QColor::fromHsv((row * 17) % 360, 160, 200),
                             QColor::fromHsv((row * 17 + item * 9) % 360, 200, 60));
}

QByteArray outline() {
  QVariantList rows;
  for (int r = 1; r <= kRows; ++r)
    rows << QVariantMap{{"id", QStringLiteral("r%1").arg(r)},
                        {"title", QStringLiteral("Fila %1").arg(r)},
                        {"catalogId", QStringLiteral("c%1").arg(r)}};
  return json::write(QVariantMap{{"rows", rows}});
}

QByteArray rowPage(const QString& base, int row) {
  QVariantList items;
  for (int i = 1; i <= kItems; ++i)
    items << QVariantMap{
        {"id", QStringLiteral("t%1-%2").arg(row).arg(i)},
        {"title", QStringLiteral("Título %1 de la fila %2").arg(i).arg(row)},
        {"type", "movie"},
        {"year", "2024"},
        {"genres", QStringList{"Acción", "Drama"}},
        {"overview", QStringLiteral("Resumen del título %1, con una línea o dos de texto.").arg(i)},
        {"poster", QStringLiteral("%1/poster/%2/%3.jpg").arg(base).arg(row).arg(i)},
        {"backdrop", QStringLiteral("%1/backdrop/%2/%3.jpg").arg(base).arg(row).arg(i)}};
  return json::write(QVariantMap{{"items", items}, {"hasMore", true}});
}

// Outline, row pages and pictures; the pictures are made once per kind and row.
void serve(test::HttpTestServer& server) {
  auto posters = std::make_shared<QHash<QString, QByteArray>>();
  server.setHandler([&server, posters](const test::HttpTestRequest& r) {
    const QString path = QString::fromUtf8(r.path.split('?').first());
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    if (path == QLatin1String("/home")) return test::HttpTestResponse::text(outline());
    if (parts.size() == 2 && parts[0] == QLatin1String("catalog"))
      return test::HttpTestResponse::text(rowPage(server.base(), parts[1].mid(1).toInt()));
    if (parts.size() == 3 && (parts[0] == QLatin1String("poster") || parts[0] == "backdrop")) {
      const bool poster = parts[0] == QLatin1String("poster");
      const int row = parts[1].toInt(), item = parts[2].section('.', 0, 0).toInt();
      QByteArray& bytes = (*posters)[parts[0] + parts[1] + '/' + QString::number(item % 4)];
      if (bytes.isEmpty())
        bytes = poster ? picture(300, 450, row, item) : picture(780, 439, row, item);
      test::HttpTestResponse res;
      res.body = bytes;
      res.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/jpeg")));
      res.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=86400")));
      return res;
    }
    return test::HttpTestResponse::text("{}", 404);
  });
}

// A store holding the installed repository, written by the store's own code.
QString seedStore(const QString& dir, const QString& base) {
  const QString path = dir + QStringLiteral("/store.json");
  KeyValueStore::instance().setFilePath(path);
  LocalStorage storage;
  test::runTask(storage.init());
  RepoManifest m = RepoManifest::fromJson(
      QVariantMap{{"id", kRepoId},
                  {"name", "Filas"},
                  {"version", "1.0"},
                  {"color", "#2E7DFF"},
                  {"tabs", QStringList{"home", "search", "library", "settings"}}});
  InstalledRepo repo(m, base + QStringLiteral("/manifest.json"), QDateTime::currentDateTime());
  repo.jsCode = QString::fromUtf8(kAddon);
  repo.userConfig.insert(QStringLiteral("base"), base);
  test::runTask(storage.setJson(RepoManager::kInstalledKey, QVariantList{repo.toJson()}));
  KeyValueStore::instance().flushNow();
  if (!QFile::exists(path)) bench::fail(QStringLiteral("the seeded store was not written"));
  return path;
}

// What one drawing process reported.
struct Sample {
  double totalMs = 0;    // open to the frame showing the last row
  double longestMs = 0;  // UI-thread CPU of the longest frame after the first
  int over = 0;          // frames over the budget
  int frames = 0;
  double openingMs = -1;  // UI-thread CPU of the first frame, which opens the page
  QStringList late;       // "at ms: cpu ms" of each frame over the budget
};

// Runs `program` and reads the "bench ..." lines of its output, turning the
// event loop meanwhile: the loopback server lives on this thread.
Sample run(const QString& program, const QStringList& args, const QString& home) {
  QProcess p;
  QProcessEnvironment env = bench::programEnvironment(home);
  env.insert("ZEB_BENCH_OPEN_REPO", kRepoId);
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QFileInfo(program).absolutePath());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(10000)) bench::fail(program + QStringLiteral(" did not start"));
  QByteArray out, pending;
  double openAt = -1, drawnAt = -1;
  Sample s;
  QElapsedTimer clock;
  clock.start();
  while (drawnAt < 0 && p.state() == QProcess::Running && clock.elapsed() < 60000) {
    for (const QByteArray& line : bench::readLines(p, pending)) {
      if (!line.startsWith("bench frame")) out += line + '\n';
      if (!line.startsWith("bench ")) continue;
      const QList<QByteArray> w = line.split(' ');
      if (line.startsWith("bench open failed"))
        bench::fail(program + " could not open the repository");
      if (w.value(1) == "open") openAt = w.value(2).toDouble();
      if (w.value(1) == "frame" && openAt >= 0 && s.openingMs < 0) {
        // The first frame carries the push: the shell and its home tab made.
        s.openingMs = w.value(3).toDouble();
      } else if (w.value(1) == "frame" && openAt >= 0) {
        const double cpu = w.value(3).toDouble();
        s.longestMs = qMax(s.longestMs, cpu);
        if (cpu > kFrameBudgetMs) {
          ++s.over;
          s.late << QStringLiteral("%1: %2")
                        .arg(w.value(2).toDouble() - openAt, 0, 'f', 0)
                        .arg(cpu, 0, 'f', 1);
        }
        ++s.frames;
      }
      if (w.value(1) == "rows" && w.value(2) == "drawn") drawnAt = w.value(3).toDouble();
    }
  }
  p.terminate();
  if (!p.waitForFinished(10000)) p.kill();
  if (openAt < 0 || drawnAt < 0)
    bench::fail(program + QStringLiteral(" did not draw every row: ") +
                QString::fromUtf8(out.right(3000)));
  s.totalMs = drawnAt - openAt;
  return s;
}

// The anchor of the total: the addon's calls that the home makes, in the
// script runtime alone (load, configuration, outline, 20 row pages).
double addonMs(const QString& base, int round) {
  JsAddonRuntime rt;
  const QString id = QStringLiteral("anchor%1").arg(round);
  QElapsedTimer t;
  t.start();
  test::runTask(rt.loadAddonCode(id, QString::fromUtf8(kAddon)));
  test::runTask(rt.setConfig(id, QVariantMap{{"base", base}}));
  const QVariant home = test::runTask(
      rt.callMethod(id, QStringLiteral("getHome"),
                    {QVariantMap{{"structureOnly", true}, {"lightweight", true}, {"page", 1}}}));
  if (home.toMap().value("rows").toList().size() != kRows)
    bench::fail(QStringLiteral("the addon gave no outline"));
  for (int r = 1; r <= kRows; ++r) {
    const QVariant page =
        test::runTask(rt.callMethod(id, QStringLiteral("getCatalog"),
                                    {QStringLiteral("c%1").arg(r), QVariantMap{{"page", 1}}}));
    if (page.toMap().value("items").toList().size() != kItems)
      bench::fail(QStringLiteral("the addon gave no row"));
  }
  return double(t.nsecsElapsed()) / 1e6;
}

// The bare window: the same rows of cards with pictures from the server, one
// ListView of horizontal ListViews, every row kept (as the home keeps its
// rows), a spinner turning while rows come.
const char* const kBareQml = R"(
import QtQuick
Window {
    id: root
    width: 1280; height: 720; visible: true; color: "#0B0D10"; title: "bare"
    property string base
    property bool running: false
    ListModel { id: rows }
    Timer {
        interval: 220; repeat: true; triggeredOnStart: true
        running: root.running && rows.count < 20
        onTriggered: rows.append({ n: rows.count + 1 })
    }
    ListView {
        id: view
        anchors.fill: parent
        model: rows
        cacheBuffer: 100000
        delegate: Column {
            id: row
            required property int n
            objectName: "bareRow_" + n
            width: view.width
            spacing: 10
            topPadding: 16
            Text { x: 24; text: "Fila " + row.n; color: "white"; font.pixelSize: 17; font.bold: true }
            ListView {
                objectName: "bareList"
                width: row.width; height: 250
                orientation: ListView.Horizontal
                spacing: 12; leftMargin: 24; rightMargin: 24
                clip: true
                model: 20
                delegate: Column {
                    id: card
                    required property int index
                    width: 140
                    spacing: 6
                    Rectangle {
                        width: 140; height: 210; radius: 10; color: "#12151C"; clip: true
                        Image {
                            anchors.fill: parent
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            source: root.base + "/poster/" + row.n + "/" + (card.index + 1) + ".jpg"
                        }
                    }
                    Text {
                        width: 140; color: "white"; font.pixelSize: 13
                        wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                        text: "Título " + (card.index + 1) + " de la fila " + row.n
                    }
                }
            }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom; anchors.horizontalCenter: parent.horizontalCenter
        width: 28; height: 28; radius: 14; color: "transparent"; border.color: "white"; border.width: 3
        visible: rows.count < 20
        RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: rows.count < 20 }
    }
}
)";

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// Reports like the program does (see app/main/bench_repo_rows.h).
int bareWindow(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(kBareQml);
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  window->setProperty("base", QString::fromLocal8Bit(argv[2]));
  struct Watch {
    bool started = false;
    double lastCpu = 0;
    std::atomic<bool> told{false};
    std::atomic<bool> firstSwap{false};
  };
  auto watch = std::make_shared<Watch>();
  auto say = [](const char* what, double t, double extra) {
    if (extra >= 0)
      std::fprintf(stderr, "bench %s %.3f %.3f\n", what, t, extra);
    else
      std::fprintf(stderr, "bench %s %.3f\n", what, t);
    std::fflush(stderr);
  };
  QObject::connect(window, &QQuickWindow::afterAnimating, window, [=]() {
    if (!watch->started || watch->told) return;
    say("frame", clockMs(CLOCK_MONOTONIC), clockMs(CLOCK_THREAD_CPUTIME_ID) - watch->lastCpu);
  });
  zeb::whenFirstDrawn(
      window, window,
      [=]() {
        if (!watch->started) return false;
        if (QQuickItem* last = findNamed(window->contentItem(), QStringLiteral("bareRow_20")))
          if (QQuickItem* list = findNamed(last, QStringLiteral("bareList")))
            if (auto* cards = list->property("contentItem").value<QQuickItem*>())
              return !cards->childItems().isEmpty();
        return false;
      },
      [=]() {
        watch->told = true;
        say("rows drawn", clockMs(CLOCK_MONOTONIC), -1);
      });
  // Connected last: what this frame spent on the check above is not the list's.
  QObject::connect(window, &QQuickWindow::afterAnimating, window,
                   [=]() { watch->lastCpu = clockMs(CLOCK_THREAD_CPUTIME_ID); });
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [=]() {
        if (watch->firstSwap.exchange(true)) return;
        QMetaObject::invokeMethod(window, [=]() {
          // As the program does: a second after the window is up.
          QTimer::singleShot(1000, window, [=]() {
            watch->lastCpu = clockMs(CLOCK_THREAD_CPUTIME_ID);
            watch->started = true;
            say("open", clockMs(CLOCK_MONOTONIC), -1);
            window->setProperty("running", true);
          });
        });
      },
      Qt::DirectConnection);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && qstrcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv);
  QCoreApplication app(argc, argv);
  bench::useInstalledAssets({"js/polyfills.js"});
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    bench::fail(QStringLiteral("no X display (run it under xvfb-run)"));
  const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
  QTemporaryDir install;
  const QString program = bench::privateProgram(install.path() + QStringLiteral("/install"));
  test::HttpTestServer server;
  if (!server.listen()) bench::fail(QStringLiteral("no loopback port"));
  serve(server);
  QTemporaryDir seed;
  const QString store = seedStore(seed.path(), server.base());
  std::vector<double> total, longest, over, anchor, bareLongest, bareOver, bareTotal, opening,
      bareOpening;
  for (int i = 0; i <= runs; ++i) {
    QTemporaryDir home;  // a first opening each time: empty content and picture caches
    QDir().mkpath(home.path() + kStoreFolder);
    if (!QFile::copy(store, home.path() + kStoreFolder + QStringLiteral("/store.json")))
      bench::fail(QStringLiteral("could not place the store"));
    const Sample own = run(program, {}, home.path());
    const Sample bare =
        run(QCoreApplication::applicationFilePath(), {"--bare", server.base()}, home.path());
    const double addon = addonMs(server.base(), i);
    std::fprintf(
        stderr,
        "run %d: program %.0f ms, opening frame %.1f ms, then longest frame %.1f ms (%d of "
        "%d over %.0f ms); addon %.0f ms; bare %.0f ms, opening frame %.1f ms, then "
        "longest frame %.1f ms\n",
        i, own.totalMs, own.openingMs, own.longestMs, own.over, own.frames, kFrameBudgetMs, addon,
        bare.totalMs, bare.openingMs, bare.longestMs);
    if (!own.late.isEmpty())
      std::fprintf(stderr, "  late frames of the program (ms after opening: UI-thread ms): %s\n",
                   qPrintable(own.late.join(QStringLiteral(", "))));
    if (i == 0) continue;  // warm-up: disk cache, shader cache
    total.push_back(own.totalMs);
    longest.push_back(own.longestMs);
    over.push_back(own.over);
    anchor.push_back(addon + kStaggerMs);
    bareLongest.push_back(bare.longestMs);
    bareOver.push_back(bare.over);
    bareTotal.push_back(bare.totalMs);
    opening.push_back(own.openingMs);
    bareOpening.push_back(bare.openingMs);
  }
  bench::row("repo_home", QStringLiteral("open repository -> 20 x 20 rows drawn, cold cache"),
             bench::median(total), "ms", QStringLiteral("addon calls in the runtime + 19 x 220 ms"),
             bench::median(anchor));
  bench::row("repo_home", QStringLiteral("longest UI-thread frame while rows fill (goal 16 ms)"),
             bench::median(longest), "ms",
             QStringLiteral("bare ListView 20 x 20, a row every 220 ms"),
             bench::median(bareLongest));
  bench::row("repo_home", QStringLiteral("UI-thread opening frame (shell and home tab made)"),
             bench::median(opening), "ms",
             QStringLiteral("the bare window's first frame (its first row)"),
             bench::median(bareOpening));
  bench::row("repo_home", QStringLiteral("UI-thread frames over 16 ms while rows fill"),
             bench::median(over), "frames", QStringLiteral("the same bare ListView"),
             bench::median(bareOver));
  bench::row("repo_home", QStringLiteral("bare ListView: first row to the last row drawn"),
             bench::median(bareTotal), "ms", QStringLiteral("19 x 220 ms stagger"), kStaggerMs);
  return 0;
}
