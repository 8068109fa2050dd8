// One program per home, in one process: each SingleInstance stands for a
// start. A later start on the same store folder hands over to the first and
// writes nothing; other folders never meet; an ended holder (or one that
// left its socket behind) lets the next start hold the home, even while a
// child of its own runs on; a holder that does not answer leaves the later
// start without the home within its bound; only a well-formed request shows.
#include "platform/single_instance.h"
#include "support/file_states.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>

using namespace zeb;
using platform::SingleInstance;
using Role = SingleInstance::Role;
using namespace std::chrono_literals;

namespace {

Role start(SingleInstance& s, std::chrono::milliseconds bound = SingleInstance::kAnswerBound) {
  return test::runTask(s.start(bound), 20000);
}

}  // namespace

class TestSingleInstance : public QObject {
  Q_OBJECT
  QTemporaryDir runtime_;
  std::unique_ptr<QTemporaryDir> homes_;

  QString home(const char* name) const { return homes_->path() + '/' + name + "/ZEB Nimo"; }

 private slots:
  void initTestCase() {
    QVERIFY(runtime_.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
  }
  void init() { homes_ = std::make_unique<QTemporaryDir>(); }

  void laterStartHandsOverAndWritesNothing() {
    SingleInstance first(home("a"));
    QSignalSpy shows(&first, &SingleInstance::showRequested);
    QCOMPARE(start(first), Role::First);
    QVERIFY(QFileInfo(first.socketPath()).absolutePath() == runtime_.path());
    const QStringList homeBefore = test::fileStates(homes_->path());
    const QStringList runtimeBefore = test::fileStates(runtime_.path());

    for (int n = 1; n <= 2; ++n) {
      SingleInstance later(home("a"));
      QCOMPARE(start(later), Role::HandedOver);
      QCOMPARE(later.socketPath(), first.socketPath());
      QCOMPARE(shows.count(), n);
    }
    QCOMPARE(test::fileStates(homes_->path()), homeBefore);
    QCOMPARE(test::fileStates(runtime_.path()), runtimeBefore);
  }

  void otherHomesNeverMeet() {
    SingleInstance a(home("a")), b(home("b"));
    QSignalSpy shows(&a, &SingleInstance::showRequested);
    QCOMPARE(start(a), Role::First);
    QCOMPARE(start(b), Role::First);
    QVERIFY(a.socketPath() != b.socketPath());
    SingleInstance laterB(home("b"));
    QCOMPARE(start(laterB), Role::HandedOver);
    QCOMPARE(shows.count(), 0);
  }

  // The lock goes with the process that held it: not with a child still
  // running (the updater outlives the program), nor with a socket file an
  // ended program left behind.
  void endedHolderLetsGo() {
    QString socket;
    QProcess child;
    {
      SingleInstance first(home("a"));
      QCOMPARE(start(first), Role::First);
      socket = first.socketPath();
      child.start("sleep", {"30"});
      QVERIFY(child.waitForStarted());
    }
    QFile left(socket);
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();

    SingleInstance next(home("a"));
    QSignalSpy shows(&next, &SingleInstance::showRequested);
    QCOMPARE(start(next), Role::First);
    SingleInstance later(home("a"));
    QCOMPARE(start(later), Role::HandedOver);
    QCOMPARE(shows.count(), 1);
    child.kill();
    child.waitForFinished();
  }

  // A holder that never listens: the later start gives up at its bound.
  void silentHolder() {
    QVERIFY(QDir().mkpath(home("a")));
    const QByteArray lock = QFile::encodeName(SingleInstance(home("a")).lockPath());
    const int fd = ::open(lock.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const QStringList before = test::fileStates(homes_->path());

    SingleInstance later(home("a"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(start(later, 400ms), Role::Unanswered);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(test::fileStates(homes_->path()), before);
    ::close(fd);
  }

  void onlyAShowRequestShows_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("shows");
    QTest::newRow("show") << QByteArray("show\n") << true;
    QTest::newRow("another word") << QByteArray("hide\n") << false;
    QTest::newRow("show and more") << QByteArray("show me\n") << false;
    QTest::newRow("no end of line") << QByteArray(200, 'x') << false;
  }
  void onlyAShowRequestShows() {
    QFETCH(QByteArray, request);
    QFETCH(bool, shows);
    SingleInstance first(home("a"));
    QSignalSpy showSpy(&first, &SingleInstance::showRequested);
    QCOMPARE(start(first), Role::First);
    QLocalSocket client;
    client.connectToServer(first.socketPath());
    QVERIFY(client.waitForConnected(5000));
    client.write(request);
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(showSpy.count(), shows ? 1 : 0);
    QCOMPARE(client.readAll(), shows ? QByteArray("ok\n") : QByteArray());
  }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
