// Starting with the system: the Desktop Entry escaping, the Windows `reg`
// lines, and the entry written and removed in a temporary home.
#include "platform/autostart.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;

// Checks the autostart helpers twice over: the text builders against literal results, then
// applyStartWithSystem against a real file. The file test points XDG_CONFIG_HOME at a temporary
// folder before it asks for a path and puts the old value back at its end, so its steps must keep
// their order.
class TestAutostart : public QObject {
  Q_OBJECT

 private slots:
  // Two layers of escaping add up here. Quoting puts a backslash before a quote, dollar, backtick
  // or backslash, and the entry's string format then doubles each backslash. So a quote gets two
  // backslashes before it, and one backslash becomes four. Percent is doubled because a single one
  // starts a field code.
  void execEscaping_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/zeb/zebnimo"
                           << "\"/opt/zeb/zebnimo\"";
    QTest::newRow("space") << "/opt/ZEB Nimo/zebnimo"
                           << "\"/opt/ZEB Nimo/zebnimo\"";
    QTest::newRow("quote dollar backtick") << "/o/a\"b$c`d"
                                           << "\"/o/a\\\\\"b\\\\$c\\\\`d\"";
    QTest::newRow("backslash") << "/o/a\\b"
                               << "\"/o/a\\\\\\\\b\"";
    QTest::newRow("percent") << "/o/100%/z"
                             << "\"/o/100%%/z\"";
  }
  void execEscaping() {
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(platform::desktopExecValue(path), exec);
  }

  void windowsRegLines() {
    const QStringList add = {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             "/v",  "ZebNimoDesktop",
                             "/t",  "REG_SZ",
                             "/d",  "\"C:\\Program Files\\ZEB\\zebnimo.exe\"",
                             "/f"};
    // Both slash forms must give the same value, quoted because the path has a space.
    QCOMPARE(platform::windowsStartupRegArgs(true, "C:/Program Files/ZEB/zebnimo.exe"), add);
    QCOMPARE(platform::windowsStartupRegArgs(true, "C:\\Program Files\\ZEB\\zebnimo.exe"), add);
    const QStringList remove = {"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                "/v", "ZebNimoDesktop", "/f"};
    QCOMPARE(platform::windowsStartupRegArgs(false, "x"), remove);
  }

  void entryWrittenAndRemoved() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString path = home.path() + "/autostart/zebnimo.desktop";
    // A mismatch returns here, before anything is written outside the temporary folder.
    QCOMPARE(platform::autostartEntryPath(), path);

    // Off with no entry is no error.
    test::runTask(platform::applyStartWithSystem(false, "/opt/zeb/zebnimo"));
    QVERIFY(!QFile::exists(path));

    test::runTask(platform::applyStartWithSystem(true, "/opt/ZEB Nimo/zebnimo"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nExec=\"/opt/ZEB Nimo/zebnimo\"\n"));

    test::runTask(platform::applyStartWithSystem(false, "/opt/ZEB Nimo/zebnimo"));
    QVERIFY(!QFile::exists(path));
    // A null value means the variable was unset, which differs from set but empty.
    if (oldConfig.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", oldConfig);
  }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
