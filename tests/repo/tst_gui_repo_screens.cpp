// The repository screens drawn on the X server: the shell and its bar, the
// home tab with its hero and rows (pictures from the loopback server) and
// the catalogue grid scrolled to its second page.
#include "repo/catalog_detail_page.h"
#include "repo/repo_fixture.h"
#include "repo/repo_home_page.h"
#include "repo/repo_main_home.h"
#include "support/log_capture.h"
#include "support/png_image.h"
#include "support/qml_host.h"

#include <QQuickItem>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

const QColor kPoster(0x20, 0xC0, 0x40);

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
    QmlHost::save(host.grab(), "repo_home");

    // The search tab: the bar stands above the page, no nav tab underlined.
    QVERIFY(host.click("repoSearch"));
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
};

QTEST_MAIN(TestGuiRepoScreens)
#include "tst_gui_repo_screens.moc"
