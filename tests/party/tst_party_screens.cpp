// The rooms tab, the create-room dialog and the room's panels without a
// window, each user a party service of its own against the real party
// backend on PostgreSQL.
#include "data/services/party_service.h"
#include "data/services/repo_manager.h"
#include "data/services/repos/memory_secret_store.h"
#include "data/services/service_set.h"
#include "launcher/salas_page.h"
#include "party/create_party_dialog.h"
#include "party/party_room_panels.h"
#include "support/party_test_users.h"
#include "support/party_backend_fixture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::runTask;

namespace {

using User = zeb::test::PartyUser;
using zeb::test::waitUntil;

// The connected lambda captures `this`, so a Notices has to stay at the same address for as long
// as the page can emit. Texts pile up in order of arrival and are not cleared between steps, which
// lets a test wait for the second, third or fourth notice by size alone.
struct Notices {
  QStringList texts;
  void watch(SalasPageController& page) {
    QObject::connect(&page, &SalasPageController::notice,
                     [this](const QString& text, bool) { texts << text; });
  }
};

// Filled by the openPlayer hook that page() installs. Tests declare it before the page, because
// the hook keeps a bare pointer to it.
struct Opened {
  QList<std::pair<PartyRoom, InstalledRepo>> calls;
};

// The trailing Z in the literals makes the time UTC, so results don't depend on the machine's time
// zone. A string that isn't ISO gives an invalid QDateTime rather than an error.
QDateTime at(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

}  // namespace

// One backend, store and repository manager serve the whole run, while users last for a single
// test. Qt Test calls init() and cleanup() around each test function, and around each row of a
// data-driven one, so a test can assert absolute row counts in the database.
class TstPartyScreens : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();

  // Qt Test pairs a slot ending in _data with the slot of the same name without it, and runs the
  // latter once per row. Renaming one without the other breaks the pair.
  void roomLabelsAndColumns_data();
  void roomLabelsAndColumns();
  void typeFilter_data();
  void typeFilter();
  void roomsTabLists();
  void roomsTabNameAndJoin();
  void roomsTabOwnRooms();
  void roomsTabLoadFailure();

  void createRoomFlow();
  void createRoomRefusals();

  void memberOrder();
  void chatPanel();
  void membersPanel();
  void reactions();

 private:
  // The reference stays valid until cleanup(), even when later users are added to the list.
  User& user(const QString& name);
  PartyRoom create(User& u, bool isPublic, const QString& title = QStringLiteral("Peli"),
                   const QString& type = QStringLiteral("movie"));
  // Returns null when the first load doesn't end in time, so callers check the pointer before
  // using it. Without an Opened, requests to open the player are dropped.
  std::unique_ptr<SalasPageController> page(User& u, Opened* opened = nullptr);
  // Returns void because the QTRY macro leaves the function with a plain return on failure. A
  // timeout is recorded as a failure of the running test, but control comes back to the caller.
  static void waitJoined(User& u) { QTRY_VERIFY_WITH_TIMEOUT(u->isChannelJoined(), 5000); }

  // Members are destroyed in reverse order: users go first and the backend last. The manager holds
  // pointers to the store's storage and to secrets_, so both are declared ahead of it.
  std::unique_ptr<zeb::test::PartyBackendFixture> backend_;
  std::unique_ptr<zeb::test::TempStore> store_;
  zeb::test::MemorySecretStore secrets_;
  std::unique_ptr<RepoManager> repos_;
  // What the rooms tab is handed: the manager.
  ServiceSet services_;
  // Held by pointer so that growing the vector doesn't move a user that a test already refers to.
  std::vector<std::unique_ptr<User>> users_;
};

void TstPartyScreens::initTestCase() {
  backend_ = std::make_unique<zeb::test::PartyBackendFixture>();
  QVERIFY2(backend_->ok(), qPrintable(backend_->error()));
  store_ = std::make_unique<zeb::test::TempStore>();
  repos_ = std::make_unique<RepoManager>(&store_->storage());
  // The secret store and the two hooks below are set before init() runs, so the manager has them
  // from its first task on.
  repos_->secrets = &secrets_;
  // Both hooks are coroutines that finish at once: these tests have no repository cache or script
  // context to drop.
  repos_->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
  repos_->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
  runTask(repos_->init());
  services_.publish(repos_.get(), nullptr, nullptr, nullptr, nullptr);
  // Installs the one repository the rooms can be opened with. roomsTabNameAndJoin expects "repo.a"
  // to be found for a normal room, and uses "repo.missing", which is never installed, for the
  // opposite case.
  RepoLoadResult installed;
  installed.manifest.id = QStringLiteral("repo.a");
  installed.manifest.name = QStringLiteral("Repo A");
  installed.manifest.version = QStringLiteral("1.0");
  installed.sourceUrl = QStringLiteral("http://127.0.0.1/zeb.json");
  runTask(repos_->installFromPreview(installed));
}

// Runs after the previous test's cleanup(), so no service from that test is still alive while the
// backend is reset.
void TstPartyScreens::init() { backend_->reset(); }

// Pages and panels are locals of the tests and hold bare pointers to the users' services. They are
// gone by the time this runs, also when a check made the test return early.
void TstPartyScreens::cleanup() { users_.clear(); }

User& TstPartyScreens::user(const QString& name) {
  users_.push_back(zeb::test::makePartyUser(*backend_, name));
  return *users_.back();
}

PartyRoom TstPartyScreens::create(User& u, bool isPublic, const QString& title,
                                  const QString& type) {
  const PartyRoom room = zeb::test::createPartyRoom(u, isPublic, title, type);
  // Tests act on the room right after this, so the host's channel should be up before the room is
  // handed out.
  waitJoined(u);
  return room;
}

std::unique_ptr<SalasPageController> TstPartyScreens::page(User& u, Opened* opened) {
  // The hook is set before start(), so no request to open a player can come before there is
  // something to take it. The wait then ends when loading() turns false, which happens after a
  // failed load too, as roomsTabLoadFailure shows.
  auto p = std::make_unique<SalasPageController>(u.service.get(), &services_);
  p->openPlayer = [opened](const PartyRoom& room, const InstalledRepo& repo) {
    if (opened) opened->calls.append({room, repo});
  };
  p->start();
  SalasPageController* raw = p.get();
  if (!waitUntil([raw] { return !raw->loading(); })) return nullptr;
  return p;
}

// Labels round down: an age of 3599 s reads "59m". Ages under a minute are given in seconds
// ("30s"), but time left is not, so 30 s left reads "0m". Hours never roll over into days, so 26
// hours reads "26h 0m", and one millisecond past the end is already "expirada".
void TstPartyScreens::roomLabelsAndColumns_data() {
  QTest::addColumn<QDateTime>("created");
  QTest::addColumn<QDateTime>("expires");
  QTest::addColumn<QString>("age");
  QTest::addColumn<QString>("left");
  const QDateTime now = at("2026-03-01T12:00:00Z");
  QTest::newRow("half a minute") << now.addSecs(-30) << now.addSecs(59 * 60) << "30s"
                                 << "59m";
  QTest::newRow("just under an hour") << now.addSecs(-(59 * 60 + 59)) << now.addSecs(30) << "59m"
                                      << "0m";
  QTest::newRow("hours") << now.addSecs(-75 * 60) << now.addSecs(3 * 3600 + 5 * 60) << "1h 15m"
                         << "3h 5m";
  QTest::newRow("expired") << now.addSecs(-26 * 3600) << now.addMSecs(-1) << "26h 0m"
                           << "expirada";
}

void TstPartyScreens::roomLabelsAndColumns() {
  QFETCH(QDateTime, created);
  QFETCH(QDateTime, expires);
  QFETCH(QString, age);
  QFETCH(QString, left);
  // Has to be the same instant as in the _data slot, since the rows are offsets from it.
  const QDateTime now = at("2026-03-01T12:00:00Z");
  QCOMPARE(SalasPageController::durationLabel(created, now), age);
  QCOMPARE(SalasPageController::remainingLabel(expires, now), left);
  // The grid's columns follow the window's width.
  QCOMPARE(SalasPageController::columnsFor(1200), 4);
  // Both limits are inclusive: 1200 gives four columns and 900 gives three. The 899.5 case shows
  // that a fractional width isn't rounded up to 900 first.
  QCOMPARE(SalasPageController::columnsFor(1199), 3);
  QCOMPARE(SalasPageController::columnsFor(900), 3);
  QCOMPARE(SalasPageController::columnsFor(899.5), 2);
}

// "movie", "tv" and "series" match in any letter case, but "pelicula" only in lower case and
// without its accent. A type matching neither filter, such as "película", still shows under "all".
void TstPartyScreens::typeFilter_data() {
  QTest::addColumn<QString>("type");
  QTest::addColumn<bool>("hasSeason");
  QTest::addColumn<bool>("film");
  QTest::addColumn<bool>("series");
  QTest::newRow("movie any case") << "MoViE" << false << true << false;
  QTest::newRow("pelicula") << "pelicula" << false << true << false;
  QTest::newRow("accented") << "película" << false << false << false;
  QTest::newRow("capital") << "Pelicula" << false << false << false;
  QTest::newRow("tv") << "TV" << false << false << true;
  QTest::newRow("series") << "Series" << false << false << true;
  // The two filters are not exclusive: a room typed "movie" that has a season is listed under
  // both.
  QTest::newRow("a season makes a series") << "movie" << true << true << true;
}

void TstPartyScreens::typeFilter() {
  QFETCH(QString, type);
  QFETCH(bool, hasSeason);
  QFETCH(bool, film);
  QFETCH(bool, series);
  PartyRoom r;
  r.contentType = type;
  // Only the presence of a season matters to these expectations; the number 2 carries no meaning.
  if (hasSeason) r.season = 2;
  QCOMPARE(SalasPageController::matchesType(r, QStringLiteral("movie")), film);
  QCOMPARE(SalasPageController::matchesType(r, QStringLiteral("series")), series);
  QVERIFY(SalasPageController::matchesType(r, QStringLiteral("all")));
}

void TstPartyScreens::roomsTabLists() {
  User& ana = user(QStringLiteral("Ana"));
  const PartyRoom film = create(ana, true, QStringLiteral("Noche de cine"));
  User& luis = user(QStringLiteral("Luis"));
  // Luis's room exists only to be left out: with it listed, the heading checked below would read
  // (2).
  create(luis, false, QStringLiteral("Privada"));
  User& bea = user(QStringLiteral("Bea"));

  auto p = page(bea);
  QVERIFY(p);
  QCOMPARE(p->nameText(), QStringLiteral("Bea"));
  QVERIFY(!p->showNameField());
  // The private room is not listed, and Bea hosts nothing.
  QCOMPARE(p->publicHeading(), QStringLiteral("Salas públicas en vivo (1)"));
  QVERIFY(p->myCards().isEmpty());
  QCOMPARE(p->publicView(), QStringLiteral("grid"));
  const QVariantMap card = p->publicCards().value(0).toMap();
  QCOMPARE(card.value("title").toString(), QStringLiteral("Noche de cine"));
  QCOMPARE(card.value("line").toString(), QStringLiteral("Host Ana"));
  QCOMPARE(card.value("badge").toString(), QStringLiteral("ESPERA"));
  // The host counts as a member, so a room nobody else has joined shows 1.
  QCOMPARE(card.value("members").toString(), QStringLiteral("1/10"));
  QVERIFY2(card.value("footer").toString().startsWith(film.code + QStringLiteral(" · ")),
           qPrintable(card.value("footer").toString()));

  // Series only: nothing, without a load; back to everything.
  QSignalSpy changes(p.get(), &SalasPageController::stateChanged);
  // The spy was made after the first load, so it counts from zero. Each filter change emits
  // stateChanged exactly once and works on the rooms already loaded, hence the final count of 2
  // with loading() still false.
  p->setTypeFilter(QStringLiteral("series"));
  QCOMPARE(p->publicHeading(), QStringLiteral("Salas públicas en vivo (0)"));
  QCOMPARE(p->publicView(), QStringLiteral("empty"));
  p->setTypeFilter(QStringLiteral("all"));
  QCOMPARE(p->publicView(), QStringLiteral("grid"));
  QVERIFY(!p->loading());
  QCOMPARE(changes.count(), 2);

  // A playing series room, found again by a search for its code.
  const PartyRoom series = create(ana, true, QStringLiteral("Maratón"), QStringLiteral("series"));
  PlaybackState playing;
  playing.isPlaying = true;
  playing.streamUrl = QStringLiteral("http://127.0.0.1/v.m3u8");
  // Finishes before the reload below, so the reload reads the room as playing and the badge
  // changes from "ESPERA" to "EN VIVO".
  runTask(ana->updatePlayback(playing));
  p->setSearchText(series.code.toLower());
  p->reload();
  // loading() is true as soon as reload() returns. If it turned true only later, the wait on the
  // next line could pass at once on the old rooms.
  QVERIFY(p->loading());
  QVERIFY(waitUntil([&] { return !p->loading(); }));
  QCOMPARE(p->publicRooms().size(), 1);
  const QVariantMap live = p->publicCards().value(0).toMap();
  QCOMPARE(live.value("line").toString(), QStringLiteral("T1 E2 · Host Ana"));
  QCOMPARE(live.value("badge").toString(), QStringLiteral("EN VIVO"));
  QVERIFY(live.value("live").toBool());
}

void TstPartyScreens::roomsTabNameAndJoin() {
  User& ana = user(QStringLiteral("Ana"));
  const PartyRoom room = create(ana, true);
  // Built by hand because create() takes no repository id, and this room needs one that isn't
  // installed.
  PartyService::NewRoom elsewhere;
  elsewhere.title = QStringLiteral("Otra");
  elsewhere.contentId = QStringLiteral("tt2");
  elsewhere.repoId = QStringLiteral("repo.missing");
  elsewhere.isPublic = true;
  User& luis = user(QStringLiteral("Luis"));
  const PartyRoom missing = runTask(luis->createRoom(elsewhere));

  // An empty name gives a user with no stored name, which is what makes the page show the name
  // field.
  User& anon = user(QString());
  Opened opened;
  auto p = page(anon, &opened);
  QVERIFY(p);
  Notices notices;
  notices.watch(*p);
  QVERIFY(p->showNameField());

  // A blank code does nothing; without a name no request is made.
  p->setCodeText(QStringLiteral("   "));
  p->joinByCode();
  // This text stays in the field through the refused join and the renaming below. The later
  // joinByCode() relies on it and doesn't set the code again.
  p->setCodeText(QStringLiteral(" ") + room.code.toLower() + QStringLiteral(" "));
  p->joinByCode();
  QVERIFY(waitUntil([&] { return !notices.texts.isEmpty(); }));
  // Comparing the whole list, not just its last entry, also proves that the blank code before it
  // raised no notice.
  QCOMPARE(notices.texts, QStringList{QStringLiteral("Primero elige un nombre de usuario")});
  QVERIFY(!anon->currentRoom());

  // The name: refused, then saved.
  p->editName();
  p->setNameText(QStringLiteral("   "));
  p->saveUsername();
  // Each wait counts all notices since the start. A step that raised one too many would shift the
  // later counts and texts.
  QVERIFY(waitUntil([&] { return notices.texts.size() == 2; }));
  QCOMPARE(notices.texts.last(), QStringLiteral("Error: Nombre inválido (1-24 caracteres)"));
  QVERIFY(p->showNameField());
  p->setNameText(QStringLiteral(" Bea "));
  p->saveUsername();
  QVERIFY(waitUntil([&] { return notices.texts.size() == 3; }));
  QCOMPARE(notices.texts.last(), QStringLiteral("Nombre guardado"));
  QVERIFY(!p->showNameField());
  QCOMPARE(p->storedName(), QStringLiteral("Bea"));

  // Joined by a lower-case code with blanks around it: the player opens.
  p->joinByCode();
  QVERIFY(waitUntil([&] { return opened.calls.size() == 1; }));
  QCOMPARE(opened.calls.first().first.id, room.id);
  QCOMPARE(opened.calls.first().second.manifest.id, QStringLiteral("repo.a"));

  // A room whose repository is missing stays joined, but opens nothing.
  p->joinRoom(missing.code);
  // The previous notice was the third, so reaching four here also shows that the successful join
  // in between raised none.
  QVERIFY(waitUntil([&] { return notices.texts.size() == 4; }));
  QCOMPARE(notices.texts.last(), SalasPageController::kNoRepo);
  QCOMPARE(opened.calls.size(), 1);
  // The service has moved on to the new room even though no player opened for it.
  QCOMPARE(anon->currentRoom()->id, missing.id);

  // A code nobody has: the service's message alone.
  p->setCodeText(QStringLiteral("ZZZZZZ"));
  p->joinByCode();
  QVERIFY(waitUntil([&] { return notices.texts.size() == 5; }));
  // No prefix here, unlike the refused name above, which arrives with "Error: " in front.
  QCOMPARE(notices.texts.last(), QStringLiteral("Sala no encontrada o expirada"));
}

void TstPartyScreens::roomsTabOwnRooms() {
  User& ana = user(QStringLiteral("Ana"));
  const PartyRoom first = create(ana, false, QStringLiteral("Primera"));
  // Creating a room leaves the previous one, so the second is written as left from before.
  backend_->sql(QStringLiteral("INSERT INTO party_rooms (code, title, content_id, repo_id, "
                               "is_public, host_user_id, host_username) VALUES ('SEGUND', "
                               "'Segunda', 'tt2', 'repo.a', true, '%1', 'Ana')")
                    .arg(ana.id()));
  Opened opened;
  auto p = page(ana, &opened);
  QVERIFY(p);
  QCOMPARE(p->myHeading(), QStringLiteral("Mis salas (2)"));
  // The row inserted by hand is listed ahead of the room created before it, and the index checks
  // below depend on that order.
  const PartyRoom second = p->myRooms().first();
  QCOMPARE(second.code, QStringLiteral("SEGUND"));
  // The INSERT writes only the room, with no member row, so its host isn't counted in it. The
  // first room was entered through the service and therefore counts 1.
  QCOMPARE(p->myCards().value(0).toMap().value("line").toString(),
           QStringLiteral("Código SEGUND · 0 en sala"));
  QCOMPARE(p->myCards().value(1).toMap().value("line").toString(),
           QStringLiteral("Código ") + first.code + QStringLiteral(" · 1 en sala"));

  // Entering the other room opens it and reloads: the service has left (and so
  // deleted) the first, and Ana is now counted in the second.
  p->enterMine(second.code);
  QVERIFY(waitUntil([&] { return opened.calls.size() == 1; }));
  QCOMPARE(opened.calls.first().first.id, second.id);
  // A second wait, because the player opens without waiting for the reload that follows.
  QVERIFY(waitUntil([&] { return p->myRooms().size() == 1; }));
  QCOMPARE(p->myCards().value(0).toMap().value("line").toString(),
           QStringLiteral("Código SEGUND · 1 en sala"));

  // Cancelling the delete changes nothing; confirming removes the chip.
  p->deleteMine(second.id);
  QVERIFY(p->deleteAsked());
  QCOMPARE(p->deleteText(), QStringLiteral("¿Eliminar \"Segunda\" (SEGUND)?"));
  p->answerDelete(false);
  // There is no event to wait for when nothing should happen. The pause gives a wrongly sent
  // delete time to reach the list and the table before both are checked.
  QTest::qWait(50);
  QCOMPARE(p->myRooms().size(), 1);
  QCOMPARE(backend_->sql("SELECT count(*) FROM party_rooms").trimmed(), QStringLiteral("1"));
  // The cancelled question is closed, so the delete has to be asked for again before it can be
  // confirmed.
  p->deleteMine(second.id);
  p->answerDelete(true);
  QVERIFY(waitUntil([&] { return p->myRooms().isEmpty(); }));
  QVERIFY(p->myCards().isEmpty());
}

void TstPartyScreens::roomsTabLoadFailure() {
  User& bea = user(QStringLiteral("Bea"));
  // Renaming the table makes the room query fail while the backend itself stays up. It is renamed
  // back as soon as the load ends, ahead of the comparisons, so that one of them failing doesn't
  // leave the table missing for later tests.
  backend_->sql(QStringLiteral("ALTER TABLE party_rooms RENAME TO party_rooms_away"));
  auto p = std::make_unique<SalasPageController>(bea.service.get(), &services_);
  p->start();
  QVERIFY(waitUntil([&] { return !p->loading(); }));
  backend_->sql(QStringLiteral("ALTER TABLE party_rooms_away RENAME TO party_rooms"));
  // The error view appears only when there are no rooms to show. At the end of this test the load
  // error is set again, but the view stays "grid" because one room is still loaded.
  QCOMPARE(p->publicView(), QStringLiteral("error"));
  QVERIFY(!p->loadError().isEmpty());

  // The next load without rooms clears the error; one with rooms shows them.
  p->reload();
  QVERIFY(waitUntil([&] { return !p->loading(); }));
  QCOMPARE(p->publicView(), QStringLiteral("empty"));
  QVERIFY(p->loadError().isEmpty());
  User& ana = user(QStringLiteral("Ana"));
  create(ana, true);
  p->reload();
  QVERIFY(waitUntil([&] { return !p->loading(); }));
  QCOMPARE(p->publicView(), QStringLiteral("grid"));

  // A failure with rooms loaded keeps them on screen.
  backend_->sql(QStringLiteral("ALTER TABLE party_rooms RENAME TO party_rooms_away"));
  p->reload();
  QVERIFY(waitUntil([&] { return !p->loading(); }));
  backend_->sql(QStringLiteral("ALTER TABLE party_rooms_away RENAME TO party_rooms"));
  QVERIFY(!p->loadError().isEmpty());
  QCOMPARE(p->publicView(), QStringLiteral("grid"));
  QCOMPARE(p->publicRooms().size(), 1);
}

void TstPartyScreens::createRoomFlow() {
  User& ana = user(QStringLiteral("Ana"));
  QQuickItem player;
  PlayerArgs args;
  args.title = QStringLiteral("La serie");
  args.repo.manifest.id = QStringLiteral("repo.a");
  args.contentId = QStringLiteral("tt9");
  args.type = QStringLiteral("series");
  args.poster = QStringLiteral("http://127.0.0.1/p.jpg");
  args.backdrop = QStringLiteral("http://127.0.0.1/b.jpg");
  args.preferredLanguage = QStringLiteral("es");
  args.listSeason = 3;
  args.episode = 4;

  // These counters and lists run on through all three dialogs of the test: focus is given back
  // after each, making 3, while a room opens only after the two confirmed ones.
  int focused = 0;
  QList<PartyRoom> opened;
  QStringList said;
  QString shownName;
  QString shownTitle;
  QStringList hints;
  CreatePartyDialogController::Hooks hooks;
  hooks.service = ana.service.get();
  hooks.focus = [&] { ++focused; };
  hooks.open = [&](const PartyRoom& r) { opened << r; };
  // Both kinds of message go to one list, since neither may appear anywhere in this test.
  hooks.notice = [&](const QString& t) { said << t; };
  hooks.message = [&](const QString& t) { said << t; };
  // The user clears both fields and makes the room private.
  hooks.ask = [&](CreatePartyDialogController* d) -> QCoro::Task<bool> {
    // Values are read before they are changed: first what the dialog offers, then what the user
    // makes of it. The two hints show that a new room starts out public.
    shownName = d->username();
    shownTitle = d->roomTitle();
    hints << d->publicHint();
    // An empty name falls back to the stored "Ana" and a blank title to the page's "La serie"; the
    // checks after the dialog confirm both.
    d->setUsername(QString());
    d->setRoomTitle(QStringLiteral("  "));
    d->setPublic(false);
    hints << d->publicHint();
    co_return true;
  };
  const std::optional<PartyRoom> room =
      runTask(CreatePartyDialogController::show(&player, args, hooks));
  QCOMPARE(shownName, QStringLiteral("Ana"));
  QCOMPARE(shownTitle, QStringLiteral("La serie"));
  QCOMPARE(hints,
           (QStringList{QStringLiteral("Cualquiera puede unirse con el código o desde Salas"),
                        QStringLiteral("Solo por código + aceptación del anfitrión")}));
  QVERIFY(room);
  QVERIFY(said.isEmpty());
  QCOMPARE(focused, 1);
  QCOMPARE(opened.size(), 1);
  QCOMPARE(ana->currentRoom()->id, room->id);
  QCOMPARE(room->hostUsername, QStringLiteral("Ana"));
  QCOMPARE(room->title, QStringLiteral("La serie"));
  QVERIFY(!room->isPublic);
  QCOMPARE(room->season, std::optional<qint64>(3));
  QCOMPARE(room->episode, std::optional<qint64>(4));
  QCOMPARE(room->contentType, QStringLiteral("series"));
  QCOMPARE(room->contentId, QStringLiteral("tt9"));
  QCOMPARE(room->repoId, QStringLiteral("repo.a"));
  QCOMPARE(room->poster, args.poster);
  QCOMPARE(room->backdrop, args.backdrop);
  QCOMPARE(room->language, std::optional<QString>(QStringLiteral("es")));

  // The page's own season wins over its list's; a new name is stored first.
  args.season = 1;
  // This answer leaves the public switch alone, so the room comes out public: the private choice
  // of the previous dialog isn't remembered.
  hooks.ask = [&](CreatePartyDialogController* d) -> QCoro::Task<bool> {
    d->setUsername(QStringLiteral(" Ana María "));
    d->setRoomTitle(QStringLiteral(" Maratón "));
    co_return true;
  };
  const std::optional<PartyRoom> again =
      runTask(CreatePartyDialogController::show(&player, args, hooks));
  QVERIFY(again);
  QCOMPARE(again->season, std::optional<qint64>(1));
  QCOMPARE(again->title, QStringLiteral("Maratón"));
  QCOMPARE(again->hostUsername, QStringLiteral("Ana María"));
  QVERIFY(again->isPublic);

  // Cancelling: the focus is back and nothing else happens.
  hooks.ask = [](CreatePartyDialogController*) -> QCoro::Task<bool> { co_return false; };
  QVERIFY(!runTask(CreatePartyDialogController::show(&player, args, hooks)));
  QCOMPARE(focused, 3);
  QCOMPARE(opened.size(), 2);
  QVERIFY(said.isEmpty());
}

void TstPartyScreens::createRoomRefusals() {
  User& anon = user(QString());
  PlayerArgs args;
  args.title = QStringLiteral("Peli");
  args.repo.manifest.id = QStringLiteral("repo.a");
  args.contentId = QStringLiteral("tt1");
  QStringList notices;
  QStringList messages;
  int opened = 0;
  int focused = 0;
  // Gives every case its own hooks over shared counters. `fill` is captured by value because `ask`
  // runs after this lambda has returned. The `ask` coroutine reads it from its closure, so the
  // hooks have to live until the dialog's task ends; passing them as a temporary inside the
  // runTask() call is enough for that.
  auto hooksFor = [&](std::function<void(CreatePartyDialogController*)> fill) {
    CreatePartyDialogController::Hooks h;
    h.service = anon.service.get();
    h.notice = [&](const QString& t) { notices << t; };
    h.message = [&](const QString& t) { messages << t; };
    h.open = [&](const PartyRoom&) { ++opened; };
    h.focus = [&] { ++focused; };
    h.ask = [fill](CreatePartyDialogController* d) -> QCoro::Task<bool> {
      fill(d);
      co_return true;
    };
    return h;
  };

  // No name known and none typed: only the notice.
  {
    QQuickItem player;
    QVERIFY(!runTask(CreatePartyDialogController::show(
        &player, args, hooksFor([](CreatePartyDialogController*) {}))));
    QCOMPARE(notices, QStringList{CreatePartyDialogController::kNoName});
    QVERIFY(messages.isEmpty());
    QCOMPARE(backend_->sql("SELECT count(*) FROM party_rooms").trimmed(), QStringLiteral("0"));
  }
  // A name the service refuses: the transient message, nothing created.
  {
    QQuickItem player;
    QVERIFY(!runTask(CreatePartyDialogController::show(
        &player, args, hooksFor([](CreatePartyDialogController* d) {
          // One character over the limit of 24.
          d->setUsername(QString(25, QLatin1Char('x')));
        }))));
    QCOMPARE(messages, QStringList{CreatePartyDialogController::kFailed +
                                   QStringLiteral("Nombre inválido (1-24 caracteres)")});
  }
  // The player closed while the dialog was up: nothing after it.
  {
    // Allocated on the heap so that the `ask` hook can delete it while the dialog waits. After
    // that the dialog must not touch the player, although the user confirmed.
    auto* player = new QQuickItem;
    QVERIFY(!runTask(CreatePartyDialogController::show(
        player, args, hooksFor([player](CreatePartyDialogController* d) {
          d->setUsername(QStringLiteral("Bea"));
          delete player;
        }))));
    // Still 2, from the two cases before: focus isn't given to a player that is gone. The typed
    // "Bea" wasn't stored either.
    QCOMPARE(focused, 2);
    QVERIFY(!anon->username());
  }
  // No backend configured: the dialog still opens, and confirming says why
  // no room is made.
  {
    zeb::test::TempStore store;
    PartyService::Options o;
    o.config = PartyConfig();
    // A service with an empty configuration, used in place of the user's own one that hooksFor()
    // put in.
    PartyService unstarted(o);
    QQuickItem player;
    bool asked = false;
    CreatePartyDialogController::Hooks h = hooksFor([&asked](CreatePartyDialogController* d) {
      asked = true;
      d->setUsername(QStringLiteral("Bea"));
    });
    h.service = &unstarted;
    // Has to come before the call that logs the warning. Qt Test also fails the test if the
    // expected message never arrives, so this checks the warning as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable("[PartyService] " + PartyConfig::kHowToConfigure));
    QVERIFY(!runTask(CreatePartyDialogController::show(&player, args, h)));
    QVERIFY(asked);
    QCOMPARE(messages.last(), QStringLiteral("Error al crear sala: Supabase no configurado"));
  }
  // Totals over the four cases: the missing name gave the one notice, the long name and the
  // missing backend gave the two messages, and focus came back in every case but the one with the
  // deleted player.
  QCOMPARE(opened, 0);
  QCOMPARE(focused, 3);
  QCOMPARE(notices.size(), 1);
  QCOMPARE(messages.size(), 2);
}

void TstPartyScreens::memberOrder() {
  // `minute` sets the joining time as an offset from noon, which decides the order among members
  // who aren't hosts.
  auto member = [](const char* id, bool host, int minute) {
    PartyMember m;
    m.userId = QString::fromLatin1(id);
    m.username = m.userId;
    m.isHost = host;
    m.status = QStringLiteral("accepted");
    m.joinedAt = at("2026-03-01T12:00:00Z").addSecs(minute * 60);
    return m;
  };
  // "h" hosts the room without its flag; "f" carries the flag from before a hand-over.
  const QList<PartyMember> sorted = PartyRoomPanels::sortedMembers(
      {member("a", false, 1), member("f", true, 5), member("b", false, 0), member("h", false, 3)},
      QStringLiteral("h"));
  // "h" comes first because its id is the room's host id, then "f" for its flag although it joined
  // last, at minute 5. The others follow by joining time: "b" at minute 0, "a" at minute 1.
  QStringList ids;
  for (const PartyMember& m : sorted) ids << m.userId;
  QCOMPARE(ids, (QStringList{"h", "f", "b", "a"}));
}

void TstPartyScreens::chatPanel() {
  User& ana = user(QStringLiteral("Ana"));
  const PartyRoom room = create(ana, true);
  User& bea = user(QStringLiteral("Bea"));
  runTask(bea->joinRoom(room.code));
  waitJoined(bea);
  PartyRoomPanels panels(ana.service.get(), room.id, ana.id());

  // Reactions stay out of the chat.
  runTask(bea->sendReaction(QStringLiteral("🔥")));
  // Waits on the service's messages rather than the panel: once the reaction is known to have
  // arrived, an empty chat means it was filtered out and not merely late.
  QVERIFY(waitUntil([&] { return ana->messages().size() == 1; }));
  QCOMPARE(panels.chat()->rowCount(), 0);

  runTask(bea->sendMessage(QStringLiteral("hola")));
  QVERIFY(waitUntil([&] { return panels.chat()->rowCount() == 1; }));
  const PartyChatLine other = panels.chat()->at(0);
  QCOMPARE(other.message.message, QStringLiteral("hola"));
  QCOMPARE(other.message.username, QStringLiteral("Bea"));
  QVERIFY(!other.own && !other.fromHost);

  // Sending shows the own line at once and empties the input; a blank input only empties it.
  panels.setChatInput(QStringLiteral("  ¿listos?  "));
  panels.sendInput();
  QCOMPARE(panels.chatInput(), QString());
  // Checked without a wait, because the line must be there before the backend has answered.
  QCOMPARE(panels.chat()->rowCount(), 2);
  QVERIFY(panels.chat()->at(1).own);
  QVERIFY(panels.chat()->at(1).message.isLocalEcho());
  // The stored message takes the place of the local one in the same row. A second copy would make
  // three rows, which the count further down rules out.
  QVERIFY(waitUntil([&] { return !panels.chat()->at(1).message.isLocalEcho(); }));
  QVERIFY(panels.chat()->at(1).own && panels.chat()->at(1).fromHost);
  panels.setChatInput(QStringLiteral("   "));
  panels.sendInput();
  QCOMPARE(panels.chatInput(), QString());
  QTest::qWait(200);
  QCOMPARE(panels.chat()->rowCount(), 2);
  // Three messages though the chat shows two lines: the reaction is stored in the same table as
  // "hola" and "¿listos?".
  QCOMPARE(backend_->sql("SELECT count(*) FROM party_messages").trimmed(), QStringLiteral("3"));

  // Bea sees Ana's line as the host's.
  PartyRoomPanels beas(bea.service.get(), room.id, bea.id());
  QVERIFY(waitUntil([&] { return beas.chat()->rowCount() == 2; }));
  QVERIFY(beas.chat()->at(1).fromHost && !beas.chat()->at(1).own);
  QVERIFY(beas.chat()->at(0).own);
}

void TstPartyScreens::membersPanel() {
  User& ana = user(QStringLiteral("Ana"));
  const PartyRoom room = create(ana, false);
  User& bea = user(QStringLiteral("Bea"));
  User& carl = user(QStringLiteral("Carl"));
  // Made before Bea joins, so her request has to reach a panel that is already open. The room is
  // private, so joining only asks for entry.
  PartyRoomPanels host(ana.service.get(), room.id, ana.id());
  runTask(bea->joinRoom(room.code));
  waitJoined(bea);
  QVERIFY(waitUntil([&] { return host.requests()->rowCount() == 1; }));
  QCOMPARE(host.requests()->at(0).member.username, QStringLiteral("Bea"));
  // A pending member is listed under requests only, so the host is still alone among the members.
  QCOMPARE(host.members()->rowCount(), 1);
  QVERIFY(host.members()->at(0).countsAsHost);
  QVERIFY(!host.members()->at(0).canKick);

  host.respond(bea.id(), true);
  QVERIFY(waitUntil([&] { return host.members()->rowCount() == 2; }));
  QCOMPARE(host.requests()->rowCount(), 0);
  // Carl is left pending while the guest's panel is examined; without an open request, its empty
  // request list would prove nothing.
  runTask(carl->joinRoom(room.code));
  QVERIFY(waitUntil([&] { return host.requests()->rowCount() == 1; }));

  // The guest sees no requests and no kick, and Ana's row first.
  PartyRoomPanels guest(bea.service.get(), room.id, bea.id());
  QVERIFY(waitUntil([&] { return guest.members()->rowCount() == 2; }));
  QVERIFY(!guest.isHost());
  QCOMPARE(guest.requests()->rowCount(), 0);
  QCOMPARE(guest.members()->at(0).member.username, QStringLiteral("Ana"));
  for (const PartyMemberLine& l : guest.members()->rows()) QVERIFY(!l.canKick);

  // Readiness turns "Cargando…" into "Listo".
  const int beaRow = host.members()->indexOf(bea.id());
  QVERIFY(!host.members()->at(beaRow).member.hasServerReady);
  runTask(bea->setServerReady());
  QVERIFY(waitUntil(
      [&] { return host.members()->at(host.members()->indexOf(bea.id())).member.hasServerReady; }));

  // The host's kick of Bea: "No" leaves her, "Expulsar" removes her; its own row has no kick.
  host.askKick(ana.id());
  // Asking to kick the host's own row raises no question.
  QVERIFY(!host.kickAsked());
  host.askKick(bea.id());
  QVERIFY(host.kickAsked());
  QCOMPARE(host.kickText(), QStringLiteral("¿Expulsar a Bea?"));
  host.answerKick(false);
  QVERIFY(!host.kickAsked());
  QTest::qWait(100);
  QCOMPARE(host.members()->rowCount(), 2);
  host.askKick(bea.id());
  host.answerKick(true);
  QVERIFY(waitUntil([&] { return host.members()->rowCount() == 1; }));
  // The kick has to reach Bea's own service too, not just shorten the host's list.
  QVERIFY(waitUntil([&] { return bea->removedFromRoom(); }));

  // Rejecting Carl's request.
  host.respond(carl.id(), false);
  // A rejected request leaves the list without adding a member, so the host's row is the only one
  // left.
  QVERIFY(waitUntil([&] { return host.requests()->rowCount() == 0; }));
  QCOMPARE(host.members()->rowCount(), 1);
}

void TstPartyScreens::reactions() {
  User& ana = user(QStringLiteral("Ana"));
  const PartyRoom room = create(ana, true);
  PartyRoomPanels panels(ana.service.get(), room.id, ana.id());
  QCOMPARE(panels.emojis().size(), 8);
  // The heart includes the variation selector U+FE0F, which asks for its emoji form. Without it
  // the string is a different one and the comparison fails.
  QCOMPARE(panels.emojis().at(2), QString::fromUtf8("\u2764\uFE0F"));
  // Made before react(), so the signal can't be missed; wait() then runs the event loop until it
  // arrives or 5 s pass.
  QSignalSpy sent(&panels, &PartyRoomPanels::reactionSent);
  panels.react(panels.emojis().at(1));
  QVERIFY(sent.wait(5000));
  QCOMPARE(sent.first().first().toString(), QStringLiteral("🔥"));
  // A reaction travels as an ordinary message with this prefix, which is how it can be told apart
  // and kept out of the chat's rows.
  QCOMPARE(ana->messages().last().message, QStringLiteral("__reaction__:🔥"));
  QCOMPARE(panels.chat()->rowCount(), 0);
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TstPartyScreens)
#include "tst_party_screens.moc"
