// The live tab and the live player drawn on the X server: the tab inside
// the repository shell with a preview frame from the real libmpv, and the
// live player with its channel guide open over the playing channel.
#include "repo/live_fixture.h"
#include "support/fake_channel.h"
#include "support/log_capture.h"
#include "support/qml_host.h"

#include "platform/video/video_engine.h"
#include "platform/video/video_surface.h"
#include "platform/wake_lock.h"
#include "repo/player/live_player_controller.h"
#include "repo/repo_main_home.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kAccent(0x2E, 0x7D, 0xFF);

class NoWakeLock : public WakeLock {
 public:
  void enable() override {}
  void disable() override {}
  bool held() const override { return false; }
};

// Pixels near `colour` inside `area` of `img`.
int pixelsIn(const QImage& img, const QRect& area, const QColor& colour, int tolerance = 60) {
  return QmlHost::pixelsNear(img.copy(area), colour, tolerance);
}

QRect areaOf(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
}

}  // namespace

class TestGuiRepoLive : public QObject {
  Q_OBJECT
  QTemporaryDir media_;
  std::optional<LogCapture> log_;

 private slots:
  void initTestCase() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    log_.emplace();
    QString out;
    QVERIFY2(makeTestMedia(media_.path(), &out), qPrintable(out));
  }
  void cleanupTestCase() {
    log_.reset();
    VideoEngine::waitForDestroyedCores();
  }

  // The shell's live tab: three columns, the selected category and channel
  // in the repository's accent, and the preview pane drawing the red stream.
  void liveTabDrawsThePreview() {
    LiveFixture lf(media_.path(),
                   "{\"id\":\"tv\",\"name\":\"TV\",\"version\":\"1\",\"color\":\"#2E7DFF\","
                   "\"tabs\":[\"live\"]}");
    lf.home =
        "[{\"id\":\"news\",\"title\":\"Noticias\",\"catalogId\":\"c-news\"},"
        "{\"id\":\"sport\",\"title\":\"Deportes\",\"catalogId\":\"c-sport\"}]";
    lf.catalog = [](const QString& catalog, int) {
      return HttpTestResponse::text(channelPage(channelMaps(3, catalog.mid(2, 1)), false));
    };
    lf.streams = [&lf](const QString& id) {
      return HttpTestResponse::text(lf.source(id, "red.mp4"));
    };
    QmlHost host(QSize(1280, 760));
    auto* shell = new RepoMainHomeController(lf.f.ctx, "tv", lf.f.clock);
    QVERIFY(host.show("repo/RepoMainHome.qml", shell));
    QVERIFY(host.waitFor("repoLivePage"));
    RepoLiveController* live = shell->live();
    QVERIFY(live);
    auto* surface = qobject_cast<VideoSurface*>(host.item("livePreviewSurface"));
    QVERIFY(surface);
    QTRY_VERIFY_WITH_TIMEOUT(surface->hasFrame(), 20000);

    const QStringList texts = host.visibleTexts();
    for (const char* t : {"TV Online", "Categorías", "Noticias", "Deportes", "3 canales",
                          "N Canal 1", "N Canal 3", "EN VIVO", "CH 1/3", "Pantalla completa"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QVERIFY(!texts.contains("Selecciona un canal"));
    QVERIFY(texts.contains("NC"));  // the channel rows' initials: no logo

    QQuickItem* pane = host.item("livePreviewPane");
    QTRY_VERIFY2(pixelsIn(host.grab(), areaOf(pane), kRed) > areaOf(pane).width() * 40,
                 "the preview pane shows no picture");
    QQuickItem* firstCat = host.drawnItem("liveCategory_0");
    QVERIFY(firstCat);
    QVERIFY(pixelsIn(host.grab(), areaOf(firstCat), kAccent, 20) > 500);
    QmlHost::save(host.grab(), "repo_live_tab");

    // Another channel: its row takes the accent and the preview follows.
    QVERIFY(host.tap("liveChannel_2"));
    QTRY_COMPARE(live->previewId(), "n3");
    QTRY_VERIFY(host.visibleTexts().contains("CH 3/3"));
    QTRY_VERIFY_WITH_TIMEOUT(surface->hasFrame() && !live->previewLoading(), 20000);
    QVERIFY(pixelsIn(host.grab(), areaOf(host.drawnItem("liveChannel_2")), kAccent, 20) > 500);
    QCOMPARE(pixelsIn(host.grab(), areaOf(host.drawnItem("liveChannel_0")), kAccent, 20), 0);
  }

  // The live player over a playing channel, with the guide opened by G: the
  // categories, the channels of the current one, and a tap that switches.
  void livePlayerWithTheGuide() {
    LiveFixture lf(media_.path());
    FakeChannel wm("window_manager");
    lf.streams = [&lf](const QString& id) {
      return HttpTestResponse::text(lf.source(id, "red.mp4"));
    };
    LivePlayerArgs a;
    a.title = "A Canal 1 · Noticias";
    a.channelTitle = "A Canal 1";
    a.repoId = "tv";
    a.contentId = "a1";
    a.contentType = "channel";
    a.repo = lf.repo();
    HomeRow cat;
    cat.id = "a";
    cat.title = "Canales A";
    for (const QVariant& v : channelMaps(3, "a")) cat.items << ContentItem::fromJson(v.toMap());
    HomeRow other;
    other.id = "b";
    other.title = "Canales B";
    other.catalogId = "c-b";
    a.categories = {cat, other};

    QmlHost host(QSize(1280, 720));
    auto* page = new LivePlayerController(a, lf.playerDeps(), lf.f.clock);
    auto* lock = new NoWakeLock;
    lock->setParent(page);
    page->setWakeLock(lock);
    QPointer<LivePlayerController> guard(page);
    QObject* root = host.show("repo/player/LivePlayerPage.qml", page);
    QVERIFY(root);
    page->start();
    auto* surface = qobject_cast<VideoSurface*>(host.item("livePlayerSurface"));
    QVERIFY(surface);
    QTRY_VERIFY_WITH_TIMEOUT(surface->hasFrame() && page->playback().playing(), 20000);
    QTRY_VERIFY(host.visibleTexts().contains("EN EMISIÓN"));
    QStringList texts = host.visibleTexts();
    for (const char* t : {"EN VIVO", "A Canal 1 · Noticias", "100%", "☰  Canales", "PiP"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QVERIFY(QmlHost::pixelsNear(host.grab(), kRed, 60) > 100000);

    qobject_cast<QQuickItem*>(root)->forceActiveFocus();
    host.key(Qt::Key_G);
    QTRY_VERIFY(page->guideOpen());
    QTRY_VERIFY(host.visibleTexts().contains("Categorías"));
    texts = host.visibleTexts();
    for (const char* t : {"Canales A", "Canales B", "3 canales", "A Canal 1", "A Canal 3"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    // The guide darkens the picture: no full red is left.
    QTRY_COMPARE(QmlHost::pixelsNear(host.grab(), kRed, 12), 0);
    QmlHost::save(host.grab(), "live_player_guide");

    QVERIFY(host.tap("livePlayerChannel_2"));
    QTRY_COMPARE(page->contentId(), "a3");
    QVERIFY(!page->guideOpen());
    QTRY_VERIFY_WITH_TIMEOUT(page->playback().playing() && !page->loading(), 20000);
    QTRY_VERIFY(host.visibleTexts().contains("A Canal 3"));
    delete root;
    QVERIFY(!guard);
    QTRY_COMPARE_WITH_TIMEOUT(VideoEngine::liveCores(), 0, 10000);
  }

  // A dead first source is the channel's error on screen; the working
  // second source is never played in its place.
  void deadFirstSourceShowsItsError() {
    LiveFixture lf(media_.path());
    FakeChannel wm("window_manager");
    const QByteArray base = lf.f.server.base().toUtf8();
    lf.streams = [base](const QString&) {
      return HttpTestResponse::text("[{\"url\":\"" + base + "/none.mp4\"},{\"url\":\"" + base +
                                    "/red.mp4\"}]");
    };
    LivePlayerArgs a;
    a.title = "A Canal 1";
    a.repoId = "tv";
    a.contentId = "a1";
    a.contentType = "channel";
    a.repo = lf.repo();
    QmlHost host(QSize(1280, 720));
    auto* page = new LivePlayerController(a, lf.playerDeps(), lf.f.clock);
    auto* lock = new NoWakeLock;
    lock->setParent(page);
    page->setWakeLock(lock);
    QObject* root = host.show("repo/player/LivePlayerPage.qml", page);
    QVERIFY(root);
    page->start();
    QTRY_VERIFY_WITH_TIMEOUT(!host.visibleTexts().filter("No se pudo reproducir: ").isEmpty(),
                             20000);
    QTest::qWait(500);
    QVERIFY(!host.visibleTexts().filter("No se pudo reproducir: ").isEmpty());
    QVERIFY(!host.visibleTexts().contains("EN EMISIÓN"));
    QmlHost::save(host.grab(), "live_player_dead_source");
    // The notice is drawn in the accent red: only the picture's pure red counts.
    QCOMPARE(QmlHost::pixelsNear(host.grab(), kRed, 12), 0);
    QVERIFY(lf.f.server.requestsFor("/red.mp4").isEmpty());
    delete root;
    QTRY_COMPARE_WITH_TIMEOUT(VideoEngine::liveCores(), 0, 10000);
  }
};

QTEST_MAIN(TestGuiRepoLive)
#include "tst_gui_repo_live.moc"
