// The live player's controller without a window: channels of the live addon
// in the real script runtime, streams from the loopback server in the real
// libmpv, the window manager as a fake channel and the timers on a fake clock.
#include "repo/live_fixture.h"
#include "support/fake_channel.h"
#include "support/log_capture.h"

#include "platform/video/video_engine.h"
#include "platform/wake_lock.h"
#include "repo/player/live_player_controller.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace zeb;
using namespace zeb::test;
using Page = LivePlayerController;

namespace {

class FlagWakeLock : public WakeLock {
 public:
  void enable() override { held_ = true; }
  void disable() override { held_ = false; }
  bool held() const override { return held_; }

 private:
  bool held_ = false;
};

HomeRow category(const QString& id, const QString& title, const QVariantList& items,
                 std::optional<QString> catalog = std::nullopt) {
  HomeRow r;
  r.id = id;
  r.title = title;
  r.catalogId = catalog;
  for (const QVariant& v : items) r.items << ContentItem::fromJson(v.toMap());
  return r;
}

}  // namespace

class TestLivePlayerPage : public QObject {
  Q_OBJECT
  QTemporaryDir media_;
  std::optional<LogCapture> log_;
  std::unique_ptr<FakeChannel> wm_;

  LivePlayerArgs args(LiveFixture& lf, const QString& id = "a1") {
    LivePlayerArgs a;
    a.title = "A Canal 1 · Noticias";
    a.channelTitle = "A Canal 1";
    a.repoId = "tv";
    a.contentId = id;
    a.contentType = "channel";
    a.repo = lf.repo();
    a.categories = {category("a", "Canales A", channelMaps(3, "a")),
                    category("b", "Canales B", {}, QString("c-b")),
                    category("favorites", "Favoritos", channelMaps(2, "f"))};
    a.catIndex = 0;
    a.channelIndex = 0;
    return a;
  }
  std::unique_ptr<Page> open(LiveFixture& lf, const LivePlayerArgs& a) {
    auto p = std::make_unique<Page>(a, lf.playerDeps(), lf.f.clock);
    auto* lock = new FlagWakeLock;
    lock->setParent(p.get());
    p->setWakeLock(lock);
    p->setTimeSource([] { return QTime(7, 5); });
    p->start();
    return p;
  }
  static bool playing(Page& p, int ms = 15000) {
    QDeadlineTimer d(ms);
    while (!d.hasExpired() && !(p.player() && !p.loading() && p.playback().playing()))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return p.player() && !p.loading() && p.playback().playing();
  }

 private slots:
  void initTestCase() {
    log_.emplace();
    QString out;
    QVERIFY2(makeTestMedia(media_.path(), &out), qPrintable(out));
  }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    log_->clear();
    wm_ = std::make_unique<FakeChannel>("window_manager");
  }
  void cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(VideoEngine::liveCores(), 0, 10000);
    VideoEngine::waitForDestroyedCores();
    wm_.reset();
  }

  // Only the first source plays: a dead one shows its error and the
  // working second source is never asked for.
  void playsOnlyTheFirstSource() {
    LiveFixture lf(media_.path());
    const QByteArray base = lf.f.server.base().toUtf8();
    lf.streams = [base](const QString&) {
      return HttpTestResponse::text("[{\"url\":\"" + base +
                                    "/hls/index.m3u8?ch=a1\",\"headers\":{\"Referer\":\"r\"}},"
                                    "{\"url\":\"" +
                                    base + "/missing.m3u8\"}]");
    };
    auto p = open(lf, args(lf));
    QVERIFY(playing(*p));
    QCOMPARE(p->title(), "A Canal 1 · Noticias");
    QCOMPARE(p->clock(), "07:05");
    QCOMPARE(ids(p->channelList()), (QStringList{"a1", "a2", "a3"}));
    QVERIFY(!p->hasMoreChannels());
    QVERIFY(p->error().isEmpty());
    QCOMPARE(lf.streamRequests(), QStringList{"a1"});

    lf.streams = [base](const QString&) {
      return HttpTestResponse::text("[{\"url\":\"" + base + "/missing.m3u8\"},{\"url\":\"" + base +
                                    "/hls/index.m3u8?ch=b\"}]");
    };
    lf.f.server.clearRequests();
    auto dead = open(lf, args(lf));
    QTRY_VERIFY_WITH_TIMEOUT(!dead->error().isEmpty(), 15000);
    QVERIFY2(dead->error().startsWith("No se pudo reproducir: "), qPrintable(dead->error()));
    QTest::qWait(300);
    QVERIFY(!dead->player());
    QVERIFY(lf.f.server.requestsFor("/hls/index.m3u8").isEmpty());
  }

  void startFailures_data() {
    QTest::addColumn<QString>("contentId");
    QTest::addColumn<QByteArray>("sources");
    QTest::addColumn<QString>("error");
    QTest::newRow("no id, no servers") << "" << QByteArray("[]") << "Sin URL de transmisión";
    QTest::newRow("no source") << "a1" << QByteArray("[]") << "No hay fuentes de transmisión";
    QTest::newRow("first source not a web address")
        << "a1" << QByteArray("[{\"url\":\"file:///etc/hosts\"},{\"url\":\"BASE/hls/index.m3u8\"}]")
        << "No se pudo reproducir: ";
  }
  void startFailures() {
    QFETCH(QString, contentId);
    QFETCH(QByteArray, sources);
    QFETCH(QString, error);
    LiveFixture lf(media_.path());
    const QByteArray base = lf.f.server.base().toUtf8();
    lf.streams = [sources, base](const QString&) {
      return HttpTestResponse::text(QByteArray(sources).replace("BASE", base));
    };
    auto p = open(lf, args(lf, contentId));
    QTRY_VERIFY_WITH_TIMEOUT(!p->error().isEmpty(), 15000);
    QVERIFY2(p->error().startsWith(error), qPrintable(p->error()));
    QVERIFY(!p->loading());
    QVERIFY(!p->player());
  }

  // From the guide: a category without channels of its own is paged and
  // its first channel plays; a channel row plays that channel and closes
  // the guide; a channel without sources leaves the previous one playing.
  void guideSwitchesChannels() {
    LiveFixture lf(media_.path());
    lf.catalog = [](const QString&, int page) {
      return HttpTestResponse::text(
          channelPage(page == 1 ? channelMaps(2, "b") : QVariantList(), page == 1));
    };
    lf.streams = [&lf](const QString& id) {
      return HttpTestResponse::text(id == "b2" ? QByteArray("[]") : lf.source(id));
    };
    auto p = open(lf, args(lf));
    QVERIFY(playing(*p));
    QVERIFY(p->handleKey(Qt::Key_G));
    QVERIFY(p->guideOpen());
    QVERIFY(p->showControls());  // G leaves the controls as they are
    p->selectGuideCategory(1);
    QTRY_COMPARE(ids(p->channelList()), (QStringList{"b1", "b2"}));
    QTRY_COMPARE(p->contentId(), "b1");
    QVERIFY(playing(*p));
    QVERIFY(p->guideOpen());
    QCOMPARE(p->channelsHeading(), "2 canales");
    QVERIFY(p->hasMoreChannels());
    p->onChannelScroll(0, 400);  // far from the end
    p->onChannelScroll(300, 400);
    QTRY_VERIFY(!p->hasMoreChannels());
    QCOMPARE(p->channelList().size(), 2);

    QPointer<VideoEngine> b1 = p->player();
    p->switchChannel(1);
    QVERIFY(!p->guideOpen());
    QTRY_COMPARE(p->error(), "No hay fuentes de transmisión");
    QCOMPARE(p->player(), b1.data());  // b1 goes on
    QCOMPARE(p->title(), "B Canal 2");
    QCOMPARE(lf.streamRequests(), (QStringList{"a1", "b1"}));

    // The favourites category is its items, never paged.
    p->openGuide();
    p->selectGuideCategory(2);
    QTRY_COMPARE(ids(p->channelList()), (QStringList{"f1", "f2"}));
    QCOMPARE(lf.f.callsOf("getCatalog").size(), 2);
    QTRY_COMPARE(p->contentId(), "f1");
    QVERIFY(playing(*p));
  }

  // Switching again before a start has ended: only the last one plays.
  void lastSwitchWins() {
    LiveFixture lf(media_.path());
    lf.streams = [&lf](const QString& id) {
      HttpTestResponse r = HttpTestResponse::text(lf.source(id));
      if (id == "a2") r.delayBeforeHeadMs = 500;
      return r;
    };
    auto p = open(lf, args(lf));
    QVERIFY(playing(*p));
    p->switchChannel(1);
    p->switchChannel(2);
    QTRY_COMPARE(lf.f.callsOf("getStreams").size(), 3);
    QVERIFY(playing(*p));
    QTest::qWait(400);
    QCOMPARE(p->contentId(), "a3");
    QCOMPARE(lf.streamRequests(), (QStringList{"a1", "a3"}));
    QTRY_COMPARE(VideoEngine::liveCores(), 1);
  }

  // Every page failing (the script does not load): a category's own 70
  // channels come 30 at a time; one without channels stays empty.
  void localPagesWhenPagesFail() {
    LiveFixture lf(media_.path());
    lf.install(R"({"id":"bad","name":"Bad","version":"1"})", "syntax error (");
    LivePlayerArgs a = args(lf);
    a.repo = lf.repo("bad");
    a.contentId.clear();
    a.categories = {category("x", "X", channelMaps(70, "x")), category("y", "Y", {})};
    auto p = open(lf, a);
    QCOMPARE(p->channelList().size(), 70);  // carried: no paging
    p->openGuide();
    p->selectGuideCategory(1);
    QTRY_VERIFY(!p->channelsLoading());
    QTRY_VERIFY(!p->hasMoreChannels());
    QCOMPARE(p->channelsHeading(), "Canales");
    p->selectGuideCategory(0);
    QTRY_COMPARE(p->channelList().size(), 30);
    QCOMPARE(p->channelList().first().id, "x1");
    p->onChannelScroll(500, 600);
    QTRY_COMPARE(p->channelList().size(), 60);
    p->onChannelScroll(500, 600);
    QTRY_COMPARE(p->channelList().size(), 70);
    QCOMPARE(p->channelList().last().id, "x70");
    QVERIFY(!p->hasMoreChannels());
    QVERIFY(log_->contains("[LiveDesktop] load channels x p1: "));
  }

  // Controls hide 4 s after the last activity, never while the guide is
  // open; keys, the wheel and the clock, all on the fake clock.
  void controlsKeysAndClock() {
    LiveFixture lf(media_.path());
    auto p = open(lf, args(lf));
    QVERIFY(playing(*p));
    QVERIFY(p->showControls());
    lf.f.clock.advance(3900);
    QVERIFY(p->showControls());
    p->onActivity();
    lf.f.clock.advance(3900);
    QVERIFY(p->showControls());
    lf.f.clock.advance(200);
    QVERIFY(!p->showControls());

    p->openGuide();  // the "Canales" button hides them
    QVERIFY(p->guideOpen());
    p->onActivity();
    lf.f.clock.advance(5000);
    QVERIFY(p->showControls());
    p->tapPicture();  // does nothing under the guide
    QVERIFY(p->showControls());
    QVERIFY(p->handleKey(Qt::Key_Escape));  // closes only the guide
    QVERIFY(!p->guideOpen());

    for (int i = 0; i < 3; ++i) p->onScrollVolume(120);
    QCOMPARE(p->volume(), 100.0);
    for (int i = 0; i < 25; ++i) p->onScrollVolume(-120);
    QCOMPARE(p->volume(), 0.0);
    p->onScrollVolume(120);
    QCOMPARE(p->volume(), 5.0);

    p->setTimeSource([] { return QTime(23, 59); });
    lf.f.clock.advance(1000);
    QCOMPARE(p->clock(), "23:59");
  }

  // Full screen and picture-in-picture through the window manager; leaving
  // from PiP puts the window back; a refusing window manager shows a notice.
  void windowShapes() {
    LiveFixture lf(media_.path());
    const QVariantMap bounds{{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 600}};
    wm_->answer("getBounds", bounds);
    auto p = open(lf, args(lf));
    QVERIFY(p->handleKey(Qt::Key_F));
    QTRY_VERIFY(p->fullscreen());
    p->togglePip();
    QTRY_VERIFY(p->pip());
    QVERIFY(!p->fullscreen());
    p->handleKey(Qt::Key_G);  // no guide in PiP
    QVERIFY(!p->guideOpen());
    QStringList methods = wm_->methods();
    QCOMPARE(methods, (QStringList{"setFullScreen", "getBounds", "setFullScreen", "setAlwaysOnTop",
                                   "setMinimumSize", "setSize", "setAlignment"}));
    QCOMPARE(wm_->calls().at(2).second.toMap().value("isFullScreen"), false);
    QCOMPARE(wm_->calls().at(6).second.toMap().value("alignment"), "bottomRight");
    p.reset();  // leaving the page from PiP
    QTRY_COMPARE(wm_->methods().size(), 10);
    QCOMPARE(wm_->methods().mid(7), (QStringList{"setAlwaysOnTop", "setMinimumSize", "setBounds"}));
    QCOMPARE(wm_->calls().at(7).second.toMap().value("isAlwaysOnTop"), false);
    QCOMPARE(wm_->calls().at(9).second.toMap(), bounds);

    wm_ = std::make_unique<FakeChannel>("window_manager");
    wm_->fail("setAlwaysOnTop", "unsupported");
    auto q = open(lf, args(lf));
    q->togglePip();
    QTRY_VERIFY(!q->notice().isEmpty());
    QVERIFY(!q->pip());
    QVERIFY(log_->contains("[LiveDesktop] pip: "));
    lf.f.clock.advance(4000);
    QVERIFY(q->notice().isEmpty());
  }

  // A favourite from the player keeps the channel's own title.
  void favouriteKeepsThePlainTitle() {
    LiveFixture lf(media_.path());
    auto p = open(lf, args(lf));
    QVERIFY(!p->favorite());
    p->toggleFav();
    QTRY_VERIFY(p->favorite());
    const FavoriteEntry f = lf.library.favorites("tv").first();
    QCOMPARE(f.title, "A Canal 1");
    QCOMPARE(f.contentId, "a1");
    LivePlayerArgs noRepo = args(lf);
    noRepo.repoId.clear();
    auto q = open(lf, noRepo);
    QVERIFY(!q->favorite());
  }

  // Opening and closing the player again and again leaves no engine,
  // thread or file behind; the wake lock follows the page.
  void freesItsEngine() {
    LiveFixture lf(media_.path());
    auto cycle = [&](bool switchOnce) {
      auto p = open(lf, args(lf));
      QVERIFY(playing(*p));
      if (switchOnce) {
        p->switchChannel(1);
        QTRY_COMPARE(p->contentId(), "a2");
        QVERIFY(playing(*p));
      }
    };
    cycle(true);
    QTRY_COMPARE(VideoEngine::liveCores(), 0);
    VideoEngine::waitForDestroyedCores();
    QTest::qWait(200);
    const int threads = threadCount(), fds = fdCount();
    for (int i = 0; i < 4; ++i) cycle(i % 2);
    QTRY_COMPARE(VideoEngine::liveCores(), 0);
    VideoEngine::waitForDestroyedCores();
    QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= threads && fdCount() <= fds,
                              qPrintable(QStringLiteral("threads %1/%2 fds %3/%4")
                                             .arg(threadCount())
                                             .arg(threads)
                                             .arg(fdCount())
                                             .arg(fds)),
                              10000);
    auto p = open(lf, args(lf));
    auto* lock = p->findChild<FlagWakeLock*>();
    QVERIFY(lock && lock->held());
    p->dispose();
    QVERIFY(!lock->held());
  }
};

QTEST_MAIN(TestLivePlayerPage)
#include "tst_live_player_page.moc"
