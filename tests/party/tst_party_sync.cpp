// Keeping a party in step: a host's and a guest's page, the guest following
// the host's play, pause, seek and source; echoes and other writers; the
// waiting room.
#include "support/party_player_fixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace zeb;
using zeb::test::runTask;

class TestPartySync : public QObject, public test::PartyPlayerFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { setUp(); }
  void init() { beforeEach(); }
  void cleanup() { afterEach(); }

  // The guest follows the host's play, pause and seek, within the 2 s bound.
  void guestFollowsHost() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const PartyRoom room = create(ana, true);
    runTask(ben->joinRoom(room.code));
    QTRY_VERIFY_WITH_TIMEOUT(ben->isChannelJoined(), 5000);

    Player& host = open(ana, room);
    // The guest is accepted but not ready: nobody starts.
    QTRY_VERIFY_WITH_TIMEOUT(engine(host) && !host.loading(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(host.waitText(), QStringLiteral("Esperando a todos (1/2)…"), 5000);
    QVERIFY(!host.syncStarted());
    QCOMPARE(host.server()->name, QStringLiteral("Uno"));  // the room's language is none: first
    QTRY_COMPARE_WITH_TIMEOUT(
        sql("SELECT status, playback_state->>'is_playing', playback_state->>'stream_url' "
            "FROM party_rooms"),
        QStringLiteral("waiting|false|") + at("long.mp4"), 5000);

    Player& guest = open(ben, room, 600);
    QVERIFY(waitFor([&] { return host.syncStarted() && guest.syncStarted(); }));
    QCOMPARE(guest.screen(), QStringLiteral("narrow"));
    QCOMPARE(host.screen(), QStringLiteral("wide"));
    QVERIFY(engine(guest));

    // A guest's play, pause and seek do nothing.
    runTask(guest.togglePlayTask());
    runTask(guest.seekTo(20000));
    QVERIFY(!enginePlaying(guest) && !enginePlaying(host));

    runTask(host.togglePlayTask());
    QVERIFY(waitFor([&] { return enginePlaying(guest); }));
    QTRY_COMPARE_WITH_TIMEOUT(sql("SELECT status FROM party_rooms"), QStringLiteral("playing"),
                              5000);
    QTest::qWait(1500);
    QVERIFY2(drift(host, guest) <= 2000, qPrintable(QString::number(drift(host, guest))));

    runTask(host.togglePlayTask());
    QVERIFY(waitFor([&] { return !enginePlaying(guest); }));

    runTask(host.seekTo(40000));
    QVERIFY(waitFor([&] { return std::llabs(engine(guest)->position() - 40000) <= 2000; }));
    QVERIFY(!enginePlaying(guest));

    runTask(host.togglePlayTask());
    QVERIFY(waitFor([&] { return enginePlaying(guest); }));
    QTest::qWait(2500);
    QVERIFY2(drift(host, guest) <= 2000, qPrintable(QString::number(drift(host, guest))));
    QVERIFY(engine(host)->position() > 40000);

    // The host's server choice pauses the room and moves the guest to its URL.
    runTask(host.selectServerTask(sources_[1]));
    QVERIFY(waitFor([&] {
      return guest.server() && guest.server()->url == at("other.mp4") && engine(guest) &&
             !engine(guest)->buffering();
    }));
    QVERIFY(!enginePlaying(host));
    QVERIFY(waitFor([&] { return !enginePlaying(guest); }));
  }

  // The host's play and pause are published as it asked: the engine reports
  // the change only after the command's reply, and a record built from the
  // page's last report would say the opposite and race the report's own
  // record to the backend. Nor does the host's first "paused" record come
  // twice (once from the start, once more from the end of its stream's
  // load), the second after a play. With no timer to mend it, every record
  // from the toggle on says what the host did.
  void hostsToggleIsPublishedAsAsked() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const auto [host, guest] = quietRoom(ana, ben);
    QVERIFY(host && guest);
    // Each record as it is written, with the time it was made: one made
    // before a toggle may still be on its way when the toggle starts.
    sql("CREATE TABLE written (n serial, playing text, made timestamp);"
        "CREATE FUNCTION log_written() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO written (playing, made) VALUES (NEW.playback_state->>'is_playing', "
        "(NEW.playback_state->>'updated_at')::timestamp); RETURN NEW; END $$;"
        "CREATE TRIGGER log_written AFTER UPDATE ON party_rooms FOR EACH ROW "
        "WHEN (NEW.playback_state IS DISTINCT FROM OLD.playback_state) "
        "EXECUTE FUNCTION log_written()");
    const auto dropLog =
        qScopeGuard([&] { sql("DROP TABLE written; DROP FUNCTION log_written() CASCADE"); });
    auto madeSince = [&](const QDateTime& t) {
      return sql(QStringLiteral("SELECT coalesce(string_agg(playing, ',' ORDER BY n), '') "
                                "FROM written WHERE made >= '%1'")
                     .arg(t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))));
    };

    const QDateTime playAt = QDateTime::currentDateTime();
    runTask(host->togglePlayTask());
    QVERIFY(waitFor([&] { return enginePlaying(*guest); }));
    QTest::qWait(500);
    const QString played = madeSince(playAt);
    QVERIFY2(!played.isEmpty() && !played.contains(QStringLiteral("false")), qPrintable(played));

    const QDateTime pauseAt = QDateTime::currentDateTime();
    runTask(host->togglePlayTask());
    QVERIFY(waitFor([&] { return !enginePlaying(*guest); }));
    QTest::qWait(500);
    const QString paused = madeSince(pauseAt);
    QVERIFY2(!paused.isEmpty() && !paused.contains(QStringLiteral("true")), qPrintable(paused));
  }

  // The remote key drops a re-read of the record already applied, and the
  // service keeps a record that a member other than the host wrote.
  void guestIgnoresEchoesAndOtherWriters() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const auto [hostPage, guestPage] = quietRoom(ana, ben);  // one publication at a time
    QVERIFY(hostPage && guestPage);
    Player& host = *hostPage;
    Player& guest = *guestPage;
    runTask(host.togglePlayTask());
    QVERIFY(waitFor([&] { return enginePlaying(guest); }));
    QTest::qWait(300);

    // The guest pauses on its own; the same record read again changes nothing.
    runTask(engine(guest)->pause());
    runTask(ben->refreshRoom());
    QTest::qWait(300);
    QVERIFY(!enginePlaying(guest));

    // A record written by the guest's id is not the host's.
    const QString benId = *ben->userId();
    sql(QStringLiteral("UPDATE party_rooms SET playback_state = jsonb_build_object("
                       "'is_playing', true, 'position_ms', 50000, 'stream_url', '%1', "
                       "'updated_at', '2030-01-01T00:00:00', 'updated_by', '%2')")
            .arg(at("other.mp4"), benId));
    runTask(ben->refreshRoom());
    QTest::qWait(500);
    QCOMPARE(guest.server()->url, at("long.mp4"));
    QVERIFY(engine(guest)->position() < 30000);
    QVERIFY(!enginePlaying(guest));

    // The host's next publication brings the guest back.
    runTask(push(host));
    QVERIFY(waitFor([&] { return enginePlaying(guest); }));
  }

  // A member who joins a playing room lands within the dead band of the
  // host, before and after the host hands the room over; from the hand-over
  // on the new host's record is stamped anew every 2 s and the old host's
  // never comes back.
  void lateJoinersAroundAHandOver() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    User& cara = user("Cara");
    const PartyRoom room = create(ana, true);
    Player& first = open(ana, room);
    QVERIFY(waitFor([&] { return first.syncStarted(); }));
    runTask(first.togglePlayTask());
    QVERIFY(waitFor([&] { return enginePlaying(first) && engine(first)->position() > 3000; }));

    auto joinLate = [&](User& u) -> Player* {
      runTask(u->joinRoom(room.code));
      Player& p = open(u, room);
      if (!waitFor([&] { return p.syncStarted() && enginePlaying(p) && !engine(p)->buffering(); }))
        return nullptr;
      return &p;
    };
    // Samples over 2 s. A joiner inside the 2 s band is left alone, so on a
    // loaded machine, where an engine falls a little behind its clock, a
    // sample may pass the band until the next record (2 s later) seeks it
    // back: most samples are within the band, none past the next correction.
    auto withinDeadBand = [&](Player& host, Player& guest) {
      // A joiner lands by a record up to 2 s old: the host's next one corrects it.
      waitFor([] { return false; }, 2500);
      QList<qint64> samples;
      for (int i = 0; i < 9; ++i) {
        waitFor([] { return false; }, 250);
        samples << drift(host, guest);
      }
      std::sort(samples.begin(), samples.end());
      qInfo("late joiner: median %lld ms, at most %lld ms from the host", samples[4],
            samples.last());
      return samples[4] <= 2000 && samples.last() <= 4000;
    };

    Player* second = joinLate(ben);
    QVERIFY(second);
    QVERIFY(withinDeadBand(first, *second));

    // Ana hands the room to Ben and leaves, through her leave flow.
    const QString anaId = ana.id(), benId = ben.id();
    first.leave();
    QVERIFY(waitFor([&] { return first.dialog().value("kind") == "leave"; }, 5000));
    first.answerDialog(QStringLiteral("transfer"));
    QVERIFY(waitFor([&] { return first.dialog().value("kind") == "transfer"; }, 5000));
    first.answerDialog(benId);
    QVERIFY(waitFor([&] { return first.closed() && second->isHost(); }));

    // The room's record, as its writer and time: Ben's from now on, stamped
    // anew every 2 s.
    auto stamp = [&] {
      return sql(
          "SELECT (playback_state->>'updated_by') || ' ' || "
          "(playback_state->>'updated_at') FROM party_rooms");
    };
    QVERIFY2(waitFor([&] { return stamp().startsWith(benId); }, 5000), qPrintable(stamp()));
    QStringList stamps{stamp()};
    QDeadlineTimer watch(5000);
    while (!watch.hasExpired()) {
      waitFor([] { return false; }, 200);
      const QString s = stamp();
      QVERIFY2(s.startsWith(benId), qPrintable(s));
      if (s != stamps.last()) stamps << s;
    }
    QVERIFY2(stamps.size() >= 3, qPrintable(stamps.join(", ")));
    QVERIFY(enginePlaying(*second));

    Player* third = joinLate(cara);
    QVERIFY(third);
    QVERIFY(withinDeadBand(*second, *third));
    QVERIFY(!stamp().startsWith(anaId));
  }

  // A pending guest waits, fetches nothing, and loads once accepted.
  void waitingRoomAndAcceptance() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const PartyRoom room = create(ana, false);
    runTask(ben->joinRoom(room.code));
    Player& guest = open(ben, room);
    QTRY_COMPARE_WITH_TIMEOUT(guest.screen(), QStringLiteral("waiting"), 5000);
    QVERIFY(!guest.loading());
    QCOMPARE(streamCalls_, 0);
    QVERIFY(guest.mayPop());  // no interceptor in the waiting room

    Player& host = open(ana, room);
    QTRY_COMPARE_WITH_TIMEOUT(host.pendingCount(), 1, 5000);
    QVERIFY(waitFor([&] { return host.syncStarted(); }));  // only accepted members count
    runTask(ana->respondJoinRequest(*ben->userId(), true));
    QVERIFY(waitFor([&] { return guest.syncStarted() && engine(guest); }));
    QVERIFY(guest.screen() != QStringLiteral("waiting"));
    QCOMPARE(host.pendingCount(), 0);
  }
};

QTEST_MAIN(TestPartySync)
#include "tst_party_sync.moc"
