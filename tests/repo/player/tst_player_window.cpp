// The players' window shapes against a fake window manager: the steps each
// shape asks for, each player's sizes, failures, and giving the window back
// at a page's end.
#include "repo/player/player_window.h"

#include "desktop_window/window_shape.h"
#include "support/fake_channel.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::FakeChannel;
using zeb::test::runTask;
using Mode = PlayerWindow::Mode;

Q_DECLARE_METATYPE(PlayerWindow::Profile)

namespace {

QVariantMap size(int w, int h) { return {{"width", w}, {"height", h}}; }

}  // namespace

class TestPlayerWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<FakeChannel> wm_;
  std::unique_ptr<test::LogCapture> log_;

  QVariant arg(int i) const { return wm_->calls().at(i).second; }

 private slots:
  void initTestCase() { log_ = std::make_unique<test::LogCapture>(); }
  void init() {
    wm_.reset();  // a channel's end takes its name's handler with it
    wm_ = std::make_unique<FakeChannel>("window_manager");
    log_->clear();
  }
  void cleanup() { WindowShape::instance().setPip(false); }

  // From full screen into picture-in-picture and back: each player's minimum
  // for the normal window, the saved bounds or a centred 1280 x 720.
  void pipRoundTrip_data() {
    QTest::addColumn<PlayerWindow::Profile>("profile");
    QTest::addColumn<bool>("bounds");
    QTest::addColumn<QVariantMap>("minimum");
    QTest::newRow("on-demand, saved bounds") << PlayerWindow::onDemand() << true << size(800, 500);
    QTest::newRow("live, no bounds") << PlayerWindow::live() << false << size(800, 500);
    QTest::newRow("party, no bounds") << PlayerWindow::party() << false << size(900, 560);
    QTest::newRow("party, saved bounds") << PlayerWindow::party() << true << size(900, 560);
  }
  void pipRoundTrip() {
    QFETCH(PlayerWindow::Profile, profile);
    QFETCH(bool, bounds);
    QFETCH(QVariantMap, minimum);
    const QVariantMap saved{{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 600}};
    if (bounds) wm_->answer("getBounds", saved);
    PlayerWindow w(profile);
    w.adopt(Mode::fullScreen);
    QVERIFY(runTask(w.enterPip()));
    QCOMPARE(w.mode(), Mode::pip);
    QVERIFY(WindowShape::instance().pip());
    QCOMPARE(wm_->methods(), (QStringList{"getBounds", "setFullScreen", "setAlwaysOnTop",
                                          "setMinimumSize", "setSize", "setAlignment"}));
    QCOMPARE(arg(1).toMap().value("isFullScreen"), false);
    QCOMPARE(arg(2).toMap().value("isAlwaysOnTop"), true);
    QCOMPARE(arg(3).toMap(), size(320, 180));
    QCOMPARE(arg(4).toMap(), size(420, 260));
    QCOMPARE(arg(5).toMap().value("alignment"), "bottomRight");

    QSignalSpy left(&w, &PlayerWindow::pipLeft);
    runTask(w.exitPip());
    QCOMPARE(w.mode(), Mode::normal);
    QCOMPARE(left.count(), 1);
    QVERIFY(!WindowShape::instance().pip());
    const QStringList back = wm_->methods().mid(6);
    QCOMPARE(back, bounds ? QStringList({"setAlwaysOnTop", "setMinimumSize", "setBounds"})
                          : QStringList({"setAlwaysOnTop", "setMinimumSize", "setSize", "center"}));
    QCOMPARE(arg(6).toMap().value("isAlwaysOnTop"), false);
    QCOMPARE(arg(7).toMap(), minimum);
    QCOMPARE(arg(8).toMap(), bounds ? saved : size(1280, 720));
  }

  // Full screen from picture-in-picture leaves it first; the party draws
  // full screen before asking and makes sure a late window has left it.
  void fullScreenFromPipAndBack() {
    PlayerWindow w(PlayerWindow::party());
    w.adopt(Mode::pip);
    QSignalSpy left(&w, &PlayerWindow::pipLeft);
    int askedWhenDrawn = -1;
    connect(&w, &PlayerWindow::changed, this, [&] {
      if (w.fullScreen()) askedWhenDrawn = int(wm_->methods().count("setFullScreen"));
    });
    runTask(w.toggleFullScreen());
    QCOMPARE(w.mode(), Mode::fullScreen);
    QCOMPARE(left.count(), 1);
    QCOMPARE(askedWhenDrawn, 0);
    QCOMPARE(wm_->methods().mid(wm_->methods().indexOf("center")),
             (QStringList{"center", "setFullScreen"}));

    wm_->answer("isFullScreen", true);
    runTask(w.toggleFullScreen());
    QCOMPARE(w.mode(), Mode::normal);
    QCOMPARE(wm_->methods().mid(5),
             (QStringList{"setFullScreen", "isFullScreen", "setFullScreen"}));
    QCOMPARE(arg(7).toMap().value("isFullScreen"), false);

    // The other players ask once, and draw once the window has answered.
    PlayerWindow live(PlayerWindow::live());
    askedWhenDrawn = -1;
    connect(&live, &PlayerWindow::changed, this, [&] {
      if (live.fullScreen()) askedWhenDrawn = int(wm_->methods().count("setFullScreen"));
    });
    runTask(live.toggleFullScreen());
    QCOMPARE(askedWhenDrawn, 4);
    runTask(live.toggleFullScreen());
    QCOMPARE(wm_->methods().mid(8), (QStringList{"setFullScreen", "setFullScreen"}));
  }

  // A failing window manager: full screen flips all the same, picture-in-
  // picture is not entered, leaving it ends it all the same; each logged
  // under the player's tag.
  void failures() {
    wm_->fail("setFullScreen", "gone");
    wm_->fail("setAlwaysOnTop", "gone");
    PlayerWindow w(PlayerWindow::onDemand());
    runTask(w.toggleFullScreen());
    QCOMPARE(w.mode(), Mode::fullScreen);
    QVERIFY(log_->contains("[Player] fullscreen: "));
    runTask(w.toggleFullScreen());
    QCOMPARE(w.mode(), Mode::normal);

    QVERIFY(!runTask(w.enterPip()));
    QCOMPARE(w.mode(), Mode::normal);
    QVERIFY(!WindowShape::instance().pip());
    QVERIFY(log_->contains("[Player] pip: "));

    w.adopt(Mode::pip);
    runTask(w.exitPip());
    QCOMPARE(w.mode(), Mode::normal);
    QVERIFY(log_->contains("[Player] restore window: "));
    PlayerWindow party(PlayerWindow::party());
    party.adopt(Mode::pip);
    runTask(party.exitPip());
    QVERIFY(log_->contains("[Party] exit pip: "));
  }

  // At a page's end the window is given back after the object has gone:
  // the live player does not centre it; the on-demand player's bounds serve
  // its later pages.
  void giveBackOutlivesThePage() {
    auto live = std::make_unique<PlayerWindow>(PlayerWindow::live());
    live->adopt(Mode::pip);
    live->giveBack();
    live.reset();
    QTRY_COMPARE(wm_->methods(), (QStringList{"setAlwaysOnTop", "setMinimumSize", "setSize"}));
    QVERIFY(!WindowShape::instance().pip());

    wm_.reset();
    wm_ = std::make_unique<FakeChannel>("window_manager");
    std::optional<QVariantMap> shared;
    const QVariantMap saved{{"x", 1}, {"y", 2}, {"width", 900}, {"height", 600}};
    wm_->answer("getBounds", saved);
    {
      PlayerWindow first(PlayerWindow::onDemand(), &shared);
      QVERIFY(runTask(first.enterPip()));
    }
    QCOMPARE(shared.value_or(QVariantMap()), saved);
    wm_->answer("getBounds", QVariant());  // cannot tell any more
    PlayerWindow next(PlayerWindow::onDemand(), &shared);
    QVERIFY(runTask(next.enterPip()));
    next.giveBack();
    QCOMPARE(next.mode(), Mode::normal);
    QTRY_COMPARE(wm_->methods().last(), QString("setBounds"));
    QCOMPARE(wm_->calls().last().second.toMap(), saved);

    // From full screen, full screen is left.
    PlayerWindow fs(PlayerWindow::party());
    fs.adopt(Mode::fullScreen);
    fs.giveBack();
    QTRY_COMPARE(wm_->methods().last(), QString("setFullScreen"));
    QCOMPARE(wm_->calls().last().second.toMap().value("isFullScreen"), false);
  }
};

QTEST_MAIN(TestPlayerWindow)
#include "tst_player_window.moc"
