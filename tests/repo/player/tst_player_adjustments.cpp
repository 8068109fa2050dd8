// The player's adjustments: their steps and bounds, and what reaches libmpv
// across a server switch.
#include "repo/player/player_fixture.h"

#include "repo/player/player_adjustments.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <vector>

// Two tests run on the fixture's pages. The first is table-driven: it steps one adjustment of a
// page many times, then compares the held value, its text and its group's summary before and after
// a reset. The second writes settings, starts a real page with two servers, changes adjustments
// and reads libmpv's properties back before and after the switch, then opens another page to see
// which state outlives the first.
class TestPlayerAdjustments : public PlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUpFixture(); }
  // Qt Test calls init and cleanup around each data row too, so the ten rows of adjustmentSteps
  // each get their own fixture setup.
  void init() { initFixture(); }
  void cleanup() { cleanupFixture(); }

  // Steps and bounds of the adjustments; the values keep one decimal.
  void adjustmentSteps_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("times");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("ten audio steps give 1.0") << "audio" << 10 << 0.1 << 1.0 << "+1.0 s";
    // 51 steps of 0.1 would make 5.1, one step past the bound.
    QTest::newRow("audio stops at 5") << "audio" << 51 << 0.1 << 5.0 << "+5.0 s";
    QTest::newRow("audio stops at -5") << "audio" << 60 << -0.1 << -5.0 << "-5.0 s";
    QTest::newRow("subtitle delay stops at -10") << "delay" << 101 << -0.1 << -10.0 << "-10.0 s";
    QTest::newRow("three subtitle steps") << "delay" << 3 << 0.1 << 0.3 << "+0.3 s";
    // The scale starts at 1.0, so six steps down would reach 0.4 and the bound holds it at 0.5.
    QTest::newRow("scale stops at 0.5") << "scale" << 6 << -0.1 << 0.5 << "50%";
    QTest::newRow("scale stops at 2.5") << "scale" << 16 << 0.1 << 2.5 << "250%";
    QTest::newRow("scale 1.3") << "scale" << 3 << 0.1 << 1.3 << "130%";
    // Colours move in whole fives: 21 steps would make 105. These rows have no text getter to
    // compare.
    QTest::newRow("saturation stays at 100") << "saturation" << 21 << 5.0 << 100.0 << "";
    QTest::newRow("brightness stops at -100") << "brightness" << 25 << -5.0 << -100.0 << "";
  }

  void adjustmentSteps() {
    QFETCH(QString, what);
    QFETCH(int, times);
    QFETCH(double, step);
    QFETCH(double, value);
    QFETCH(QString, text);
    auto p = bare(film());
    // Stepping one at a time, rather than adding times * step once, puts rounding and bounds to
    // work on every step. Names other than the first three go to adjColor as the property name.
    for (int i = 0; i < times; ++i) {
      if (what == "audio")
        p->adjustments().adjAudioDelay(step);
      else if (what == "delay")
        p->adjustments().adjSubDelay(step);
      else if (what == "scale")
        p->adjustments().adjSubScale(step);
      else
        p->adjustments().adjColor(what, int(step));
    }
    // The last branch reads brightness, so a row for another colour property needs its own branch
    // here.
    const double got = what == "audio"        ? p->adjustments().audioDelay()
                       : what == "delay"      ? p->adjustments().subDelay()
                       : what == "scale"      ? p->adjustments().subScale()
                       : what == "saturation" ? p->adjustments().saturation()
                                              : p->adjustments().brightness();
    QCOMPARE(got, value);  // exact: no drift after many steps
    const QString shown = what == "audio"   ? p->adjustments().audioDelayText()
                          : what == "delay" ? p->adjustments().subDelayText()
                          : what == "scale" ? p->adjustments().subScaleText()
                                            : QString();
    QCOMPARE(shown, text);
    // Audio delay, subtitle delay and scale share one group with one reset; the colours have
    // another. One changed value is enough for the group to read "Modificado".
    const bool subs = what == "audio" || what == "delay" || what == "scale";
    QCOMPARE(subs ? p->adjustments().subsGroupValue() : p->adjustments().colorGroupValue(),
             QStringLiteral("Modificado"));
    subs ? p->adjustments().resetSubAudio() : p->adjustments().resetColor();
    QCOMPARE(subs ? p->adjustments().subsGroupValue() : p->adjustments().colorGroupValue(),
             QString());
    // Holds for the colour rows as well, which never touch the scale.
    QCOMPARE(p->adjustments().subScaleText(), QStringLiteral("100%"));
  }

  // What the page writes reaches libmpv, the new engine of a server switch
  // gets the same values, and the subtitle style comes from the settings keys.
  void adjustmentsLiveAndAcrossServers() {
    // The settings are written before the page starts, so its first engine can already take its
    // subtitle style from them.
    runTask(store_->store().open());
    runTask(store_->store().setDouble("sub_size", 50.4));
    runTask(store_->store().setBool("sub_bold", false));
    runTask(store_->store().setBool("sub_bg", true));
    // Alpha comes first, as in libmpv's #AARRGGBB. The value exceeds a signed 32-bit int, hence
    // the LL.
    runTask(store_->store().setInt("sub_color", 0xFFFFFF00LL));
    auto p = started(film(), {server(at("main.mp4?a"), "A"), server(at("main.mp4?b"), "B")});
    QVERIFY(waitPlaying(*p));
    // Kept only to tell the engines apart; it must not be dereferenced after the switch.
    VideoEngine* first = p->session().player();
    for (int i = 0; i < 10; ++i) p->adjustments().adjAudioDelay(0.1);
    p->adjustments().adjSubDelay(-0.1);
    p->adjustments().adjSubDelay(-0.1);
    p->adjustments().adjSubScale(0.1);
    p->adjustments().adjColor("brightness", 5);
    p->adjustments().adjColor("brightness", 5);
    p->adjustments().adjColor("contrast", -5);
    p->adjustments().toggleLoop();
    QCOMPARE(p->commands().hudText(), QStringLiteral("Repetir: activado"));
    // Looks the player up on each call, so the same lambda reads the new engine after the switch.
    auto prop = [&p](const char* name) {
      return p->session().player()->readProperty(name).toDouble();
    };
    QTRY_COMPARE(prop("audio-delay"), 1.0);
    QTRY_COMPARE(prop("sub-delay"), -0.2);
    QTRY_COMPARE(p->session().player()->readProperty("loop-file"), QStringLiteral("inf"));
    // The stored 50.4 arrives as a whole 50.
    QCOMPARE(prop("sub-font-size"), 50.0);
    QCOMPARE(p->session().player()->readProperty("sub-bold"), QStringLiteral("no"));
    QCOMPARE(p->session().player()->readProperty("sub-color").toLower(),
             QStringLiteral("#ffffff00"));
    QVERIFY(p->session().player()->readProperty("sub-back-color") != QStringLiteral("#00000000"));

    p->session().chooseServer(1);
    // The player may be null during the switch, and the old one may still be playing, so all three
    // conditions are needed.
    QTRY_VERIFY_WITH_TIMEOUT(
        p->session().player() && p->session().player() != first && p->playback().playing(), 15000);
    QCOMPARE(p->session().serverIndex(), 1);
    // No polling here: the new engine must already hold the values once it plays.
    QCOMPARE(prop("audio-delay"), 1.0);
    QCOMPARE(prop("sub-delay"), -0.2);
    QCOMPARE(prop("sub-scale"), 1.1);
    QCOMPARE(prop("brightness"), 10.0);
    QCOMPARE(prop("contrast"), -5.0);
    QCOMPARE(prop("saturation"), 0.0);
    QCOMPARE(p->session().player()->readProperty("loop-file"), QStringLiteral("inf"));

    // Auto-next is stored; a new page starts from the defaults but keeps it.
    p->episodes().toggleAutoNext();
    // The toggle gave false, so auto-next was on by default; a false on the next page can
    // therefore only come from the store.
    QVERIFY(!p->episodes().autoNext());
    p.reset();
    // The page is already gone, so the wait for its pending saves is a static call.
    runTask(Page::savesIdle());
    // Comparing with an optional tells a stored false from a missing key.
    QTRY_COMPARE(store_->store().getBool("player_autonext"), std::optional<bool>(false));
    auto next = started(series(2), {server(at("main.mp4"), "A")});
    QTRY_VERIFY(!next->episodes().autoNext());
    QCOMPARE(next->adjustments().audioDelay(), 0.0);
    QCOMPARE(next->adjustments().subDelay(), 0.0);
    QCOMPARE(next->adjustments().subScale(), 1.0);
    QCOMPARE(next->adjustments().brightness(), 0.0);
    QVERIFY(!next->adjustments().loop());
    QVERIFY(waitPlaying(*next));
    // Checked in libmpv too, not just in the page's own values.
    QCOMPARE(next->session().player()->readProperty("audio-delay").toDouble(), 0.0);
    QCOMPARE(next->session().player()->readProperty("loop-file"), QStringLiteral("no"));
  }
};

QTEST_GUILESS_MAIN(TestPlayerAdjustments)
#include "tst_player_adjustments.moc"
