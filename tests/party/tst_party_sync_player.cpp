// The party player's controller: empty source lists, reactions reaching the
// page, what the screens read, and the window's shapes.
#include "support/party_player_fixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestPartySyncPlayer : public QObject, public test::PartyPlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUp(); }
  void init() { beforeEach(); }
  void cleanup() { afterEach(); }

  void screensState() {
    User& ana = user("Ana");
    const PartyRoom room = create(ana, true);
    sources_.clear();
    Player& host = open(ana, room, 699.9);
    QTRY_COMPARE_WITH_TIMEOUT(host.error(), QStringLiteral("No hay servidores para este contenido"),
                              5000);
    QVERIFY(!host.loading());
    QCOMPARE(host.waitText(), host.error());
    QCOMPARE(host.screen(), QStringLiteral("narrow"));
    host.setScreenWidth(700);
    QCOMPARE(host.screen(), QStringLiteral("wide"));
    host.toggleMobileFullscreen();
    QCOMPARE(host.screen(), QStringLiteral("narrow"));
    host.toggleMobileFullscreen();
    QVERIFY(!host.isDesktopParty());  // the width at the first frame holds

    // An announcement right after the empty answer does not ask again.
    const int calls = streamCalls_;
    runTask(ana->sendMessage(QStringLiteral("hola")));
    QTest::qWait(300);
    QCOMPARE(streamCalls_, calls);

    // A reaction sent reaches the page as one burst.
    runTask(ana->sendReaction(QStringLiteral("🔥")));
    QTRY_VERIFY_WITH_TIMEOUT(host.flyingEmojis().size() >= PartyReactions::kFlightsPerBurst, 5000);
    QCOMPARE(host.flyingEmojis().first().emoji, QStringLiteral("🔥"));
    QTRY_VERIFY_WITH_TIMEOUT(host.flyingEmojis().isEmpty(), 8000);

    // 300 reactions in one insert: a few bursts fly, never more than the cap.
    sql(QStringLiteral("INSERT INTO party_messages (room_id, user_id, username, message) "
                       "SELECT '%1', 'u0', 'Zoe', '__reaction__:👍' FROM generate_series(1, 300)")
            .arg(room.id));
    int most = 0;
    QVERIFY(waitFor(
        [&] {
          most = std::max(most, int(host.flyingEmojis().size()));
          return std::count_if(ana->messages().begin(), ana->messages().end(),
                               [](const PartyMessage& m) { return m.isReaction(); }) ==
                 PartyService::kMaxReactions;
        },
        10000));
    QTest::qWait(300);
    most = std::max(most, int(host.flyingEmojis().size()));
    QVERIFY2(most >= PartyReactions::kFlightsPerBurst && most <= PartyReactions::kMaxFlights,
             qPrintable(QString::number(most)));
    QTRY_VERIFY_WITH_TIMEOUT(host.flyingEmojis().isEmpty(), 8000);

    // Retry finds the sources; the slider follows position and duration.
    sources_ = {source(at("other.mp4"), "Uno")};
    host.retry();
    QVERIFY(waitFor([&] { return host.syncStarted(); }));
    QTRY_VERIFY_WITH_TIMEOUT(host.playback().duration() > 59000, 10000);
    QCOMPARE(host.playback().fraction(),
             double(host.playback().position()) / double(host.playback().duration()));
    QCOMPARE(host.playback().durationText(), QStringLiteral("01:00"));
    QVERIFY(host.audioRows().size() == 2);
    QVERIFY(host.subtitleRows().isEmpty());
    const QVariantList rows = host.serverRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toMap().value("detail").toString(), QStringLiteral("TS"));
    QVERIFY(rows[0].toMap().value("selected").toBool());

    // Narrow party on this desktop: the picture-in-picture channel has no handler.
    runTask(togglePip(host));
    QVERIFY(host.lastNotice().startsWith(QStringLiteral("No se pudo activar PiP: ")));
    QVERIFY(waitFor([&] { return enginePlaying(host); }));
  }

  void windowShapes() {
    User& ana = user("Ana");
    const PartyRoom room = create(ana, true);
    Player& host = open(ana, room);
    QVERIFY(waitFor([&] { return host.syncStarted(); }));
    runTask(togglePip(host));
    QVERIFY(host.inPip());
    QCOMPARE(host.screen(), QStringLiteral("pip"));
    QCOMPARE(wm_->methods().mid(wm_->methods().indexOf("setAlwaysOnTop")),
             (QStringList{"setAlwaysOnTop", "setMinimumSize", "setSize", "setAlignment"}));
    // Full screen from picture-in-picture leaves it first; without saved bounds: 1280 x 720.
    runTask(toggleFullScreen(host));
    QVERIFY(!host.inPip() && host.desktopFullscreen());
    QCOMPARE(
        wm_->methods().mid(wm_->methods().lastIndexOf("setAlwaysOnTop")),
        (QStringList{"setAlwaysOnTop", "setMinimumSize", "setSize", "center", "setFullScreen"}));
    runTask(togglePip(host));
    QVERIFY(host.inPip() && !host.desktopFullscreen());
  }
};

QTEST_MAIN(TestPartySyncPlayer)
#include "tst_party_sync_player.moc"
