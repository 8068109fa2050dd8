// The real program started twice on one home, as a double click on a slow
// start does: the second start raises the first one's window over the
// window covering it and ends with code 0, writing nothing; one program and
// one window remain, and the first one's settings are still its own after
// it ends.
#include "core/storage/key_value_store.h"
#include "support/file_states.h"
#include "support/program_store.h"
#include "support/program_window.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using namespace zeb::test;

namespace {

constexpr auto kStoreFolder = "/.config/Vorlanex/ZEB Nimo";

// The visible windows titled like the program's main window and as large.
int programWindows() {
  QProcess search;
  search.start("xdotool", {"search", "--onlyvisible", "--name", "^ZEB Nimo$"});
  search.waitForFinished(10000);
  int n = 0;
  for (const QByteArray& id : search.readAll().split('\n')) {
    if (id.trimmed().isEmpty()) continue;
    QProcess geometry;
    geometry.start("xdotool", {"getwindowgeometry", QString::fromLatin1(id.trimmed())});
    geometry.waitForFinished(10000);
    const auto m = QRegularExpression("Geometry: (\\d+)x").match(geometry.readAll());
    if (m.hasMatch() && m.captured(1).toInt() >= 800) ++n;
  }
  return n;
}

bool white(const QColor& c) { return c == QColor(255, 255, 255); }

// The home's files but its private installation, whose files are hard links
// that other tests' copies made at the same time change the link count of.
QStringList homeStates(const QString& home) {
  QStringList states = fileStates(home);
  states.removeIf([&](const QString& line) { return line.startsWith(home + "/install/"); });
  return states;
}

}  // namespace

class TestOneProgramPerHome : public QObject {
  Q_OBJECT
 private slots:
  void secondStartHandsOverToTheFirst() {
    QTemporaryDir home, shots;  // screenshots outside the home
    QFile store(home.path() + kStoreFolder + "/store.json");
    QVERIFY(writeProgramStore(store.fileName(), [](RepoManager&, KeyValueStore& kv) {
      runTask(kv.setDouble("ui_scale", 1.2));
      runTask(kv.setBool("close_to_tray", false));
    }));

    QProcess first;
    startProgram(first, home.path());
    QVERIFY(first.waitForStarted());
    WindowGeometry g;
    QImage shot;
    QVERIFY2(waitForFrame(shots.path(), g, shot), qPrintable(QString::fromUtf8(first.readAll())));

    // Another program's white window over the launcher's dark sidebar.
    const QPoint inside(g.x + 8, g.y + g.height / 2);
    QProcess cover;
    cover.start("xlogo",
                {"-geometry", QStringLiteral("200x150+%1+%2").arg(g.x).arg(inside.y() - 75), "-bg",
                 "white", "-fg", "white"});
    QVERIFY(cover.waitForStarted());
    QDeadlineTimer covering(20000);
    while (!white(screenshot(shots.path()).pixelColor(inside)) && !covering.hasExpired())
      QTest::qWait(100);
    QVERIFY2(!covering.hasExpired(), "the covering window did not show");
    const QStringList before = homeStates(home.path());  // the runtime folder too

    QProcess second;
    startProgram(second, home.path());
    QVERIFY(second.waitForStarted());
    QVERIFY2(second.waitForFinished(30000), "the second start did not end");
    const QString said = QString::fromUtf8(second.readAll());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.contains("[main] the program already open on this home shows its window"),
             qPrintable(said));
    QVERIFY2(!said.contains("[boot]"), qPrintable(said));

    // The first one's window comes over the cover; it is the only one.
    QDeadlineTimer raising(20000);
    while (white(screenshot(shots.path()).pixelColor(inside)) && !raising.hasExpired())
      QTest::qWait(100);
    QVERIFY2(!raising.hasExpired(), "the first window was not raised");
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(programWindows(), 1);
    const QStringList changed = changedStates(before, homeStates(home.path()));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join('\n')));
    cover.kill();
    cover.waitForFinished();

    // Its settings are its own when it ends.
    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QJsonObject kept = QJsonDocument::fromJson(store.readAll()).object();
    QCOMPARE(kept.value("nimo.ui_scale").toDouble(), 1.2);
    QCOMPARE(kept.value("nimo.close_to_tray").toBool(true), false);
  }
};

QTEST_GUILESS_MAIN(TestOneProgramPerHome)
#include "tst_gui_one_program_per_home.moc"
