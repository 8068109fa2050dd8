// The search, discover, library and settings tabs of a repository, without a
// window: their controllers against test addons in the real script runtime
// over the loopback server.
#include "data/services/library_service.h"
#include "repo/biblioteca_page.h"
#include "repo/discover_page.h"
#include "repo/repo_config_page.h"
#include "repo/repo_fixture.h"
#include "repo/repo_main_home.h"
#include "repo/repo_search_page.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace zeb;
using namespace zeb::test;

namespace {

// The id "demo" is what the tests hand to the controllers, and the name shows up in checked text:
// the search hint "Buscar en Demo..." is built from it.
const QByteArray kManifest = R"({"id":"demo","name":"Demo","version":"1.2"})";

// Reads the model row by row, so comparing the result checks the order of the items as well as
// their titles.
QStringList titles(ContentItemModel* m) {
  QStringList out;
  for (int i = 0; i < m->count(); ++i) out << m->at(i).title;
  return out;
}

// "id:label=selected[opt1,opt2]" for each chip.
QStringList chips(const QList<RepoFilter>& filters) {
  QStringList out;
  for (const RepoFilter& f : filters) {
    QStringList opts;
    for (const RepoFilterOption& o : f.options) opts << o.id + "/" + o.label;
    out << f.id + ":" + f.selectedLabel() + "=" + f.selected.value_or("<none>") + "[" +
               opts.join(',') + "]";
  }
  return out;
}

// Text that does not parse becomes an empty list, so a typo in a test row's JSON shows up as
// missing chips and not as a parse error.
QList<QVariantMap> defs(const QByteArray& jsonList) {
  QList<QVariantMap> out;
  for (const QVariant& v : json::parse(jsonList).value_or(QVariant()).toList()) out << v.toMap();
  return out;
}

// The addon methods used with this take one map of named values. A call without arguments gives an
// empty map, so handlers can look up keys without checking first.
QVariantMap firstArg(const AddonCall& c) { return c.args.value(0).toMap(); }

}  // namespace

// Each test builds its own RepoFixture, sets the handler that plays the server's part, and then
// makes the controller. That order matters for the discover tab, which starts asking from its
// constructor. Loads finish through the event loop, hence the pattern of checking the busy flag at
// once and then waiting with QTRY_ for it to drop. The log capture is the one member the tests
// share.
class TestRepoTabs : public QObject {
  Q_OBJECT
  std::optional<LogCapture> log_;

 private slots:
  // The optional lets the capture begin when the run starts, not when the test object is
  // constructed, and end before that object is destroyed.
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  // Qt Test calls this before each test function and each data row, so a search through the log
  // sees just the lines of the running test.
  void init() { log_->clear(); }

  // An accessor returns null for a tab the repository does not get. A manifest that names no
  // capabilities has all four tabs, while one whose sole capability is "live" keeps search and
  // settings and loses discover and library.
  void shellMakesEveryTabController() {
    RepoFixture f;
    f.install(R"({"id":"a","name":"A"})");
    RepoMainHomeController shell(f.ctx, "a", f.clock);
    QVERIFY(shell.search() && shell.discover() && shell.library() && shell.config());
    RepoFixture g;
    g.install(R"({"id":"tv","capabilities":["live"]})");
    RepoMainHomeController live(g.ctx, "tv", g.clock);
    QVERIFY(live.search() && live.config());
    QVERIFY(!live.discover() && !live.library());
  }

  // Only a submitted query of two or more characters asks the addon; the
  // results replace the prompt and every tile opens the details screen.
  void search() {
    RepoFixture f;
    f.install(kManifest, QString(), "tabs_addon.js");
    // The answer depends on the query alone: "nada" finds nothing, and anything else gives three
    // items of three different types.
    f.handler = [](const AddonCall& c) {
      if (c.args.value(0).toString() == "nada") return HttpTestResponse::text("[]");
      return HttpTestResponse::text(
          R"([{"id":"m1","title":"Uno","type":"movie"},{"id":"c1","title":"Cat","type":"catalog"},)"
          R"({"id":"tv1","title":"Canal","type":"channel"}])");
    };
    RepoSearchController s(f.ctx, "demo");
    QCOMPARE(s.hint(), "Buscar en Demo...");
    QVERIFY(!s.loading());
    QCOMPARE(s.count(), 0);

    // The blanks are trimmed before the query is measured, sent or kept: the addon receives "ab"
    // and query() returns "ab". The loading flag is up before submit() returns, so the wait below
    // cannot pass before the search has begun.
    s.submit("  ab ");
    QVERIFY(s.loading());
    QTRY_VERIFY(!s.loading());
    QCOMPARE(titles(s.items()), (QStringList{"Uno", "Cat", "Canal"}));
    QCOMPARE(f.callsOf("search").size(), 1);
    QCOMPARE(f.callsOf("search").first().args.value(0).toString(), "ab");
    QCOMPARE(s.query(), "ab");
    // The catalogue "c1" goes to the details screen here too, whereas the discover tab opens a
    // grid for that type. The opened entries read screen, repository id and content id, joined by
    // bars.
    for (int i = 0; i < 3; ++i) s.openItem(i);
    QCOMPARE(f.opened, (QStringList{"details|demo|m1", "details|demo|c1", "details|demo|tv1"}));

    // One letter, blanks or not: the results go and nothing is asked.
    for (const char* q : {"x", "  y  ", ""}) {
      // The length counts after trimming: "  y  " has five characters but only one letter, so it
      // is too short. Clearing happens inside the call, which is why nothing is waited for here.
      s.submit(q);
      QCOMPARE(s.count(), 0);
      QVERIFY(!s.loading());
      QVERIFY(s.errorText().isEmpty());
    }
    // A request would reach the server only through the event loop, so the pause gives a wrongly
    // sent one time to arrive. The count must still be the 1 left by "ab".
    QTest::qWait(50);
    QCOMPARE(f.callsOf("search").size(), 1);

    s.submit("nada");
    QTRY_VERIFY(!s.loading());
    // An empty answer is a normal result: loading ends, the list is empty and no error text is
    // set.
    QCOMPARE(s.count(), 0);
    QVERIFY(s.errorText().isEmpty());
    QCOMPARE(f.callsOf("search").size(), 2);

    // A repository gone meanwhile is the one failure the tab shows.
    runTask(f.manager->uninstall("demo"));
    // The controller was made while the repository was installed and outlives it. The missing
    // repository therefore has to be noticed at submit time, and must end the loading state as
    // well as set the message.
    s.submit("abc");
    QTRY_VERIFY(!s.loading());
    QCOMPARE(s.errorText(), "Este repositorio ya no está instalado");
  }

  // The first column is an addon's answer as JSON, the second the resulting filters in the
  // notation of chips(). An empty expected list means that no filter is made.
  void filterDefinitions_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("expected");
    // The second definition has "key" in place of "id" and is taken all the same. A plain string
    // serves as both id and label of its option, and with no former choice the first option is
    // selected, hence "a:1=1[1/1]".
    QTest::newRow("five definitions, three chips")
        << QByteArray(R"([{"id":"a","options":["1"]},{"key":"b","options":["2"]},)"
                      R"({"id":"c","options":["3"]},{"id":"d"},{"id":"e"}])")
        << QStringList{"a:1=1[1/1]", "b:2=2[2/2]", "c:3=3[3/3]"};
    // The cut to three comes before the check for ids. The first three are one without an id, "g"
    // and one with an empty id, so just "g" remains; "d" is fourth and does not move up.
    QTest::newRow("the first three, those with an id")
        << QByteArray(R"([{"label":"sin id"},{"id":"g","name":"Género"},{"id":""},{"id":"d"}])")
        << QStringList{"g:Género=g[g/Género]"};
    // With nothing to choose from, the filter gets a single option made of its own id and label,
    // and that option is selected.
    QTest::newRow("no options: the filter offers itself")
        << QByteArray(R"([{"id":"hd","label":"Solo HD"}])")
        << QStringList{"hd:Solo HD=hd[hd/Solo HD]"};
    // Six values give four options. Numbers become text (2024, 1.5), while null and the map with
    // an empty id are dropped. "value" serves as the id with "name" as its label, and a map with
    // nothing but "key" uses it for both.
    QTest::newRow("plain values, maps without id, nulls")
        << QByteArray(R"([{"id":"y","label":"Año","values":[2024,1.5,null,{"id":""},)"
                      R"({"value":"x","name":"Equis"},{"key":"k"}]}])")
        << QStringList{"y:2024=2024[2024/2024,1.5/1.5,x/Equis,k/k]"};
    QTest::newRow("an empty first option selects nothing")
        << QByteArray(R"([{"id":"o","label":"Orden","items":["","az"]}])")
        << QStringList{"o:Orden=[/,az/az]"};
    // None of the first three definitions has an id, so the rest of the list is searched. The
    // definitions found there become options of one filter with the id "filter": "m" and "s" are
    // taken, the empty id is skipped, and the first one is selected.
    QTest::newRow("ids only further on: one Filtro chip")
        << QByteArray(R"([{"label":"x"},{"name":"y"},{"label":"z"},{"id":"m","label":"Pelis"},)"
                      R"({"id":"s"},{"id":""}])")
        << QStringList{"filter:Pelis=m[m/Pelis,s/s]"};
    QTest::newRow("nothing usable") << QByteArray(R"([{"label":"x"}])") << QStringList{};
    QTest::newRow("empty answer") << QByteArray("[]") << QStringList{};
  }
  void filterDefinitions() {
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, expected);
    // The empty second argument stands for no former choices, so each filter starts on its first
    // option.
    QCOMPARE(chips(DiscoverController::buildFilters(defs(answer), {})), expected);
  }

  // A former choice survives a rebuild only where the new filter still offers it.
  void filterChoicesCarryOver() {
    const QList<RepoFilter> before = DiscoverController::buildFilters(
        defs(R"([{"id":"g","options":["a","b"]},{"id":"y","options":["1","2"]}])"), {});
    QList<RepoFilter> chosen = before;
    chosen[0].selected = "b";
    chosen[1].selected = "2";
    // The edited list goes in as the former choices. For "g", "b" is still among a, b and c and
    // stays; for "y", "2" is not among 1 and 3, so the selection falls back to the first option,
    // "1".
    const QList<RepoFilter> after = DiscoverController::buildFilters(
        defs(R"([{"id":"g","options":["a","b","c"]},{"id":"y","options":["1","3"]}])"), chosen);
    QCOMPARE(after[0].selected, "b");
    QCOMPARE(after[1].selected, "1");
    // Empty choices are not sent; of two filters with one id the later wins.
    QList<RepoFilter> twice = DiscoverController::buildFilters(
        defs(
            R"([{"id":"g","options":["a"]},{"id":"o","options":[""]},{"id":"g","options":["z"]}])"),
        {});
    QCOMPARE(DiscoverController::filterMap(twice), (QVariantMap{{"g", "z"}}));
  }

  // Filters first, then page after page as the grid nears its end; a choice
  // asks for fresh filters with it, then page 1 again.
  void discoverPaging() {
    RepoFixture f;
    f.install(kManifest, QString(), "tabs_addon.js");
    // The handler keeps no state: the genre in the arguments decides which years are offered, and
    // the page number decides which items come back.
    f.handler = [](const AddonCall& c) {
      const QVariantMap a = firstArg(c);
      if (c.method == "getDiscoverFilters") {
        // Once a genre is chosen, the year filter offers other years.
        if (a.value("genero") == "drama")
          return HttpTestResponse::text(
              R"([{"id":"genero","label":"Género","options":[{"id":"accion","label":"Acción"},)"
              R"({"id":"drama","label":"Drama"}]},{"id":"anio","options":["1990"]}])");
        return HttpTestResponse::text(
            R"([{"id":"genero","label":"Género","options":[{"id":"accion","label":"Acción"},)"
            R"({"id":"drama","label":"Drama"}]},{"id":"anio","options":["2024","2023"]}])");
      }
      const int page = a.value("page").toInt();
      const QString g = a.value("genero").toString();
      // Page 2 repeats page 1's last item; page 3 is empty.
      if (page == 3) return HttpTestResponse::text(R"({"items":[],"hasMore":true})");
      // The genre and page go into the item ids, so "drama-p1-1" further down proves that page 1
      // was asked again with the new genre and that no old item was left in the grid.
      const QString prefix = g + "-p" + QString::number(page) + "-";
      return HttpTestResponse::text("{\"items\":" + itemList(page == 2 ? 2 : 3, prefix) +
                                    ",\"hasMore\":true}");
    };
    // The constructor starts the first load itself. The controls stay disabled until both the
    // filters and page 1 are there.
    DiscoverController d(f.ctx, "demo");
    QVERIFY(d.loading());
    QVERIFY(!d.controlsEnabled());
    QTRY_VERIFY(!d.loading());
    QCOMPARE(chips(d.filters()->rows()),
             (QStringList{"genero:Acción=accion[accion/Acción,drama/Drama]",
                          "anio:2024=2024[2024/2024,2023/2023]"}));
    // Nothing is chosen before the first answer, so the filters are asked with an empty map. The
    // options selected by default from that answer then travel with page 1.
    QCOMPARE(f.callsOf("getDiscoverFilters").first().args.value(0).toMap(), QVariantMap());
    QCOMPARE(firstArg(f.callsOf("getDiscover").first()),
             (QVariantMap{{"page", 1}, {"genero", "accion"}, {"anio", "2024"}}));
    QCOMPARE(d.count(), 3);
    QVERIFY(d.hasMore());
    QVERIFY(d.controlsEnabled());

    // What counts is the second number less the first: 1000 - 100 leaves 900, too far to ask. The
    // next scroll leaves exactly kDiscoverNearEnd, and that already loads, so the limit is
    // inclusive.
    d.onScroll(100, 1000);  // far from the end
    QVERIFY(!d.loadingMore());
    d.onScroll(1000 - DiscoverController::kDiscoverNearEnd, 1000);
    QVERIFY(d.loadingMore());
    QVERIFY(d.pageBusy());
    d.refreshAll();  // refused while a page loads
    QVERIFY(!d.loading());
    QTRY_VERIFY(!d.loadingMore());
    // Page 2 is appended to what is shown: 3 items and 2 more make 5.
    QCOMPARE(d.count(), 5);
    QCOMPARE(d.page(), 2);
    d.onScroll(1000, 1000);
    QTRY_VERIFY(!d.loadingMore());
    // The empty page ends paging.
    QVERIFY(!d.hasMore());
    QCOMPARE(d.count(), 5);
    d.onScroll(1000, 1000);
    // The three calls are pages 1, 2 and 3. Page 3 claimed that more would follow, but its empty
    // list outweighs the claim; otherwise paging would go on for as long as the addon said so.
    QCOMPARE(f.callsOf("getDiscover").size(), 3);

    // Choosing through the picker: the sheet lists the options, the chosen marked.
    d.pickFilter(0);
    QCOMPARE(d.pickerTitle(), "Género");
    QCOMPARE(d.pickerOptions().size(), 2);
    QVERIFY(d.pickerOptions().at(0).toMap().value("selected").toBool());
    // The argument is a row of the sheet, here Drama. Choosing closes the picker, which
    // pickerFilter() reports as -1. The grid is emptied and the chip relabelled at once, before
    // any answer arrives.
    d.choosePicked(1);
    QCOMPARE(d.pickerFilter(), -1);
    QVERIFY(d.loading());
    QCOMPARE(d.count(), 0);
    QCOMPARE(d.filters()->at(0).selectedLabel(), "Drama");
    QTRY_VERIFY(!d.loading());
    // The filter request still carries the year 2024, because the years for drama are not known
    // until its answer comes. That answer offers just 1990, so the page request after it has the
    // corrected year.
    QCOMPARE(f.callsOf("getDiscoverFilters").last().args.value(0).toMap(),
             (QVariantMap{{"genero", "drama"}, {"anio", "2024"}}));
    // 2024 is no longer offered: the year is back on its first option.
    QCOMPARE(firstArg(f.callsOf("getDiscover").last()),
             (QVariantMap{{"page", 1}, {"genero", "drama"}, {"anio", "1990"}}));
    QCOMPARE(d.filters()->at(1).selectedLabel(), "1990");
    QCOMPARE(d.items()->at(0).id, "drama-p1-1");
    // Choosing the current option again and closing the sheet with -1 must both leave this count
    // unchanged; the pause lets a stray request show itself.
    const int calls = f.calls.size();
    d.chooseOption(0, "drama");  // the same choice asks nothing
    d.pickFilter(0);
    d.choosePicked(-1);  // closed without a row
    QTest::qWait(50);
    QCOMPARE(f.calls.size(), calls);
  }

  // Page 2 with page 1's last item shows it twice; tiles of catalogues open a grid.
  void discoverItemsAndTiles() {
    RepoFixture f;
    f.install(kManifest, QString(), "tabs_addon.js");
    f.handler = [](const AddonCall& c) {
      if (c.method == "getDiscoverFilters") return HttpTestResponse::text("[]");
      if (firstArg(c).value("page").toInt() == 2)
        return HttpTestResponse::text(R"({"items":[{"id":"b","title":"B"}],"hasMore":false})");
      return HttpTestResponse::text(
          R"({"items":[{"id":"c","title":"Colección","type":"catalog"},{"id":"b","title":"B"}],)"
          R"("hasMore":true})");
    };
    DiscoverController d(f.ctx, "demo");
    QTRY_VERIFY(!d.loading());
    QCOMPARE(d.filters()->count(), 0);
    // A grid too short to scroll reports 0 of 0. Nothing is left below it, so it counts as near
    // its end and the next page loads without the user scrolling.
    d.onScroll(0, 0);
    QTRY_COMPARE(d.count(), 3);
    // Pages are joined as they come, without removing repeats: 2 items and 1 more make 3 rows,
    // with "B" in two of them.
    QCOMPARE(titles(d.items()), (QStringList{"Colección", "B", "B"}));
    QVERIFY(!d.hasMore());
    d.openItem(0);
    d.openItem(2);
    // A catalogue's entry carries its title as a fourth part, since the grid is opened with it; a
    // details entry ends with the content id.
    QCOMPARE(f.opened, (QStringList{"catalog|demo|c|Colección", "details|demo|b"}));
  }

  void discoverEmptyAndFailingPages() {
    RepoFixture f;
    f.install(kManifest, QString(), "tabs_addon.js");
    // The handler holds this by reference and reads it at each call, so changing it later changes
    // what the next page 1 returns.
    bool empty = true;
    f.handler = [&empty](const AddonCall& c) {
      if (c.method == "getDiscoverFilters") return HttpTestResponse::text("[]");
      const int page = firstArg(c).value("page").toInt();
      if (page == 2) return HttpTestResponse::text("{}", 404);  // the addon throws
      if (empty) return HttpTestResponse::text(R"({"items":[],"hasMore":true})");
      return HttpTestResponse::text("{\"items\":" + itemList(4, "i") + ",\"hasMore\":true}");
    };
    DiscoverController d(f.ctx, "demo");
    QTRY_VERIFY(!d.loading());
    // An empty first page, whatever the addon says of more pages.
    QCOMPARE(d.bodyText(), "Sin resultados");
    QVERIFY(!d.hasMore());

    empty = false;
    // The retry starts over from page 1, and its four items replace the "Sin resultados" text.
    d.retry();
    QVERIFY(d.loading());
    QTRY_VERIFY(!d.loading());
    QCOMPARE(d.count(), 4);
    QVERIFY(d.bodyText().isEmpty());
    // A failing next page stops the paging without a word; the items stay.
    d.onScroll(1000, 1000);
    QTRY_VERIFY(!d.loadingMore());
    // Dropping hasMore keeps further scrolling from asking for the failed page again, and a
    // cleared pageBusy() leaves the tab usable.
    QVERIFY(!d.hasMore());
    QCOMPARE(d.count(), 4);
    QVERIFY(d.errorText().isEmpty());
    QVERIFY(!d.pageBusy());

    // A first page that cannot be asked shows why, with the retry under it.
    runTask(f.manager->uninstall("demo"));
    // A failing first page is treated differently from a failing next one: the four items go, and
    // the reason takes their place in the body.
    d.refreshAll();
    QTRY_VERIFY(!d.loading());
    QCOMPARE(d.bodyText(), "Este repositorio ya no está instalado");
    QCOMPARE(d.count(), 0);
  }

  // Each tab lists its repository's entries, newest first, and follows the
  // library as it changes.
  void library() {
    RepoFixture f;
    f.install(kManifest);
    // The service must be initialised and placed in the context before the controller is made. The
    // context holds a plain pointer, so the controller is declared after the service and is
    // destroyed before it.
    LibraryService lib(&f.store.storage());
    runTask(lib.init());
    f.ctx.library = &lib;
    using P = LibraryService::Progress;
    runTask(lib.saveProgress(P{.contentId = "m1",
                               .durationMs = 100000,
                               .positionMs = 30000,
                               .poster = std::nullopt,
                               .repoId = "demo",
                               .title = "Peli",
                               .type = ""}));
    runTask(lib.saveProgress(P{.contentId = "s1",
                               .durationMs = 100000,
                               .positionMs = 42000,
                               .poster = "http://127.0.0.1:1/p.png",
                               .repoId = "demo",
                               .title = "Serie",
                               .type = "series"}));
    // The same content id "m1" in another repository. It must neither appear in the demo lists nor
    // overwrite demo's own "m1", which is still at 30000 afterwards.
    runTask(lib.saveProgress(P{.contentId = "m1",
                               .durationMs = 1,
                               .positionMs = 0,
                               .poster = std::nullopt,
                               .repoId = "other",
                               .title = "Ajena",
                               .type = "movie"}));
    runTask(lib.toggleFavorite(LibraryService::Favorite{.contentId = "f1",
                                                        .poster = std::nullopt,
                                                        .repoId = "demo",
                                                        .title = "Fav",
                                                        .type = "movie"}));
    runTask(lib.toggleFavorite(LibraryService::Favorite{.contentId = "",
                                                        .poster = std::nullopt,
                                                        .repoId = "demo",
                                                        .title = "Sin id",
                                                        .type = "movie"}));
    // The series was last watched at S2E5.
    runTask(f.store.store().setString(
        "continue_watch_demo_s1",
        R"({"repoId":"demo","contentId":"s1","season":2,"episode":5,"positionMs":42000})"));

    QList<PlayerRequest> played;
    // Collects the requests for the player instead of opening one. Opening a title finishes later,
    // through the event loop, so the checks wait for the list to grow.
    f.ctx.open.player = [&played](PlayerRequest r) { played << r; };
    BibliotecaController b(f.ctx, "demo");
    QCOMPARE(b.watching()->count(), 2);
    QCOMPARE(b.watching()->at(0).title, "Serie");
    QCOMPARE(b.watching()->at(1).title, "Peli");
    // The favourite without a content id is listed and, being the newest, sits at row 0. It can be
    // seen but opens nothing, which the click on row 0 below relies on.
    QCOMPARE(b.favorites()->count(), 2);
    QCOMPARE(b.favorites()->at(1).title, "Fav");

    b.openWatching(0);
    QTRY_COMPARE(played.size(), 1);
    QCOMPARE(played[0].contentId, "s1");
    QCOMPARE(played[0].type, "series");
    QCOMPARE(played[0].positionMs, 42000);
    QCOMPARE(played[0].season, 2);
    QCOMPARE(played[0].episode, 5);
    QCOMPARE(played[0].poster, "http://127.0.0.1:1/p.png");
    // A title without a record or a type: the whole title, as a movie.
    b.openWatching(1);
    QTRY_COMPARE(played.size(), 2);
    QCOMPARE(played[1].type, "movie");
    QCOMPARE(played[1].season, std::nullopt);
    QCOMPARE(played[1].positionMs, 30000);

    b.openFavorite(1);
    b.openFavorite(0);  // no content id: nothing
    QCOMPARE(f.opened, QStringList{"details|demo|f1"});

    // Progress saved elsewhere shows at once; a finished title leaves the list.
    runTask(lib.saveProgress(P{.contentId = "n1",
                               .durationMs = 100000,
                               .positionMs = 5000,
                               .poster = std::nullopt,
                               .repoId = "demo",
                               .title = "Nueva",
                               .type = "movie"}));
    // Nothing is waited for here: the controller has already updated its model by the time the
    // save is done.
    QCOMPARE(b.watching()->at(0).title, "Nueva");
    runTask(lib.saveProgress(P{.contentId = "s1",
                               .durationMs = 100000,
                               .positionMs = 95000,
                               .poster = std::nullopt,
                               .repoId = "demo",
                               .title = "Serie",
                               .type = "series"}));
    // 95000 of 100000 ms is 95 percent, which counts as finished. "Nueva" had made the list three
    // long, and without the series "Nueva" and "Peli" remain. Rows are looked up by repository id
    // and content id joined with a slash.
    QCOMPARE(b.watching()->count(), 2);
    QCOMPARE(b.watching()->indexOf("demo/s1"), -1);
  }

  void libraryEmpty() {
    RepoFixture f;
    f.install(kManifest);
    LibraryService lib(&f.store.storage());
    runTask(lib.init());
    f.ctx.library = &lib;
    BibliotecaController b(f.ctx, "demo");
    QCOMPARE(b.watching()->count(), 0);
    QCOMPARE(b.favorites()->count(), 0);
    b.setTab(1);
    QCOMPARE(b.tab(), 1);
    // An index with no tab behind it is ignored, and the current tab stays.
    b.setTab(7);
    QCOMPARE(b.tab(), 1);
  }

  void switchValues_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("on");
    // Case does not matter, but blanks do: "Yes" is on, while " yes" and "yes " are off. Values
    // outside the accepted words, such as "si" or the empty string, are off.
    for (const char* v : {"1", "true", "TRUE", "Yes", "on", "oN"}) QTest::newRow(v) << v << true;
    for (const char* v : {" yes", "yes ", "0", "false", "si", ""}) QTest::newRow(v) << v << false;
  }
  void switchValues() {
    QFETCH(QString, stored);
    QFETCH(bool, on);
    QCOMPARE(RepoConfigController::isOn(stored), on);
  }

  void choiceMatching_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("match");
    const QStringList values{"es-mx", "en", "pt-br-full"};
    QTest::newRow("exact") << "en"
                           << "en";
    // The comparison ignores case and treats an underscore as a dash, but what comes back is the
    // option's own spelling.
    QTest::newRow("case and underscore") << "ES_MX"
                                         << "es-mx";
    // Prefixes count in both directions: "pt_br" is the start of "pt-br-full", and in the next row
    // "en-gb" starts with the option "en".
    QTest::newRow("prefix of an option") << "pt_br"
                                         << "pt-br-full";
    QTest::newRow("an option is its prefix") << "en-gb"
                                             << "en";
    // "e" starts both "es-mx" and "en", and the earlier option in the list wins.
    QTest::newRow("first in list order") << "e"
                                         << "es-mx";
    QTest::newRow("no match") << "fr"
                              << "";
    // An empty text is a prefix of any option, so it has to be ruled out before the prefix search;
    // otherwise an unset field would match the first option.
    QTest::newRow("empty") << ""
                           << "";
  }
  void choiceMatching() {
    QFETCH(QString, stored);
    QFETCH(QString, match);
    QCOMPARE(RepoConfigController::matchChoice(stored, {"es-mx", "en", "pt-br-full"}), match);
  }

  // Every kind of field shows its stored value and saves what the form holds;
  // the running addon has the new values at its next call.
  void settingsRoundTrip() {
    RepoFixture f;
    // Eleven fields are declared and ten rows result, because the one with an empty key is
    // dropped. The second "tag" keeps a row but is marked as repeated. The later calls address
    // rows by position: 1 is tag, 2 pass, 7 cats, 8 hd and 9 the repeated tag.
    f.install(R"({"id":"cfg","name":"Config","version":"3.1","author":"Ana","config":[
      {"key":"base","label":"Servidor"},
      {"key":"tag","label":"Etiqueta","placeholder":"algo"},
      {"key":"pass","label":"Clave","type":"password"},
      {"key":"num","label":"Número","type":"number","default":"5"},
      {"key":"col","label":"Color","type":"color"},
      {"key":"lang","label":"Idioma","type":"select","options":[{"label":"Español","value":"es-mx"},
       {"label":"Inglés","value":"en"},{"label":"Otra vez","value":"en"}]},
      {"key":"odd","label":"Raro","type":"select","options":["A","B"]},
      {"key":"cats","label":"Categorías","type":"multiselect","options":["X","Y"],"default":"x"},
      {"key":"hd","label":"HD","type":"switch"},
      {"key":"tag","label":"Otra etiqueta"},
      {"key":"","label":"Sin clave"}]})",
              "viejo", "tabs_addon.js");
    QVariantMap cfg{{"base", f.server.base()}, {"tag", " viejo "}, {"pass", "s3cret"},
                    {"col", " #ff0000 "},      {"lang", "ES_MX"},  {"odd", "zz"},
                    {"cats", "X,ZZ"},          {"hd", "YES"}};
    runTask(f.manager->saveUserConfig("cfg", cfg));

    FakeClock clock;
    RepoConfigController c(f.ctx, "cfg", clock);
    QCOMPARE(c.heading(), "Ajustes de Config");
    QCOMPARE(c.version(), "v3.1");
    QCOMPARE(c.author(), "Ana");
    QVERIFY(c.repoEnabled());
    ConfigRowModel* rows = c.rows();
    QCOMPARE(rows->count(), 10);  // the field without a key is left out
    QStringList kinds;
    for (const ConfigRow& r : rows->rows()) kinds << r.kind;
    QCOMPARE(kinds, (QStringList{"text", "text", "password", "number", "color", "select", "select",
                                 "multi", "bool", "repeated"}));
    QCOMPARE(rows->at(2).text, "s3cret");
    QCOMPARE(rows->at(3).text, "5");  // the default
    // The form shows the stored text with its blanks; trimming happens on saving, where this
    // becomes "#ff0000".
    QCOMPARE(rows->at(4).text, " #ff0000 ");
    // A repeated option value is left out; the stored value found its option.
    QCOMPARE(rows->at(5).options.size(), 2);
    // The stored "ES_MX" found "es-mx" by the loose matching of matchChoice(), and saving writes
    // back the option's own value.
    QCOMPARE(rows->at(5).selectedIndex, 0);
    // A value no option stands for comes first, selected.
    QCOMPARE(rows->at(6).options.size(), 3);
    QCOMPARE(rows->at(6).options.at(0).toMap().value("label").toString(), "zz");
    // Keeping "zz" as an extra first option means that saving an untouched form does not silently
    // change the value to "A".
    QCOMPARE(rows->at(6).selectedIndex, 0);
    QCOMPARE(rows->at(7).options.at(0).toMap().value("selected").toBool(), true);
    QVERIFY(rows->at(8).checked);

    c.setText(1, "  nuevo ");
    c.setText(2, " otra ");
    c.setText(9, "ignored");  // the repeated field edits nothing
    // The stored list is "X,ZZ", where ZZ is not an offered option. Turning Y on appends it and
    // turning X off removes it, which leaves "ZZ,Y": the unknown value survives the edits.
    c.toggleOption(7, 1);     // Y on
    c.toggleOption(7, 0);     // X off
    c.setChecked(8, false);
    c.save();
    QVERIFY(c.saving());
    QTRY_VERIFY(!c.saving());
    QCOMPARE(c.noticeText(), "Configuración guardada");
    QVERIFY(!c.noticeIsError());
    const QMap<QString, QString> saved = f.manager->getById("cfg")->userConfig;
    // Saving covers the whole form, not just the edited rows: "num" was never stored and is now
    // written with its default 5, and the switch is written as the text "false".
    const QMap<QString, QString> expected{{"base", f.server.base()},
                                          {"tag", "nuevo"},
                                          {"pass", "otra"},
                                          {"num", "5"},
                                          {"col", "#ff0000"},
                                          {"lang", "es-mx"},
                                          {"odd", "zz"},
                                          {"cats", "ZZ,Y"},
                                          {"hd", "false"}};
    QCOMPARE(saved, expected);
    // The password went to the keychain, never into the store.
    QCOMPARE(f.secrets.entries.value(qMakePair(QString("cfg"), QString("pass"))), "otra");
    QVERIFY(!f.store.store().getString("installed_repos").value_or("").contains("otra"));
    for (const QString& line : log_->lines()) QVERIFY2(!line.contains("otra"), qPrintable(line));

    // The addon echoes what it holds now, the repository never reopened.
    RepoSearchController s(f.ctx, "cfg");
    // For this query the test addon returns its configuration as items whose ids read key=value,
    // which makes the values it holds visible from outside.
    s.submit("config?");
    QTRY_VERIFY(!s.loading());
    QStringList echoed;
    for (int i = 0; i < s.items()->count(); ++i) echoed << s.items()->at(i).id;
    QVERIFY2(echoed.contains("tag=nuevo"), qPrintable(echoed.join(' ')));
    QVERIFY(echoed.contains("hd=false"));
    QVERIFY(echoed.contains("cats=ZZ,Y"));

    // The notice goes after its four seconds.
    clock.advance(3999);
    QVERIFY(!c.noticeText().isEmpty());
    clock.advance(1);
    QVERIFY(c.noticeText().isEmpty());
  }

  // A keychain that refuses the password: the error shows, the form keeps its text.
  void settingsSaveFailure() {
    RepoFixture f;
    f.install(R"({"id":"cfg","name":"Config","config":[{"key":"base","label":"B"},
      {"key":"pass","label":"Clave","type":"password"}]})");
    FakeClock clock;
    RepoConfigController c(f.ctx, "cfg", clock);
    // Set after the installation, so that the failure hits the password write of save() itself.
    f.secrets.failWrites = true;
    c.setText(1, "clave");
    c.save();
    QTRY_VERIFY(!c.saving());
    QVERIFY(c.noticeIsError());
    QVERIFY2(c.noticeText().startsWith("Error: No se pudo guardar la contraseña"),
             qPrintable(c.noticeText()));
    // collect() reads the form by key. The typed password is still in it for another try, while
    // the repository's configuration has gained no such entry.
    QCOMPARE(c.collect().value("pass").toString(), "clave");
    QVERIFY(!f.manager->getById("cfg")->userConfig.contains("pass"));
  }

  void settingsWithoutFieldsOrScript() {
    RepoFixture f;
    f.install(R"({"id":"bare","name":"Bare","version":"1"})");
    // A repository without a script still stores its values and clears its cache.
    InstalledRepo r = *f.manager->getById("bare");
    RepoLoadResult plain;
    plain.manifest = r.manifest;
    plain.sourceUrl = r.sourceUrl;
    runTask(f.manager->commitInstall(plain));
    // The cache is one instance shared by the whole process. Placing an entry first is what makes
    // its absence after save() meaningful.
    runTask(ContentCache::instance().set("bare", "getHome", QVariantList{1}));
    FakeClock clock;
    RepoConfigController c(f.ctx, "bare", clock);
    QCOMPARE(c.rows()->count(), 0);
    c.save();
    QTRY_VERIFY(!c.saving());
    QCOMPARE(c.noticeText(), "Configuración guardada");
    QVERIFY(!runTask(ContentCache::instance().get("bare", "getHome")).isValid());
  }

  void disableAndUninstall() {
    RepoFixture f;
    f.install(R"({"id":"cfg","name":"Config","config":[{"key":"base","label":"B"},
      {"key":"pass","label":"Clave","type":"password"}]})");
    LibraryService lib(&f.store.storage());
    runTask(lib.init());
    // The manager reaches the cache through this hook, so uninstalling clears it only when the
    // hook is set. The id is taken by value so that the coroutine keeps its own copy while
    // suspended.
    f.manager->clearRepoCache = [](QString id) -> QCoro::Task<void> {
      co_await ContentCache::instance().clearRepo(id);
    };
    runTask(f.manager->saveUserConfig("cfg",
                                      QVariantMap{{"base", f.server.base()}, {"pass", "s3cret"}}));
    runTask(lib.toggleFavorite(LibraryService::Favorite{.contentId = "f1",
                                                        .poster = std::nullopt,
                                                        .repoId = "cfg",
                                                        .title = "Fav",
                                                        .type = "movie"}));
    runTask(ContentCache::instance().set("cfg", "getHome", QVariantList{1}));
    FakeClock clock;
    RepoConfigController c(f.ctx, "cfg", clock);
    int closed = 0;
    c.closeScreen = [&closed] { ++closed; };

    // The spy is attached before the switch is thrown, so a signal sent straight away would be
    // counted too.
    QSignalSpy repoChanged(&c, &RepoConfigController::repoChanged);
    c.setRepoEnabled(false);
    QTRY_VERIFY(!c.repoEnabled());
    QVERIFY(!f.manager->getById("cfg")->enabled);
    QTRY_VERIFY(repoChanged.count() > 0);

    // No, or the dialog dismissed: nothing changes.
    c.askUninstall();
    QVERIFY(c.confirmingUninstall());
    QCOMPARE(c.uninstallText(), "¿Desinstalar Config?");
    c.answerUninstall(false);
    QVERIFY(!c.confirmingUninstall());
    // An uninstall started by mistake would finish later, so the pause comes before checking that
    // the repository is still there.
    QTest::qWait(50);
    QVERIFY(f.manager->getById("cfg"));
    QCOMPARE(closed, 0);

    c.askUninstall();
    c.answerUninstall(true);
    // The checks that follow do not wait, so they rely on the screen being closed after the
    // repository, its secrets and its cache are gone, and not before.
    QTRY_COMPARE(closed, 1);
    QVERIFY(!f.manager->getById("cfg"));
    QVERIFY(f.secrets.entries.isEmpty());
    // Unlike the launcher's delete, this uninstall keeps the favourites.
    QCOMPARE(lib.favorites("cfg").size(), 1);
    QVERIFY(!runTask(ContentCache::instance().get("cfg", "getHome")).isValid());
  }
};

// Supplies main() with the application object whose event loop the waits above run on. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestRepoTabs)
#include "tst_repo_tabs.moc"
