// The repository screens' controllers, without a window: the shell's tabs,
// the progressive home and the catalogue grid, against the test addon in the
// real script runtime over the loopback server.
#include "repo/catalog_detail_page.h"
#include "repo/repo_fixture.h"
#include "repo/repo_home_page.h"
#include "repo/repo_main_home.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

// The order of the tabs is kept, so a comparison with the result checks their order as well as
// their presence.
QStringList tabIds(const QList<RepoTab>& tabs) {
  QStringList out;
  for (const RepoTab& t : tabs) out << t.id;
  return out;
}

QStringList rowIds(const QList<HomeRow>& rows) {
  QStringList out;
  for (const HomeRow& r : rows) out << r.id;
  return out;
}

// Reads the model through count() and at(), so the labels come out in the order of the navigation
// entries.
QStringList navLabels(RepoTabModel* m) {
  QStringList out;
  for (int i = 0; i < m->count(); ++i) out << m->at(i).label;
  return out;
}

// An outline of rows without items: each is fetched with getCatalog.
QByteArray outline(const QStringList& ids) {
  // For "r1" this gives {"id":"r1","title":"T r1","catalogId":"c-r1"}. The ids are spliced in
  // unescaped, so they must hold no quotes or backslashes. Handlers see the "c-" form as the first
  // argument of getCatalog.
  QByteArrayList rows;
  for (const QString& id : ids)
    rows << "{\"id\":\"" + id.toUtf8() + "\",\"title\":\"T " + id.toUtf8() +
                "\",\"catalogId\":\"c-" + id.toUtf8() + "\"}";
  return "[" + rows.join(',') + "]";
}

// Names neither tabs nor capabilities, so a shell built on it has the default tabs, home among
// them.
const QByteArray kManifest = R"({"id":"demo","name":"Demo","version":"1"})";

}  // namespace

// Every test builds its own RepoFixture, so only the log capture outlives a test. Controllers are
// declared after the fixture whose context and clock they are given, and so are destroyed before
// it.
class TestRepoScreens : public QObject {
  Q_OBJECT
  std::optional<LogCapture> log_;

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  void init() { log_->clear(); }

  // "tabs" is the shell's full list in order, "nav" the labels of the entries in its bar. Search
  // and settings are in the first but have no label in the second.
  void tabTable_data() {
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QStringList>("nav");
    QTest::newRow("default capabilities")
        << QByteArray(R"({"id":"a"})")
        << QStringList{"home", "discover", "search", "library", "settings"}
        << QStringList{"Inicio", "Descubrir", "Biblioteca"};
    // The capability replaces the default set: there is no home tab, so shell.home() is null for
    // this row.
    QTest::newRow("live tv") << QByteArray(R"({"id":"a","capabilities":["live"]})")
                             << QStringList{"live", "settings", "search"}
                             << QStringList{"TV Online"};
    // A list without search gets it appended at the end, while "settings" keeps its id and its
    // place.
    QTest::newRow("custom tabs without search")
        << QByteArray(R"({"id":"a","tabs":["home","discover","library","settings"]})")
        << QStringList{"home", "discover", "library", "settings", "search"}
        << QStringList{"Inicio", "Descubrir", "Biblioteca"};
    // Unknown ids are dropped. With none left the shell falls back to a set of its own, where the
    // settings tab has the id "config".
    QTest::newRow("custom tabs, none known") << QByteArray(R"({"id":"a","tabs":["news","shop"]})")
                                             << QStringList{"home", "search", "library", "config"}
                                             << QStringList{"Inicio", "Biblioteca"};
    // Search is listed already and is not added twice; only "config" is appended.
    QTest::newRow("custom tabs without settings")
        << QByteArray(R"({"id":"a","tabs":["library","search"]})")
        << QStringList{"library", "search", "config"} << QStringList{"Biblioteca"};
  }
  void tabTable() {
    QFETCH(QByteArray, manifest);
    QFETCH(QStringList, tabs);
    QFETCH(QStringList, nav);
    RepoFixture f;
    f.install(manifest);
    RepoMainHomeController shell(f.ctx, "a", f.clock);
    QCOMPARE(tabIds(shell.tabs()->rows()), tabs);
    QCOMPARE(navLabels(shell.navTabs()), nav);
    // The shell opens on the first tab of its list, which is "live" or "library" for some rows,
    // not always home.
    QCOMPARE(shell.selectedId(), tabs.first());
    QCOMPARE(shell.home() != nullptr, tabs.contains("home"));
    // Every tab comes with its page and its controller; settings always exists.
    for (const RepoTab& t : shell.tabs()->rows())
      QVERIFY2(!t.page.isEmpty() && t.controller, qPrintable(t.id));
    QVERIFY(shell.config());
    QCOMPARE(shell.live() != nullptr, tabs.contains("live"));
  }

  void shellSelection() {
    RepoFixture f;
    // "x" is not a known tab, so this shell has home, search, library and config, and its bar has
    // just home and library.
    f.install(R"({"id":"a","name":"Repo A","tabs":["x"]})");
    RepoMainHomeController shell(f.ctx, "a", f.clock);
    QCOMPARE(shell.repoName(), "Repo A");
    QVERIFY(shell.overlay());
    QCOMPARE(shell.selectedNavIndex(), 0);

    shell.goToId("settings");  // the tab is called "config" here
    QCOMPARE(shell.selectedId(), "config");
    // -1 means that the shown tab has no entry in the bar.
    QCOMPARE(shell.selectedNavIndex(), -1);
    QVERIFY(!shell.overlay());

    // The index counts bar entries, not tabs: 1 is library here, although library is at index 2 in
    // the tab list.
    shell.selectNav(1);
    QCOMPARE(shell.selectedId(), "library");
    QCOMPARE(shell.selectedNavIndex(), 1);
    shell.goToId("live");  // no such tab: nothing changes
    QCOMPARE(shell.selectedId(), "library");
    shell.goToId("search");
    QCOMPARE(shell.selectedNavIndex(), -1);
    shell.selectNav(0);
    QVERIFY(shell.overlay());
  }

  // Outline first, then one row per step, 220 ms apart on the screen clock.
  void progressiveHome() {
    RepoFixture f;
    f.install(kManifest);
    // Any call but getHome is answered as a catalogue. Its argument is the catalogue id, so the
    // items of r1 are "c-r1-1" and "c-r1-2".
    f.handler = [](const AddonCall& c) {
      if (c.method == "getHome") return HttpTestResponse::text(outline({"r1", "r2", "r3"}));
      const QString id = c.args.value(0).toString();
      return HttpTestResponse::text("{\"items\":[{\"id\":\"" + id.toUtf8() +
                                    "-1\",\"title\":\"Uno <i>dos</i>\"},{\"id\":\"" + id.toUtf8() +
                                    "-2\",\"title\":\"x\"}]}");
    };
    RepoHomeController home(f.ctx, "demo", f.clock);
    // The first row comes without advancing the clock; only the later rows wait for the pause.
    QTRY_COMPARE(home.shownRows().size(), 1);
    QCOMPARE(rowIds(home.rows()), (QStringList{"r1", "r2", "r3"}));
    QVERIFY(!home.loading());

    // The plain first row became the hero, with backdrop pictures.
    QCOMPARE(home.heroRows()->count(), 1);
    QCOMPARE(home.shownRows().first().type, HomeRowType::Hero);
    QCOMPARE(home.shownRows().first().imageStyle, "backdrop");
    QCOMPARE(home.shownRows().first().items.first().title, "Uno dos");
    // Rows are fetched one at a time: r2 and r3 have not been asked for yet.
    QCOMPARE(f.callsOf("getCatalog").size(), 1);
    QCOMPARE(f.callsOf("getCatalog").first().args.value(0).toString(), "c-r1");
    QCOMPARE(f.callsOf("getCatalog").first().args.value(1).toMap().value("page").toInt(), 1);

    // Nothing before the pause has passed.
    f.clock.advance(219);
    QVERIFY(!home.fetchingRow());
    f.clock.advance(1);
    // 219 + 1 makes the full 220 ms. The timer fires inside advance(), so the fetch is visible at
    // once, without running the event loop.
    QVERIFY(home.fetchingRow());
    QTRY_COMPARE(home.shownRows().size(), 2);
    // r3 is still to come, so the reveal is not over although no pause has passed since r2
    // appeared.
    QVERIFY(home.revealing());
    f.clock.advance(220);
    QTRY_COMPARE(home.shownRows().size(), 3);
    QVERIFY(!home.revealing());
    // The hero is kept apart from the other rows: 3 shown less 1 hero leaves 2.
    QCOMPARE(home.otherRows()->count(), 2);
    QCOMPARE(f.callsOf("getCatalog").size(), 3);
    QCOMPARE(home.otherRows()->itemsOf("r3")->count(), 2);
  }

  // A refresh while a row is being fetched: that row is dropped and the new
  // outline is revealed from its first row.
  void refreshDuringRowFetch() {
    RepoFixture f;
    f.install(kManifest);
    // Captured by reference, so flipping it later changes the outline that the same handler
    // returns.
    bool second = false;
    f.handler = [&second](const AddonCall& c) {
      if (c.method == "getHome")
        return HttpTestResponse::text(
            outline(second ? QStringList{"n1", "n2"} : QStringList{"r1", "r2"}));
      HttpTestResponse r =
          HttpTestResponse::text(catalogPage(3, c.args.value(0).toString(), false));
      // The delay runs in real time, not on the test clock. It keeps the fetch of r2 open while
      // the refresh below starts.
      if (c.args.value(0).toString() == "c-r2") r.delayBeforeHeadMs = 400;
      return r;
    };
    RepoHomeController home(f.ctx, "demo", f.clock);
    QTRY_COMPARE(home.shownRows().size(), 1);
    f.clock.advance(220);
    QVERIFY(home.fetchingRow());
    // Must be set before load(), or the refresh could be answered with the old outline.
    second = true;
    home.load(true);
    QTRY_COMPARE(rowIds(home.rows()), (QStringList{"n1", "n2"}));
    QTRY_COMPARE(rowIds(home.shownRows()), QStringList{"n1"});
    QTest::qWait(450);  // long enough for the stale answer to have come back
    QCOMPARE(rowIds(home.shownRows()), QStringList{"n1"});
    // The late answer for r2 adds no row and leaves no fetch marked as running, so the next pause
    // can start n2.
    QVERIFY(!home.fetchingRow());
    f.clock.advance(220);
    QTRY_COMPARE(rowIds(home.shownRows()), (QStringList{"n1", "n2"}));
    QVERIFY(!home.revealing());
  }

  // Each content call reads the record afresh: a setting saved after the tab
  // opened is the one the next call runs with.
  void contentCallsUseTheCurrentConfiguration() {
    RepoFixture f;
    // The second argument is the configuration saved with the addon; each recorded call carries
    // the one it ran with as its tag.
    f.install(kManifest, "old");
    f.handler = [](const AddonCall& c) {
      if (c.method == "getHome") return HttpTestResponse::text(outline({"r1"}));
      return HttpTestResponse::text(catalogPage(2, "i", false));
    };
    RepoHomeController home(f.ctx, "demo", f.clock);
    QTRY_COMPARE(home.shownRows().size(), 1);
    QCOMPARE(f.callsOf("getHome").last().tag, "old");
    f.setConfig("demo", "new");
    // Counted before the reload, so that the wait below ends on the new call. Otherwise last()
    // could still be the call made with "old".
    const qsizetype before = f.callsOf("getHome").size();
    home.load(true);
    QTRY_VERIFY(f.callsOf("getHome").size() > before);
    QCOMPARE(f.callsOf("getHome").last().tag, "new");
  }

  // A carousel turns every 7000 ms on the screen clock, provided it is attached and has more than
  // one item. The "solo" row has one item and "pair" has two.
  void heroRotation() {
    RepoFixture f;
    f.install(kManifest);
    f.handler = [](const AddonCall& c) {
      if (c.method == "getHome")
        return HttpTestResponse::text(
            "[{\"id\":\"solo\",\"type\":\"hero\",\"catalogId\":\"one\"},"
            "{\"id\":\"pair\",\"type\":\"hero\",\"catalogId\":\"two\"}]");
      return HttpTestResponse::text(
          catalogPage(c.args.value(0).toString() == "one" ? 1 : 2, "h", false));
    };
    RepoHomeController home(f.ctx, "demo", f.clock);
    QTRY_COMPARE(home.shownRows().size(), 1);
    f.clock.advance(220);
    QTRY_COMPARE(home.shownRows().size(), 2);
    QCOMPARE(home.heroRows()->count(), 2);
    QSignalSpy turned(&home, &RepoHomeController::heroAdvanced);

    // No carousel built yet: nothing turns.
    f.clock.advance(7000 - 220);
    // With the 220 ms spent on the second row, the clock has moved a whole 7000 ms, yet neither
    // row was attached.
    QCOMPARE(turned.size(), 0);
    home.setHeroAttached("solo", true);
    home.setHeroAttached("pair", true);
    f.clock.advance(7000);
    // Both rows are attached but there is one signal, because "solo" has nothing to turn to.
    QCOMPARE(turned.size(), 1);
    // The signal carries the row id and the index turned to.
    QCOMPARE(turned.last(), (QVariantList{"pair", 1}));
    f.clock.advance(7000);
    // After the last of the two items the index wraps from 1 to 0.
    QCOMPARE(turned.last(), (QVariantList{"pair", 0}));
    // Autoplay goes on from where the user dragged to.
    home.setHeroIndex("pair", 1);
    f.clock.advance(7000);
    // Without the drag the index would have gone from 0 to 1. Reaching 0 shows that the turn
    // started from the dragged index.
    QCOMPARE(turned.last(), (QVariantList{"pair", 0}));
    // Three turns for three intervals: setHeroIndex() itself does not emit heroAdvanced.
    QCOMPARE(turned.size(), 3);
  }

  // A page over the shell holds the home's timers: no carousel turns and no
  // row is revealed under it; once it goes both go on.
  void coveredHomeHoldsItsTimers() {
    RepoFixture f;
    f.install(kManifest);
    f.handler = [](const AddonCall& c) {
      if (c.method == "getHome")
        return HttpTestResponse::text(
            "[{\"id\":\"pair\",\"type\":\"hero\",\"catalogId\":\"two\"},"
            "{\"id\":\"r2\",\"catalogId\":\"c2\"},{\"id\":\"r3\",\"catalogId\":\"c3\"}]");
      return HttpTestResponse::text(catalogPage(2, "h", false));
    };
    // The home is taken from a shell because the covering is set on the shell, which passes it on.
    // The reference below is valid only while the shell lives.
    RepoMainHomeController shell(f.ctx, "demo", f.clock);
    RepoHomeController& home = *shell.home();
    QTRY_COMPARE(home.shownRows().size(), 1);
    // Attached before covering, so that the absence of turns below can only come from the cover.
    home.setHeroAttached("pair", true);
    QSignalSpy turned(&home, &RepoHomeController::heroAdvanced);

    shell.setCovered(true);
    // Long enough for four turns of 7000 ms and many pauses of 220 ms, had the timers been
    // running.
    f.clock.advance(30000);
    QCOMPARE(turned.size(), 0);
    QVERIFY(!home.fetchingRow());
    QCOMPARE(home.shownRows().size(), 1);

    shell.setCovered(false);
    f.clock.advance(220);
    QTRY_COMPARE(home.shownRows().size(), 2);
    // 220 + 6780 = 7000 ms since the cover went. Exactly one turn follows, so the interval starts
    // afresh and the covered time is not made up.
    f.clock.advance(7000 - 220);
    QCOMPARE(turned.size(), 1);
    QCOMPARE(turned.last(), (QVariantList{"pair", 1}));
  }

  void homeStates() {
    RepoFixture f;
    f.install(kManifest);
    // An outline without rows is a valid answer: the home ends up empty, not failed.
    f.handler = [](const AddonCall&) { return HttpTestResponse::text("[]"); };
    RepoHomeController empty(f.ctx, "demo", f.clock);
    QTRY_VERIFY(!empty.loading());
    QVERIFY(empty.empty());

    RepoFixture g;
    // The script does not parse, but the record is committed all the same; the error appears when
    // the home tries to load from it.
    runTask(g.manager->commitInstall(RepoLoadResult{std::nullopt, QString("this is ( not js"),
                                                    RepoManifest::fromJson({{"id", "bad"}}),
                                                    QString()}));
    RepoHomeController failing(g.ctx, "bad", g.clock);
    QTRY_VERIFY(!failing.errorText().isEmpty());
    QVERIFY(!failing.loading());
    // The error and empty states exclude each other, although a failed load has no rows either.
    QVERIFY(!failing.empty());
  }

  // Where a home item leads, by its kind.
  void homeOpensByKind() {
    RepoFixture f;
    f.install(kManifest);
    f.handler = [](const AddonCall& c) {
      if (c.method == "getHome")
        return HttpTestResponse::text(
            "[{\"id\":\"top\",\"title\":\"Top\",\"items\":["
            "{\"id\":\"m1\",\"title\":\"Film\",\"type\":\"movie\"},"
            "{\"id\":\"cat9\",\"title\":\"Más\",\"type\":\"catalog\"},"
            "{\"id\":\"ch1\",\"title\":\"Canal\",\"type\":\"channel\",\"currentProgram\":"
            "\"Noticias\"},"
            "{\"id\":\"ch2\",\"title\":\"Otro\",\"type\":\"live\"}]},"
            "{\"id\":\"plain\",\"title\":\"\",\"type\":\"catalog\"}]");
      // Both rows must be shown without any catalogue answer: "top" carries its own items and
      // "plain" has none.
      return HttpTestResponse::text("{}", 404);
    };
    RepoHomeController home(f.ctx, "demo", f.clock);
    QTRY_COMPARE(home.shownRows().size(), 1);
    f.clock.advance(220);
    QTRY_COMPARE(home.shownRows().size(), 2);
    for (int i = 0; i < 4; ++i) home.openItem("top", i);
    home.openCatalogRow("plain");
    // Channel and live items go to the player, with the current programme joined to the title by "
    // · " when there is one. A catalogue row with an empty title opens as "Catálogo".
    QCOMPARE(f.opened, (QStringList{"details|demo|m1", "catalog|demo|cat9|Más",
                                    "player|demo|ch1|Canal · Noticias||0",
                                    "player|demo|ch2|Otro||0", "catalog|demo|plain|Catálogo"}));
  }

  void formatTitle_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("tags, break, runs") << "  <i>El</i>   gran\n<b>día</b> "
                                       << "El gran día";
    QTest::newRow("blanks only") << " \t\n "
                                 << "";
    // The ends are trimmed as if before the tags are removed, so a blank just inside a tag
    // survives at the start.
    QTest::newRow("tag then blank keeps the blank") << "<b> Hola</b>"
                                                    << " Hola";
  }
  void formatTitle() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(RepoHomeController::formatTitle(in), out);
  }

  // Pages follow the scroll to the end; a page that fails ends the paging.
  void catalogPaging() {
    RepoFixture f;
    f.install(kManifest);
    // Pages 1 and 2 have 20 items each, with ids that differ by page, and both promise more. Page
    // 3 fails.
    f.handler = [](const AddonCall& c) {
      const int page = c.args.value(1).toMap().value("page").toInt();
      if (page == 3) return HttpTestResponse::text("{}", 404);
      return HttpTestResponse::text(catalogPage(20, "p" + QString::number(page) + "-", true));
    };
    CatalogDetailController grid(f.ctx, "demo", "films", "Películas");
    QTRY_VERIFY(!grid.loading());
    QCOMPARE(grid.items()->count(), 20);
    QVERIFY(grid.hasMore());

    // The arguments are the scroll position and its end. 900 left is too far to load, while the
    // 280 left in the next call is near enough.
    grid.onScroll(100, 1000);  // far from the end
    QVERIFY(!grid.loadingMore());
    grid.onScroll(720, 1000);
    // Set within onScroll() itself, before any answer arrives, which is what lets the next call be
    // ignored.
    QVERIFY(grid.loadingMore());
    grid.onScroll(1000, 1000);  // already loading: nothing more is asked for
    QTRY_VERIFY(!grid.loadingMore());
    QCOMPARE(grid.items()->count(), 40);
    QCOMPARE(grid.page(), 2);
    // Pages 1 and 2 only: the scroll made while page 2 was loading added no request.
    QCOMPARE(f.callsOf("getCatalog").size(), 2);

    grid.onScroll(2000, 2000);
    QTRY_VERIFY(!grid.loadingMore());
    // The failed page keeps the 40 items already shown, and paging ends although page 2 had
    // promised more.
    QCOMPARE(grid.items()->count(), 40);
    QVERIFY(!grid.hasMore());
    grid.onScroll(2000, 2000);
    QCOMPARE(f.callsOf("getCatalog").size(), 3);
    QCOMPARE(f.callsOf("getCatalog").last().args.value(0).toString(), "films");
  }

  void catalogEdges() {
    RepoFixture f;
    f.install(kManifest);
    f.handler = [](const AddonCall& c) {
      if (c.args.value(0).toString() == "empty")
        return HttpTestResponse::text("{\"items\":[],\"hasMore\":true}");
      return HttpTestResponse::text(
          "{\"items\":[{\"id\":\"sub\",\"title\":\"Sub\",\"type\":\"catalog\"},"
          "{\"id\":\"tv1\",\"title\":\"Canal\",\"type\":\"channel\"}],\"hasMore\":false}");
    };
    CatalogDetailController empty(f.ctx, "demo", "empty", "Vacío");
    QTRY_VERIFY(!empty.loading());
    QCOMPARE(empty.items()->count(), 0);
    // An empty first page ends the paging here whatever its hasMore says, unlike in the live tab,
    // which keeps paging open in that case.
    QVERIFY(!empty.hasMore());

    CatalogDetailController grid(f.ctx, "demo", "mixed", "Mixto");
    QTRY_VERIFY(!grid.loading());
    grid.openItem(0);
    grid.openItem(1);
    // A channel opened from the grid leads to its details, whereas the home sends it straight to
    // the player.
    QCOMPARE(f.opened, (QStringList{"catalog|demo|sub|Sub", "details|demo|tv1"}));

    // No addon has this id, so the load ends with a message for the user and not with a script
    // error.
    CatalogDetailController gone(f.ctx, "nobody", "x", "X");
    QTRY_VERIFY(!gone.loading());
    QCOMPARE(gone.errorText(), "Este repositorio ya no está instalado");
  }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestRepoScreens)
#include "tst_repo_screens.moc"
