// The session bus registered on the X display is taken from its registration
// (no dbus-launch); without one, or when the environment names a bus,
// nothing changes.
#include "main/session_bus.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

class SessionBusTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  void cleanupTestCase() {
    if (daemon_ > 0) ::kill(pid_t(daemon_), SIGTERM);
  }

  void noBusOnTheDisplayChangesNothing() {
    zeb::useDisplaySessionBus();
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
  }

  void theDisplaysBusIsUsed() {
    QFile idFile(QStringLiteral("/etc/machine-id"));
    if (!idFile.open(QIODevice::ReadOnly)) QSKIP("no machine id");
    const QString machineId = QString::fromLatin1(idFile.readAll()).trimmed();
    // dbus-launch starts a bus and registers it on this test's own X server.
    QProcess launch;
    launch.start(QStringLiteral("dbus-launch"),
                 {QStringLiteral("--autolaunch=") + machineId, QStringLiteral("--sh-syntax")});
    QVERIFY(launch.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(launch.readAllStandardOutput());
    const auto address =
        QRegularExpression(QStringLiteral("DBUS_SESSION_BUS_ADDRESS='([^']+)'")).match(out);
    const auto pid = QRegularExpression(QStringLiteral("DBUS_SESSION_BUS_PID=(\\d+)")).match(out);
    QVERIFY2(address.hasMatch() && pid.hasMatch(), qPrintable(out));
    daemon_ = pid.captured(1).toLongLong();
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));

    zeb::useDisplaySessionBus();
    QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), address.captured(1));

    // A bus the environment names is kept.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus");
    zeb::useDisplaySessionBus();
    QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=/run/user/0/bus"));
  }

 private:
  qint64 daemon_ = 0;
};

QTEST_MAIN(SessionBusTest)
#include "tst_gui_session_bus.moc"
