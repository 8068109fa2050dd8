// The real program through what the other tests leave out, as a user would:
// a download that fails on a full disk, then back and forth between the
// details page and the downloads tab; pause, resume, cancel and remove from
// the downloads tab and from the floating panel; thirty opens and closes of
// the player on a loopback video. The downloads root is a small tmpfs in a
// private mount namespace (root only; without it the full disk is left out).
// The program runs with the address sanitizer's runtime preloaded (or built
// with it, in `make test-asan`), so a fault anywhere in it ends it with a
// report.
#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "data/services/repo_manager.h"
#include "platform/video/test_media.h"
#include "support/http_test_server.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"
#include "support/small_filesystem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace zeb;
using namespace zeb::test;

namespace {

bool g_privateMounts = false;

constexpr int kPlayerRounds = 30;
constexpr int kTabRounds = 6;

const QString kRepoId = QStringLiteral("descargas.rondas");

// The hero: the film the player opens (one title, so it stays put). Below
// it one row of three: a film too big for the disk, a film served slowly (to
// pause and resume), a series whose episode fits.
const char* const kAddon = R"JS(
var hero = [{ id: 'video', title: 'Película de prueba', type: 'movie', year: '2024' }];
var items = [
  { id: 'llena', title: 'Película grande', type: 'movie', year: '2024' },
  { id: 'lenta', title: 'Película lenta', type: 'movie', year: '2024' },
  { id: 'serie', title: 'Serie corta', type: 'series', year: '2024' }
];
module.exports = {
  getHome: function () {
    return Promise.resolve({ rows: [{ id: 'r0', title: 'Destacado', catalogId: 'c0' },
                                    { id: 'r1', title: 'Fila', catalogId: 'c1' }] });
  },
  getCatalog: function (catalogId) {
    return Promise.resolve({ items: catalogId === 'c0' ? hero : items, hasMore: false });
  },
  getMeta: function (id) {
    var base = hero.concat(items).filter(function (i) { return i.id === id; })[0] || hero[0];
    var meta = { id: base.id, title: base.title, type: base.type, year: base.year,
                 overview: 'Para probar descargas' };
    if (base.type === 'series')
      meta.seasons = [{ number: 1, episodes: [{ number: 1, title: 'Uno' }, { number: 2, title: 'Dos' }] }];
    return Promise.resolve(meta);
  },
  getStreams: function (id, type, season, episode) {
    var base = globalThis.__orvaneConfig.current.base;
    var file = id === 'llena' ? '/llena.mp4' : id === 'lenta' ? '/lenta.mp4' : '/video.mp4';
    return Promise.resolve([{ name: 'Servidor 1', language: 'es', url: base + file }]);
  }
};
)JS";

bool xdo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitCode() == 0;
}

bool writeRandom(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray block(1 << 16, Qt::Uninitialized);
  for (qint64 left = bytes; left > 0; left -= block.size()) {
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                          block.size() / 4);
    if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0) return false;
  }
  return true;
}

}  // namespace

class TestDownloadRounds : public QObject {
  Q_OBJECT

  HttpTestServer server_;
  QTemporaryDir media_;
  QTemporaryDir home_;
  std::unique_ptr<SmallFilesystem> disk_;
  QProcess app_;
  QString output_;
  WindowGeometry g_;
  int videoGets_ = 0;
  int fullRequests_ = 0;
  int shots_ = 0;

  bool alive() const { return app_.state() == QProcess::Running; }

  // The sanitizer's report, or the end of the output.
  QString report() {
    output_ += QString::fromUtf8(app_.readAll());
    return sanitizerReport(output_);
  }

  bool click(int x, int y) {
    return xdo({"mousemove", QString::number(g_.x + x), QString::number(g_.y + y), "click", "1"});
  }
  bool key(const char* name) { return xdo({"key", QString::fromLatin1(name)}); }
  void pace(int ms = 600) { QTest::qWait(ms); }

  // The screen's pixels in the w x h square at x,y of the window.
  QList<QColor> pixels(int x, int y, int w, int h) {
    QProcess p;
    p.start(QStringLiteral("import"),
            {"-window", "root", "-crop",
             QStringLiteral("%1x%2+%3+%4").arg(w).arg(h).arg(g_.x + x).arg(g_.y + y), "-depth", "8",
             "+repage", "txt:-"});
    QList<QColor> out;
    if (!p.waitForFinished(10000)) return out;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
      const qsizetype at = line.indexOf(QLatin1Char('#'));
      if (at > 0) out << QColor(line.mid(at, 7));
    }
    return out;
  }
  QColor pixel(int x, int y) {
    const QList<QColor> one = pixels(x, y, 1, 1);
    return one.isEmpty() ? QColor() : one.first();
  }
  // The colour emoji font draws the pause glyph as an orange square; the
  // resume and cancel glyphs are white. True when the 13 px square around
  // x,y holds the orange.
  bool showsPause(int x, int y) {
    const QList<QColor> square = pixels(x - 6, y - 6, 13, 13);
    return std::any_of(square.begin(), square.end(), [](const QColor& c) {
      return c.isValid() && c.red() > 150 && c.blue() < 90 && c.red() - c.blue() > 100;
    });
  }
  // Clicks the action at x,y once the screen shows it: the pause glyph
  // before a pause, another before a resume. The floating panel lists a
  // download finished in the last 45 s under the running one, and its
  // second card then covers the tab's first tile, whose button stays lit
  // by the pointer beneath: a press there is the panel's. On a loaded
  // machine the rounds before reach the tab within that time of the series
  // finishing, so the wait outlasts the finished card.
  bool clickAction(int x, int y, const QString& after) {
    if (after == QLatin1String("paused") || after == QLatin1String("downloading")) {
      const bool pause = after == QLatin1String("paused");
      if (!waitFor([&] { return showsPause(x, y) == pause; }, 60000)) {
        qWarning("no %s button at %d,%d", pause ? "pause" : "resume", x, y);
        shot("noButton");
        return false;
      }
    }
    return click(x, y);
  }
  // For a developer following a run: ZEB_TEST_SHOTS=<folder>.
  void shot(const char* what) {
    const QString dir = qEnvironmentVariable("ZEB_TEST_SHOTS");
    if (dir.isEmpty()) return;
    QProcess::execute(QStringLiteral("import"), {"-window", "root",
                                                 QStringLiteral("%1/%2-%3.png")
                                                     .arg(dir)
                                                     .arg(++shots_, 3, 10, QChar('0'))
                                                     .arg(QString::fromLatin1(what))});
  }

  bool waitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
      if (deadline.hasExpired() || !alive()) return false;
      QTest::qWait(100);
    }
    return true;
  }

  // The program's download records, as it saved them.
  QVariantList records() {
    QFile f(home_.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QVariant v = json::parse(f.readAll())
                           .value_or(QVariant())
                           .toMap()
                           .value(QStringLiteral("nimo.downloads_v1"));
    return v.typeId() == QMetaType::QString
               ? json::parse(v.toString().toUtf8()).value_or(QVariant()).toList()
               : v.toList();
  }
  QVariantMap record(const QString& contentId) {
    for (const QVariant& r : records())
      if (r.toMap().value(QStringLiteral("contentId")).toString().startsWith(contentId))
        return r.toMap();
    return {};
  }
  QString status(const QString& contentId) {
    return record(contentId).value(QStringLiteral("status")).toString();
  }

  void prepareStore() {
    const QString file = home_.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json");
    QVERIFY(writeProgramStore(file, [this](RepoManager& manager, KeyValueStore&) {
      RepoLoadResult r;
      r.manifest = RepoManifest::fromJson({{"id", kRepoId},
                                           {"name", QStringLiteral("Descargas")},
                                           {"version", "1.0"},
                                           {"tabs", QStringList{"home"}}});
      r.jsCode = QString::fromUtf8(kAddon);
      r.sourceUrl = server_.url(QStringLiteral("/manifest.json")).toString();
      runTask(manager.commitInstall(r));
      runTask(manager.saveUserConfig(kRepoId, {{"base", server_.base()}}));
    }));
  }

  // The launcher's sidebar marks its selected tab in dark red.
  bool tabSelected(int y) {
    const QColor c = pixel(30, y);
    return c.isValid() && c.red() > c.green() + 20 && c.red() > c.blue() + 20;
  }
  bool launcherShown() { return tabSelected(132); }
  bool downloadsTabShown() { return tabSelected(316); }
  // The player letterboxes the test picture in black; the pages behind it
  // are dark grey.
  bool playerShown() {
    return pixel(100, 300) == QColor(0, 0, 0) && pixel(640, 300) != QColor(0, 0, 0);
  }
  bool pageShown() {
    const QColor c = pixel(100, 300);
    return c.isValid() && c != QColor(0, 0, 0) && c.red() < 40 && c.green() < 40;
  }

  // From the details page: the download button, the only server, its only quality.
  void pickDownload() {
    QVERIFY(click(347, 643));
    pace(2500);
    QVERIFY(click(300, 334));
    pace(2000);
    QVERIFY(click(300, 361));
    pace(1500);
  }
  // The repository's home from the launcher (before anything was played:
  // a "continue watching" row would move its card down).
  void openRepository() {
    QVERIFY2(waitFor([this] { return launcherShown(); }, 20000), qPrintable(report()));
    QVERIFY(click(373, 290));
    QVERIFY2(waitFor([this] { return !launcherShown(); }, 20000), qPrintable(report()));
    pace(3000);
  }
  void backToLauncher() {
    QVERIFY(click(43, 80));  // details, back to the home
    pace(1500);
    QVERIFY(click(52, 68));  // the home, back to the launcher
    QVERIFY2(waitFor([this] { return launcherShown() || downloadsTabShown(); }, 10000),
             qPrintable(report()));
  }
  bool statusBecomes(const QString& contentId, const QString& want, int ms = 30000) {
    return waitFor([&] { return status(contentId) == want; }, ms);
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid() && media_.isValid());
    QString log;
    QVERIFY2(runTool(QStringLiteral("ffmpeg"),
                     {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                      "testsrc=size=320x240:rate=10:duration=20", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", media_.path() + "/video.mp4"},
                     &log),
             qPrintable(log));
    QVERIFY(writeRandom(media_.path() + "/llena.mp4", 12 << 20));
    QVERIFY(writeRandom(media_.path() + "/lenta.mp4", 4 << 20));
    server_.serveFolder(media_.path());
    server_.setHandler([this](const HttpTestRequest& r) {
      HttpTestResponse out = HttpTestResponse::passOn();
      if (r.path.startsWith("/lenta")) out.throttleBytesPerSec = 16 * 1024;
      if (r.path.startsWith("/video") && r.method == "GET") ++videoGets_;
      if (r.path.startsWith("/llena")) ++fullRequests_;
      return out;
    });
    QVERIFY(server_.listen());
    prepareStore();

    // The downloads root on a tmpfs of 6 MiB: the series' episode fits, the
    // big film does not.
    if (g_privateMounts) {
      disk_ = std::make_unique<SmallFilesystem>(6 << 20);
      QVERIFY2(disk_->ok(), qPrintable(disk_->error()));
      QVERIFY(QDir().mkpath(home_.path() + "/Documents"));
      QVERIFY(QFile::link(disk_->path(), home_.path() + "/Documents/zeb_downloads"));
    }

    // From a private copy of the installation.
    startSanitizedProgram(app_, home_.path());
    QVERIFY(app_.waitForStarted());
    QImage shotImage;
    QVERIFY2(waitForFrame(home_.path(), g_, shotImage), qPrintable(report()));
    QVERIFY2(waitFor([this] { return launcherShown(); }, 30000), qPrintable(report()));
    shot("launcher");
  }

  void cleanupTestCase() {
    if (app_.state() == QProcess::NotRunning) return;
    app_.terminate();
    if (!app_.waitForFinished(10000)) app_.kill();
    app_.waitForFinished(5000);
  }

  // The series' first episode fits; the big film fails on the full disk,
  // says so, and its details and the downloads tab are gone through in turn.
  void fullDiskThenDetailsAndDownloadsTab() {
    if (!disk_) QSKIP("needs root for a private tmpfs");
    openRepository();
    if (QTest::currentTestFailed()) return;
    QVERIFY(click(398, 600));  // the series
    pace(3000);
    QVERIFY(click(347, 643));  // its episodes
    pace(2500);
    QVERIFY(click(1221, 189));  // the first one's download
    pace(2500);
    QVERIFY(click(300, 334));
    pace(2000);
    QVERIFY(click(300, 361));
    QVERIFY2(statusBecomes("serie", "completed"), qPrintable(report()));
    QVERIFY(click(35, 68));  // the episodes, back to the series
    pace(1500);
    QVERIFY(click(43, 80));
    pace(2000);
    QVERIFY(click(94, 600));  // the big film
    pace(3000);
    pickDownload();
    if (QTest::currentTestFailed()) return;
    QVERIFY2(statusBecomes("llena", "failed", 60000), qPrintable(report()));
    QVERIFY2(record("llena").value("error").toString().contains("No queda espacio en el disco"),
             qPrintable(record("llena").value("error").toString()));
    shot("failed");

    // The floating panel's "see the download" opens the downloads tab; the
    // series' "more episodes" opens its details over it, and back.
    QVERIFY(click(1129, 155));
    QVERIFY2(waitFor([this] { return downloadsTabShown(); }, 10000), qPrintable(report()));
    pace(1500);
    for (int round = 0; round < kTabRounds; ++round) {
      const QString where = QStringLiteral("round %1").arg(round + 1);
      // A click that came before the tab had drawn its rows is repeated.
      bool opened = false;
      for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        QVERIFY(click(1163, 242));
        opened = waitFor([this] { return !downloadsTabShown(); }, 8000);
      }
      QVERIFY2(opened, qPrintable(where + ": no details\n" + report()));
      pace(1000);
      if (round % 2)
        QVERIFY(key("Escape"));
      else
        QVERIFY(click(43, 80));
      QVERIFY2(waitFor([this] { return downloadsTabShown(); }, 10000),
               qPrintable(where + ": the tab did not come back\n" + report()));
      pace(500);
    }
    // The series' episodes open below it; the failed film's retry fails
    // again on the same disk, then it is removed.
    QVERIFY(click(1236, 245));
    pace(1000);
    shot("tab");
    // The disk is still full: the retry fails again at its first write,
    // before any request, so a save may never show it running; the
    // program's log shows the second failure.
    const auto failures = [this] {
      output_ += QString::fromUtf8(app_.readAll());
      return int(output_.count(QStringLiteral("[Download] error ")));
    };
    const int asked = fullRequests_;
    const int failed = failures();
    QVERIFY(click(1233, 457));
    QVERIFY2(waitFor(
                 [&] {
                   return fullRequests_ > asked || status("llena") != "failed" ||
                          failures() > failed;
                 },
                 10000),
             "no retry");
    QVERIFY2(statusBecomes("llena", "failed", 60000), qPrintable(report()));
    pace(1000);
    QVERIFY(click(1201, 457));
    QVERIFY2(waitFor([this] { return record("llena").isEmpty(); }, 10000), qPrintable(report()));
    QVERIFY(click(78, 132));  // the launcher's first tab
    pace(1000);
  }

  // A slow film paused and resumed from the floating panel on its details
  // page, then from the downloads tab and the panel over it, then cancelled.
  void pauseResumeCancelFromTabAndPanel() {
    openRepository();
    if (QTest::currentTestFailed()) return;
    QVERIFY(click(246, 600));
    pace(3000);
    pickDownload();
    if (QTest::currentTestFailed()) return;
    QVERIFY2(statusBecomes("lenta", "downloading"), qPrintable(report()));
    struct Step {
      int x, y;
      const char* after;
    };
    const QList<Step> onDetails{{1222, 104, "paused"}, {1222, 104, "downloading"}};
    for (const Step& s : onDetails) {
      QVERIFY(clickAction(s.x, s.y, QString::fromLatin1(s.after)));
      QVERIFY2(statusBecomes("lenta", s.after, 15000),
               qPrintable(QStringLiteral("panel: not %1\n").arg(s.after) + report()));
      pace(1000);
    }
    backToLauncher();
    if (QTest::currentTestFailed()) return;
    pace(1000);  // the way back's transition ends before the click
    QVERIFY(click(96, 316));
    QVERIFY2(waitFor([this] { return downloadsTabShown(); }, 10000), qPrintable(report()));
    pace(1000);
    shot("running");
    // The tab's tile (pause or resume, then cancel) and the panel's card.
    const QList<Step> onTab{{1201, 242, "paused"},
                            {1222, 104, "downloading"},
                            {1222, 104, "paused"},
                            {1201, 242, "downloading"},
                            {1233, 242, "cancelled"}};
    for (const Step& s : onTab) {
      QVERIFY(clickAction(s.x, s.y, QString::fromLatin1(s.after)));
      const bool became = statusBecomes("lenta", s.after, 15000);
      if (!became) shot("missed");
      QVERIFY2(became, qPrintable(QStringLiteral("tab: after a click at %1,%2 not %3 but %4\n")
                                      .arg(s.x)
                                      .arg(s.y)
                                      .arg(s.after, status("lenta")) +
                                  report()));
      pace(1000);
    }
    QVERIFY(click(78, 132));
    pace(1000);
  }

  // The hero's film played and closed again and again.
  void playerOpensAndCloses() {
    openRepository();
    if (QTest::currentTestFailed()) return;
    QVERIFY(click(373, 290));
    QVERIFY2(waitFor([this] { return pageShown(); }, 10000), qPrintable(report()));
    pace(1500);
    for (int round = 1; round <= kPlayerRounds; ++round) {
      const QString where = QStringLiteral("opening %1").arg(round);
      const int gets = videoGets_;
      QVERIFY(click(157, 643));
      QVERIFY2(waitFor([this] { return playerShown(); }, 20000),
               qPrintable(where + ": no picture\n" + report()));
      QVERIFY(videoGets_ > gets);
      QVERIFY(key("Escape"));
      QVERIFY2(waitFor([this] { return pageShown(); }, 10000),
               qPrintable(where + ": the player stayed\n" + report()));
      pace(300);
    }
  }

  void nothingWasReported() {
    QVERIFY2(alive(), qPrintable(report()));
    const QString out = report();
    QVERIFY2(!out.contains("AddressSanitizer") && !out.contains("runtime error:"), qPrintable(out));
  }
};

int main(int argc, char** argv) {
  // Before any thread: the program started later shares the namespace.
  g_privateMounts = enterPrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestDownloadRounds test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_download_rounds.moc"
