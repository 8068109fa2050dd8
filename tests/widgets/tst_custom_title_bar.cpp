// The title bar's rules with a fake clock: hidden in full screen, the
// force-show periods after focus, restore and leaving full screen, the
// follow-up refresh 50 ms after a period, maximise/restore, and a press on
// the strip starting one move.
#include "widgets/custom_title_bar.h"
#include "desktop_window/channel_events.h"
#include "desktop_window/window_shape.h"
#include "repo/player/player_window.h"
#include "support/fake_channel.h"
#include "support/qml_host.h"
#include "support/run_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <QPointer>
#include <QTest>

using namespace zeb;
using zeb::test::FakeChannel;

namespace {

class FakeClock : public TitleBarClock {
 public:
  qint64 nowMs() const override { return now; }
  void singleShot(int ms, QObject* context, std::function<void()> action) override {
    timers.append({now + ms, QPointer<QObject>(context), std::move(action)});
  }
  // Moves time forward, firing due timers in order.
  void advance(qint64 ms) {
    const qint64 end = now + ms;
    for (;;) {
      int next = -1;
      for (int i = 0; i < timers.size(); ++i)
        if (timers[i].due <= end && (next < 0 || timers[i].due < timers[next].due)) next = i;
      if (next < 0) break;
      Timer t = timers.takeAt(next);
      now = t.due;
      if (t.context) t.action();
    }
    now = end;
  }
  struct Timer {
    qint64 due;
    QPointer<QObject> context;
    std::function<void()> action;
  };
  qint64 now = 0;
  QList<Timer> timers;
};

}  // namespace

class TestCustomTitleBar : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    clock_ = std::make_shared<FakeClock>();
    CustomTitleBarController::setClockForTesting(clock_);
    wm_ = std::make_unique<FakeChannel>("window_manager");
    wm_->answer("isMaximized", false);
    wm_->answer("isFullScreen", true);
  }
  void cleanup() {
    CustomTitleBarController::setClockForTesting(nullptr);
    wm_.reset();
  }

  void fullScreenHidesAndFocusShowsForAMoment() {
    CustomTitleBarController bar;
    QTRY_VERIFY(bar.hidden());
    clock_->advance(100);
    bar.onWindowEvent("focus");
    QVERIFY(!bar.hidden());
    // A refresh inside the 800 ms period keeps it shown.
    clock_->advance(799);
    test::runTask(bar.refreshNow(false));
    QVERIFY(!bar.hidden());
    // The follow-up refresh at 850 ms hides it again; the window stayed in full screen.
    clock_->advance(51);
    QTRY_VERIFY(bar.hidden());
  }

  void periodsAfterEvents_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("period");
    QTest::newRow("focus") << "focus" << 800;
    QTest::newRow("restore") << "restore" << 1500;
    QTest::newRow("unmaximize") << "unmaximize" << 1500;
    QTest::newRow("leave full screen") << "leave-full-screen" << 2000;
  }
  void periodsAfterEvents() {
    QFETCH(QString, event);
    QFETCH(int, period);
    CustomTitleBarController bar;
    QTRY_VERIFY(bar.hidden());
    bar.onWindowEvent(event);
    QVERIFY(!bar.hidden());
    clock_->advance(period - 1);
    test::runTask(bar.refreshNow(false));
    QVERIFY(!bar.hidden());
    clock_->advance(1);
    test::runTask(bar.refreshNow(false));
    QVERIFY(bar.hidden());
  }

  void eventsFromTheWindowManagerChannel() {
    CustomTitleBarController bar;
    QTRY_VERIFY(bar.hidden());
    wm_->answer("isFullScreen", false);
    nimo::Messenger::instance().send(ChannelEvents::eventChannel("window_manager"),
                                     "leave-full-screen", {});
    QTRY_VERIFY(!bar.hidden());
    nimo::Messenger::instance().send(ChannelEvents::eventChannel("window_manager"),
                                     "enter-full-screen", {});
    QTRY_VERIFY(bar.hidden());
    nimo::Messenger::instance().send(ChannelEvents::eventChannel("window_manager"), "maximize", {});
    QTRY_VERIFY(bar.maximized());
  }

  // A refresh asked for before an event answers after it (the channel answers
  // from the event loop): what the event set stands. Under load the forced
  // refresh of "leave-full-screen" used to land after "enter-full-screen".
  void aRefreshOlderThanTheLatestEventChangesNothing_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("then");
    QTest::newRow("full screen after a forced refresh") << "leave-full-screen"
                                                        << "enter-full-screen";
    QTest::newRow("maximised after a refresh") << "resize"
                                               << "maximize";
  }
  void aRefreshOlderThanTheLatestEventChangesNothing() {
    QFETCH(QString, first);
    QFETCH(QString, then);
    CustomTitleBarController bar;
    QTRY_VERIFY(bar.hidden());
    wm_->answer("isFullScreen", false);  // what the stale answers say
    const qsizetype asked = wm_->calls().size();
    bar.onWindowEvent(first);
    bar.onWindowEvent(then);
    QTRY_VERIFY(wm_->calls().size() >= asked + 2);  // the stale refresh got its answers
    QTest::qWait(20);
    if (then == "maximize")
      QVERIFY(bar.maximized());
    else
      QVERIFY(bar.hidden());
  }

  void maximiseFollowsTheWindowWithinASecond() {
    wm_->answer("isFullScreen", false);
    CustomTitleBarController bar;
    QTest::qWait(20);
    QVERIFY(!bar.maximized());
    bar.maximizeOrRestore();
    QTRY_COMPARE(wm_->methods().last(), QString("maximize"));
    wm_->answer("isMaximized", true);
    clock_->advance(1000);  // the periodic refresh
    QTRY_VERIFY(bar.maximized());
    bar.maximizeOrRestore();
    QTRY_COMPARE(wm_->methods().last(), QString("unmaximize"));
  }

  // The picture-in-picture window the players shape has no bar, not even
  // in the periods that show it; giving the window back brings it back.
  void pictureInPictureHasNoBar() {
    wm_->answer("isFullScreen", false);
    CustomTitleBarController bar;
    QTRY_VERIFY(!bar.hidden());
    PlayerWindow window(PlayerWindow::live());
    QVERIFY(test::runTask(window.enterPip()));
    QVERIFY(bar.hidden());
    bar.onWindowEvent("focus");
    test::runTask(bar.refreshNow(true));
    QVERIFY(bar.hidden());
    CustomTitleBarController later;
    QVERIFY(later.hidden());
    test::runTask(window.exitPip());
    QVERIFY(!bar.hidden());
    QTRY_VERIFY(!later.hidden());
  }

  void failingRefreshOnlyShowsWhenForced() {
    CustomTitleBarController bar;
    QTRY_VERIFY(bar.hidden());
    wm_->fail("isFullScreen", "gone");
    test::runTask(bar.refreshNow(false));
    QVERIFY(bar.hidden());
    test::runTask(bar.refreshNow(true));
    QVERIFY(!bar.hidden());
  }

  // A press on the strip hands the window to the window manager's move at
  // once, and once: the pointer moving until the release starts no other.
  // The second press of a double click maximises instead; a press on a
  // button is the button's alone.
  void aPressOnTheStripStartsOneMove() {
    wm_->answer("isFullScreen", false);
    test::QmlHost host(QSize(800, 120));
    QVERIFY(host.show("widgets/CustomTitleBar.qml"));
    QQuickItem* strip = host.item("titleBarStrip");
    QVERIFY(strip);
    const QPoint at = strip->mapToScene(QPointF(200, 18)).toPoint();
    const auto moves = [this] { return wm_->methods().count("startDragging"); };
    QTest::mousePress(host.window(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(moves(), 1);
    for (int i = 1; i <= 40; ++i) QTest::mouseMove(host.window(), at + QPoint(4 * i, i % 3));
    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, at + QPoint(160, 0));
    QTest::qWait(50);
    QCOMPARE(moves(), 1);

    clock_->advance(2000);
    QTest::mouseClick(host.window(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(moves(), 2);
    clock_->advance(150);
    QTest::mousePress(host.window(), Qt::LeftButton, {}, at);
    QTRY_VERIFY(wm_->methods().contains("maximize"));
    QTest::mouseRelease(host.window(), Qt::LeftButton, {}, at);
    QTest::qWait(50);
    QCOMPARE(moves(), 2);

    clock_->advance(2000);
    QVERIFY(host.click("titleBarMinimize"));
    QTRY_VERIFY(wm_->methods().contains("minimize"));
    QCOMPARE(moves(), 2);
  }

  // Back pops the application's page stack when it can go back, else a
  // page stack around the bar; on a first page nothing.
  void backChoosesTheStackThatCanGoBack() {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\n"
        "Item { property alias keyed: k; property alias inner: i\n"
        "  Component { id: page; Item {} }\n"
        "  function pushOn(s) { s.push(page) }\n"
        "  StackView { id: k; initialItem: page }\n"
        "  StackView { id: i; initialItem: page } }",
        QUrl("qrc:/back.qml"));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* keyed = root->property("keyed").value<QQuickItem*>();
    auto* inner = root->property("inner").value<QQuickItem*>();
    CustomTitleBarController bar;
    auto pageOf = [](QQuickItem* stack) {
      return stack->property("currentItem").value<QQuickItem*>();
    };

    QCOMPARE(bar.onBack(keyed, pageOf(inner)), nullptr);  // both on their first page
    QMetaObject::invokeMethod(root.get(), "pushOn", Q_ARG(QVariant, QVariant::fromValue(inner)));
    QCOMPARE(bar.onBack(keyed, pageOf(inner)), inner);
    QMetaObject::invokeMethod(root.get(), "pushOn", Q_ARG(QVariant, QVariant::fromValue(keyed)));
    QCOMPARE(bar.onBack(keyed, pageOf(inner)), keyed);  // the bar's navigator first
  }

 private:
  std::shared_ptr<FakeClock> clock_;
  std::unique_ptr<FakeChannel> wm_;
};

QTEST_MAIN(TestCustomTitleBar)
#include "tst_custom_title_bar.moc"
