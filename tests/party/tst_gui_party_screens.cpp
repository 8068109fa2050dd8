// The rooms tab, the create-room dialog and the room's panels drawn on the
// X server, over party services against the real party backend.
#include "core/async/detach.h"
#include "data/services/repo_manager.h"
#include "data/services/repos/memory_secret_store.h"
#include "data/services/service_set.h"
#include "launcher/salas_page.h"
#include "party/create_party_dialog.h"
#include "party/party_room_panels.h"
#include "support/party_test_users.h"
#include "support/qml_host.h"
#include "support/temp_store.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::PartyUser;
using zeb::test::QmlHost;
using zeb::test::runTask;
using zeb::test::waitUntil;

namespace {

// The expected accent is written out here and not read from the theme, so a change of the theme's
// accent has to be repeated here and in the blended bubble colour of chatAndMembers().
const QColor kAccent(0xE5, 0x09, 0x14);

// The item's box in scene coordinates, where items with different parents can be compared. The
// item is dereferenced at once, so callers check for null first.
QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Pixels near `colour` inside `item` as drawn.
int pixelsIn(const QImage& shot, const QQuickItem* item, const QColor& colour, int tolerance = 12) {
  // The grab is in device pixels and the item in logical ones. At a ratio of 1.5 a box at x 10 and
  // 21 wide becomes x 15 and, with the fraction cut off, 31 wide.
  const qreal dpr = shot.devicePixelRatio();
  const QRectF r = sceneRect(item);
  const QRect px(int(r.x() * dpr), int(r.y() * dpr), int(r.width() * dpr), int(r.height() * dpr));
  return QmlHost::pixelsNear(shot.copy(px), colour, tolerance);
}

// Matches a whole text, not a part of one: "Sala" is not found in "Sala pública". That is why the
// tests spell out headings with their counts.
bool hasText(const QmlHost& host, const QString& text) {
  return host.visibleTexts().contains(text);
}

}  // namespace

// The backend, the store and the repo manager are made once and shared by all tests, while users
// and the window are new for each. Rooms are cleared by the reset in init(), so a test finds only
// those it makes itself.
class TstGuiPartyScreens : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void roomsTabWithRooms();
  void createRoomDialog();
  void createRoomWithoutBackend();
  void chatAndMembers();
  void chatFollowsOnlyAReaderAtTheEnd();
  void aLongNameStaysInItsBubble();
  void reactionFlying();

 private:
  PartyUser& user(const QString& name) {
    // The realtime channel's own heartbeat: on a loaded machine a late reply
    // to the tests' short one dropped the channel and a message sent meanwhile.
    PartyService::Options o = zeb::test::partyTestOptions();
    o.realtime = PartyRealtime::Timing();
    // Held by pointer, so references returned earlier survive a growing vector. They end in
    // cleanup().
    users_.push_back(zeb::test::makePartyUser(*backend_, name, o));
    return *users_.back();
  }
  // Makes a room with `u` as its host and waits for the realtime channel, so that what the test
  // does next is not sent before the channel is up. The result of the wait is not checked.
  PartyRoom room(PartyUser& u, bool isPublic, const QString& title,
                 const QString& type = QStringLiteral("movie")) {
    const PartyRoom r = zeb::test::createPartyRoom(u, isPublic, title, type);
    waitUntil([&] { return u->isChannelJoined(); });
    return r;
  }
  // `qml` inside the host, with `controller` as its controller.
  QQuickItem* make(const QByteArray& qml, QObject* controller);

  // The order of these members is also their order of dependence: the manager keeps plain pointers
  // to the store and the secrets, and the service set points to the manager. Destruction runs
  // backwards, so what is pointed to goes last.
  std::unique_ptr<zeb::test::PartyBackendFixture> backend_;
  std::unique_ptr<zeb::test::TempStore> store_;
  zeb::test::MemorySecretStore secrets_;
  std::unique_ptr<RepoManager> repos_;
  // What the rooms tab is handed: the manager.
  ServiceSet services_;
  std::vector<std::unique_ptr<PartyUser>> users_;
  std::unique_ptr<QmlHost> host_;
};

void TstGuiPartyScreens::initTestCase() {
  backend_ = std::make_unique<zeb::test::PartyBackendFixture>();
  QVERIFY2(backend_->ok(), qPrintable(backend_->error()));
  store_ = std::make_unique<zeb::test::TempStore>();
  repos_ = std::make_unique<RepoManager>(&store_->storage());
  // Set before init(), so the manager has its in-memory secret store from its first step on.
  repos_->secrets = &secrets_;
  runTask(repos_->init());
  // Only the manager is published; the other four services are null. A page tested here has to
  // manage without them.
  services_.publish(repos_.get(), nullptr, nullptr, nullptr, nullptr);
}

void TstGuiPartyScreens::init() {
  backend_->reset();
  // The width is part of the tests: at 1100 roomsTabWithRooms() expects three columns of cards.
  host_ = std::make_unique<QmlHost>(QSize(1100, 760));
  QVERIFY(host_->ready());
}

void TstGuiPartyScreens::cleanup() {
  // The window goes first. Controllers in its scene hold plain pointers to the users' services, so
  // the users must still exist while the scene is taken down.
  host_.reset();
  users_.clear();
}

// Builds an item from a piece of QML and returns null when that fails, after logging the
// component's errors. Callers check the result before handing their controller over to it.
QQuickItem* TstGuiPartyScreens::make(const QByteArray& qml, QObject* controller) {
  QQmlComponent component(host_->engine());
  component.setData("import QtQuick\nimport ZebNimo\n" + qml, QUrl());
  // Both values are given at creation and not set afterwards: a `required property` must have its
  // value by then, or the item is not made. A null controller is left out, since
  // reactionFlying()'s root has no such property.
  QVariantMap props{{QStringLiteral("parent"), QVariant::fromValue(host_->host())}};
  if (controller) props.insert(QStringLiteral("controller"), QVariant::fromValue(controller));
  auto* item = qobject_cast<QQuickItem*>(
      component.createWithInitialProperties(props, host_->engine()->rootContext()));
  if (!item) qWarning() << component.errorString();
  // The `parent` property above only sets the visual parent. The caller owns what the component
  // creates, so this line gives it to the host's item, which deletes it in cleanup().
  if (item) item->setParent(host_->host());
  return item;
}

void TstGuiPartyScreens::roomsTabWithRooms() {
  PartyUser& ana = user(QStringLiteral("Ana"));
  PartyUser& luis = user(QStringLiteral("Luis"));
  PartyUser& carl = user(QStringLiteral("Carl"));
  PartyUser& dani = user(QStringLiteral("Dani"));
  PartyUser& bea = user(QStringLiteral("Bea"));
  room(ana, true, QStringLiteral("Noche de cine"));
  // Only Luis's room gets a playback state, so it is the one live among those waiting. As the only
  // series it is also the one the filter must leave.
  const PartyRoom series = room(luis, true, QStringLiteral("Maratón"), QStringLiteral("series"));
  PlaybackState playing;
  playing.isPlaying = true;
  playing.streamUrl = QStringLiteral("http://127.0.0.1/v.m3u8");
  runTask(luis->updatePlayback(playing));
  room(carl, true, QStringLiteral("Clásicos"));
  room(dani, true, QStringLiteral("Estreno"));
  // Bea's room is private: it is listed under her own rooms and not in the public count, which
  // therefore stays at 4 with five rooms made.
  const PartyRoom mine = room(bea, false, QStringLiteral("Solo amigos"));

  auto* page = new SalasPageController(bea.service.get(), &services_);
  // No player is wanted here, so opening one does nothing.
  page->openPlayer = [](const PartyRoom&, const InstalledRepo&) {};
  QVERIFY(host_->show(QStringLiteral("launcher/SalasPage.qml"), page));
  QTRY_VERIFY_WITH_TIMEOUT(hasText(*host_, "Salas públicas en vivo (4)"), 10000);
  QTest::qWait(300);  // the busy spinner fades

  const QStringList texts = host_->visibleTexts();
  for (const char* t :
       {"Tu nombre: Bea", "Cambiar", "Unirse", "Mis salas (1)", "Solo amigos", "Entrar", "Todo",
        "Películas", "Series", "Noche de cine", "Maratón", "Clásicos", "Estreno",
        "T1 E2 · Host Luis", "Host Ana", "EN VIVO", "ESPERA", "1/10"})
    QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
  QVERIFY(texts.contains(QStringLiteral("Código ") + mine.code + QStringLiteral(" · 1 en sala")));

  // Three columns in a window 1100 wide, newest first: the fourth card starts the second row.
  QList<QQuickItem*> cards;
  // Cards are looked up in the order of the controller's list. The positions below thus check that
  // the drawing follows that list.
  for (const PartyRoom& r : page->publicRooms()) {
    QQuickItem* card = host_->drawnItem(QStringLiteral("salasCard_") + r.code);
    QVERIFY(card);
    cards << card;
  }
  QCOMPARE(cards.size(), 4);
  const QRectF first = sceneRect(cards[0]);
  QCOMPARE(sceneRect(cards[1]).y(), first.y());
  QCOMPARE(sceneRect(cards[2]).y(), first.y());
  QVERIFY(sceneRect(cards[1]).x() > first.right());
  QVERIFY(sceneRect(cards[2]).x() > sceneRect(cards[1]).right());
  // With three columns the fourth card, index 3, wraps round: same left edge as the first and
  // wholly below it.
  QCOMPARE(sceneRect(cards[3]).x(), first.x());
  QVERIFY(sceneRect(cards[3]).y() > first.bottom());

  // The selected filter is drawn in the accent; the live badge too.
  QImage shot = host_->grab();
  QmlHost::save(shot, "party_rooms_tab");
  QQuickItem* all = host_->drawnItem("salasFilter_all");
  QQuickItem* onlySeries = host_->drawnItem("salasFilter_series");
  QVERIFY(pixelsIn(shot, all, kAccent) > 200);
  // An exact zero: the unselected chip may not hold a single pixel near the accent, so accent text
  // or an accent border on it would fail here.
  QCOMPARE(pixelsIn(shot, onlySeries, kAccent), 0);
  QQuickItem* liveCard = host_->drawnItem(QStringLiteral("salasCard_") + series.code);
  QVERIFY(pixelsIn(shot, liveCard, kAccent) > 100);

  QVERIFY(host_->tap("salasFilter_series"));
  QTRY_VERIFY(hasText(*host_, "Salas públicas en vivo (1)"));
  // The old image still shows the old selection, so a new one is taken. The chip items are the
  // same as before; only their colours have swapped.
  shot = host_->grab();
  QVERIFY(pixelsIn(shot, onlySeries, kAccent) > 200);
  QCOMPARE(pixelsIn(shot, all, kAccent), 0);
  QVERIFY(!host_->visibleTexts().contains("Noche de cine"));

  // Deleting the own room asks first.
  QVERIFY(host_->tap(QStringLiteral("salasMineDelete_") + mine.code));
  QVERIFY(host_->waitFor("salasDeleteDialog"));
  // The question names both title and code, so the user can tell which of several rooms is meant.
  QTRY_VERIFY(hasText(*host_, QStringLiteral("¿Eliminar \"Solo amigos\" (") + mine.code + ")?"));
  QVERIFY(hasText(*host_, "Eliminar sala"));
  QVERIFY(host_->tap("salasDeleteConfirm"));
  // The heading goes together with the last own room. The longer limit leaves time for the
  // deletion to go through the backend.
  QTRY_VERIFY_WITH_TIMEOUT(!hasText(*host_, "Mis salas (1)"), 5000);
}

void TstGuiPartyScreens::createRoomDialog() {
  PartyUser& ana = user(QStringLiteral("Ana"));
  PlayerArgs args;
  args.title = QStringLiteral("La serie");
  args.repo.manifest.id = QStringLiteral("repo.a");
  args.contentId = QStringLiteral("tt9");
  CreatePartyDialogController::Hooks hooks;
  hooks.service = ana.service.get();
  std::optional<PartyRoom> opened;
  // The hook writes to a local by reference, so the dialog must be finished before the test
  // returns. The last check waits for that.
  hooks.open = [&](const PartyRoom& r) { opened = r; };
  // show() lasts as long as the dialog does. Waiting for it here would leave nobody to tap the
  // buttons, so it runs detached.
  detach(CreatePartyDialogController::show(host_->host(), args, hooks), "Test");
  QVERIFY(host_->waitFor("createPartyDialog"));
  QTest::qWait(300);  // the dialog's opening

  // The counters follow from the input: "Ana" is 3 of 24 characters, and "La serie" is 8 of 80
  // with its space.
  const QStringList texts = host_->visibleTexts();
  for (const char* t :
       {"Crear sala Party", "Tu nombre de usuario", "3/24", "Título de la sala", "8/80",
        "Sala pública", "Cualquiera puede unirse con el código o desde Salas", "Cancelar",
        "Crear sala"})
    QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
  QmlHost::save(host_->grab(), "party_create_room");

  // The switch starts on public, as the texts above show, so one tap makes the room private. The
  // check of `isPublic` then proves that the choice reached the created room.
  QVERIFY(host_->tap("createPartyPublic"));
  QTRY_VERIFY(hasText(*host_, "Solo por código + aceptación del anfitrión"));
  QVERIFY(host_->tap("createPartyConfirm"));
  QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 5000);
  QCOMPARE(opened->title, QStringLiteral("La serie"));
  QVERIFY(!opened->isPublic);
  QTRY_VERIFY(!host_->find("createPartyDialog"));
}

// The dialog opens without a backend too; confirming tells the user why
// no room was made.
void TstGuiPartyScreens::createRoomWithoutBackend() {
  PartyService::Options o;
  o.config = PartyConfig();
  // The service lives on the test's stack and the dialog holds a plain pointer to it, so the
  // dialog has to be gone before the function ends.
  PartyService unconfigured(o);
  PlayerArgs args;
  args.title = QStringLiteral("La serie");
  CreatePartyDialogController::Hooks hooks;
  hooks.service = &unconfigured;
  bool opened = false;
  hooks.open = [&](const PartyRoom&) { opened = true; };
  // Has to stand before the call that logs. It also makes the warning mandatory: QTest fails the
  // test if the message never comes.
  QTest::ignoreMessage(QtWarningMsg, qPrintable("[PartyService] " + PartyConfig::kHowToConfigure));
  detach(CreatePartyDialogController::show(host_->host(), args, hooks), "Test");
  QVERIFY(host_->waitFor("createPartyDialog"));
  QTest::qWait(300);  // the dialog's opening
  // The test did not make this controller; show() did. It is reached through the dialog's own
  // `controller` property.
  auto* controller = host_->find("createPartyDialog")
                         ->property("controller")
                         .value<CreatePartyDialogController*>();
  QVERIFY(controller);
  // A name is filled in first, so that what stops the room is the lack of a backend and not an
  // empty field.
  controller->setUsername(QStringLiteral("Bea"));
  QVERIFY(host_->tap("createPartyConfirm"));
  QTRY_VERIFY(hasText(*host_, "Error al crear sala: Supabase no configurado"));
  QTRY_VERIFY(!host_->find("createPartyDialog"));
  QVERIFY(!opened);
}

void TstGuiPartyScreens::chatAndMembers() {
  PartyUser& ana = user(QStringLiteral("Ana"));
  const PartyRoom r = room(ana, false, QStringLiteral("Sala"));
  PartyUser& bea = user(QStringLiteral("Bea"));
  PartyUser& carl = user(QStringLiteral("Carl"));
  runTask(bea->joinRoom(r.code));
  // Only Bea is let in. Carl's request stays open, which gives the panel its "Solicitudes" section
  // and its one row.
  runTask(ana->respondJoinRequest(bea.id(), true));
  runTask(carl->joinRoom(r.code));
  // Bea reports ready and Ana does not, so the member list has to show both states, "Listo" and
  // "Cargando…".
  runTask(bea->setServerReady());
  waitUntil([&] { return bea->isChannelJoined(); });
  runTask(bea->sendMessage(QStringLiteral("¡Hola a todos!")));
  runTask(ana->sendMessage(QStringLiteral("Empezamos en un minuto")));

  // Made only after both messages were sent, so the panels must load what the room already holds
  // instead of hearing it live.
  auto* panels = new PartyRoomPanels(ana.service.get(), r.id, ana.id());
  // The side panel of the wide layout: the chat above the members, the emoji bar below.
  QQuickItem* side = make(R"(
Rectangle {
    required property PartyRoomPanels controller
    width: 340; height: 740; color: Theme.surface
    PartyChatPanel { objectName: "chat"; controller: parent.controller; width: 340; height: 380; pageWidth: 1100 }
    PartyMembersPanel { objectName: "members"; controller: parent.controller; y: 380; width: 340; height: 310 }
    PartyEmojiBar { objectName: "bar"; controller: parent.controller; y: 690; width: 340; height: 50 }
})",
                          panels);
  QVERIFY(side);
  // The panels now go with the item that shows them, in cleanup() and ahead of Ana's service,
  // which they use.
  panels->setParent(side);
  QTRY_VERIFY_WITH_TIMEOUT(panels->chat()->rowCount() == 2 && panels->requests()->rowCount() == 1,
                           5000);
  QTRY_VERIFY(hasText(*host_, "Solicitudes"));
  QTest::qWait(200);

  const QStringList texts = host_->visibleTexts();
  for (const char* t : {"¡Hola a todos!", "Bea", "Empezamos en un minuto", "En la sala", "Ana",
                        "Listo", "Cargando…", "Carl", "HOST"})
    QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
  QVERIFY(!texts.contains("Sin mensajes aún"));

  // Others' bubbles stand at the left, the user's own at the right in the accent.
  QQuickItem* chat = host_->drawnItem("chat");
  QQuickItem* theirs = nullptr;
  QQuickItem* own = nullptr;
  for (int i = 0; i < panels->chat()->rowCount(); ++i) {
    const PartyChatLine& l = panels->chat()->at(i);
    // Bubbles are named after the message id, so each row of the model is matched to its own item
    // whatever the order of the messages.
    QQuickItem* bubble = host_->drawnItem(QStringLiteral("partyChatBubble_") + l.message.id);
    QVERIFY(bubble);
    (l.own ? own : theirs) = bubble;
  }
  QVERIFY(own && theirs);
  // Each kind of bubble is measured from its own side, with a margin of 10 pixels, so its width
  // does not matter.
  QCOMPARE(sceneRect(theirs).x(), sceneRect(chat).x() + 10);
  QCOMPARE(sceneRect(own).right(), sceneRect(chat).right() - 10);
  const QImage shot = host_->grab();
  QmlHost::save(shot, "party_chat_members");
  // The own bubble in the accent at 85 % over the surface, the other's on the dark surface.
  auto fill = [&shot](const QQuickItem* bubble) {
    const QRectF r = sceneRect(bubble);
    const qreal dpr = shot.devicePixelRatio();
    // Sampled 5 pixels in from the left edge at half height. The content starts 12 pixels in, the
    // inset aLongNameStaysInItsBubble() allows for, so the point hits the fill and no letter.
    return shot.pixelColor(int((r.x() + 5) * dpr), int((r.center().y()) * dpr));
  };
  auto near = [](const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
           qAbs(a.blue() - b.blue()) <= 8;
  };
  // Worked for red: 0.85 × 0xE5 (229) is 194.65, and the 15 % of surface showing through brings it
  // to about 0xC5 (197). The tolerance of 8 per channel takes up rounding.
  QVERIFY2(near(fill(own), QColor(0xC5, 0x0A, 0x13)), qPrintable(fill(own).name()));
  QVERIFY2(near(fill(theirs), QColor(0x1C, 0x21, 0x2B)), qPrintable(fill(theirs).name()));
  QVERIFY(pixelsIn(shot, theirs, kAccent, 14) > 20);  // the sender's name

  // Only the other members' rows carry the kick.
  QVERIFY(!host_->drawnItem(QStringLiteral("partyKick_") + ana.id())->isVisible());
  // Ana's own row has the kick item too, only hidden, so the test asks for visibility and not for
  // existence.
  QVERIFY(host_->drawnItem(QStringLiteral("partyKick_") + bea.id())->isVisible());
  QVERIFY(host_->tap(QStringLiteral("partyKick_") + bea.id()));
  QTRY_VERIFY(panels->kickAsked());
  QVERIFY(host_->waitFor("partyKickDialog"));
  QTRY_VERIFY(hasText(*host_, "¿Expulsar a Bea?"));
  QVERIFY(host_->tap("partyKickNo"));
  QTRY_VERIFY(!panels->kickAsked());
  // Declining hides the dialog but leaves it in the tree, so its `visible` property is read
  // instead of looking for the item to be gone.
  QTRY_VERIFY(!host_->find("partyKickDialog")->property("visible").toBool());

  // The eight emojis share the bar's width evenly.
  QQuickItem* bar = host_->drawnItem("bar");
  for (int i = 0; i < 8; ++i) {
    QQuickItem* cell = host_->drawnItem(QStringLiteral("partyEmoji_") + QString::number(i));
    QVERIFY(cell);
    // Each cell is 340 / 8 = 42.5 wide, so the cell with index 3 starts 127.5 from the bar's left
    // edge. The division is in floating point; whole numbers would put that cell at 126.
    QCOMPARE(sceneRect(cell).x(), sceneRect(bar).x() + i * 340.0 / 8);
  }
  QSignalSpy sent(panels, &PartyRoomPanels::reactionSent);
  QVERIFY(host_->tap("partyEmoji_6"));
  QVERIFY(sent.wait(5000));
  QCOMPARE(sent.first().first().toString(), QStringLiteral("👍"));
}

// Another client's row with a name far over our 24 characters: the name is
// cut inside the bubble and the host's badge stays beside it, within.
void TstGuiPartyScreens::aLongNameStaysInItsBubble() {
  PartyUser& ana = user(QStringLiteral("Ana"));
  const PartyRoom r = room(ana, true, QStringLiteral("Sala"));
  // Written straight into the table, since the limit on names is kept on our side and sending
  // through the service would not give such a row. Sixty of a wide letter cannot fit in any bubble
  // allowed here.
  backend_->sql(QStringLiteral("INSERT INTO party_messages (room_id, user_id, username, message) "
                               "VALUES ('%1', '%2', '%3', 'hola')")
                    .arg(r.id, ana.id(), QString(60, u'W')));
  // Seen by another member: the host's message has its name line.
  auto* panels = new PartyRoomPanels(ana.service.get(), r.id, QStringLiteral("otro"));
  QQuickItem* chat = make(R"(
PartyChatPanel { width: 340; height: 300 })",
                          panels);
  QVERIFY(chat);
  panels->setParent(chat);
  QTRY_COMPARE_WITH_TIMEOUT(panels->chat()->rowCount(), 1, 5000);
  const QString id = panels->chat()->at(0).message.id;
  QTRY_VERIFY(host_->drawnItem(QStringLiteral("partyChatBubble_") + id));
  QQuickItem* bubble = host_->drawnItem(QStringLiteral("partyChatBubble_") + id);
  QQuickItem* name = host_->drawnItem(QStringLiteral("partyChatName_") + id);
  QQuickItem* badge = host_->drawnItem(QStringLiteral("partyChatHost_") + id);
  QVERIFY(name && badge && badge->isVisible());
  // `truncated` is true when a Text has cut its content short. Without this check a name that
  // merely fitted would pass the ones below.
  QVERIFY(name->property("truncated").toBool());
  // The bubble less 12 pixels of padding on each side: the room that name and badge have to share.
  const QRectF inside = sceneRect(bubble).adjusted(12, 0, -12, 0);
  // A bubble may take 70 % of the panel, 340 × 0.7 = 238 pixels. The extra half pixel is for
  // rounding in the layout.
  QVERIFY2(sceneRect(bubble).width() <= 340 * 0.7 + 0.5,
           qPrintable(QString::number(sceneRect(bubble).width())));
  QVERIFY2(sceneRect(name).right() <= inside.right() + 0.5 &&
               sceneRect(badge).right() <= inside.right() + 0.5,
           qPrintable(QStringLiteral("name to %1, badge to %2, bubble's inside to %3")
                          .arg(sceneRect(name).right())
                          .arg(sceneRect(badge).right())
                          .arg(inside.right())));
  QmlHost::save(host_->grab(), "party_chat_long_name");
}

void TstGuiPartyScreens::chatFollowsOnlyAReaderAtTheEnd() {
  PartyUser& ana = user(QStringLiteral("Ana"));
  const PartyRoom r = room(ana, true, QStringLiteral("Sala"));
  // Twenty messages are more than 300 pixels can show, so the list has something to scroll.
  for (int i = 1; i <= 20; ++i) runTask(ana->sendMessage(QStringLiteral("Mensaje %1").arg(i)));
  auto* panels = new PartyRoomPanels(ana.service.get(), r.id, ana.id());
  QQuickItem* chat = make(R"(
PartyChatPanel { width: 340; height: 300 })",
                          panels);
  QVERIFY(chat);
  panels->setParent(chat);
  auto* list = host_->drawnItem("partyChatList");
  QVERIFY(list);
  auto lastShown = [&] {
    // Looked up anew on each call: the last row changes as messages come, and a list view makes
    // and drops its row items while scrolling. It needs at least one row, so the first wait checks
    // the count before calling it.
    QQuickItem* last =
        host_->drawnItem(QStringLiteral("partyChatLine_") +
                         panels->chat()->at(panels->chat()->rowCount() - 1).message.id);
    return last && last->isVisible() && sceneRect(last).bottom() <= sceneRect(list).bottom() + 1;
  };
  QTRY_VERIFY2_WITH_TIMEOUT(panels->chat()->rowCount() == 20 && lastShown(),
                            qPrintable(QStringLiteral("%1 rows, at %2 of %3")
                                           .arg(panels->chat()->rowCount())
                                           .arg(list->property("contentY").toReal())
                                           .arg(list->property("contentHeight").toReal())),
                            5000);

  // The list is still on its way to the end while `following` is true. Scrolling up before it has
  // settled could be undone by that movement.
  QTRY_VERIFY(!list->property("following").toBool());

  // Scrolled back up, a new message leaves the reader where they are.
  list->setProperty("contentY", list->property("originY").toReal());
  const qreal top = list->property("contentY").toReal();
  runTask(ana->sendMessage(QStringLiteral("Nuevo")));
  // Index 20 is the 21st row, the new message. It appears first as a local echo and is then
  // replaced by the stored one; the test waits for the second step, so neither may have moved the
  // reader.
  QVERIFY(waitUntil([&] { return !panels->chat()->at(20).message.isLocalEcho(); }));
  // Nothing is expected to happen, so there is no condition to wait for. The pause gives an
  // unwanted scroll the time to show itself.
  QTest::qWait(300);
  QVERIFY(!list->property("following").toBool());
  QCOMPARE(list->property("contentY").toReal(), top);
  QVERIFY(!lastShown());

  // Back at the end, the next message is followed.
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  QTRY_VERIFY(lastShown());
  // From here lastShown() refers to this new row, so the final check cannot be met by the old end
  // of the list.
  runTask(ana->sendMessage(QStringLiteral("Otro")));
  QCOMPARE(panels->chat()->at(panels->chat()->rowCount() - 1).message.message,
           QStringLiteral("Otro"));
  QTRY_VERIFY_WITH_TIMEOUT(lastShown(), 3000);
}

void TstGuiPartyScreens::reactionFlying() {
  // Two flights with different lengths: the one of 2500 ms is slow enough to be caught in the air,
  // the one of 400 ms is soon over and can be measured at rest.
  QQuickItem* area = make(R"(
Rectangle {
    width: 600; height: 340; color: "black"; clip: true
    PartyFlyingEmoji { objectName: "slow"; emoji: "🎉"; startX: 0.3; emojiSize: 70; sway: 30; rise: 200; durationMs: 2500 }
    PartyFlyingEmoji { objectName: "quick"; emoji: "🔥"; startX: 0.7; emojiSize: 60; sway: -20; rise: 180; durationMs: 400 }
})",
                          nullptr);
  QVERIFY(area);
  QQuickItem* slow = host_->drawnItem("slow");
  QQuickItem* quick = host_->drawnItem("quick");
  QVERIFY(slow && quick);
  // Mid-flight: on its way up and still mostly opaque (waited for, as a loaded
  // machine may draw the first animation frame late).
  QTRY_VERIFY(slow->opacity() < 1);
  // Flights end at an opacity of 0.15, as the quick one shows below, so a value above 0.5 tells
  // that this one is still far from its end.
  QVERIFY(slow->opacity() > 0.5);
  QVERIFY(slow->scale() < 1.2 && slow->scale() > 0.7);
  const QImage shot = host_->grab();
  QmlHost::save(shot, "party_reaction_flying");
  // With a tolerance of 0 only pure black matches the background, so a count below the image's
  // total means that something was drawn.
  QVERIFY(QmlHost::pixelsNear(shot, QColor(0, 0, 0), 0) < shot.width() * shot.height());

  // A finished flight rests at its end: 180 px up, 20 px left, small and faint.
  QTRY_COMPARE_WITH_TIMEOUT(quick->property("progress").toReal(), 1.0, 3000);
  // The flight is over, so its end values are exact and need no range as the slow one's did.
  QCOMPARE(quick->opacity(), 0.15);
  QCOMPARE(quick->scale(), 0.7);
  // 600 × 0.7 = 420 is the centre at the start; half the size of 60 gives the left edge, 390, and
  // the sway of -20 ends at 370.
  QCOMPARE(quick->x(), 600 * 0.7 - 30 - 20);
  // The bottom edge starts 40 above the area's floor, at 300, and the rise of 180 takes it to 120.
  // It is measured at the bottom, so the item's own height does not matter.
  QCOMPARE(quick->y() + quick->height(), 340.0 - 40 - 180);
}

QTEST_MAIN(TstGuiPartyScreens)
#include "tst_gui_party_screens.moc"
