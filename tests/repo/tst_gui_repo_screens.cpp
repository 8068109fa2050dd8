// The repository screens drawn on the X server: the shell and its bar, the
// home tab with its hero and rows (pictures from the loopback server) and
// the catalogue grid scrolled to its second page.
#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "repo/catalog_detail_page.h"
#include "repo/details/details_controller.h"
#include "repo/repo_fixture.h"
#include "repo/repo_home_page.h"
#include "repo/repo_main_home.h"
#include "support/frame_gaps.h"
#include "support/log_capture.h"
#include "support/png_image.h"
#include "support/qml_host.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

const QColor kPoster(0x20, 0xC0, 0x40);
// The most processor time the window's thread may spend between two frames
// while an answer arrives: far under the freeze it guards against (seconds),
// far over a frame drawn. Wall-clock gaps would also count a loaded machine
// leaving the thread unrun.
constexpr qint64 kStallBoundMs = 500;

// Items whose posters and backdrops are the server's green picture.
QByteArray pictured(int n, const QString& prefix, const QString& base) {
  QByteArrayList items;
  for (int i = 1; i <= n; ++i)
    items << "{\"id\":\"" + prefix.toUtf8() + QByteArray::number(i) + "\",\"title\":\"" +
                 prefix.toUtf8() + " " + QByteArray::number(i) + "\",\"poster\":\"" +
                 base.toUtf8() + "/poster.png\",\"backdrop\":\"" + base.toUtf8() +
                 "/poster.png\",\"year\":\"2024\"}";
  return "[" + items.join(',') + "]";
}

// The home outline, catalogue pages of pictured items and the picture itself.
void serve(RepoFixture& f) {
  const QString base = f.server.base();
  f.handler = [base](const AddonCall& c) {
    if (c.method == "poster.png") return HttpTestResponse::text(solidPng(kPoster, {60, 90}));
    if (c.method == "getHome")
      return HttpTestResponse::text(
          "[{\"id\":\"top\",\"title\":\"Destacados\"},"
          "{\"id\":\"r1\",\"title\":\"Estrenos\"},{\"id\":\"r2\",\"title\":\"Series\"},"
          "{\"id\":\"r3\",\"title\":\"Clásicos\"}]");
    const QString id = c.args.value(0).toString();
    const int page = c.args.value(1).toMap().value("page").toInt();
    return HttpTestResponse::text(
        "{\"items\":" + pictured(id == "grid" ? 30 : 12, id + "-" + QString::number(page), base) +
        ",\"hasMore\":true}");
  };
}

}  // namespace

class TestGuiRepoScreens : public QObject {
  Q_OBJECT
  std::optional<LogCapture> log_;

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }

  void shellAndHome() {
    RepoFixture f;
    f.install("{\"id\":\"demo\",\"name\":\"Demo\",\"version\":\"1\",\"color\":\"#2E7DFF\"}");
    serve(f);
    QmlHost host(QSize(1280, 900));
    auto* shell = new RepoMainHomeController(f.ctx, "demo", f.clock);
    QVERIFY(host.show("repo/RepoMainHome.qml", shell));
    QVERIFY(host.waitFor("repoTopBar"));
    QTRY_COMPARE(shell->home()->shownRows().size(), 1);
    for (int i = 0; i < 3; ++i) {
      f.clock.advance(220);
      QTRY_COMPARE(shell->home()->shownRows().size(), i + 2);
    }
    // The hero's slide with its meta line, then the three rows with their cards.
    QTRY_VERIFY(host.visibleTexts().contains("R3-1 1"));
    const QStringList texts = host.visibleTexts();
    for (const char* t : {"Demo", "Inicio", "Descubrir", "Biblioteca", "Top-1 1", "2024  ·  Movie",
                          "Estrenos", "Series", "Clásicos", "R1-1 1"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QVERIFY(texts.contains("Ver todo"));
    // The pictures came from the server and are drawn.
    QTRY_VERIFY(QmlHost::pixelsNear(host.grab(), kPoster, 30) > 20000);
    QQuickItem* bar = host.item("repoTopBar");
    QVERIFY(bar);
    QCOMPARE(bar->property("color").value<QColor>().alpha(), 0);  // laid over the hero
    // ... on a gradient from black to transparent (right of the slide's own shade).
    const QImage shot = host.grab();
    const int x = shot.width() * 88 / 100;
    QVERIFY2(shot.pixelColor(x, 1).green() < 40, qPrintable(shot.pixelColor(x, 1).name()));
    QVERIFY(shot.pixelColor(x, 60).green() > shot.pixelColor(x, 1).green() + 80);
    QVERIFY(shot.pixelColor(x, 100).green() > 150);
    QmlHost::save(shot, "repo_home");
    // A card's picture has its 10 px rounded corners: the corner shows the page.
    QQuickItem* card = QmlHost::firstOfType(host.item("homeRow_r1"), "RoundedPicture");
    QVERIFY(card);
    QCOMPARE(QmlHost::cornerShapes(shot, card, kPoster, 10), QString("rrrr"));

    // The search button's tooltip shows under the pointer and goes with a click.
    QQuickItem* search = host.item("repoSearch");
    QObject* tip = nullptr;
    for (QObject* child : search->children())
      if (child->inherits("QQuickToolTip")) tip = child;
    QVERIFY(tip);
    const QPoint over =
        search->mapToScene(QPointF(search->width() / 2, search->height() / 2)).toPoint();
    QTest::mouseMove(host.window(), over - QPoint(3, 0));
    QTest::mouseMove(host.window(), over);
    QTRY_VERIFY(tip->property("opened").toBool());
    QCOMPARE(tip->property("text").toString(), "Buscar");

    // The search tab: the bar stands above the page, no nav tab underlined.
    QVERIFY(host.click("repoSearch"));
    QTRY_VERIFY(!tip->property("visible").toBool());
    QCOMPARE(shell->selectedId(), "search");
    QTRY_COMPARE(bar->property("color").value<QColor>(), QColor(0x0B, 0x0D, 0x10));
    QVERIFY(!host.visibleTexts().contains("Estrenos"));
    QTRY_VERIFY(host.visibleTexts().contains("Escribe para buscar"));
    QmlHost::save(host.grab(), "repo_shell_search");
    shell->selectNav(0);
    QCOMPARE(shell->selectedId(), "home");
    QTRY_VERIFY(host.visibleTexts().contains("Estrenos"));
  }

  // Each row is drawn as its kind alone: a catalogue without items as a tile,
  // with items as a row of cards; a banner from its first item's picture, and
  // nothing for a banner without one.
  void rowKinds() {
    RepoFixture f;
    f.install(R"({"id":"demo","name":"Demo","version":"1"})");
    const QString base = f.server.base();
    f.handler = [base](const AddonCall& c) {
      if (c.method == "poster.png") return HttpTestResponse::text(solidPng(kPoster, {60, 90}));
      if (c.method == "getHome") {
        // Only the outline; the probes of a single row find nothing.
        if (!c.args.value(0).toMap().value("structureOnly").toBool())
          return HttpTestResponse::text("{}", 404);
        return HttpTestResponse::text(R"([{"id":"top","title":"Destacados"},)"
                                      R"({"id":"tile","title":"Géneros","type":"catalog"},)"
                                      R"({"id":"full","title":"Lleno","type":"catalog"},)"
                                      R"({"id":"ban","title":"Estreno","type":"banner"},)"
                                      R"({"id":"bare","title":"Sin imagen","type":"banner"}])");
      }
      const QString id = c.args.value(0).toString();
      const int n = id == "top" || id == "full" ? 12 : id == "ban" ? 1 : 0;
      return HttpTestResponse::text("{\"items\":" + pictured(n, id, base) + ",\"hasMore\":false}");
    };
    QmlHost host(QSize(1280, 1400));
    auto* home = new RepoHomeController(f.ctx, "demo", f.clock);
    QVERIFY(host.show("repo/RepoHomePage.qml", home));
    QTRY_COMPARE(home->shownRows().size(), 1);
    for (int i = 0; i < 4; ++i) {
      f.clock.advance(220);
      QTRY_COMPARE(home->shownRows().size(), i + 2);
    }
    QTRY_VERIFY(host.item("homeBanner_bare"));
    QVERIFY(host.item("homeCatalog_tile") && host.item("homeCatalog_tile")->isVisible());
    QVERIFY(!host.item("homeRow_tile"));
    QVERIFY(host.item("homeRow_full") && host.item("homeRow_full")->isVisible());
    QVERIFY(!host.item("homeCatalog_full"));
    QVERIFY(host.item("homeBanner_ban")->isVisible());
    QVERIFY(!host.item("homeBanner_bare")->isVisible());
    QCOMPARE(host.item("homeBanner_bare")->height(), 0.0);
    const QStringList texts = host.visibleTexts();
    for (const char* t : {"Géneros", "Lleno", "Estreno"})
      QVERIFY2(texts.contains(t), qPrintable(texts.join(" | ")));
    QVERIFY(!texts.contains("Sin imagen"));
    QmlHost::save(host.grab(), "repo_home_kinds");
  }

  // A hostile repository's row whose catalogue answers 300 000 titles: the
  // row shows the first of them up to its bound, the window keeps its pace,
  // and the store does not grow (the cache, apart from it, stays within its
  // bound). Whole, the row held the window for seconds and went into the
  // store every repository shares.
  void aHugeRowIsShownCut() {
    RepoFixture f;
    f.install("{\"id\":\"demo\",\"name\":\"Demo\",\"version\":\"1\"}");
    QByteArrayList huge;
    for (int i = 1; i <= 300000; ++i)
      huge << "{\"id\":\"h" + QByteArray::number(i) + "\",\"title\":\"Huge " +
                  QByteArray::number(i) + "\"}";
    const QByteArray hugePage = "{\"items\":[" + huge.join(',') + "],\"hasMore\":true}";
    f.handler = [&hugePage](const AddonCall& c) {
      if (c.method == "getHome")
        return HttpTestResponse::text(
            R"([{"id":"r1","title":"Estrenos"},{"id":"huge","title":"Enorme"}])");
      if (c.args.value(0).toString() == "huge") {
        // A piece at a time: the server shares this thread, and must not hold it.
        HttpTestResponse r = HttpTestResponse::text(hugePage);
        r.throttleBytesPerSec = qint64(1) << 40;
        return r;
      }
      return HttpTestResponse::text(catalogPage(12, "R1-", false));
    };
    // Reading 300 000 titles takes the script a while on a loaded machine.
    ContentService::Timeouts t;
    t.home = t.structure = t.section = t.news = t.call = std::chrono::milliseconds(60000);
    ContentService::instance().setTimeouts(t);
    f.store.store().flushNow();
    const qint64 storeBefore = QFileInfo(f.store.filePath()).size();
    QmlHost host(QSize(1280, 900));
    auto* shell = new RepoMainHomeController(f.ctx, "demo", f.clock);
    QVERIFY(host.show("repo/RepoMainHome.qml", shell));
    QTRY_COMPARE(shell->home()->shownRows().size(), 1);
    FrameGaps frames;
    f.clock.advance(220);
    QVERIFY(runLoopUntil([&] { return shell->home()->shownRows().size() == 2; }, 60000));
    runLoopFor(500);
    QVERIFY2(frames.worstWork() <= kStallBoundMs, qPrintable(QString::number(frames.worstWork())));
    const HomeRow row = shell->home()->shownRows().at(1);
    QCOMPARE(row.items.size(), ContentBounds::kItems);
    QCOMPARE(row.items.first().title, QString("Huge 1"));
    QTRY_VERIFY(host.visibleTexts().contains("Enorme"));
    QVERIFY(host.visibleTexts().contains("Huge 1"));

    runTask(ContentCache::instance().settled());
    f.store.store().flushNow();
    QCOMPARE(QFileInfo(f.store.filePath()).size(), storeBefore);
    qint64 cached = 0;
    for (const QFileInfo& file :
         QDir(ContentCache::instance().repoFolder("demo")).entryInfoList(QDir::Files))
      cached += file.size();
    QVERIFY2(cached > 0 && cached <= ContentCache::kRepoBytes, qPrintable(QString::number(cached)));
  }

  void catalogSecondPage() {
    RepoFixture f;
    f.install(R"({"id":"demo","name":"Demo","version":"1"})");
    serve(f);
    QmlHost host(QSize(1100, 800));
    auto* grid = new CatalogDetailController(f.ctx, "demo", "grid", "Todo");
    QVERIFY(host.show("repo/CatalogDetailPage.qml", grid));
    QTRY_VERIFY(!grid->loading());
    auto* view = host.item("catalogGrid");
    QVERIFY(view);
    QTRY_VERIFY(view->property("contentHeight").toReal() > view->height());
    view->setProperty("contentY", view->property("contentHeight").toReal() - view->height());
    // A loaded machine may draw late enough for the view to ask for a third page too.
    QTRY_VERIFY(grid->page() >= 2);
    QTRY_COMPARE(grid->items()->count(), grid->page() * 30);
    QTRY_VERIFY(QmlHost::pixelsNear(host.grab(), kPoster, 30) > 20000);
    QVERIFY(host.visibleTexts().contains("Todo"));
    QmlHost::save(host.grab(), "repo_catalog_page2");
  }

  // A hero of three slides turning twice round, then covered by another
  // page and shown again: each picture (served without cache headers) is
  // fetched from the server once, and a resize keeps the slide in place.
  void picturesAreFetchedOnce() {
    RepoFixture f;
    f.install(R"({"id":"demo","name":"Demo","version":"1"})");
    const QString base = f.server.base();
    f.handler = [base](const AddonCall& c) {
      if (c.method.startsWith("slide"))
        return HttpTestResponse::text(solidPng(kPoster, {320, 180}));
      if (c.method == "getHome") return HttpTestResponse::text(R"([{"id":"top","title":"Top"}])");
      QByteArrayList items;
      for (int i = 1; i <= 3; ++i)
        items << "{\"id\":\"s" + QByteArray::number(i) + "\",\"title\":\"Slide " +
                     QByteArray::number(i) + "\",\"backdrop\":\"" + base.toUtf8() + "/slide" +
                     QByteArray::number(i) + ".png\"}";
      return HttpTestResponse::text("{\"items\":[" + items.join(',') + "],\"hasMore\":false}");
    };
    QTemporaryDir cache;
    ImageNetworkFactory images(cache.path());
    QmlHost host(QSize(1280, 800));
    host.engine()->setNetworkAccessManagerFactory(&images);
    auto* shell = new RepoMainHomeController(f.ctx, "demo", f.clock);
    QVERIFY(host.push("repo/RepoMainHome.qml", shell));
    QTRY_COMPARE(shell->home()->shownRows().size(), 1);
    QTRY_VERIFY(host.item("homeHero_top"));
    QQuickItem* hero = host.item("homeHero_top");
    const auto fetched = [&f](int i) {
      return f.callsOf("slide" + QByteArray::number(i) + ".png").size();
    };
    for (int turn = 1; turn <= 6; ++turn) {
      f.clock.advance(7000);
      QTRY_COMPARE(hero->property("currentIndex").toInt(), turn % 3);
      QTRY_VERIFY(fetched(turn % 3 + 1) >= 1);
      QTest::qWait(500);  // the turn's animation
    }
    for (int i = 1; i <= 3; ++i) QCOMPARE(fetched(i), 1);

    // Another page over the home while the carousel turns, then back.
    QVERIFY(host.push("repo/CatalogDetailPage.qml",
                      new CatalogDetailController(f.ctx, "demo", "grid", "Todo")));
    for (int turn = 0; turn < 3; ++turn) f.clock.advance(7000);
    QVERIFY(AppNavigator::instance().back());
    QTRY_VERIFY(hero->isVisible());
    for (int turn = 0; turn < 3; ++turn) {
      f.clock.advance(7000);
      QTest::qWait(500);
    }
    QTRY_VERIFY(QmlHost::pixelsNear(host.grab(), kPoster, 30) > 20000);
    for (int i = 1; i <= 3; ++i) QCOMPARE(fetched(i), 1);

    // A narrower window keeps the current slide whole in the carousel.
    const int index = hero->property("currentIndex").toInt();
    f.clock.advance(7000);
    QTRY_COMPARE(hero->property("currentIndex").toInt(), (index + 1) % 3);
    if (index == 2) {  // back at the first slide, where no resize shows anything
      f.clock.advance(7000);
      QTRY_COMPARE(hero->property("currentIndex").toInt(), 1);
    }
    QTest::qWait(500);
    host.window()->resize(1245, 800);
    const auto offset = [hero] {
      const auto* slide = hero->property("currentItem").value<QQuickItem*>();
      return slide ? slide->mapToItem(hero, QPointF(0, 0)).x() : -1.0;
    };
    QTRY_COMPARE(hero->width(), 1245.0);
    QTRY_VERIFY2(qAbs(offset()) < 1, qPrintable(QString::number(offset())));
    QTest::qWait(300);
    QVERIFY2(qAbs(offset()) < 1, qPrintable(QString::number(offset())));
  }

  // Back from a title's details, the home is where it was scrolled to.
  void homeKeepsItsScrollBehindDetails() {
    RepoFixture f;
    f.install(R"({"id":"demo","name":"Demo","version":"1"})");
    serve(f);
    QmlHost host(QSize(1280, 800));
    f.ctx.open.details = [&host, &f](QString repo, QString id) {
      host.push("repo/details/DetailsPage.qml",
                new DetailsController(f.ctx, repo, id, std::nullopt, DetailsController::Deps{}));
    };
    auto* shell = new RepoMainHomeController(f.ctx, "demo", f.clock);
    QVERIFY(host.push("repo/RepoMainHome.qml", shell));
    QTRY_COMPARE(shell->home()->shownRows().size(), 1);
    for (int i = 0; i < 3; ++i) {
      f.clock.advance(220);
      QTRY_COMPARE(shell->home()->shownRows().size(), i + 2);
    }
    QQuickItem* list = host.item("homeList");
    QTRY_VERIFY(list->property("contentHeight").toReal() > list->height() + 500);
    list->setProperty("contentY", 500);
    QTRY_VERIFY(host.drawnItem("homeRow_r3"));
    const int depth = host.stackView()->property("depth").toInt();
    shell->home()->openItem("r1", 0);
    QTRY_COMPARE(host.stackView()->property("depth").toInt(), depth + 1);
    QTRY_VERIFY(!host.stackView()->property("busy").toBool());
    QTest::qWait(300);
    QVERIFY(AppNavigator::instance().back());
    QTRY_VERIFY(!host.stackView()->property("busy").toBool());
    QTest::qWait(300);
    QCOMPARE(list->property("contentY").toReal(), 500.0);
  }
};

QTEST_MAIN(TestGuiRepoScreens)
#include "tst_gui_repo_screens.moc"
