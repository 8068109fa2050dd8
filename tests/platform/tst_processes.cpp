// Which processes the exit ends: our own descendants, and copies of this
// installation's host program run by the same user; nothing else.
#include "platform/processes.h"
#include "support/run_task.h"

#include <QProcess>
#include <QTest>

using namespace zeb;
using platform::ProcessInfo;

class TestProcesses : public QObject {
  Q_OBJECT

 private slots:
  void selection() {
    const QString exe = "/opt/zeb/zebnimo";
    const QList<ProcessInfo> all = {
        {1, 0, 0, "/sbin/init"},
        {100, 1, 1000, exe},                  // this process
        {101, 100, 1000, "/usr/bin/ffmpeg"},  // child
        {102, 101, 1000, "/usr/bin/sh"},      // grandchild
        {200, 1, 1000, exe},                  // another copy, same user
        {201, 200, 1000, "/usr/bin/ffmpeg"},  // its child
        {300, 1, 1001, exe},                  // another user's copy
        {400, 1, 1000, "/home/u/zebnimo"},    // same name, other file
        {500, 1, 1000, "/usr/bin/bash"},      // unrelated
    };
    QCOMPARE(platform::relatedProcesses(all, 100, 1000, exe), (QList<qint64>{102, 101, 201, 200}));
    // Without a resolved installation only the descendants go.
    QCOMPARE(platform::relatedProcesses(all, 100, 1000, QString()), (QList<qint64>{102, 101}));
  }

  void endsOwnChildren() {
    QProcess child;
    child.start("sleep", {"30"});
    QVERIFY(child.waitForStarted());
    const QList<qint64> pids = platform::relatedProcesses(
        platform::listProcesses(), QCoreApplication::applicationPid(), -2, QString());
    QVERIFY(pids.contains(child.processId()));
    test::runTask(platform::endProcesses({child.processId()}, 3000));
    QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(3000));
  }
};

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
