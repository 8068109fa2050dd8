// The screen wake lock over a private session bus of its own, with a stand-in
// org.freedesktop.ScreenSaver; and without any bus, in a child process.
#include "support/log_capture.h"

#include "platform/wake_lock.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTest>

using namespace zeb;

// Checks that ScreenSaverWakeLock sends one inhibit request and gives its cookie back, by
// recording the D-Bus calls that reach a fake service on a private dbus-daemon. initTestCase puts
// that daemon's address in the environment before a lock exists. The case without a bus runs this
// same executable again as a child, with a variable set that skips the daemon and lets
// childWithoutBus run.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  QStringList calls;
  // Incremented before it is returned, so the first cookie is 42 and the second 43. The tests
  // compare these numbers, so one Inhibit call more or less shifts them.
  uint next = 41;

 public slots:
  uint Inhibit(const QString& app, const QString& reason) {
    calls << "Inhibit " + app + " / " + reason;
    return ++next;
  }
  void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

class TestWakeLock : public QObject {
  Q_OBJECT
  QProcess bus_;
  FakeScreenSaver saver_;

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsSet("ZEB_WAKE_LOCK_CHILD")) return;  // the child uses no bus
    bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    QVERIFY(bus_.waitForStarted());
    QTRY_VERIFY(bus_.canReadLine());
    const QByteArray address = bus_.readLine().trimmed();
    // Qt opens the session bus on first use and keeps that connection, so the address must be set
    // before any lock asks for it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection svc = QDBusConnection::connectToBus(QString::fromUtf8(address), "saver");
    QVERIFY(svc.isConnected());
    QVERIFY(svc.registerService("org.freedesktop.ScreenSaver"));
    QVERIFY(svc.registerObject("/org/freedesktop/ScreenSaver", &saver_,
                               QDBusConnection::ExportAllSlots));
  }
  void cleanupTestCase() {
    // In the child the daemon was never started, so there is nothing to stop.
    if (bus_.state() == QProcess::Running) {
      bus_.kill();
      bus_.waitForFinished();
    }
  }

  void inhibitsOnceAndReleases() {
    ScreenSaverWakeLock lock;
    lock.enable();
    lock.enable();  // still answering: no second request
    QTRY_COMPARE(saver_.calls, QStringList({"Inhibit ZEB Nimo / Reproduciendo vídeo"}));
    lock.enable();  // held: renewing asks nothing
    // Gives an unwanted second request time to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(saver_.calls.size(), 1);
    lock.disable();
    QTRY_COMPARE(saver_.calls.last(), QStringLiteral("UnInhibit 42"));
    QVERIFY(!lock.held());

    // Released before the answer came: the cookie is given back on arrival.
    saver_.calls.clear();
    lock.enable();
    lock.disable();
    QTRY_COMPARE(saver_.calls,
                 QStringList({"Inhibit ZEB Nimo / Reproduciendo vídeo", "UnInhibit 43"}));
  }

  void failsSoftlyWithoutABus() {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEB_WAKE_LOCK_CHILD", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Naming the function runs it alone, between initTestCase and cleanupTestCase.
    child.start(QCoreApplication::applicationFilePath(), {"childWithoutBus"});
    QVERIFY(child.waitForFinished(20000));
    const QString out = QString::fromUtf8(child.readAll());
    QCOMPARE(child.exitCode(), 0);
    // The child enables twice, yet the message may appear only once.
    QCOMPARE(out.count("[WakeLock] sin bus de sesión"), 1);
  }

  void childWithoutBus() {
    if (!qEnvironmentVariableIsSet("ZEB_WAKE_LOCK_CHILD")) QSKIP("run by failsSoftlyWithoutABus");
    ScreenSaverWakeLock lock;
    lock.enable();
    lock.enable();
    lock.disable();
    QVERIFY(!lock.held());
  }
};

QTEST_GUILESS_MAIN(TestWakeLock)
#include "tst_wake_lock.moc"
