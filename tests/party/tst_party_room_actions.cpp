// The party player's room actions through its pages: leaving (host and
// guest), handing the room over, removal, and the host's change of episode.
#include "support/party_player_fixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestPartyRoomActions : public QObject, public test::PartyPlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUp(); }
  void init() { beforeEach(); }
  void cleanup() { afterEach(); }

  void leaveFlows() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const auto [hostPage, guestPage] = syncedRoom(ana, ben);
    QVERIFY(hostPage && guestPage);
    Player& host = *hostPage;
    Player& guest = *guestPage;

    // Host: cancelling the question keeps the page; a back action asks first.
    QSignalSpy hostClosed(&host, &Player::closeRequested);
    QVERIFY(!host.mayPop());
    QTRY_COMPARE_WITH_TIMEOUT(host.dialog().value("kind").toString(), QStringLiteral("leave"),
                              2000);
    host.answerDialog(QVariant());
    QTest::qWait(100);
    QCOMPARE(hostClosed.count(), 0);

    // The tracks panel takes the back action first.
    host.toggleTracks();
    QVERIFY(!host.mayPop());
    QVERIFY(!host.showTracks());
    QVERIFY(host.dialog().isEmpty());

    // Handing over to the guest: the guest becomes host, the room stays.
    host.leave();
    QTRY_VERIFY_WITH_TIMEOUT(!host.dialog().isEmpty(), 2000);
    host.answerDialog(QStringLiteral("transfer"));
    QTRY_COMPARE_WITH_TIMEOUT(host.dialog().value("kind").toString(), QStringLiteral("transfer"),
                              5000);
    const QVariantList options = host.dialog().value("options").toList();
    QCOMPARE(options.size(), 1);
    QCOMPARE(options[0].toMap().value("label").toString(), QStringLiteral("Ben"));
    host.answerDialog(options[0].toMap().value("id"));
    QTRY_COMPARE_WITH_TIMEOUT(hostClosed.count(), 1, 5000);
    QCOMPARE(sql("SELECT host_user_id FROM party_rooms"), *ben->userId());
    QCOMPARE(sql("SELECT user_id || ':' || is_host FROM party_members"),
             *ben->userId() + QStringLiteral(":true"));
    QTRY_VERIFY_WITH_TIMEOUT(ben->isHost(), 5000);
    QVERIFY(guest.isHost() && !guest.closed());
    // The old host's leaving reaches Ben apart from the room's change.
    QTRY_COMPARE_WITH_TIMEOUT(ben->members().size(), 1, 5000);

    // The new host, alone: nobody to hand over to; closing deletes the room.
    guest.leave();
    QTRY_VERIFY_WITH_TIMEOUT(!guest.dialog().isEmpty(), 2000);
    guest.answerDialog(QStringLiteral("transfer"));
    QTRY_COMPARE_WITH_TIMEOUT(guest.lastNotice(),
                              QStringLiteral("No hay nadie a quien ceder el host"), 2000);
    QVERIFY(!guest.closed());
    QSignalSpy guestClosed(&guest, &Player::closeRequested);
    guest.leave();
    QTRY_VERIFY_WITH_TIMEOUT(!guest.dialog().isEmpty(), 2000);
    guest.answerDialog(QStringLiteral("close"));
    QTRY_COMPARE_WITH_TIMEOUT(guestClosed.count(), 1, 5000);
    QCOMPARE(sql("SELECT count(*) FROM party_rooms"), QStringLiteral("0"));
    QTest::qWait(200);
    QCOMPARE(guestClosed.count(), 1);
  }

  void guestLeavesAndIsRemoved() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    User& cara = user("Cara");
    const PartyRoom room = create(ana, true);
    runTask(ben->joinRoom(room.code));
    runTask(cara->joinRoom(room.code));
    QTRY_VERIFY_WITH_TIMEOUT(ben->isChannelJoined() && cara->isChannelJoined(), 5000);
    Player& host = open(ana, room);
    Player& b = open(ben, room);
    Player& c = open(cara, room);
    QVERIFY(waitFor([&] { return host.syncStarted() && b.syncStarted() && c.syncStarted(); }));

    // A guest leaves at once, without a question.
    QSignalSpy bClosed(&b, &Player::closeRequested);
    b.leave();
    QTRY_COMPARE_WITH_TIMEOUT(bClosed.count(), 1, 5000);
    QVERIFY(b.dialog().isEmpty());
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM party_members WHERE user_id = '%1'")
                     .arg(*ben->userId())),
             QStringLiteral("0"));

    // A removed guest's page closes once, handing the window its notice;
    // bClosed's leave had none.
    QSignalSpy cClosed(&c, &Player::closeRequested);
    runTask(ana->kickMember(*cara->userId()));
    QTRY_COMPARE_WITH_TIMEOUT(cClosed.count(), 1, 5000);
    QTest::qWait(300);
    QCOMPARE(cClosed.count(), 1);
    QCOMPARE(cClosed[0][0].toString(), QStringLiteral("El host te ha quitado de la sala"));
    QCOMPARE(bClosed[0][0].toString(), QString());
    QVERIFY(!host.closed());
  }

  // The host's change of episode keeps the series id, reloads every member
  // and starts them again together.
  void changeOfEpisode() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const auto [hostPage, guestPage] = syncedRoom(ana, ben);
    QVERIFY(hostPage && guestPage);
    Player& host = *hostPage;
    Player& guest = *guestPage;
    // Well into the first episode: the second starts from its beginning.
    runTask(host.seekTo(40000));
    QVERIFY(waitFor([&] { return std::llabs(engine(guest)->position() - 40000) <= 2000; }));
    const int callsBefore = streamCalls_;
    // Every record the host writes from here, in order; the second episode
    // streams from another address.
    sql("CREATE TABLE written (n serial, content text, state jsonb);"
        "CREATE FUNCTION log_written() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO written (content, state) VALUES (NEW.episode::text, NEW.playback_state); "
        "RETURN NEW; END $$;"
        "CREATE TRIGGER log_written AFTER UPDATE ON party_rooms FOR EACH ROW "
        "EXECUTE FUNCTION log_written()");
    // The change's own write of the room is held a moment, and the service
    // announces meanwhile (as a late realtime event of an earlier record
    // does): that must not start the host publishing its old stream again.
    sql("CREATE FUNCTION hold_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.episode IS DISTINCT FROM OLD.episode THEN PERFORM pg_sleep(0.5); END IF; "
        "RETURN NEW; END $$;"
        "CREATE TRIGGER hold_change BEFORE UPDATE ON party_rooms FOR EACH ROW "
        "EXECUTE FUNCTION hold_change()");
    const auto dropLog = qScopeGuard([&] {
      sql("DROP TABLE written; DROP FUNCTION log_written() CASCADE; "
          "DROP FUNCTION hold_change() CASCADE");
    });
    sources_ = {source(at("other.mp4"), QStringLiteral("Dos"))};

    host.changeEpisode();
    QTRY_COMPARE_WITH_TIMEOUT(host.dialog().value("kind").toString(), QStringLiteral("episode"),
                              5000);
    QCOMPARE(host.dialog().value("shownSeason").toInt(), 0);
    const QVariantList eps =
        host.dialog().value("seasons").toList()[0].toMap().value("episodes").toList();
    QVERIFY(eps[0].toMap().value("current").toBool());
    QCOMPARE(eps[1].toMap().value("label").toString(), QStringLiteral("E2 · Piloto"));
    host.answerDialog(QVariantMap{{"season", 1}, {"episode", 2}, {"epTitle", "Piloto"}});
    QVERIFY(waitFor([&] {
      return sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") ==
             QStringLiteral("1");
    }));
    emit ana->changed();
    QTRY_COMPARE_WITH_TIMEOUT(host.lastNotice(), QStringLiteral("Capítulo cambiado: T1 E2"), 10000);
    QCOMPARE(sql("SELECT content_id || '|' || season || '|' || episode || '|' || title FROM "
                 "party_rooms"),
             QStringLiteral("tv1|1|2|Serie · T1 E2 · Piloto"));
    QVERIFY(waitFor([&] { return host.syncStarted() && guest.syncStarted(); }));
    QVERIFY(streamCalls_ >= callsBefore + 2);
    QCOMPARE(host.playback().position(), 0);
    QVERIFY(waitFor([&] {
      return sql("SELECT playback_state->>'position_ms' FROM party_rooms") == QStringLiteral("0");
    }));
    // Once the episode changed, no record named the first episode's stream,
    // nor the second's at the first one's position (overlapping loads: the
    // change's own and the one its announcement starts).
    QCOMPARE(sql("SELECT count(*) FROM written WHERE content = '2' AND "
                 "(state->>'stream_url' = '" +
                 at("long.mp4") + "' OR (state->>'position_ms')::bigint > 5000)"),
             QStringLiteral("0"));

    runTask(host.togglePlayTask());
    QVERIFY(waitFor([&] { return enginePlaying(guest); }));
    QVERIFY2(engine(guest)->position() < 10000,
             qPrintable(QString::number(engine(guest)->position())));

    // A guest cannot change the episode.
    runTask(guest.changeEpisodeInRoom());
    QVERIFY(guest.dialog().isEmpty());
  }
};

QTEST_MAIN(TestPartyRoomActions)
#include "tst_party_room_actions.moc"
