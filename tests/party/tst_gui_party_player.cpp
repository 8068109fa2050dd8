// The party player page drawn on the X server, driven by its real controller
// against the party backend on PostgreSQL and the real libmpv: the waiting
// room, the wide layout with its side panel, the episode dialog, the narrow
// layout and a reaction flying. Screenshots go to <temp>/zeb-ui-shots/.
#include "party/party_sync_player.h"

#include "core/navigation/app_navigator.h"
#include "party/party_player_page.h"

#include "platform/video/test_media.h"
#include "support/fake_channel.h"
#include "support/http_test_server.h"
#include "support/party_backend_fixture.h"
#include "support/party_pages.h"
#include "support/party_test_users.h"
#include "support/qml_host.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include "data/services/party_service.h"
#include "platform/video/video_engine.h"

#include <QQmlComponent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace zeb;
using zeb::test::QmlHost;
using zeb::test::runTask;
using User = zeb::test::PartyUser;

namespace {

// Each round of qWait() runs the event loop for 20 ms, so replies from the backend and frames from
// the player can arrive between two looks. `done` is called again for the result: on success it
// runs at least twice, and a state that held only for a moment counts as a failure. It must
// therefore bear repeating.
template <typename F>
bool waitUntil(F done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(20);
  return done();
}

}  // namespace

class TestGuiPartyPlayer : public QObject {
  Q_OBJECT

  QTemporaryDir media_;
  // Members go in reverse order, so users, which are made from the backend fixture, are destroyed
  // before it even when cleanup() has not run.
  std::unique_ptr<test::HttpTestServer> http_;
  std::unique_ptr<test::PartyBackendFixture> backend_;
  std::unique_ptr<test::TempStore> store_;
  std::vector<std::unique_ptr<User>> users_;

  // The vector holds pointers, so a returned reference stays good when further users are added. It
  // dies in cleanup(), which clears the vector.
  User& user(const QString& name) {
    // The realtime channel's own heartbeat and reconnect pace: a heartbeat
    // answered late on a loaded machine would drop the channel, and a
    // reaction sent meanwhile, though no screen here is about reconnecting.
    PartyService::Options o = test::partyTestOptions();
    o.realtime.heartbeatMs = PartyRealtime::Timing().heartbeatMs;
    o.realtime.reconnectMs = PartyRealtime::Timing().reconnectMs;
    users_.push_back(test::makePartyUser(*backend_, name, o));
    return *users_.back();
  }

  // Makes `u` the host of a new room and waits for its realtime channel. The result of that wait
  // is dropped, so a test that depends on a joined channel has to check it itself, as
  // narrowLayoutAndReaction() does for Ben.
  PartyRoom create(User& u, bool isPublic) {
    const PartyRoom room = runTask(u->createRoom(
        test::partyRoomRequest(QStringLiteral("Serie de prueba · T1 E1"), isPublic,
                               QStringLiteral("tv1"), QStringLiteral("series"), 1, 1)));
    waitUntil([&] { return u->isChannelJoined(); });
    return room;
  }

  // A page's controller for `u`, playing the clip.
  PartySyncPlayer* make(User& u, const PartyRoom& room,
                        PartySyncPlayer::Deps::DetailsSource details = {}) {
    InstalledRepo repo;
    repo.manifest.id = QStringLiteral("repo.a");
    // The raw pointer needs an owner. Most tests hand it to a QmlHost,
    // removalNoticeOutlivesThePage() to the page it shows, and wideLayout() keeps its second
    // controller in a unique_ptr.
    return test::makePartyPage(u, room, clip(QStringLiteral("es")), std::move(details), repo);
  }
  // Reads the server's address, so it can be called only once initTestCase() has made the server.
  // The language ends up in the server's label: "es" is the first half of the "es · TS" that
  // wideLayout() looks for.
  PartySyncPlayer::StreamSource clip(std::optional<QString> language = std::nullopt) const {
    return test::oneServer(http_->base() + "/clip.mp4", QStringLiteral("Servidor 1"), language);
  }

  // The page in `host` for `u`; the host owns the controller.
  PartySyncPlayer* show(QmlHost& host, User& u, const PartyRoom& room,
                        PartySyncPlayer::Deps::DetailsSource details = {}) {
    // When the page cannot be pushed the result is null, so callers check it before they use the
    // controller.
    PartySyncPlayer* c = make(u, room, std::move(details));
    if (!host.push(QStringLiteral("party/PartyPlayerPage.qml"), c)) return nullptr;
    return c;
  }

 private slots:
  void initTestCase() {
    QString log;
    // Draws 30 seconds at 10 frames a second, 300 frames, with a keyframe at least every 10
    // frames, so no point is more than a second past one. The testsrc pattern has cyan and yellow
    // bars, the two colours the pixel checks count. When the tool fails, its log becomes the
    // failure text and no test of the class runs.
    QVERIFY2(
        test::runTool(QStringLiteral("ffmpeg"),
                      {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=320x180:rate=10:duration=30", "-c:v", "libx264", "-preset",
                       "ultrafast", "-pix_fmt", "yuv420p", "-g", "10", media_.path() + "/clip.mp4"},
                      &log),
        qPrintable(log));
    http_ = std::make_unique<test::HttpTestServer>();
    http_->serveFolder(media_.path());
    QVERIFY(http_->listen());
    backend_ = std::make_unique<test::PartyBackendFixture>();
    QVERIFY2(backend_->ok(), qPrintable(backend_->error()));
  }
  void init() {
    // waitingRoom() counts rows over the whole party_members table, so nothing may remain from the
    // test before.
    backend_->reset();
    store_ = std::make_unique<test::TempStore>();
  }
  void cleanup() {
    // The order matters: a test's QmlHost was a local and is gone by now, the users go next, then
    // the wait for the players' cores, and only after that the store the test ran on.
    users_.clear();
    VideoEngine::waitForDestroyedCores();
    store_.reset();
  }

  void waitingRoom() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    // The room is private, so joining only files a request. Nobody answers it here, which keeps
    // Ben in the waiting room.
    const PartyRoom room = create(ana, false);
    runTask(ben->joinRoom(room.code));
    QmlHost host(QSize(900, 700));
    PartySyncPlayer* c = show(host, ben, room);
    QVERIFY(c);
    QVERIFY(host.waitFor("partyWaitingRoom"));
    QVERIFY(waitUntil([&] { return !c->loading(); }));
    const QStringList texts = host.visibleTexts();
    QVERIFY(texts.contains("En espera de ser aceptado"));
    QVERIFY(texts.contains("El host de la sala debe aceptar tu entrada.\nCódigo: " + room.code));
    QVERIFY(texts.contains("Serie de prueba · T1 E1"));
    // The three screens exclude each other: a guest who is still waiting must see neither of the
    // playing layouts.
    QVERIFY(!host.item("partyWide")->isVisible() && !host.item("partyNarrow")->isVisible());
    QmlHost::save(host.grab(), "party_waiting_room");

    // The spy is in place before the click, so the signal is counted however soon it comes.
    QSignalSpy closed(c, &PartySyncPlayer::closeRequested);
    QVERIFY(host.click("partyCancelWaiting"));
    QVERIFY(waitUntil([&] { return closed.count() == 1; }));
    // Cancelling has to take the request back on the backend as well as close the page. The host's
    // own row stays, hence the filter. sql() gives its result as text, so the count is compared
    // with a string.
    QCOMPARE(backend_->sql("SELECT count(*) FROM party_members WHERE is_host = false"),
             QStringLiteral("0"));
  }

  // A removed guest's notice outlives its page: the page leaves the
  // application's stack and the text is still on the window.
  void removalNoticeOutlivesThePage() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const PartyRoom room = create(ana, true);
    runTask(ben->joinRoom(room.code));
    QmlHost host(QSize(1280, 720));
    // The page has to be on a real StackView to be seen leaving it. The blank initial item keeps
    // the depth at 1 once the page has gone.
    QQmlComponent component(host.engine());
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\n"
        "StackView { anchors.fill: parent; initialItem: Item {} }",
        QUrl("qrc:/party_stack.qml"));
    // The parent is passed as an initial property, so `anchors.fill: parent` has an item to bind
    // to from the start.
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{"parent", QVariant::fromValue(host.host())}}, host.engine()->rootContext()));
    auto* stack = qobject_cast<QQuickItem*>(made.get());
    QVERIFY2(stack, qPrintable(component.errorString()));
    AppNavigator::instance().setStackView(stack);
    // Declared after `made`, so it runs before the stack is deleted, also when a check fails and
    // returns early. The navigator is a single instance and would otherwise keep a dangling
    // pointer into the next test.
    const auto unset = qScopeGuard([] { AppNavigator::instance().setStackView(nullptr); });
    // A QPointer turns null when its object is deleted. The wait after the kick uses that to tell
    // that the controller went with its page.
    QPointer<PartySyncPlayer> c = PartyPlayerPage::show(make(ben, room));
    QVERIFY(c);
    QVERIFY(waitUntil([&] { return c->player() && !c->loading(); }, 15000));

    runTask(ana->kickMember(*ben->userId()));
    QVERIFY(waitUntil([&] { return !c && stack->property("depth").toInt() == 1; }));
    QVERIFY(host.visibleTexts().contains("El host te ha quitado de la sala"));
    QmlHost::save(host.grab(), "party_removed_notice");
  }

  // The wide layout: bars, the side panel's tabs with the host's badge, the
  // room panel, then the wait overlay giving way once everyone is ready.
  void wideLayout() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    User& cara = user("Cara");
    // In a private room a member counts only once accepted: Ana and Ben make the 2 of "2 en sala"
    // and "(1/2)", while Cara's open request makes the pending count and the badge 1.
    const PartyRoom room = create(ana, false);
    runTask(ben->joinRoom(room.code));
    runTask(ana->respondJoinRequest(*ben->userId(), true));
    runTask(cara->joinRoom(room.code));  // stays pending
    QmlHost host(QSize(1280, 720));
    PartySyncPlayer* c = show(host, ana, room);
    QVERIFY(c);
    QVERIFY(waitUntil(
        [&] { return c->screen() == "wide" && !c->loading() && c->pendingCount() == 1; }));
    QVERIFY(waitUntil([&] { return host.visibleTexts().contains("Esperando a todos (1/2)…"); }));
    QStringList texts = host.visibleTexts();
    QVERIFY(texts.contains("HOST · 2 en sala"));
    QVERIFY(texts.contains(room.code));
    QVERIFY(texts.contains("Chat") && texts.contains("Gente") && texts.contains("Sala"));
    QVERIFY(texts.contains("1"));  // the pending badge
    QVERIFY(texts.contains("Sala " + room.code + " · HOST (en pausa)"));
    QVERIFY(!texts.contains("El host controla la reproducción"));
    QVERIFY(host.item("partyPanelsSlot"));
    QmlHost::save(host.grab(), "party_wide_waiting");

    // Tabs count from 0 in the order Chat, Gente, Sala, so 2 is the room panel.
    c->setSideTab(2);
    QTest::qWait(50);
    texts = host.visibleTexts();
    QVERIFY(texts.contains("Eres el HOST. La sala inicia en pausa; al dar play todos siguen."));
    QVERIFY(texts.contains("Servidores") && texts.contains("Servidor 1"));
    QVERIFY(texts.contains("es · TS"));
    QVERIFY(texts.contains("Ahora: T1 E1"));

    // The other accepted member gets ready: the overlay goes, the bottom bar comes.
    runTask(ben->init());
    // Ben's side is a controller without a page. No QML tells it how wide it is, so the width is
    // set by hand below. The unique_ptr deletes it when the test ends, before `host`.
    std::unique_ptr<PartySyncPlayer> page(test::makePartyPage(ben, room, clip()));
    PartySyncPlayer& guest = *page;
    guest.setScreenWidth(1280);
    QVERIFY(waitUntil([&] { return c->syncStarted() && guest.syncStarted(); }, 15000));
    QVERIFY(waitUntil([&] { return !host.item("partyWaitOverlay")->isVisible(); }));
    // The room stays paused even when all are ready; playback starts only with the host's play. A
    // position that moves on shows that the clip is really running.
    runTask(c->togglePlayTask());
    QVERIFY(waitUntil([&] { return c->playback().position() > 1500; }));
    texts = host.visibleTexts();
    QVERIFY(texts.contains(c->playback().durationText()));
    // One grab serves both the file and the pixel count, so the saved picture is the very one that
    // was measured.
    const QImage shot = host.grab();
    QmlHost::save(shot, "party_wide_playing");
    // The test picture's colour bars are on screen.
    QVERIFY(QmlHost::pixelsNear(shot, QColor(0, 255, 255), 40) > 1000 ||
            QmlHost::pixelsNear(shot, QColor(255, 255, 0), 40) > 1000);
  }

  // The picture is drawn in whichever layout is shown: wide, narrow, the
  // narrow one's full-screen form, and wide again.
  void pictureInEveryLayout() {
    User& ana = user("Ana");
    // The host is the only member, so there is no one to wait for and sync starts with a single
    // player.
    const PartyRoom room = create(ana, true);
    QmlHost host(QSize(1280, 720));
    PartySyncPlayer* c = make(ana, room);
    // host.show() is used here, not the show() helper, because the test needs the page item itself
    // to resize it.
    auto* page =
        qobject_cast<QQuickItem*>(host.show(QStringLiteral("party/PartyPlayerPage.qml"), c));
    QVERIFY(page);
    QVERIFY(waitUntil([&] { return c->syncStarted(); }, 15000));
    runTask(c->togglePlayTask());
    QVERIFY(waitUntil([&] { return c->playback().position() > 1000; }));
    // The test picture's colour bars inside the surface, as drawn.
    const auto bars = [&](const char* shotName) {
      const QQuickItem* surface = host.item("partyVideoSurface");
      // While one layout gives way to another the surface may be missing or hidden. Zero lets
      // waitUntil() try again instead of failing.
      if (!surface || !surface->isVisible()) return 0;
      const QRectF r = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
      const QImage shot = host.grab();
      const qreal dpr = shot.devicePixelRatio();
      // Item coordinates are logical and the grab is in device pixels, so each edge is scaled: at
      // a ratio of 2 a surface starting at x 100 is cut from pixel 200. Cutting first keeps
      // matching colours elsewhere on the page out of the count.
      const QImage inside = shot.copy(
          QRect(int(r.x() * dpr), int(r.y() * dpr), int(r.width() * dpr), int(r.height() * dpr)));
      // Saved on every try under the same name, so the file left behind is from the last one.
      QmlHost::save(shot, shotName);
      return QmlHost::pixelsNear(inside, QColor(0, 255, 255), 40) +
             QmlHost::pixelsNear(inside, QColor(255, 255, 0), 40);
    };
    const auto resize = [&](int w, int h) {
      host.window()->resize(w, h);
      page->setSize(QSizeF(w, h));
    };
    QVERIFY2(waitUntil([&] { return bars("party_picture_wide") > 1000; }), "wide");

    resize(600, 900);
    QVERIFY(waitUntil([&] { return c->screen() == "narrow"; }));
    QVERIFY2(waitUntil([&] { return bars("party_picture_narrow") > 1000; }), "narrow");

    c->toggleMobileFullscreen();
    QVERIFY(waitUntil([&] { return host.item("partyNarrowFull")->isVisible(); }));
    QVERIFY2(waitUntil([&] { return bars("party_picture_full") > 1000; }), "full screen");
    // Full screen is left before the window grows, so the way back starts from the plain narrow
    // layout.
    c->toggleMobileFullscreen();

    resize(1280, 720);
    QVERIFY(waitUntil([&] { return c->screen() == "wide"; }));
    QVERIFY2(waitUntil([&] { return bars("party_picture_wide_again") > 1000; }), "wide again");
  }

  // The change of episode: season chips, the shown season's episodes with the
  // room's one marked, "Cerrar" inside the dialog, a chip switching seasons.
  void episodeDialog() {
    User& ana = user("Ana");
    const PartyRoom room = create(ana, false);
    QmlHost host(QSize(1280, 720));
    // More episodes than the list shows at once.
    PartySyncPlayer* c = show(
        host, ana, room, [](InstalledRepo, QString) -> QCoro::Task<std::optional<ContentItem>> {
          // The lambda captures nothing, so the coroutine does not depend on a closure that may be
          // gone when it runs.
          co_return test::seriesOf(2, 12, 1);
        });
    QVERIFY(c);
    QVERIFY(waitUntil([&] { return c->screen() == "wide" && !c->loading(); }));
    c->changeEpisode();
    QVERIFY(host.waitFor("partyDialog"));
    QVERIFY(waitUntil([&] { return host.visibleTexts().contains("Cambiar episodio"); }));
    QStringList texts = host.visibleTexts();
    QVERIFY(texts.contains("T1") && texts.contains("T2"));
    // Both forms of a label: an episode with a title shows it after the number, one without shows
    // the number alone.
    QVERIFY(texts.contains("E1 · Piloto") && texts.contains("E2"));
    QVERIFY(texts.contains("▶"));  // the room's T1 E1

    QTest::qWait(100);  // the column lays out on the next frame
    QQuickItem* dialog = host.item("partyDialog");
    QQuickItem* close = host.item("partyEpisodeClose");
    QQuickItem* list = host.item("partyEpisodeList");
    QVERIFY(dialog && close && list);
    // The three items have different parents, so their boxes are compared in scene coordinates.
    const QRectF box = dialog->mapRectToScene(QRectF(0, 0, dialog->width(), dialog->height()));
    const QRectF closeBox = close->mapRectToScene(QRectF(0, 0, close->width(), close->height()));
    const QRectF listBox = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    // The button must lie at least 8 pixels inside each edge: in a dialog from y 100 to 600 it has
    // to fit between 108 and 592.
    QVERIFY2(box.adjusted(8, 8, -8, -8).contains(closeBox),
             qPrintable(QStringLiteral("Cerrar at %1,%2 %3x%4 in a dialog ending at %5")
                            .arg(closeBox.x())
                            .arg(closeBox.y())
                            .arg(closeBox.width())
                            .arg(closeBox.height())
                            .arg(box.bottom())));
    QVERIFY2(listBox.bottom() <= closeBox.top(),
             qPrintable(QStringLiteral("list %1..%2, Cerrar from %3")
                            .arg(listBox.top())
                            .arg(listBox.bottom())
                            .arg(closeBox.top())));
    // A list squeezed to no height would pass the check above, so it must also keep a usable size.
    QVERIFY(listBox.height() >= 160);
    QmlHost::save(host.grab(), "party_episode_dialog");

    // Chips count from 0, so this is T2. The room plays T1 E1, hence no episode of the season now
    // shown carries the mark.
    QVERIFY(host.tap("partySeasonChip_1"));
    QVERIFY(waitUntil([&] { return !host.visibleTexts().contains("▶"); }));
    QVERIFY(host.click("partyEpisodeClose"));
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
  }

  // The narrow layout of a guest, and a reaction flying over it.
  void narrowLayoutAndReaction() {
    User& ana = user("Ana");
    User& ben = user("Ben");
    const PartyRoom room = create(ana, true);
    runTask(ben->joinRoom(room.code));
    QmlHost host(QSize(600, 900));
    PartySyncPlayer* c = show(host, ben, room);
    QVERIFY(c);
    QVERIFY(waitUntil([&] { return c->screen() == "narrow" && !c->loading(); }));
    QStringList texts = host.visibleTexts();
    QVERIFY(texts.contains("PARTY " + room.code + "  ❐"));
    QVERIFY(texts.contains("INVITADO"));
    QVERIFY(texts.contains("2 viendo · Sigue al host"));
    QVERIFY(texts.contains("Chat") && texts.contains("Miembros") && texts.contains("Ajustes"));
    c->setMobileTab(2);
    QTest::qWait(50);
    QVERIFY(host.visibleTexts().contains(
        "Solo el host puede cambiar título, capítulo, privacidad y servidor."));
    QmlHost::save(host.grab(), "party_narrow");

    // The reaction travels over the realtime channel, so Ben has to be on it before Ana sends.
    QVERIFY(waitUntil([&] { return ben->isChannelJoined(); }));
    runTask(ana->sendReaction(QStringLiteral("🎉")));
    // One reaction sends up a whole group of emojis, so a single call is enough to reach 7.
    QVERIFY(waitUntil([&] { return c->flyingEmojis().size() >= 7; }));
    QTest::qWait(400);
    texts = host.visibleTexts();
    // The emoji bar under the tabs shows one more.
    QCOMPARE(texts.count(QStringLiteral("🎉")), int(c->flyingEmojis().size()) + 1);
    QmlHost::save(host.grab(), "party_reaction");

    // Full-screen form: the information strip goes.
    c->toggleMobileFullscreen();
    QTest::qWait(50);
    QVERIFY(host.item("partyNarrowFull")->isVisible());
    QVERIFY(!host.visibleTexts().contains("2 viendo · Sigue al host"));
  }
};

QTEST_MAIN(TestGuiPartyPlayer)
#include "tst_gui_party_player.moc"
