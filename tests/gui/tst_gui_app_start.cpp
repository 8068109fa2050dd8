// Starts the real program on the X server and looks at its window.
#include "core/storage/key_value_store.h"
#include "data/services/repo_manager.h"
#include "support/http_test_server.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace zeb;
using namespace zeb::test;

namespace {

const QString kStore = QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json");

bool writeTwoRepositories(const QString& file) {
  return writeProgramStore(file, [](RepoManager& manager, KeyValueStore&) {
    for (const char* id : {"alfa", "beta"}) {
      RepoLoadResult r;
      r.manifest = RepoManifest::fromJson({{"id", id}, {"name", QString::fromLatin1(id)}});
      r.jsCode = QStringLiteral("module.exports = {};");
      runTask(manager.commitInstall(r));
    }
  });
}

// The program reporting its drawn frames ("window frame", "launcher frame").
void startReportingFrames(QProcess& app, const QString& home) {
  qputenv("ZEB_BENCH_FIRST_FRAME", "1");
  startProgram(app, home);
  qunsetenv("ZEB_BENCH_FIRST_FRAME");
  app.waitForStarted();
}

bool readUntil(QProcess& app, QByteArray& output, const QByteArray& line) {
  QDeadlineTimer deadline(60000);
  while (!output.contains(line) && !deadline.hasExpired()) {
    if (app.waitForReadyRead(100)) output += app.readAll();
    if (app.state() != QProcess::Running) break;
  }
  return output.contains(line);
}

// Which frame of the window first showed the launcher's cards, 0 if none.
int launcherFrame(const QByteArray& output) {
  static const QByteArray mark = "launcher frame is frame ";
  const qsizetype at = output.indexOf(mark);
  if (at < 0) return 0;
  const qsizetype from = at + mark.size();
  return output.mid(from, output.indexOf('\n', from) - from).toInt();
}

}  // namespace

class TestAppStart : public QObject {
  Q_OBJECT
 private slots:
  void windowAppearsWithTheFrame() {
    QTemporaryDir home;
    QProcess app;
    startProgram(app, home.path(), {"--some-argument"});
    QVERIFY(app.waitForStarted());

    WindowGeometry g;
    QImage shot;
    const bool frame = waitForFrame(home.path(), g, shot);
    QVERIFY2(g.found, "no window titled ZEB Nimo");
    QCOMPARE(g.width, 1280);
    QCOMPARE(g.height, 720);
    QVERIFY2(frame, "the frame did not appear");
    // Below the title bar the launcher's header: dark, not the bar's black.
    const QColor header = shot.pixelColor(g.x + g.width / 2, g.y + 40);
    QVERIFY2(header != QColor(0, 0, 0) && header.red() < 32 && header.blue() < 32,
             qPrintable(header.name()));

    // SIGTERM ends it through the exit sequence, with exit code 0.
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
    const QString output = QString::fromUtf8(app.readAll());
    QVERIFY2(!output.contains("[boot]"), qPrintable(output));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(output.contains("[DesktopWindow] señal de terminación"), qPrintable(output));
  }

  // The window shows once it has something to show. A quick boot's first
  // frame is the frame itself (the boot screen given a delay no loaded
  // machine reaches, so the boot cannot be slow here).
  void aQuickBootShowsTheFrameFirst() {
    QTemporaryDir home;
    QVERIFY(writeTwoRepositories(home.path() + kStore));
    QProcess app;
    qputenv("ZEB_TEST_BOOT_SCREEN_DELAY_MS", "600000");
    startReportingFrames(app, home.path());
    qunsetenv("ZEB_TEST_BOOT_SCREEN_DELAY_MS");
    QByteArray output;
    QVERIFY2(readUntil(app, output, "launcher frame\n"), output.right(3000).constData());
    QCOMPARE(launcherFrame(output), 1);
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
  }

  // A boot that takes a while shows the boot screen, and the frame follows:
  // here the store is a pipe the test fills only once a frame is drawn.
  void aBootHeldOnItsStoreShowsTheBootScreenFirst() {
    QTemporaryDir home;
    const QString seed = home.path() + QStringLiteral("/seed.json");
    QVERIFY(writeTwoRepositories(seed));
    QFile seeded(seed);
    QVERIFY(seeded.open(QIODevice::ReadOnly));
    const QByteArray contents = seeded.readAll();
    const QString store = home.path() + kStore;
    QVERIFY(QDir().mkpath(QFileInfo(store).path()));
    QCOMPARE(mkfifo(QFile::encodeName(store).constData(), 0600), 0);

    QProcess app;
    startReportingFrames(app, home.path());
    QByteArray output;
    QVERIFY2(readUntil(app, output, "window frame\n"), output.right(3000).constData());
    QVERIFY2(!output.contains("launcher frame"), output.right(3000).constData());
    QFile pipe(store);
    QVERIFY(pipe.open(QIODevice::WriteOnly));
    QCOMPARE(pipe.write(contents), contents.size());
    pipe.close();
    QVERIFY2(readUntil(app, output, "launcher frame\n"), output.right(3000).constData());
    QVERIFY2(launcherFrame(output) > 1, output.right(3000).constData());
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
  }

  // A repository whose news never come back because its script is stuck, in
  // a catastrophic regular expression (ended by the interrupt) or in a
  // native sort the engine never interrupts (its thread left behind): SIGTERM
  // still ends the program at once, with the store written first.
  void aStuckScriptDoesNotHoldTheExit_data() {
    QTest::addColumn<QString>("stuck");
    QTest::newRow("regexp") << "/(a|a)*b/.test('a'.repeat(34));";
    QTest::newRow("native sort") << "Array(2e6).fill('a'.repeat(40000)).sort();";
  }
  void aStuckScriptDoesNotHoldTheExit() {
    QFETCH(QString, stuck);
    HttpTestServer server;
    QVERIFY(server.listen());
    server.route("/news", HttpTestResponse::text("[]"));
    QTemporaryDir home;
    const QString file = home.path() + QStringLiteral("/.config/Vorlanex/ZEB Nimo/store.json");
    QVERIFY(writeProgramStore(file, [&](RepoManager& manager, KeyValueStore&) {
      RepoLoadResult r;
      r.manifest = RepoManifest::fromJson({{"id", "atascado"}, {"name", "Atascado"}});
      r.jsCode = QStringLiteral(
                     "module.exports = { getNews: async function () {\n"
                     "  await fetch(globalThis.__orvaneConfig.current.base + '/news');\n  ") +
                 stuck + QStringLiteral(" return []; } };");
      runTask(manager.commitInstall(r));
      runTask(manager.saveUserConfig("atascado", {{"base", server.base()}}));
    }));
    QFile before(file);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray written = before.readAll();
    before.close();

    QProcess app;
    startProgram(app, home.path());
    QVERIFY(app.waitForStarted());
    // The launcher asks for the news at start; the script is stuck a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 60000);
    QTest::qWait(1500);
    QElapsedTimer clock;
    clock.start();
    app.terminate();
    QVERIFY(app.waitForFinished(30000));
    const qint64 took = clock.elapsed();
    const QString output = QString::fromUtf8(app.readAll());
    QVERIFY2(took < 2000, qPrintable(QString::number(took) + "\n" + output.right(3000)));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // The store was flushed: what the run changed is in the file, whole.
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray now = after.readAll();
    QVERIFY2(now != written && now.contains("atascado"), now.constData());
  }
};

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_gui_app_start.moc"
