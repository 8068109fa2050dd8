// The controller base's run(): busy while any run goes, a UserError shown
// as errorText, anything else logged, nothing touched once the controller
// is gone; detach(), which logs what escapes a task nobody awaits; and the
// groups of properties that announce only what changed.
#include "core/async/detach.h"
#include "core/errors.h"
#include "core/ui/change_groups.h"
#include "core/ui/screen_controller.h"
#include "support/log_capture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTimer>

using namespace zeb;
using namespace std::chrono_literals;

namespace {

class DemoController : public ScreenController {
  Q_OBJECT
 public:
  using ScreenController::ScreenController;

  // Waits `ms`, then throws what `failure` names ("user", "other" or nothing).
  void start(int ms, QString failure) { run(step(ms, std::move(failure))); }
  int finished = 0;

 private:
  QCoro::Task<void> step(int ms, QString failure) {
    QPointer<DemoController> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    if (failure == "user") throw UserError(QStringLiteral("No hay conexión"));
    if (failure == "other") throw std::runtime_error("índice fuera de rango");
    if (self) ++finished;
  }
};

}  // namespace

class TestScreenController : public QObject {
  Q_OBJECT

 private slots:
  void runReportsBusyAndUserErrors() {
    test::LogCapture log;
    DemoController c;
    QSignalSpy busy(&c, &ScreenController::busyChanged);
    c.start(30, QString());
    c.start(60, "user");
    QVERIFY(c.busy());
    QTRY_COMPARE(c.finished, 1);
    QVERIFY(c.busy());  // the second run still goes
    QTRY_VERIFY(!c.busy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(c.errorText(), "No hay conexión");
    QVERIFY(!log.contains("No hay conexión"));

    c.start(5, QString());  // a new run clears the old failure
    QCOMPARE(c.errorText(), QString());
    QTRY_VERIFY(!c.busy());
  }

  void otherFailuresAreLoggedNotShown() {
    test::LogCapture log;
    DemoController c;
    c.start(5, "other");
    QTRY_VERIFY(!c.busy());
    QCOMPARE(c.errorText(), QString());
    QVERIFY2(log.contains("[DemoController] índice fuera de rango"), qPrintable(log.text()));
  }

  void aControllerGoneMidRunIsLeftAlone() {
    test::LogCapture log;
    auto* c = new DemoController;
    c->start(30, "user");
    delete c;
    QTest::qWait(80);
    QVERIFY(!log.contains("[ScreenController]"));  // nothing escaped the run
  }

  void detachLogsWhatEscapes() {
    test::LogCapture log;
    bool ran = false;
    auto fails = [&ran]() -> QCoro::Task<int> {
      co_await QCoro::sleepFor(5ms);
      ran = true;
      throw Error(QStringLiteral("disco lleno"));
    };
    detach(fails(), "Demo");
    QTRY_VERIFY(ran);
    QTRY_VERIFY(log.lines().contains("[Demo] tarea sin esperar falló: disco lleno"));
  }

  // Only the groups whose values moved are announced, once each, in order; a
  // change made by a handler is announced too, once, and a handler that ends
  // the groups' owner ends the announcing.
  void changeGroupsAnnounceWhatChanged() {
    int title = 0, playing = 0;
    bool paused = true;
    QString name = QStringLiteral("Sala");
    QStringList said;
    auto groups = std::make_unique<ChangeGroups>();
    groups->add([&] { return QVariantList{name}; }, [&] { said << "room"; });
    groups->add([&] { return QVariantList{paused, playing}; }, [&] { said << "playback"; });

    groups->notify();
    QCOMPARE(said, QStringList());
    name = QStringLiteral("Sala de Ana");
    groups->notify();
    QCOMPARE(said, QStringList{"room"});

    // A handler of "room" starts playback.
    said.clear();
    groups = std::make_unique<ChangeGroups>();
    groups->add([&] { return QVariantList{name}; },
                [&] {
                  said << "room";
                  paused = false;
                  ++title;
                  groups->notify();
                });
    groups->add([&] { return QVariantList{paused}; }, [&] { said << "playback"; });
    name = QStringLiteral("Otra sala");
    groups->notify();
    QCOMPARE(said, (QStringList{"room", "playback"}));
    QCOMPARE(title, 1);

    // The owner goes while announcing: nothing after it runs.
    said.clear();
    ChangeGroups* gone = new ChangeGroups;
    gone->add([&] { return QVariantList{name}; },
              [&] {
                said << "room";
                delete gone;
              });
    gone->add([&] { return QVariantList{paused}; }, [&] { said << "playback"; });
    name = QStringLiteral("Última");
    paused = true;
    gone->notify();
    QCOMPARE(said, QStringList{"room"});
  }
};

QTEST_MAIN(TestScreenController)
#include "tst_screen_controller.moc"
