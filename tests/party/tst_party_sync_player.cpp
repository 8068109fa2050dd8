// The party player's controller: a host's and a guest's page in one process,
// each with its own PartyService against the real party backend on
// PostgreSQL, each playing media made by ffmpeg from 127.0.0.1 in the real
// libmpv.
#include "party/party_sync_player.h"

#include "platform/video/test_media.h"
#include "support/fake_channel.h"
#include "support/http_test_server.h"
#include "support/party_backend_fixture.h"
#include "support/party_test_users.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include "data/services/party_service.h"
#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

using namespace zeb;
using zeb::test::runTask;
using Player = PartySyncPlayer;
using User = zeb::test::PartyUser;

namespace {

class NoWakeLock : public WakeLock {
 public:
  void enable() override { held_ = true; }
  void disable() override { held_ = false; }
  bool held() const override { return held_; }
  bool held_ = false;
};

StreamServer source(const QString& url, const QString& name,
                    std::optional<QString> lang = std::nullopt, bool hls = false) {
  StreamServer s;
  s.url = url;
  s.name = name;
  s.language = lang;
  s.isHls = hls;
  return s;
}

}  // namespace

class TestPartySyncPlayer : public QObject {
  Q_OBJECT

  QTemporaryDir media_;
  std::unique_ptr<test::HttpTestServer> http_;
  std::unique_ptr<test::PartyBackendFixture> backend_;
  std::unique_ptr<test::TempStore> store_;
  std::unique_ptr<test::FakeChannel> wm_;
  std::vector<std::unique_ptr<User>> users_;
  std::vector<std::unique_ptr<Player>> players_;
  int streamCalls_ = 0;
  QList<StreamServer> sources_;

  QString at(const QString& path) const { return http_->base() + "/" + path; }

  User& user(const QString& name) {
    users_.push_back(test::makePartyUser(*backend_, name));
    return *users_.back();
  }

  PartyRoom create(User& u, bool isPublic) {
    const PartyRoom room = runTask(u->createRoom(
        test::partyRoomRequest(QStringLiteral("Serie · T1 E1"), isPublic, QStringLiteral("tv1"),
                               QStringLiteral("series"), 1, 1)));
    waitFor([&] { return u->isChannelJoined(); }, 5000);
    return room;
  }

  // A page for `u`, started as the first frame would start it.
  Player& open(User& u, const PartyRoom& room, double width = 1280) {
    Player::Deps d;
    d.party = u.service.get();
    d.streams = [this](InstalledRepo, QString, QString, std::optional<qint64>,
                       std::optional<qint64>) -> QCoro::Task<QList<StreamServer>> {
      ++streamCalls_;
      QList<StreamServer> copy = sources_;  // co_return would move from the member
      co_return copy;
    };
    d.details = [](InstalledRepo, QString) -> QCoro::Task<std::optional<ContentItem>> {
      co_return test::seriesOf(2, 3, 2);
    };
    auto* lock = new NoWakeLock;
    d.wakeLock = lock;
    InstalledRepo repo;
    repo.manifest.id = QStringLiteral("repo.a");
    auto p = std::make_unique<Player>(room, repo, d);
    lock->setParent(p.get());
    p->setScreenWidth(width);
    players_.push_back(std::move(p));
    return *players_.back();
  }

  static bool waitFor(const std::function<bool()>& f, int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && !f()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return f();
  }
  // A public room of `h` that `g` has joined, both players open and in
  // sync; nulls when that does not come.
  std::pair<Player*, Player*> syncedRoom(User& h, User& g) {
    const PartyRoom room = create(h, true);
    runTask(g->joinRoom(room.code));
    if (!waitFor([&] { return g->isChannelJoined(); }, 5000)) return {};
    Player& host = open(h, room);
    Player& guest = open(g, room);
    if (!waitFor([&] { return host.syncStarted() && guest.syncStarted(); })) return {};
    return {&host, &guest};
  }
  static VideoEngine* engine(Player& p) { return p.mainPlayer_.data(); }
  static bool enginePlaying(Player& p) { return engine(p) && engine(p)->playing(); }
  static qint64 drift(Player& a, Player& b) {
    return std::llabs(engine(a)->position() - engine(b)->position());
  }
  QString sql(const QString& s) { return backend_->sql(s); }

 private slots:
  void initTestCase() {
    QVERIFY(media_.isValid());
    // A minute to seek in, with two audio tracks; the second source is a copy.
    QString log;
    QVERIFY2(test::runTool(QStringLiteral("ffmpeg"),
                           {"-y",
                            "-hide_banner",
                            "-loglevel",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=160x120:rate=10:duration=60",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:duration=60",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=880:duration=60",
                            "-map",
                            "0:v",
                            "-map",
                            "1:a",
                            "-map",
                            "2:a",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-pix_fmt",
                            "yuv420p",
                            "-g",
                            "10",
                            "-c:a",
                            "aac",
                            "-b:a",
                            "32k",
                            media_.path() + "/long.mp4"},
                           &log),
             qPrintable(log));
    QVERIFY(QFile::copy(media_.path() + "/long.mp4", media_.path() + "/other.mp4"));
    http_ = std::make_unique<test::HttpTestServer>();
    http_->serveFolder(media_.path());
    QVERIFY(http_->listen());
    backend_ = std::make_unique<test::PartyBackendFixture>();
    QVERIFY2(backend_->ok(), qPrintable(backend_->error()));
  }

  void init() {
    backend_->reset();
    store_ = std::make_unique<test::TempStore>();
    wm_ = std::make_unique<test::FakeChannel>(QStringLiteral("window_manager"));
    streamCalls_ = 0;
    sources_ = {source(at("long.mp4"), QStringLiteral("Uno"), QStringLiteral("es")),
                source(at("other.mp4"), QStringLiteral("Dos"), QStringLiteral("en"))};
  }

  void cleanup() {
    players_.clear();
    users_.clear();
    VideoEngine::waitForDestroyedCores();
    wm_.reset();
    store_.reset();
  }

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

  // The remote key drops a re-read of the record already applied, and the
  // service keeps a record that a member other than the host wrote.
  void guestIgnoresEchoesAndOtherWriters() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const auto [hostPage, guestPage] = syncedRoom(ana, ben);
    QVERIFY(hostPage && guestPage);
    Player& host = *hostPage;
    Player& guest = *guestPage;
    host.sync_.pushTimer_.stop();  // one publication at a time from here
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
    runTask(host.sync_.push());
    QVERIFY(waitFor([&] { return enginePlaying(guest); }));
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
    const auto dropLog =
        qScopeGuard([&] { sql("DROP TABLE written; DROP FUNCTION log_written() CASCADE"); });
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
    QTRY_COMPARE_WITH_TIMEOUT(host.lastNotice(), QStringLiteral("Capítulo cambiado: T1 E2"), 10000);
    QCOMPARE(sql("SELECT content_id || '|' || season || '|' || episode || '|' || title FROM "
                 "party_rooms"),
             QStringLiteral("tv1|1|2|Serie · T1 E2 · Piloto"));
    QVERIFY(waitFor([&] { return host.syncStarted() && guest.syncStarted(); }));
    QVERIFY(streamCalls_ >= callsBefore + 2);
    QCOMPARE(host.position(), 0);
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

  // Empty source lists, reactions, and what the screens read.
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
    QTRY_VERIFY_WITH_TIMEOUT(host.duration() > 59000, 10000);
    QCOMPARE(host.sliderValue(), double(host.position()) / double(host.duration()));
    QCOMPARE(host.durationText(), QStringLiteral("01:00"));
    QVERIFY(host.audioRows().size() == 2);
    QVERIFY(host.subtitleRows().isEmpty());
    const QVariantList rows = host.serverRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toMap().value("detail").toString(), QStringLiteral("TS"));
    QVERIFY(rows[0].toMap().value("selected").toBool());

    // Narrow party on this desktop: the picture-in-picture channel has no handler.
    runTask(host.togglePipTask());
    QVERIFY(host.lastNotice().startsWith(QStringLiteral("No se pudo activar PiP: ")));
    QVERIFY(waitFor([&] { return enginePlaying(host); }));
  }

  void windowShapes() {
    User& ana = user("Ana");
    const PartyRoom room = create(ana, true);
    Player& host = open(ana, room);
    QVERIFY(waitFor([&] { return host.syncStarted(); }));
    runTask(host.togglePipTask());
    QVERIFY(host.inPip());
    QCOMPARE(host.screen(), QStringLiteral("pip"));
    QCOMPARE(wm_->methods().mid(wm_->methods().indexOf("setAlwaysOnTop")),
             (QStringList{"setAlwaysOnTop", "setMinimumSize", "setSize", "setAlignment"}));
    // Full screen from picture-in-picture leaves it first; without saved bounds: 1280 x 720.
    runTask(host.toggleDesktopFullscreenTask());
    QVERIFY(!host.inPip() && host.desktopFullscreen());
    QCOMPARE(
        wm_->methods().mid(wm_->methods().lastIndexOf("setAlwaysOnTop")),
        (QStringList{"setAlwaysOnTop", "setMinimumSize", "setSize", "center", "setFullScreen"}));
    runTask(host.togglePipTask());
    QVERIFY(host.inPip() && !host.desktopFullscreen());
  }
};

QTEST_MAIN(TestPartySyncPlayer)
#include "tst_party_sync_player.moc"
