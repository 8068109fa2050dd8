/*
 * Checks how addon replies become homes, rows, pages, streams and news, and which calls the
 * content service makes on the way. A test puts a canned reply or a handler in the fixture, runs
 * an operation to its end, and then looks at the result, at the recorded calls with their
 * arguments, or at the cache entry left behind. Each test starts with a new fixture, so the first
 * recorded call has index 0. Rows and items are built as JSON by small helpers whose ids tell
 * which row an item came from.
 */
#include "../repos/memory_secret_store.h"
#include "content_fixture.h"

#include "data/models/json_read.h"
#include "data/services/repo_manager.h"

#include <QTest>

using namespace zeb;
using namespace zeb::test;

namespace {

QByteArray rowJson(const QString& id, int items, const QString& catalogId = QString(),
                   const QString& title = QString()) {
  QVariantMap m;
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("title"), title.isEmpty() ? id : title);
  if (!catalogId.isEmpty()) m.insert(QStringLiteral("catalogId"), catalogId);
  // The closing brace is dropped so that the items can be appended as raw JSON. The map holds at
  // least id and title, so the comma that follows is valid. For example, id "a" with 2 items gives
  // the item ids a-1 and a-2.
  QByteArray row = json::write(m);
  row.chop(1);
  return row + ",\"items\":" + itemsJson(items, id + QStringLiteral("-")) + "}";
}

QByteArray rowsOf(const QList<QByteArray>& rows) {
  QByteArray out = "[";
  for (qsizetype i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  return out + "]";
}

QList<QByteArray> manyRows(int n, int items) {
  QList<QByteArray> rows;
  for (int i = 1; i <= n; ++i) rows << rowJson(QStringLiteral("r%1").arg(i), items);
  return rows;
}

}  // namespace

class TestContentService : public QObject {
  Q_OBJECT

  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<test::LogCapture> log_;
  std::unique_ptr<ContentFixture> f;

  // Reads the stored entry itself, by the fixture's clock, so an expired one comes back as null.
  QVariant cached(const QString& key) {
    return runTask(ContentCache::instance().get(f->repo.manifest.id, key));
  }

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    log_->clear();
    f = std::make_unique<ContentFixture>();
  }
  void cleanup() { f.reset(); }

  void homeProgressiveReadsTheStructure_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<int>("rows");
    // Filled rows mean that the addon ignored structureOnly and sent everything; the result is
    // then marked legacy.
    QTest::newRow("complete home ignoring the request") << rowsOf(manyRows(10, 20)) << true << 10;
    QTest::newRow("rows naming catalogues only")
        << rowsOf({rowJson("a", 0, "cat-a"), rowJson("b", 0, "cat-b")}) << false << 2;
    // Row a, with 2 items, counts as small and b, with 30, does not. A home is complete only when
    // small rows are fewer than half; one of two is exactly half, so this is an outline.
    QTest::newRow("one small row of two is not below half")
        << rowsOf({rowJson("a", 2), rowJson("b", 30)}) << false << 2;
    // Five items do not make a row small, so 0 of 3 are small and the home is complete.
    QTest::newRow("map with rows") << "{\"rows\":" + rowsOf(manyRows(3, 5)) + "}" << true << 3;
    QTest::newRow("map with catalogs")
        << "{\"catalogs\":" + rowsOf({rowJson("a", 0, "cat-a")}) + "}" << false << 1;
  }
  void homeProgressiveReadsTheStructure() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, legacy);
    QFETCH(int, rows);
    f->replies.insert("getHome", reply);
    const HomeProgressiveResult r = runTask(f->svc().getHomeProgressive(f->repo));
    QCOMPARE(r.legacy, legacy);
    QCOMPARE(r.rows.size(), rows);
    QCOMPARE(f->methods(), QList<QByteArray>{"getHome"});
    QCOMPARE(f->argsJson(0),
             QStringLiteral("[{\"lightweight\":true,\"page\":1,\"structureOnly\":true}]"));
    // A complete home is stored under the getHome key too, as a plain list; an outline is not,
    // because its rows may lack their items.
    QCOMPARE(jr::isList(cached(QStringLiteral("getHome"))), legacy);
    const QVariantMap stored = cached(QStringLiteral("getHomeProgressive")).toMap();
    QCOMPARE(stored.value(QStringLiteral("legacy")).toBool(), legacy);
    QCOMPARE(stored.value(QStringLiteral("rows")).toList().size(), rows);

    // Served from the cache afterwards; refresh asks again.
    const HomeProgressiveResult again = runTask(f->svc().getHomeProgressive(f->repo));
    QCOMPARE(again.rows.size(), rows);
    QCOMPARE(again.legacy, legacy);
    QCOMPARE(f->calls.size(), 1);
    runTask(f->svc().getHomeProgressive(f->repo, true));
    QCOMPARE(f->calls.size(), 2);
  }

  void homeProgressiveFallsBack() {
    // Structure probes answered with nothing: the catalogues make the rows.
    f->handler = [](const QByteArray& m, const QVariantList& args) -> std::optional<QByteArray> {
      // Calls with arguments are the structure probes and the bare call is the whole home, so the
      // argument list tells them apart. The whole home is on offer here, yet the catalogues are
      // preferred to it.
      if (m == "getHome") return args.isEmpty() ? rowsOf(manyRows(2, 20)) : QByteArray("null");
      if (m == "getCatalogs")
        return QByteArray("{\"catalogs\":[{\"id\":\"c1\",\"name\":\"Uno\"},{\"id\":\"c2\"}]}");
      return std::nullopt;
    };
    HomeProgressiveResult r = runTask(f->svc().getHomeProgressive(f->repo));
    // Three probes come before getCatalogs. The first sends page and both options, the two after
    // it one option each.
    QCOMPARE(f->methods(), (QList<QByteArray>{"getHome", "getHome", "getHome", "getCatalogs"}));
    QCOMPARE(f->argsJson(1), QStringLiteral("[{\"structureOnly\":true}]"));
    QCOMPARE(f->argsJson(2), QStringLiteral("[{\"lightweight\":true}]"));
    QVERIFY(!r.legacy);
    QCOMPARE(r.rows.size(), 2);
    QCOMPARE(r.rows[0].id, QStringLiteral("c1"));
    QCOMPARE(r.rows[0].title, QStringLiteral("Uno"));
    // The catalogue's id becomes both the row's id and its catalogId, which loadHomeRow can later
    // use to fetch the items; name serves as the title.
    QCOMPARE(r.rows[0].catalogId, std::optional<QString>(QStringLiteral("c1")));
    QCOMPARE(r.rows[0].imageStyle, QStringLiteral("poster"));
    QVERIFY(r.rows[0].items.isEmpty());

    // Without catalogues: the whole home, legacy.
    f->calls.clear();
    f->handler = [](const QByteArray& m, const QVariantList& args) -> std::optional<QByteArray> {
      if (m == "getHome") return args.isEmpty() ? rowsOf(manyRows(2, 20)) : QByteArray("[]");
      return std::nullopt;
    };
    r = runTask(f->svc().getHomeProgressive(f->repo, true));
    QVERIFY(r.legacy);
    QCOMPARE(r.rows.size(), 2);
    QCOMPARE(r.rows[1].items.size(), 20);
    QCOMPARE(f->methods().last(), QByteArray("getHome"));
    QCOMPARE(f->argsJson(int(f->calls.size()) - 1), QStringLiteral("[]"));

    // Neither: no rows, and the empty entry stored does not answer later calls.
    runTask(ContentCache::instance().clearRepo(f->repo.manifest.id));
    // With no handler and no replies each call gets 404. The cache was cleared just above so that
    // the home stored before cannot answer.
    f->handler = nullptr;
    f->calls.clear();
    r = runTask(f->svc().getHomeProgressive(f->repo));
    QVERIFY(r.legacy);
    QVERIFY(r.rows.isEmpty());
    QCOMPARE(cached(QStringLiteral("getHomeProgressive"))
                 .toMap()
                 .value(QStringLiteral("rows"))
                 .toList()
                 .size(),
             0);
    const qsizetype before = f->calls.size();
    runTask(f->svc().getHomeProgressive(f->repo));
    // The second request goes through the same chain of calls again, so the total doubles.
    QCOMPARE(f->calls.size(), before * 2);
  }

  void outlineThenRows() {
    f->replies.insert("getHome", rowsOf({rowJson("a", 0, "cat-a"), rowJson("b", 0, "cat-b")}));
    f->handler = [this](const QByteArray& m,
                        const QVariantList& args) -> std::optional<QByteArray> {
      // The reply echoes the requested catalogue in its item ids, so cat-a-1 proves that row a
      // asked for its own catalogue.
      if (m == "getCatalog")
        return "{\"items\":" + itemsJson(20, args.value(0).toString() + QStringLiteral("-")) +
               ",\"hasMore\":true}";
      // A set handler hides the replies table, so getHome has to be looked up here.
      return f->replies.value(m);
    };
    const HomeProgressiveResult outline = runTask(f->svc().getHomeProgressive(f->repo));
    QVERIFY(!outline.legacy);
    for (const HomeRow& row : outline.rows) {
      const DiscoverResultPage p =
          runTask(f->svc().loadHomeRow(f->repo, row.catalogId, row.items, 1, row.id));
      QCOMPARE(p.items.size(), 20);
      QVERIFY(p.hasMore);
      QCOMPARE(p.items.first().id, *row.catalogId + QStringLiteral("-1"));
    }
    QCOMPARE(f->argsJson(1), QStringLiteral("[\"cat-a\",{\"page\":1}]"));
    QCOMPARE(f->argsJson(2), QStringLiteral("[\"cat-b\",{\"page\":1}]"));
    // The pages are cached under the catalogue id.
    QVERIFY(cached(QStringLiteral("homeRow:cat-b:1"))
                .toMap()
                .value(QStringLiteral("items"))
                .toList()
                .size() == 20);
  }

  void rowPageFallbackOrder_data() {
    QTest::addColumn<QByteArray>("catalog");        // getCatalog's reply, empty: 404
    QTest::addColumn<QList<QByteArray>>("probes");  // the getHome probes' replies in turn
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("expected");
    // Counts every request, the catalogue's included; the failures column counts the probe replies
    // that could not be read.
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("failures");

    QTest::newRow("catalogue answers")
        << "{\"metas\":" + itemsJson(3, "cat-") + "}" << QList<QByteArray>{} << 1
        << QStringList{"cat-1", "cat-2", "cat-3"} << 1 << 0;
    // An empty catalogue page past the first is the end of the row, though here a probe has five
    // items ready and the row's own 25 items would fill part of a second page.
    QTest::newRow("empty catalogue page 2 stops there")
        << QByteArray("{\"items\":[]}") << QList<QByteArray>{rowsOf({rowJson("row", 5)})} << 2
        << QStringList{} << 1 << 0;
    QTest::newRow("first probe with items")
        << QByteArray("{\"items\":[]}")
        << QList<QByteArray>{"{\"items\":" + itemsJson(2, "p-") + "}"} << 1
        << QStringList{"p-1", "p-2"} << 2 << 0;
    // The catalogue request gets 404. The wanted id is "row": no row has that id, but y is titled
    // ROW and matches without regard to case.
    QTest::newRow("rows map, row found by title")
        << QByteArray()
        << QList<QByteArray>{"{\"rows\":[" + rowJson("x", 1) + "," +
                             rowJson("y", 2, QString(), "ROW") + "]}"}
        << 1 << QStringList{"y-1", "y-2"} << 2 << 0;
    // null holds nothing, so the second probe is asked; no row there matches by id or title and
    // the first, x, is taken. Three calls: the catalogue and two probes.
    QTest::newRow("list of rows, first when none matches")
        << QByteArray() << QList<QByteArray>{"null", rowsOf({rowJson("x", 2), rowJson("z", 1)})}
        << 1 << QStringList{"x-1", "x-2"} << 3 << 0;
    // Items that are a number fail and are logged once. The second reply has its page as text,
    // which adds no failure here, where the items are empty. The third is a bare list of items and
    // is used as it stands.
    QTest::newRow("list of items after a failing probe")
        << QByteArray()
        << QList<QByteArray>{"{\"items\":1}", "{\"page\":\"2\",\"totalPages\":3,\"items\":[]}",
                             itemsJson(2, "l-")}
        << 1 << QStringList{"l-1", "l-2"} << 4 << 1;
    QStringList first20;
    for (int i = 1; i <= 20; ++i) first20 << QStringLiteral("row-%1").arg(i);
    // The probe gave all 25 items of the row; page 1 is cut to the first 20.
    QTest::newRow("a probe's row paged")
        << QByteArray() << QList<QByteArray>{rowsOf({rowJson("row", 25)})} << 1 << first20 << 2
        << 0;
    QStringList own20;
    for (int i = 1; i <= 20; ++i) own20 << QStringLiteral("own%1").arg(i);
    // With nothing from the catalogue or the three probes, the items passed in by the caller are
    // paged.
    QTest::newRow("own items at last")
        << QByteArray() << QList<QByteArray>{} << 1 << own20 << 4 << 0;
  }
  void rowPageFallbackOrder() {
    QFETCH(QByteArray, catalog);
    QFETCH(QList<QByteArray>, probes);
    QFETCH(int, page);
    QFETCH(QStringList, expected);
    QFETCH(int, calls);
    QFETCH(int, failures);
    int probe = 0;
    f->handler = [&](const QByteArray& m, const QVariantList&) -> std::optional<QByteArray> {
      if (m == "getCatalog" && !catalog.isEmpty()) return catalog;
      if (m == "getHome" && probe < probes.size()) return probes[probe++];
      return std::nullopt;
    };
    QList<ContentItem> own;
    for (int i = 1; i <= 25; ++i) {
      ContentItem c;
      c.id = QStringLiteral("own%1").arg(i);
      own << c;
    }
    // Without a catalogue id the row's id takes its place, as the arguments checked below show.
    const DiscoverResultPage p =
        runTask(f->svc().loadHomeRow(f->repo, std::nullopt, own, page, QStringLiteral("row")));
    QCOMPARE(ids(p.items), expected);
    QCOMPARE(int(f->calls.size()), calls);
    QCOMPARE(log_->count(QStringLiteral("[Content] loadHomeRow getHome section: ")), failures);
    QCOMPARE(f->calls.first().method, QByteArray("getCatalog"));
    QCOMPARE(f->argsJson(0), QStringLiteral("[\"row\",{\"page\":%1}]").arg(page));
    // The probes are looked at only when they were made. The first sends the id under three keys,
    // the second only as catalogId, the third as a plain first argument.
    if (calls > 1)
      QCOMPARE(
          f->argsJson(1),
          QStringLiteral("[{\"catalogId\":\"row\",\"id\":\"row\",\"page\":%1,\"rowId\":\"row\"}]")
              .arg(page));
    if (calls > 2)
      QCOMPARE(f->argsJson(2), QStringLiteral("[{\"catalogId\":\"row\",\"page\":%1}]").arg(page));
    if (calls > 3) QCOMPARE(f->argsJson(3), QStringLiteral("[\"row\",{\"page\":%1}]").arg(page));

    // A page the addon gave is cached; the own items are not (the empty
    // first catalogue page stored on the way answers instead).
    if (expected.isEmpty()) return;
    f->calls.clear();
    const DiscoverResultPage again =
        runTask(f->svc().loadHomeRow(f->repo, std::nullopt, own, page, QStringLiteral("row")));
    QVERIFY(f->calls.isEmpty());
    const bool fromOwn = expected.first().startsWith(QLatin1String("own"));
    QCOMPARE(ids(again.items), fromOwn ? QStringList() : expected);
  }

  void rowPagesOfOwnItemsAndStoredEmptyPages() {
    QList<ContentItem> own;
    for (int i = 1; i <= 45; ++i) {
      ContentItem c;
      c.id = QString::number(i);
      own << c;
    }
    // 45 items at 20 a page: 1 to 20, 21 to 40, 41 to 45, then nothing. hasMore is true on page 2
    // because 5 are left.
    const struct {
      int page, first, count;
      bool more;
    } cases[] = {{1, 1, 20, true}, {2, 21, 20, true}, {3, 41, 5, false}, {4, 0, 0, false}};
    InstalledRepo blank = f->repo;
    blank.jsCode = QStringLiteral("  ");
    for (const auto& c : cases) {
      const DiscoverResultPage p =
          runTask(f->svc().loadHomeRow(blank, std::nullopt, own, c.page, QStringLiteral("r")));
      QCOMPARE(p.items.size(), c.count);
      QCOMPARE(p.hasMore, c.more);
      if (c.count) QCOMPARE(p.items.first().id, QString::number(c.first));
    }
    QVERIFY(f->calls.isEmpty());

    // An empty first catalogue page is stored and answers until it expires.
    f->replies.insert("getCatalog", "{\"items\":[]}");
    runTask(f->svc().loadHomeRow(f->repo, QStringLiteral("cat"), own, 1, QStringLiteral("r")));
    const qsizetype asked = f->calls.size();
    QCOMPARE(asked, 4);
    DiscoverResultPage p =
        runTask(f->svc().loadHomeRow(f->repo, QStringLiteral("cat"), own, 1, QStringLiteral("r")));
    // The own items are passed again but not used: the stored empty page is the answer.
    QVERIFY(p.items.isEmpty());
    QCOMPARE(f->calls.size(), asked);
    // One second past the lifetime the stored page is a miss, and the whole round of calls
    // repeats.
    f->now = f->now.addSecs(ContentCache::kTtlSeconds + 1);
    p = runTask(f->svc().loadHomeRow(f->repo, QStringLiteral("cat"), own, 1, QStringLiteral("r")));
    QCOMPARE(p.items.size(), 20);  // own items again, after asking the addon
    QCOMPARE(f->calls.size(), asked * 2);
  }

  void rowsWithoutCatalogueDoNotShareCacheEntries() {
    f->handler = [](const QByteArray& m, const QVariantList& args) -> std::optional<QByteArray> {
      if (m == "getCatalog")
        return "{\"items\":" + itemsJson(2, args.value(0).toString() + QStringLiteral("-")) + "}";
      return std::nullopt;
    };
    // The catalogue id is an empty string rather than nullopt. If it went into the cache key as it
    // is, both rows would share one entry and b would get a's items; the row's id is used instead.
    const DiscoverResultPage a =
        runTask(f->svc().loadHomeRow(f->repo, QString(), {}, 1, QStringLiteral("a")));
    const DiscoverResultPage b =
        runTask(f->svc().loadHomeRow(f->repo, QString(), {}, 1, QStringLiteral("b")));
    QCOMPARE(ids(a.items), (QStringList{"a-1", "a-2"}));
    QCOMPARE(ids(b.items), (QStringList{"b-1", "b-2"}));
  }

  void catalogItemsPages_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("hasMore");
    // A full page of 20 means more may follow, even when page and totalPages say that this is the
    // last; with 19 the numbers decide, and 3 of 3 ends it.
    QTest::newRow("results, last page, 20 items")
        << "{\"results\":" + itemsJson(20) + ",\"page\":3,\"totalPages\":3}" << 20 << true;
    QTest::newRow("results, last page, 19 items")
        << "{\"results\":" + itemsJson(19) + ",\"page\":3,\"totalPages\":3}" << 19 << false;
    // Two items are no full page, but page 1 of 2 leaves one to come. A whole number written as
    // 1.0 is accepted.
    QTest::newRow("page below total")
        << "{\"items\":" + itemsJson(2) + ",\"page\":1.0,\"totalPages\":2}" << 2 << true;
    QTest::newRow("has_more") << "{\"metas\":" + itemsJson(1) + ",\"has_more\":true}" << 1 << true;
    QTest::newRow("data map holding metas")
        << "{\"data\":{\"metas\":" + itemsJson(3) + "}}" << 3 << false;
    QTest::newRow("plain list") << itemsJson(21) << 21 << true;
    // Text in page makes the whole reply unusable, so its two good items are lost as well.
    QTest::newRow("page as text fails")
        << "{\"items\":" + itemsJson(2) + ",\"page\":\"1\",\"totalPages\":2}" << 0 << false;
    QTest::newRow("items not a list fails") << QByteArray("{\"items\":{\"a\":1}}") << 0 << false;
    QTest::newRow("not an object") << QByteArray("\"text\"") << 0 << false;
  }
  void catalogItemsPages() {
    QFETCH(QByteArray, reply);
    QFETCH(int, items);
    QFETCH(bool, hasMore);
    f->replies.insert("getCatalog", reply);
    const DiscoverResultPage p = runTask(f->svc().getCatalogItems(f->repo, QStringLiteral("c"), 3));
    QCOMPARE(p.items.size(), items);
    QCOMPARE(p.hasMore, hasMore);
    QCOMPARE(f->argsJson(0), QStringLiteral("[\"c\",{\"page\":3}]"));
  }

  void catalogsAndHome() {
    // The 7 is not a map and is skipped, leaving two. The second has no title and takes the
    // default.
    const QByteArray cats = "[{\"id\":\"a\",\"title\":\"A\",\"poster\":\"p\"},{\"id\":\"b\"},7]";
    for (const QByteArray& reply : {QByteArray("{\"catalogs\":") + cats + "}",
                                    QByteArray("{\"items\":") + cats + "}", cats}) {
      f->replies.insert("getCatalogs", reply);
      const QList<CatalogInfo> c = runTask(f->svc().getCatalogs(f->repo));
      QCOMPARE(c.size(), 2);
      QCOMPARE(c[0].poster, std::optional<QString>(QStringLiteral("p")));
      QCOMPARE(c[1].title, QStringLiteral("Catálogo"));
    }

    f->replies.insert("getHome", "{\"rows\":" + rowsOf(manyRows(2, 3)) + "}");
    QCOMPARE(runTask(f->svc().getHome(f->repo)).size(), 2);
    // The reply is now empty, so a result of 2 can only come from the cache, and 0 shows that a
    // refresh goes past it.
    f->replies.insert("getHome", "[]");
    QCOMPARE(runTask(f->svc().getHome(f->repo)).size(), 2);  // cached
    QCOMPARE(runTask(f->svc().getHome(f->repo, true)).size(), 0);
  }

  void details_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("title");
    // When there is an item map it is used and the outer title ignored.
    QTest::newRow("item map")
        << QByteArray(
               "{\"item\":{\"id\":\"x\",\"title\":\"Inner\",\"seasons\":[{\"number\":1,"
               "\"episodes\":[{\"number\":2}]}]},\"title\":\"Outer\"}")
        << "Inner";
    QTest::newRow("plain item") << QByteArray(
                                       "{\"id\":\"x\",\"title\":\"Outer\",\"seasons\":[{\"number\":"
                                       "1,\"episodes\":[{\"number\":2}]}]}")
                                << "Outer";
    QTest::newRow("not a map") << QByteArray("[1]") << QString();
    // A rating that is not a number fails the reading and is logged, while a reply that is not a
    // map gives nothing without a log entry.
    QTest::newRow("bad rating") << QByteArray("{\"id\":\"x\",\"rating\":\"alta\"}") << QString();
  }
  void details() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, title);
    f->replies.insert("getMeta", reply);
    const std::optional<ContentItem> d = runTask(f->svc().getDetails(f->repo, QStringLiteral("x")));
    QCOMPARE(d.has_value(), !title.isEmpty());
    if (d) {
      QCOMPARE(d->title, title);
      // The episode has a number but no id, so one is made from it: 2 gives e2.
      QCOMPARE(d->seasons.value(0).episodes.value(0).id, QStringLiteral("e2"));
    }
    runTask(f->svc().getDetails(f->repo, QStringLiteral("x"), 2));
    QCOMPARE(f->argsJson(0), QStringLiteral("[\"x\"]"));
    QCOMPARE(f->argsJson(1), QStringLiteral("[\"x\",{\"season\":2}]"));
    QCOMPARE(log_->count(QStringLiteral("[Content] getMeta: ")),
             QTest::currentDataTag() == QByteArray("bad rating") ? 2 : 0);
  }

  void streams_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("urls");
    // One of the three entries is usable: an empty address and a missing one are both dropped.
    const QByteArray two =
        "[{\"url\":\"\",\"name\":\"vacío\"},{\"url\":\"https://a/1.m3u8\"},{\"name\":\"sin url\"}]";
    for (const char* key : {"streams", "sources", "servers", "servidores"})
      QTest::newRow(key) << "{\"" + QByteArray(key) + "\":" + two + "}"
                         << QStringList{"https://a/1.m3u8"};
    QTest::newRow("list") << two << QStringList{"https://a/1.m3u8"};
    QTest::newRow("none usable") << QByteArray("[{\"url\":\"\"}]") << QStringList{};
    QTest::newRow("streams not a list") << QByteArray("{\"streams\":\"x\"}") << QStringList{};
  }
  void streams() {
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, urls);
    f->replies.insert("getStreams", reply);
    const QList<StreamServer> s =
        runTask(f->svc().getStreams(f->repo, QStringLiteral("id"), QStringLiteral("tv"), 1, 3));
    QStringList got;
    for (const StreamServer& x : s) got << x.url;
    QCOMPARE(got, urls);
    runTask(f->svc().getStreams(f->repo, QStringLiteral("id"), QStringLiteral("movie")));
    QCOMPARE(f->argsJson(0), QStringLiteral("[\"id\",\"tv\",1,3]"));
    // Season and episode hold fixed places, so null is sent for them when they are not given,
    // rather than a shorter list.
    QCOMPARE(f->argsJson(1), QStringLiteral("[\"id\",\"movie\",null,null]"));
  }

  void discoverAndFilters() {
    f->replies.insert("getDiscover", "{\"items\":" + itemsJson(2) + ",\"hasMore\":true}");
    QVariantMap filters;
    filters.insert(QStringLiteral("genre"), QStringLiteral("drama"));
    DiscoverResultPage p = runTask(f->svc().getDiscover(f->repo, filters, 2));
    QCOMPARE(p.items.size(), 2);
    QVERIFY(p.hasMore);
    // A page inside the filters wins over the argument: 5 is sent, not 2.
    filters.insert(QStringLiteral("page"), qint64(5));
    runTask(f->svc().getDiscover(f->repo, filters, 2));
    QCOMPARE(f->argsJson(0), QStringLiteral("[{\"genre\":\"drama\",\"page\":2}]"));
    QCOMPARE(f->argsJson(1), QStringLiteral("[{\"genre\":\"drama\",\"page\":5}]"));

    // The 3 is not a map and is skipped, so one filter is left. A number in place of the list
    // gives no filters.
    const QByteArray defs = "[{\"key\":\"genre\",\"options\":[\"a\"]},3]";
    const struct {
      QByteArray reply;
      int count;
    } cases[] = {{defs, 1}, {"{\"filters\":" + defs + "}", 1}, {"{\"filters\":3}", 0}, {"7", 0}};
    for (const auto& c : cases) {
      f->replies.insert("getDiscoverFilters", c.reply);
      const QList<QVariantMap> got = runTask(f->svc().getDiscoverFilters(f->repo, filters));
      QCOMPARE(got.size(), c.count);
      if (c.count)
        QCOMPARE(got[0].value(QStringLiteral("key")).toString(), QStringLiteral("genre"));
    }
    // Index 2 is the first getDiscoverFilters call, after the two getDiscover ones; the filters
    // pass through as they are, page included.
    QCOMPARE(f->argsJson(2), QStringLiteral("[{\"genre\":\"drama\",\"page\":5}]"));
  }

  void searchPassesTheQueryAsGiven() {
    // A query of blanks ends before the addon is asked, though a query with text keeps its outer
    // blanks.
    QVERIFY(runTask(f->svc().search(f->repo, QStringLiteral("   "))).isEmpty());
    QVERIFY(f->calls.isEmpty());
    for (const QByteArray& reply : {QByteArray("{\"results\":") + itemsJson(2) + "}",
                                    QByteArray("{\"metas\":") + itemsJson(2) + "}", itemsJson(2)}) {
      f->replies.insert("search", reply);
      QCOMPARE(runTask(f->svc().search(f->repo, QStringLiteral(" casa "))).size(), 2);
    }
    QCOMPARE(f->argsJson(0), QStringLiteral("[\" casa \"]"));
  }

  void newsAreCachedForADay() {
    const QByteArray list = "[{\"title\":\"Hola\",\"n\":1},\"x\"]";
    for (const QByteArray& reply :
         {list, QByteArray("{\"items\":") + list + "}", QByteArray("{\"news\":") + list + "}"}) {
      // Otherwise the news stored for the first shape would answer for the other two.
      runTask(ContentCache::instance().clearRepo(f->repo.manifest.id));
      f->replies.insert("getNews", reply);
      const QList<QVariantMap> n = runTask(f->svc().getNews(f->repo));
      QCOMPARE(n.size(), 1);
      QCOMPARE(n[0].value(QStringLiteral("n")), QVariant(qint64(1)));
    }
    f->calls.clear();
    f->replies.insert("getNews", "[]");
    // Exactly at the limit the entry still answers; one second later the addon is asked and its
    // now empty list is returned.
    f->now = f->now.addSecs(ContentCache::kTtlSeconds);
    QCOMPARE(runTask(f->svc().getNews(f->repo)).size(), 1);
    QVERIFY(f->calls.isEmpty());
    f->now = f->now.addSecs(1);
    QCOMPARE(runTask(f->svc().getNews(f->repo)).size(), 0);
    QCOMPARE(f->calls.size(), 1);
  }

  void liveCategories_data() {
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QStringList>("rows");
    // With no row recognised as live the filter steps aside and gives the whole home.
    QTest::newRow("no live rows: all")
        << rowsOf({rowJson("p", 5, QString(), "Películas"), rowJson("s", 5, QString(), "Series")})
        << QStringList{"p", "s"};
    QTest::newRow("by title") << rowsOf({rowJson("c", 5, QString(), "Canales"),
                                         rowJson("p", 5, QString(), "Películas")})
                              << QStringList{"c"};
    // These rows have no items yet to judge by, so an outline is given unfiltered.
    QTest::newRow("structure rows all count")
        << rowsOf({rowJson("a", 0, "ca"), rowJson("b", 0, "cb")}) << QStringList{"a", "b"};
  }
  void liveCategories() {
    QFETCH(QByteArray, home);
    QFETCH(QStringList, rows);
    f->replies.insert("getHome", home);
    const HomeProgressiveResult r = runTask(f->svc().getLiveCategories(f->repo));
    QStringList got;
    for (const HomeRow& row : r.rows) got << row.id;
    QCOMPARE(got, rows);
  }

  void liveCategoriesByChannelItems() {
    // The items of the first row have type channel; those of the second are movies, so that row is
    // left out.
    f->replies.insert("getHome",
                      "[" + QByteArray("{\"id\":\"ch\",\"title\":\"Deportes\",\"items\":") +
                          itemsJson(3, "c", "channel") + "}," + rowJson("m", 5, QString(), "Cine") +
                          "]");
    const HomeProgressiveResult r = runTask(f->svc().getLiveCategories(f->repo));
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.rows[0].id, QStringLiteral("ch"));
  }

  // The addon sees a configuration only once one is saved; a repository
  // that takes the id over starts without the old owner's values.
  void configurationIsInjectedOnlyWhenSaved() {
    // Declared before the manager, which holds a pointer to it, and so destroyed after it.
    MemorySecretStore secrets;
    RepoManager manager(&f->store.storage());
    manager.secrets = &secrets;
    manager.clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager.init());
    // Both installs use the id cfg; only the path differs, and that is what tells a new owner from
    // an update.
    auto install = [&](const QString& path) {
      RepoLoadResult r;
      r.manifest = RepoManifest::fromJson(QVariantMap{{"id", "cfg"}, {"name", "cfg"}}, path);
      // The script reports what it sees as an item id: "none" without the global, otherwise its
      // current values as JSON. This makes the injected configuration visible through an ordinary
      // search.
      r.jsCode = QStringLiteral(
          "module.exports = { search: function () { var c = globalThis.__orvaneConfig;\n"
          "  return [{ id: c === undefined ? 'none' : JSON.stringify(c.current) }]; } };");
      runTask(manager.installFromPreview(r));
    };
    auto seen = [&]() {
      return runTask(f->svc().search(*manager.getById("cfg"), QStringLiteral("q"))).value(0).id;
    };
    install(QStringLiteral("own/cfg"));
    QCOMPARE(seen(), QStringLiteral("none"));
    runTask(manager.saveUserConfig("cfg", {{"token", "abc"}}));
    QCOMPARE(seen(), QStringLiteral("{\"token\":\"abc\"}"));
    install(QStringLiteral("other/cfg"));
    QVERIFY(manager.getById("cfg")->userConfig.isEmpty());
    QCOMPARE(seen(), QStringLiteral("none"));
  }

  void blankScriptMakesNoCalls() {
    InstalledRepo blank = f->repo;
    // A script of blanks is treated as absent, so each operation gives its empty result. The rest
    // is copied from the relay repository, whose calls would otherwise be recorded.
    blank.jsCode = QStringLiteral(" \n");
    QVERIFY(runTask(f->svc().getHome(blank)).isEmpty());
    const HomeProgressiveResult h = runTask(f->svc().getHomeProgressive(blank));
    QVERIFY(h.rows.isEmpty() && h.legacy);
    QVERIFY(runTask(f->svc().getStreams(blank, QStringLiteral("a"), QStringLiteral("movie")))
                .isEmpty());
    QVERIFY(!runTask(f->svc().getDetails(blank, QStringLiteral("a"))));
    QVERIFY(runTask(f->svc().search(blank, QStringLiteral("a"))).isEmpty());
    QVERIFY(runTask(f->svc().getNews(blank)).isEmpty());
    QVERIFY(f->calls.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestContentService)
#include "tst_content_service.moc"
