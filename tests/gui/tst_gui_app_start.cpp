// Starts the real program on the X server and looks at its window.
#include "core/storage/key_value_store.h"
#include "data/services/repo_manager.h"
#include "support/http_test_server.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using namespace zeb::test;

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
