// Starts the real program on the X server and looks at its window.
#include "support/program_window.h"

#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestAppStart)
#include "tst_gui_app_start.moc"
