// PartyService against the real party backend on PostgreSQL, with several
// service instances standing for different users.
#include "core/installation_values.h"
#include "data/services/party_service.h"

#include "support/party_backend_fixture.h"
#include "support/party_test_users.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace zeb;
using zeb::test::runTask;
using User = zeb::test::PartyUser;

namespace {

// Runs several users' party services against one real backend and checks both what each service
// reports and the rows found with SQL. What a user's own call has finished is compared directly.
// What has to reach another user travels over the realtime channel, so it is waited for with the
// QTRY macros, and usually only after waitJoined has seen the channel up. The backend is started
// once and reset before each test, while the user services are dropped after each one. errorOf
// turns a thrown error into its text, where an empty text means that nothing was thrown.
QString errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QString();
}

// Leaves the author of the record unset. playbackRecords finds the host's id under updated_by in
// the stored record, so that field is filled in on the way to the database and not by the tests.
PlaybackState playing(qint64 pos, bool isPlaying = true) {
  PlaybackState p;
  p.isPlaying = isPlaying;
  p.positionMs = pos;
  p.streamUrl = QStringLiteral("http://127.0.0.1/v.m3u8");
  p.isHls = true;
  return p;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, calling init before and cleanup
// after each test. The user services belong to this object, and the tests hold plain references to
// them that end with cleanup.
class TstPartyService : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void configFromInstallationAndStore();
  void identityAndNames();
  void createListAndJoinPublic();
  void privateRoomRequests();
  void capacityAndHostReentry();
  void leaving();
  void transferAndKick();
  void chatAndReactions();
  void messageWindow();
  void playbackRecords();
  void readinessAndContent();
  void expiryAndRefresh();
  void reconnectsAndRejoins();

 private:
  // The reference stays valid while more users are added, because the vector holds pointers and
  // only those move when it grows. It must not be kept past the end of the test.
  User& user(const QString& name, PartyService::Options o = test::partyTestOptions());
  PartyRoom create(User& u, bool isPublic, const QString& title = QStringLiteral("Peli"));
  // A timeout marks the test as failed but, by default, returns only from this helper, so the
  // calling test goes on with its next line. Expect follow-up failures after the first one.
  static void waitJoined(User& u) { QTRY_VERIFY_WITH_TIMEOUT(u->isChannelJoined(), 5000); }
  // The count comes back as text, which is why the tests compare it with strings such as "2". Both
  // arguments go into the statement unchanged, so a quoted value must bring its own quotes. The
  // default condition counts the whole table.
  QString rowCount(const QString& table, const QString& where = QStringLiteral("true")) {
    return backend_->sql(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, where));
  }

  // Declared before users_, so it is destroyed after them: a service still alive at the end does
  // not outlive its backend.
  std::unique_ptr<zeb::test::PartyBackendFixture> backend_;
  std::vector<std::unique_ptr<User>> users_;
};

// A failed check here makes Qt Test skip the test functions, so a backend that cannot start gives
// one clear error instead of one for each test.
void TstPartyService::initTestCase() {
  backend_ = std::make_unique<zeb::test::PartyBackendFixture>();
  QVERIFY2(backend_->ok(), qPrintable(backend_->error()));
}

// Resetting before a test, not after it, means that rows left by a test that stopped halfway
// cannot reach the next one.
void TstPartyService::init() { backend_->reset(); }

// Runs after a failed test too. The services are gone before init resets the backend for the next
// test, so none of them sees its rooms vanish.
void TstPartyService::cleanup() { users_.clear(); }

User& TstPartyService::user(const QString& name, PartyService::Options o) {
  users_.push_back(test::makePartyUser(*backend_, name, std::move(o)));
  return *users_.back();
}

// The fixed values matter to other tests: the listing test searches for the type "series", and
// readinessAndContent expects this poster to survive a change of content and the season to be
// cleared. Waiting for the host's channel before returning keeps a guest's arrival right after
// this call from being missed.
PartyRoom TstPartyService::create(User& u, bool isPublic, const QString& title) {
  PartyService::NewRoom r;
  r.title = title;
  r.contentId = QStringLiteral("tt1");
  r.repoId = QStringLiteral("repo.a");
  r.contentType = QStringLiteral("series");
  r.poster = QStringLiteral("http://img/p.jpg");
  r.season = 1;
  r.episode = 2;
  r.isPublic = isPublic;
  const PartyRoom room = runTask(u->createRoom(r));
  waitJoined(u);
  return room;
}

void TstPartyService::configFromInstallationAndStore() {
  zeb::test::TempStore store;
  runTask(store.store().open());
  // The installation's values (the build's file) where the store has none.
  const InstallationValues& installed = InstallationValues::get();
  // If the installed values were empty, the comparisons below would pass by matching one empty
  // string with another.
  QVERIFY(!installed.partyBackendUrl.isEmpty() && !installed.partyBackendAnonKey.isEmpty());
  PartyConfig c = PartyConfig::fromStore();
  QCOMPARE(c.supabaseUrl, installed.partyBackendUrl);
  QCOMPARE(c.supabaseAnonKey, installed.partyBackendAnonKey);
  // A setting wins, trimmed; a blank one does not.
  runTask(store.store().setString(PartyConfig::kUrlKey, " http://127.0.0.1:9/base/ "));
  runTask(store.store().setString(PartyConfig::kAnonKeyKey, "  "));
  c = PartyConfig::fromStore();
  QCOMPARE(c.supabaseUrl, QStringLiteral("http://127.0.0.1:9/base/"));
  // Each setting falls back by itself: the address now comes from the store, while the blank key
  // still gives the installed one.
  QCOMPARE(c.supabaseAnonKey, installed.partyBackendAnonKey);
  // The stored address ends in a slash, and the joined path must not get a second one.
  QCOMPARE(c.restUrl(), QUrl("http://127.0.0.1:9/base/rest/v1"));
  QVERIFY(c.configured());
  // No address, or the placeholder, is no backend.
  QVERIFY(!PartyConfig().configured());
  // The key is filled in here, so the address alone is what makes this configuration count as
  // none.
  const PartyConfig placeholder{QStringLiteral("https://YOUR_PROJECT.supabase.co"), "k"};
  QVERIFY(!placeholder.configured());
}

// Builds its services by hand with nothing but a config in the options, so that the identity is
// the one the service makes by default.
void TstPartyService::identityAndNames() {
  // No address: no client, creating and joining refuse, listing is empty.
  {
    zeb::test::TempStore store;
    PartyService::Options o;
    o.config = PartyConfig();
    PartyService s(o);
    // Has to be registered before init() runs, since that call prints the warning. Qt Test also
    // fails the test if the announced message never comes, so this checks the exact text as well.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable("[PartyService] " + PartyConfig::kHowToConfigure));
    runTask(s.init());
    QVERIFY(!s.hasClient() && !s.initialized());
    // The missing backend is reported ahead of the missing user name: the same empty call further
    // down, made with a backend, fails on the name instead.
    QCOMPARE(errorOf([&] { runTask(s.createRoom({})); }),
             QStringLiteral("Supabase no configurado"));
    QCOMPARE(errorOf([&] { runTask(s.joinRoom("ABCDEF")); }),
             QStringLiteral("Supabase no configurado"));
    QVERIFY(runTask(s.listPublicRooms("")).isEmpty());
  }

  // The default identity lives in the key-value store and is made once.
  zeb::test::TempStore store;
  QString first;
  {
    PartyService::Options o;
    o.config = PartyConfig{backend_->url(), backend_->anonKey()};
    PartyService s(o);
    runTask(s.init());
    QVERIFY(s.hasClient());
    first = s.userId().value_or(QString());
    // A text that is no UUID parses to a null one, whose version is not Random, so this line also
    // catches a missing or malformed id.
    QCOMPARE(QUuid::fromString(first).version(), QUuid::Random);
    QCOMPARE(store.store().getString("party_user_id"), std::optional<QString>(first));
    QCOMPARE(errorOf([&] { runTask(s.createRoom({})); }),
             QStringLiteral("Primero configura un nombre de usuario"));
    runTask(s.setUsername("  Ana María  "));
    QCOMPARE(s.username(), std::optional<QString>("Ana María"));
  }
  // The first service ended with the block above. Reopening the store makes the second one read
  // what was really saved, not what was still in memory.
  store.reopen();
  PartyService::Options o;
  o.config = PartyConfig{backend_->url(), backend_->anonKey()};
  PartyService again(o);
  runTask(again.init());
  QCOMPARE(again.userId(), std::optional<QString>(first));
  QCOMPARE(again.username(), std::optional<QString>("Ana María"));

  // The limit applies to the trimmed name. The second row is 27 characters long with its three
  // spaces but 24 without them, so it passes; 25 letters fail, and a name of spaces trims down to
  // nothing.
  const struct {
    QString name;
    bool ok;
  } names[] = {{QString(24, u'a'), true},
               {"  " + QString(24, u'b') + " ", true},
               {QString(25, u'c'), false},
               {"   ", false},
               {"", false}};
  for (const auto& n : names) {
    const QString err = errorOf([&] { runTask(again.setUsername(n.name)); });
    QCOMPARE(err.isEmpty(), n.ok);
    if (!n.ok) QCOMPARE(err, QStringLiteral("Nombre inválido (1-24 caracteres)"));
  }
  // The three refused names came after the row of b's, so finding that one here shows that a
  // refusal leaves the earlier name in place.
  QCOMPARE(again.username(), std::optional<QString>(QString(24, u'b')));
}

// The order of creation counts: Dune, then Alien, then the private room. The newest-first listings
// below rely on Alien being younger than Dune.
void TstPartyService::createListAndJoinPublic() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom first = create(ana, true, "Dune");
  auto& cara = user("Cara");
  const PartyRoom second = create(cara, true, "Alien");
  const PartyRoom hidden = create(ben, false, "Privada");
  QCOMPARE(first.hostUserId, *ana->userId());
  // Three rooms were made by three users, and each creator has one accepted host row.
  QCOMPARE(rowCount("party_members", QStringLiteral("is_host AND status = 'accepted'")),
           QStringLiteral("3"));
  QVERIFY(ana->isHost() && ana->isAcceptedMember());

  // Newest first, private rooms left out; any mix of case finds title, host, code and type.
  auto codes = [](const QList<PartyRoom>& rooms) {
    QStringList c;
    for (const auto& r : rooms) c << r.code;
    return c;
  };
  // A query of spaces is trimmed to nothing and then filters nothing.
  QCOMPARE(codes(runTask(ben->listPublicRooms("  "))), (QStringList{second.code, first.code}));
  QCOMPARE(codes(runTask(ben->listPublicRooms("dUNE"))), QStringList{first.code});
  QCOMPARE(codes(runTask(ben->listPublicRooms("cara"))), QStringList{second.code});
  QCOMPARE(codes(runTask(ben->listPublicRooms(" " + first.code.toLower() + " "))),
           QStringList{first.code});
  // Both public rooms got the type "series" from create(), so this search has to return the two of
  // them, still newest first.
  QCOMPARE(codes(runTask(ben->listPublicRooms("SERIES"))), (QStringList{second.code, first.code}));
  // His own list shows the private room that the public list has just left out.
  QCOMPARE(codes(runTask(ben->listMyRooms())), QStringList{hidden.code});
  QCOMPARE(runTask(ben->listPublicRooms("Dune")).first().memberCount, 1);

  // Ben's own room goes when he joins another: he hosted it.
  const PartyRoom joined = runTask(ben->joinRoom("  " + first.code.toLower() + " "));
  QCOMPARE(joined.id, first.id);
  QCOMPARE(rowCount("party_rooms", "id = '" + hidden.id + "'"), QStringLiteral("0"));
  waitJoined(ben);
  QVERIFY(!ben->isHost());
  QCOMPARE(ben->myMemberStatus(), std::optional<QString>("accepted"));
  QVERIFY(ben->isAcceptedMember() && !ben->isPendingMember());
  // Ana sees Ben arrive through the channel.
  QTRY_COMPARE_WITH_TIMEOUT(ana->members().size(), 2, 5000);
  QCOMPARE(ana->members().first().username, QStringLiteral("Ben"));  // newest first
  QCOMPARE(runTask(cara->listPublicRooms("dune")).first().memberCount, 2);
  QCOMPARE(errorOf([&] { runTask(cara->joinRoom("ZZZZZZ")); }),
           QStringLiteral("Sala no encontrada o expirada"));
  // Query values are encoded: a typed code cannot add filters of its own.
  QCOMPARE(errorOf([&] { runTask(cara->joinRoom("a&code=neq.x")); }),
           QStringLiteral("Sala no encontrada o expirada"));
  // A room of a repository Cara does not have is never joined.
  cara->isRepoInstalled = [](const QString&) { return false; };
  QCOMPARE(
      errorOf([&] { runTask(cara->joinRoom(first.code)); }),
      QStringLiteral("No tienes instalado el repositorio de este contenido. Instálalo primero."));
  // Cara hosts a room of her own, so she may still be in it or in none. What matters is that the
  // refused call did not put her into Ana's.
  QVERIFY(!cara->currentRoom() || cara->currentRoom()->id != first.id);
  // Two members are Ana and Ben: the refusal came before a member row was written for Cara.
  QCOMPARE(runTask(cara->listPublicRooms("dune")).first().memberCount, 2);
  cara->isRepoInstalled = nullptr;
}

// Joining a private room writes two rows for each guest, a join request and a pending member. The
// host's answer then has to settle both, and the guest learns of it over the channel.
void TstPartyService::privateRoomRequests() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  auto& cara = user("Cara");
  const PartyRoom room = create(ana, false);
  runTask(ben->joinRoom(room.code));
  runTask(cara->joinRoom(room.code));
  QVERIFY(ben->isPendingMember() && !ben->isAcceptedMember());
  QCOMPARE(rowCount("party_join_requests", "status = 'pending'"), QStringLiteral("2"));
  QCOMPARE(rowCount("party_members", "status = 'pending'"), QStringLiteral("2"));
  waitJoined(ben);
  waitJoined(cara);
  // The host's list includes the pending guests, so the size is one host plus two who are waiting.
  QTRY_COMPARE_WITH_TIMEOUT(ana->members().size(), 3, 5000);

  runTask(ana->respondJoinRequest(*ben->userId(), true));
  QTRY_VERIFY_WITH_TIMEOUT(ben->isAcceptedMember(), 5000);
  QCOMPARE(
      rowCount("party_join_requests", "status = 'accepted' AND user_id = '" + *ben->userId() + "'"),
      QStringLiteral("1"));

  runTask(ana->respondJoinRequest(*cara->userId(), false));
  // A refusal looks to the guest like a removal: the flag is set, and the room, the joined state
  // and the channel are all gone.
  QTRY_VERIFY_WITH_TIMEOUT(cara->removedFromRoom(), 5000);
  QVERIFY(!cara->currentRoom() && !cara->joined() && !cara->hasChannel());
  // Turning Cara down must not touch Ben, who was accepted in the same room.
  QVERIFY(ben->currentRoom());
}

void TstPartyService::capacityAndHostReentry() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  auto& cara = user("Cara");
  const PartyRoom room = create(ana, false);

  // The host coming back by code stays host and accepted, with no request.
  runTask(ana->joinRoom(room.code));
  QVERIFY(ana->isHost());
  QCOMPARE(ana->myMemberStatus(), std::optional<QString>("accepted"));
  // Coming back reuses the host's row. A second row would make this count 2 and take up a place in
  // the room.
  QCOMPARE(rowCount("party_members", "is_host"), QStringLiteral("1"));
  QCOMPARE(rowCount("party_join_requests"), QStringLiteral("0"));

  // The size is kept between 2 and 50: 1 is raised to 2, and 99 is lowered to 50. The last row is
  // 2 on purpose, because that value stays in force and the checks for a full room at the end of
  // this test need it.
  const struct {
    qint64 given;
    QString stored;
  } clamps[] = {{1, "2"}, {99, "50"}, {2, "2"}};
  for (const auto& c : clamps) {
    PartyService::RoomSettings s;
    s.maxMembers = c.given;
    runTask(ana->updateRoomSettings(s));
    // No WHERE clause is needed while this test has a single room. The next line checks that the
    // host's own copy holds the corrected size, not the one that was asked for.
    QCOMPARE(backend_->sql("SELECT max_members FROM party_rooms"), c.stored);
    QCOMPARE(QString::number(ana->currentRoom()->maxMembers), c.stored);
  }
  // A blank title changes nothing and announces nothing; a padded one is stored trimmed.
  QSignalSpy announced(ana.service.get(), &PartyService::changed);
  PartyService::RoomSettings blank;
  blank.title = "   ";
  runTask(ana->updateRoomSettings(blank));
  QCOMPARE(announced.count(), 0);
  PartyService::RoomSettings padded;
  padded.title = "  Noche de cine ";
  padded.isPublic = true;
  runTask(ana->updateRoomSettings(padded));
  // Joined to a text, a PostgreSQL boolean is written out as true or false, which is the form
  // expected here.
  QCOMPARE(backend_->sql("SELECT title || '|' || is_public FROM party_rooms"),
           QStringLiteral("Noche de cine|true"));

  // The padded update also made the room public, so Ben is accepted at once. With Ana he fills
  // both places, and the next joins meet a full room.
  runTask(ben->joinRoom(room.code));
  QCOMPARE(errorOf([&] { runTask(cara->joinRoom(room.code)); }),
           QStringLiteral("La sala está llena"));
  // The same call by the host succeeded above, when one of the places was free. With two of two
  // taken, her return by code is refused like Cara's join.
  QCOMPARE(errorOf([&] { runTask(ana->joinRoom(room.code)); }),
           QStringLiteral("La sala está llena"));
}

void TstPartyService::leaving() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom room = create(ana, true);
  runTask(ben->joinRoom(room.code));
  waitJoined(ben);
  QTRY_COMPARE_WITH_TIMEOUT(ana->members().size(), 2, 5000);

  // This call is for guests. The host can hand the room over or close it, and leaveCurrentRoom
  // further down is the call that closes it.
  QCOMPARE(errorOf([&] { runTask(ana->leaveAsMember()); }),
           QStringLiteral("Eres host: cede el host o cierra la sala"));

  // A voluntary leave is no removal, even when the own-row delete arrives.
  runTask(ben->leaveAsMember());
  QVERIFY(!ben->currentRoom() && !ben->joined());
  QTRY_COMPARE_WITH_TIMEOUT(ana->members().size(), 1, 5000);
  // The delete of Ben's row may still be on its way. Checking the flag at once would pass without
  // ever meeting that event, so it gets time to arrive first.
  QTest::qWait(300);
  QVERIFY(!ben->removedFromRoom());
  QCOMPARE(rowCount("party_rooms"), QStringLiteral("1"));

  // Someone else's room is not deleted by deleteMyRoom, and nothing fails.
  runTask(ben->deleteMyRoom(room.id));
  QCOMPARE(rowCount("party_rooms"), QStringLiteral("1"));

  // The last accepted member leaving deletes the room.
  runTask(ben->joinRoom(room.code));
  // Written straight to the table to make Ben the only accepted member. Ana's row still exists and
  // is still the host's, yet a pending member does not keep the room alive.
  backend_->sql("UPDATE party_members SET status = 'pending' WHERE user_id = '" + *ana->userId() +
                "'");
  runTask(ben->leaveAsMember());
  QCOMPARE(rowCount("party_rooms"), QStringLiteral("0"));

  // The host leaving deletes the room; the guest's room ends without a removal.
  const PartyRoom next = create(ana, true);
  runTask(ben->joinRoom(next.code));
  waitJoined(ben);
  runTask(ana->leaveCurrentRoom());
  QCOMPARE(rowCount("party_rooms"), QStringLiteral("0"));
  // Ben's room ends through the channel because the room was deleted. That is kept apart from a
  // kick or a refusal, which would also set the removed flag checked below.
  QTRY_VERIFY_WITH_TIMEOUT(!ben->currentRoom(), 5000);
  QTest::qWait(300);
  QVERIFY(!ben->removedFromRoom());

  // endAndDeleteRoom and deleteMyRoom of the current room do the same.
  const PartyRoom third = create(ana, false);
  runTask(ana->endAndDeleteRoom());
  QVERIFY(!ana->currentRoom());
  const PartyRoom fourth = create(ana, false);
  runTask(ana->deleteMyRoom(fourth.id));
  QVERIFY(!ana->currentRoom());
  QCOMPARE(rowCount("party_rooms"), QStringLiteral("0"));
  Q_UNUSED(third);
}

void TstPartyService::transferAndKick() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  auto& cara = user("Cara");
  const PartyRoom room = create(ana, true);
  runTask(ben->joinRoom(room.code));
  runTask(cara->joinRoom(room.code));
  waitJoined(ben);
  waitJoined(cara);
  QTRY_COMPARE_WITH_TIMEOUT(ana->members().size(), 3, 5000);

  // A guest's host-only call sends nothing.
  PartyService::RoomSettings s;
  s.title = "Mía";
  runTask(ben->updateRoomSettings(s));
  runTask(ben->kickMember(*cara->userId()));
  runTask(ben->updatePlayback(playing(1000)));
  // Peli is the default title from create(), so neither Ben's title nor his playback record has
  // reached the row.
  QCOMPARE(backend_->sql("SELECT title || '|' || (playback_state IS NULL) FROM party_rooms"),
           QStringLiteral("Peli|true"));
  QCOMPARE(rowCount("party_members"), QStringLiteral("3"));

  // Handing the room to oneself changes nothing: Ana must still be the host afterwards.
  runTask(ana->transferHost(*ana->userId()));
  QVERIFY(ana->isHost());
  // This change is made behind Ana's service, so the test then waits until her own member list
  // shows Cara as pending before it asks for the transfer.
  backend_->sql("UPDATE party_members SET status = 'pending' WHERE user_id = '" + *cara->userId() +
                "'");
  QTRY_COMPARE_WITH_TIMEOUT(ana->myMemberStatus(), std::optional<QString>("accepted"), 5000);
  // The macro evaluates its condition again on each try, so the lambda has to read the member list
  // inside it. A copy taken beforehand would never change.
  QTRY_VERIFY_WITH_TIMEOUT(
      !ana->members().isEmpty() &&
          [&] {
            for (const auto& m : ana->members())
              if (m.userId == *cara->userId()) return m.status == "pending";
            return false;
          }(),
      5000);
  // A pending member counts as not being in the room and cannot be made host.
  QCOMPARE(errorOf([&] { runTask(ana->transferHost(*cara->userId())); }),
           QStringLiteral("El usuario no está en la sala"));
  backend_->sql("UPDATE party_members SET status = 'accepted' WHERE user_id = '" + *cara->userId() +
                "'");

  // The transfer has to move three things together: Ana's own view, the single host flag among the
  // members and the host name stored in the room.
  runTask(ana->transferHost(*ben->userId()));
  QVERIFY(!ana->isHost());
  QCOMPARE(backend_->sql("SELECT user_id FROM party_members WHERE is_host"), *ben->userId());
  QCOMPARE(backend_->sql("SELECT host_username FROM party_rooms"), QStringLiteral("Ben"));
  // The room's update event tells Ben, unless a heartbeat missed under load
  // has cost his channel a reconnect and the event with it; his page's
  // re-read of the room brings the record then. Both are waited for.
  QTRY_VERIFY_WITH_TIMEOUT(ben->isChannelJoined(), 5000);
  runTask(ben->refreshRoom());
  QVERIFY(ben->isHost());

  // The new host removes Cara: both her rows go and her service notices.
  runTask(ben->kickMember(*cara->userId()));
  QCOMPARE(rowCount("party_members", "user_id = '" + *cara->userId() + "'"), QStringLiteral("0"));
  QCOMPARE(rowCount("party_join_requests", "user_id = '" + *cara->userId() + "'"),
           QStringLiteral("0"));
  // Cara made no call herself. Her service has to notice through the channel that her row is gone
  // and let go of the room.
  QTRY_VERIFY_WITH_TIMEOUT(cara->removedFromRoom(), 5000);
  QVERIFY(!cara->currentRoom() && !cara->hasChannel());
  // The flag outlasts the room it was about, and stays set until it is cleared by this call.
  cara->clearRemovedFromRoom();
  QVERIFY(!cara->removedFromRoom());
}

void TstPartyService::chatAndReactions() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom room = create(ana, true);
  runTask(ben->joinRoom(room.code));
  waitJoined(ben);

  // The echo shows at once and is replaced by the stored row.
  auto send = ben->sendMessage("  hola  ");
  // The task has been started but not yet waited for, so what is in the list now was added without
  // the stored row. After runTask this check could no longer show that the echo comes first.
  QCOMPARE(ben->messages().size(), 1);
  QVERIFY(ben->messages().first().isLocalEcho());
  QCOMPARE(ben->messages().first().message, QStringLiteral("hola"));
  runTask(std::move(send));
  QTRY_VERIFY_WITH_TIMEOUT(!ben->messages().first().isLocalEcho(), 5000);
  // Still one message: the stored row took the place of the echo instead of joining it.
  QCOMPARE(ben->messages().size(), 1);
  QTRY_COMPARE_WITH_TIMEOUT(ana->messages().size(), 1, 5000);
  // Both users hold the same id, which shows that Ben's entry is now the database row and not his
  // local copy.
  QCOMPARE(ana->messages().first().id, ben->messages().first().id);
  QCOMPARE(ana->messages().first().username, QStringLiteral("Ben"));

  // Twice the same text before either row arrives: two messages, no echo left.
  auto a = ben->sendMessage("otra vez");
  auto b = ben->sendMessage("otra vez");
  runTask(std::move(a));
  runTask(std::move(b));
  runTask(ben->sendMessage("   "));
  runTask(ben->sendReaction(QStringLiteral("🔥")));
  runTask(ben->sendMessage(QString(800, u'x')));
  // The five are hola, the two equal texts, the reaction and the long text. The message of spaces
  // is not sent at all.
  QTRY_COMPARE_WITH_TIMEOUT(ana->messages().size(), 5, 5000);
  QTRY_VERIFY_WITH_TIMEOUT(std::none_of(ben->messages().begin(), ben->messages().end(),
                                        [](const PartyMessage& m) { return m.isLocalEcho(); }),
                           5000);
  QCOMPARE(ben->messages().size(), 5);
  // Index 3 follows hola and the two equal messages. A reaction travels as an ordinary message
  // whose text starts with a fixed prefix, and isReaction() recognises it by its content.
  QCOMPARE(ana->messages().at(3).message, QStringLiteral("__reaction__:🔥"));
  QVERIFY(ana->messages().at(3).isReaction());
  // The text had 800 characters; it is shortened to the limit and sent, not refused.
  QCOMPARE(ana->messages().at(4).message.size(), PartyService::kMaxMessageLength);
  QCOMPARE(rowCount("party_messages"), QStringLiteral("5"));

  // A row the re-read already brought is not added again when it arrives.
  runTask(ana->refreshMessages());
  QCOMPARE(ana->messages().size(), 5);
}

// The rows are inserted by SQL under the name of a user who has no service here, and their
// numbered texts show which ones the window kept and which it dropped.
void TstPartyService::messageWindow() {
  // The channel's own heartbeat for both: a burst of rows may hold back its
  // reply longer than the tests' short one allows, and the host's reconnect
  // would reach the guest as a change of the room.
  PartyService::Options o = test::partyTestOptions();
  o.realtime = PartyRealtime::Timing();
  auto& ana = user("Ana", o);
  auto& ben = user("Ben", o);
  const PartyRoom room = create(ana, true);
  // These 150 rows exist before Ben joins, so he gets them from the read that comes with joining
  // and not from the channel.
  backend_->sql(QStringLiteral("INSERT INTO party_messages (room_id, user_id, username, message) "
                               "SELECT '%1', 'u0', 'Zoe', 'm' || i FROM generate_series(1, 150) i")
                    .arg(room.id));
  // The join announces the members it read and the room; the channel's join
  // re-reads the members and announces them again. That last reply can come
  // after the rows below, so all three are awaited before anything is counted.
  QSignalSpy joinAnnounced(ben.service.get(), &PartyService::changed);
  runTask(ben->joinRoom(room.code));
  waitJoined(ben);
  QTRY_VERIFY_WITH_TIMEOUT(joinAnnounced.count() >= 3, 5000);
  // That read brings 100 of the 150 rows, m1 to m100; m101 to m150 are not in his list.
  QCOMPARE(ben->messages().size(), 100);
  QCOMPARE(ben->messages().first().message, QStringLiteral("m1"));
  QCOMPARE(ben->messages().last().message, QStringLiteral("m100"));
  backend_->sql(QStringLiteral("INSERT INTO party_messages (room_id, user_id, username, message) "
                               "SELECT '%1', 'u0', 'Zoe', 'n' || i FROM generate_series(1, 101) i")
                    .arg(room.id));
  QTRY_COMPARE_WITH_TIMEOUT(ben->messages().last().message, QStringLiteral("n101"), 5000);
  // The 100 messages held and the 101 new ones make 201, and only m1 drops out. What is left is m2
  // to m100, which is 99, plus n1 to n101, together 200.
  QCOMPARE(ben->messages().size(), PartyService::kMaxMessages);
  QCOMPARE(ben->messages().first().message, QStringLiteral("m2"));

  // 300 reactions in one insert: announced as messages, together, never as
  // a change of the room; the chat keeps its messages and only the newest
  // reactions stay.
  QSignalSpy roomAnnounced(ben.service.get(), &PartyService::changed);
  // Both spies start only now, so the announcements from joining and from the earlier inserts are
  // not counted.
  QSignalSpy messagesAnnounced(ben.service.get(), &PartyService::messagesChanged);
  backend_->sql(QStringLiteral("INSERT INTO party_messages (room_id, user_id, username, message) "
                               "SELECT '%1', 'u0', 'Zoe', '__reaction__:r' || i "
                               "FROM generate_series(1, 300) i")
                    .arg(room.id));
  QTRY_COMPARE_WITH_TIMEOUT(ben->messages().last().message, QStringLiteral("__reaction__:r300"),
                            10000);
  // Announcements of messages are gathered over this interval. Waiting for two of them lets the
  // last group go out before anything is counted.
  QTest::qWait(2 * PartyService::kMessageAnnounceMs);
  const int reactions = int(std::count_if(ben->messages().begin(), ben->messages().end(),
                                          [](const PartyMessage& m) { return m.isReaction(); }));
  QCOMPARE(reactions, PartyService::kMaxReactions);
  // Chat and reactions have separate limits: 300 reactions went through the list and pushed out
  // none of the chat messages.
  QCOMPARE(int(ben->messages().size()) - reactions, PartyService::kMaxMessages);
  QCOMPARE(ben->messages().first().message, QStringLiteral("m2"));
  // All the reactions came after the chat, so this index is the oldest one kept. r251 to r300 are
  // the newest 50 of the 300.
  QCOMPARE(ben->messages().at(ben->messages().size() - reactions).message,
           QStringLiteral("__reaction__:r251"));
  QCOMPARE(roomAnnounced.count(), 0);
  // The number of groups depends on timing, so a range is checked: at least one signal, and far
  // fewer than one for each of the 300 rows.
  QVERIFY2(messagesAnnounced.count() >= 1 && messagesAnnounced.count() <= 30,
           qPrintable(QString::number(messagesAnnounced.count())));
}

void TstPartyService::playbackRecords() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom room = create(ana, true);
  runTask(ben->joinRoom(room.code));
  waitJoined(ben);

  runTask(ana->updatePlayback(playing(61000)));
  // The room's status follows the record: playing while isPlaying is true, and waiting once the
  // host pauses, as the second update shows.
  QCOMPARE(
      backend_->sql("SELECT status || '|' || (playback_state->>'updated_by') FROM party_rooms"),
      "playing|" + *ana->userId());
  QCOMPARE(ana->currentRoom()->status, QStringLiteral("playing"));
  QTRY_COMPARE_WITH_TIMEOUT(ben->currentRoom()->playbackState.positionMs, 61000, 5000);
  QVERIFY(ben->currentRoom()->playbackState.isPlaying);
  // An update of the room that arrives by the channel must leave the member count as it was, with
  // Ana and Ben still counted.
  QCOMPARE(ben->currentRoom()->memberCount, 2);

  runTask(ana->updatePlayback(playing(62000, false)));
  QCOMPARE(backend_->sql("SELECT status FROM party_rooms"), QStringLiteral("waiting"));
  QTRY_COMPARE_WITH_TIMEOUT(ben->currentRoom()->playbackState.positionMs, 62000, 5000);
  QVERIFY(!ben->currentRoom()->playbackState.isPlaying);

  // A record written by a guest's client is not taken, by the channel or by a re-read.
  backend_->sql(
      QStringLiteral("UPDATE party_rooms SET title = 'Cambio', playback_state = "
                     "jsonb_build_object('is_playing', true, 'position_ms', 5, 'updated_by', '%1')")
          .arg(*ben->userId()));
  QTRY_COMPARE_WITH_TIMEOUT(ben->currentRoom()->title, QStringLiteral("Cambio"), 5000);
  // One statement changed both the title and the playback record, so once the new title shows, the
  // forged record has arrived as well. The position is still 62000, the last one Ana wrote, and
  // not 5.
  QCOMPARE(ben->currentRoom()->playbackState.positionMs, 62000);
  runTask(ben->refreshRoom());
  QCOMPARE(ben->currentRoom()->playbackState.positionMs, 62000);
  QTRY_COMPARE_WITH_TIMEOUT(ana->currentRoom()->title, QStringLiteral("Cambio"), 5000);
  // The host's own copy must pass over the foreign record too, or her player could be moved by a
  // guest.
  QCOMPARE(ana->currentRoom()->playbackState.positionMs, 62000);
}

void TstPartyService::readinessAndContent() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom room = create(ana, true);
  runTask(ben->joinRoom(room.code));
  waitJoined(ben);
  runTask(ana->setServerReady());
  // Only Ana has reported so far, and one member of two is not enough.
  QVERIFY(!ana->allMembersHaveServer());
  runTask(ben->setServerReady());
  QTRY_VERIFY_WITH_TIMEOUT(ana->allMembersHaveServer(), 5000);
  QCOMPARE(rowCount("party_members", "last_seen_at IS NOT NULL AND has_server_ready"),
           QStringLiteral("2"));

  // Gives the change of content something to reset: without a running record, the checks for
  // waiting, false and position 0 would prove little.
  runTask(ana->updatePlayback(playing(5000)));
  // The poster and the season are left unset on purpose. An unset poster keeps the old one, while
  // an unset season is stored as NULL, because it belonged to the old content.
  PartyService::RoomContent c;
  c.contentId = "tt2";
  c.contentType = "movie";
  c.title = "Otra";
  c.language = "en";
  runTask(ana->updateRoomContent(c));
  // Joining texts with || gives NULL as soon as one part is NULL. The season is therefore asked
  // for as IS NULL, which adds true to the line instead of wiping it out.
  QCOMPARE(backend_->sql(
               "SELECT content_id || '|' || poster || '|' || status || '|' || language || '|' || "
               "(playback_state->>'is_playing') || '|' || (season IS NULL) FROM party_rooms"),
           QStringLiteral("tt2|http://img/p.jpg|waiting|en|false|true"));
  QCOMPARE(ana->currentRoom()->poster, std::optional<QString>("http://img/p.jpg"));
  QCOMPARE(ana->currentRoom()->playbackState.positionMs, 0);
  // Being ready applies to the content that was loaded, so a new title clears it for everyone,
  // here in Ana's list and below in the rows.
  QVERIFY(!ana->allMembersHaveServer());
  QCOMPARE(rowCount("party_members", "has_server_ready"), QStringLiteral("0"));
  QTRY_COMPARE_WITH_TIMEOUT(ben->currentRoom()->contentId, QStringLiteral("tt2"), 5000);
  QCOMPARE(ben->currentRoom()->playbackState.positionMs, 0);
  // The list must also hold members, so that an answer drawn from an empty list does not count as
  // proof.
  QTRY_VERIFY_WITH_TIMEOUT(!ben->allMembersHaveServer() && !ben->members().isEmpty(), 5000);
}

void TstPartyService::expiryAndRefresh() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom old = create(ana, true, "Vieja");
  runTask(ana->leaveCurrentRoom(true));
  const PartyRoom live = create(ana, true, "Viva");
  // The row is written by SQL with an end one minute in the past, which spares the test from
  // waiting for a real room to run out.
  backend_->sql(
      "INSERT INTO party_rooms (code, title, content_id, repo_id, host_user_id, host_username, "
      "is_public, expires_at) VALUES ('EXPIRD', 'Fin', 'c', 'r', 'x', 'X', true, now() - interval "
      "'1 minute')");
  // The code is typed in lower case, but case does not matter when joining by code, so it is the
  // expiry that refuses it.
  QCOMPARE(errorOf([&] { runTask(ben->joinRoom("expird")); }),
           QStringLiteral("Sala no encontrada o expirada"));
  const auto rooms = runTask(ben->listPublicRooms(""));
  // One room is left to list: neither the one Ana left first nor the expired one shows up.
  QCOMPARE(rooms.size(), 1);
  QCOMPARE(rooms.first().id, live.id);
  // By now the expired row has been deleted, not just left out of the answers.
  QCOMPARE(rowCount("party_rooms", "code = 'EXPIRD'"), QStringLiteral("0"));
  Q_UNUSED(old);

  // refreshRoom after the row is gone: no room and no channel.
  runTask(ben->joinRoom(live.code));
  waitJoined(ben);
  // With this trigger off, the delete sends no event, so Ben's service can learn of it only by
  // reading the room again. The trigger is switched on right after the delete because the other
  // tests share this database.
  backend_->sql("ALTER TABLE party_rooms DISABLE TRIGGER \"A_party_notify\"");
  backend_->sql("DELETE FROM party_rooms");
  backend_->sql("ALTER TABLE party_rooms ENABLE TRIGGER \"A_party_notify\"");
  runTask(ben->refreshRoom());
  QVERIFY(!ben->currentRoom() && !ben->hasChannel());
}

void TstPartyService::reconnectsAndRejoins() {
  auto& ana = user("Ana");
  auto& ben = user("Ben");
  const PartyRoom room = create(ana, true);
  runTask(ben->joinRoom(room.code));
  waitJoined(ben);
  QVERIFY(backend_->restartBackend());
  // The drop has to be seen first. Otherwise waitJoined could pass on the old connection, before
  // the service has noticed the restart.
  QTRY_VERIFY_WITH_TIMEOUT(!ben->isChannelJoined(), 5000);
  waitJoined(ben);
  // Both channels must be back before the message is sent, so that the test is about delivery
  // after the reconnect and not about a row that fell into the gap.
  waitJoined(ana);
  runTask(ana->sendMessage("de vuelta"));
  QTRY_COMPARE_WITH_TIMEOUT(ben->messages().size(), 1, 5000);
  QCOMPARE(ben->messages().first().message, QStringLiteral("de vuelta"));
}

// The services need an event loop but no windows, so a QCoreApplication is enough. The moc file is
// included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstPartyService)
#include "tst_party_service.moc"
