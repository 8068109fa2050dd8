// Addons that throw, hang, answer garbage or cannot even load: every
// operation gives its empty result, and only a load failure reaches the
// callers that let it through.
#include "content_fixture.h"

#include <QTest>

using namespace zeb;
using namespace zeb::test;

namespace {

const char* kThrowing =
    "function boom() { throw new Error('fallo'); }\n"
    "module.exports = { getHome: boom, getCatalogs: boom, getCatalog: boom, getMeta: boom,\n"
    "  getStreams: boom, getDiscover: boom, getDiscoverFilters: boom, search: boom, getNews: boom "
    "};";
// These promises never settle, so only a timeout ends the calls, which is why init shortens the
// service's limits to 150 ms.
const char* kHanging =
    "function never() { return new Promise(function () {}); }\n"
    "module.exports = { getHome: never, getCatalogs: never, getCatalog: never, getMeta: never,\n"
    "  getStreams: never, getDiscover: never, getDiscoverFilters: never, search: never, getNews: "
    "never };";
// Every list-valued key holds a number, and the numbers are texts.
const char* kGarbage =
    "function junk() { return { rows: 1, catalogs: 1, items: 1, metas: 1, results: 1, streams: 1,\n"
    "  filters: 1, news: 1, page: 'x', totalPages: 'y', rating: 'mala' }; }\n"
    "module.exports = { getHome: junk, getCatalogs: junk, getCatalog: junk, getMeta: junk,\n"
    "  getStreams: junk, getDiscover: junk, getDiscoverFilters: junk, search: junk, getNews: junk "
    "};";

}  // namespace

// Runs the same list of operations against one bad script per test; misbehaving must return an
// empty list, and the log then shows how many calls timed out or gave replies that could not be
// read. The scripts do not relay anything, so the fixture's server records no calls.
class TestContentFailingAddons : public QObject {
  Q_OBJECT

  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<test::LogCapture> log_;
  std::unique_ptr<ContentFixture> f;

  // Runs every operation; names those that did not give their empty result
  // or that let a failure through.
  QStringList misbehaving(const InstalledRepo& repo) {
    ContentService& s = f->svc();
    QStringList bad;
    // Collects names rather than stopping, so a failed comparison lists each operation that went
    // wrong up to the first exception.
    auto check = [&bad](const char* name, bool empty) {
      if (!empty) bad << QString::fromUtf8(name);
    };
    try {
      check("getHome", runTask(s.getHome(repo)).isEmpty());
      // The true asks for a refresh, so entries left by earlier operations do not answer and the
      // call counts in the tests hold.
      const HomeProgressiveResult h = runTask(s.getHomeProgressive(repo, true));
      // An empty home reports legacy, as the last resort tried is the whole home.
      check("getHomeProgressive", h.rows.isEmpty() && h.legacy);
      const DiscoverResultPage row =
          runTask(s.loadHomeRow(repo, QStringLiteral("c"), {}, 1, QStringLiteral("r")));
      check("loadHomeRow", row.items.isEmpty() && !row.hasMore);
      check("getCatalogs", runTask(s.getCatalogs(repo)).isEmpty());
      const DiscoverResultPage cat = runTask(s.getCatalogItems(repo, QStringLiteral("c"), 1));
      check("getCatalogItems", cat.items.isEmpty() && !cat.hasMore);
      check("getDetails", !runTask(s.getDetails(repo, QStringLiteral("x"))).has_value());
      check("getStreams",
            runTask(s.getStreams(repo, QStringLiteral("x"), QStringLiteral("movie"))).isEmpty());
      const DiscoverResultPage d = runTask(s.getDiscover(repo, {}, 1));
      check("getDiscover", d.items.isEmpty() && !d.hasMore);
      check("getDiscoverFilters", runTask(s.getDiscoverFilters(repo, {})).isEmpty());
      check("search", runTask(s.search(repo, QStringLiteral("a"))).isEmpty());
      check("getNews", runTask(s.getNews(repo)).isEmpty());
      check("getLiveCategories", runTask(s.getLiveCategories(repo, true)).rows.isEmpty());
    } catch (const std::exception& e) {
      // An exception ends the run, so operations after it are not tried; its text in the list
      // still makes the comparison fail.
      bad << QStringLiteral("threw: ") + QString::fromUtf8(e.what());
    }
    return bad;
  }

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  void init() {
    log_->clear();
    f = std::make_unique<ContentFixture>();
    // Set after the fixture is built, since its constructor puts 3000 ms in the same service.
    ContentService::Timeouts t;
    t.home = t.structure = t.section = t.news = t.call = std::chrono::milliseconds(150);
    f->svc().setTimeouts(t);
  }
  void cleanup() { f.reset(); }

  void throwingAddon() {
    QCOMPARE(misbehaving(ContentFixture::scriptRepo(QStringLiteral("throwing"),
                                                    QString::fromUtf8(kThrowing))),
             QStringList());
    // A thrown error is the runtime's null reply: nothing to parse, nothing to log.
    QCOMPARE(log_->count(QStringLiteral("[Content]")), 0);
  }

  void hangingAddon() {
    QCOMPARE(misbehaving(ContentFixture::scriptRepo(QStringLiteral("hanging"),
                                                    QString::fromUtf8(kHanging))),
             QStringList());
    // The text names 150 ms, so the service's limit is the one in force and not the 3000 ms the
    // fixture gives the runtime.
    QCOMPARE(
        log_->count(QStringLiteral("[JsRuntime] callMethod getStreams: sin respuesta en 150 ms")),
        1);
    // getHome itself; three structure probes and the last-resort home for each of the
    // two progressive homes; three section probes of the row.
    QCOMPARE(log_->count(QStringLiteral("[JsRuntime] callMethod getHome: sin respuesta")),
             1 + 2 * 4 + 3);
  }

  void garbageReturningAddon() {
    QCOMPARE(misbehaving(ContentFixture::scriptRepo(QStringLiteral("garbage"),
                                                    QString::fromUtf8(kGarbage))),
             QStringList());
    // The counts follow from how often each reply is read. Structure: three probes in each of two
    // progressive homes, so 6. getCatalogItems: the operation itself and the row's catalogue
    // request, so 2. Section: the row's three probes. getCatalogs and getNews take a number in
    // place of a list as empty, without an error.
    const struct {
      const char* line;
      int count;
    } expected[] = {
        {"[Content] getHome: ", 3},  // getHome, and the last resort of both progressive homes
        {"[Content] getHome structure: ", 6},
        {"[Content] getCatalogItems: ", 2},
        {"[Content] loadHomeRow getHome section: ", 3},
        {"[Content] getMeta: ", 1},
        {"[Content] getStreams: ", 1},
        {"[Content] getDiscover: ", 1},
        {"[Content] search: ", 1},
        {"[Content] getCatalogs: ", 0},
        {"[Content] getNews: ", 0},
    };
    for (const auto& e : expected) QCOMPARE(log_->count(QString::fromUtf8(e.line)), e.count);
  }

  void scriptThatCannotLoad() {
    const InstalledRepo broken = ContentFixture::scriptRepo(
        QStringLiteral("broken"), QStringLiteral("throw new Error('roto');"));
    const QString message = QStringLiteral("No se pudo cargar el addon JS: Error: roto");
    // Gives the exception's text, or an empty string when the task succeeds, which then fails the
    // startsWith check. QCoro tasks can be moved but not copied, hence the move into runTask.
    auto failure = [](auto task) {
      try {
        runTask(std::move(task));
      } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
      }
      return QString();
    };
    ContentService& s = f->svc();
    // These three let a load failure through, so a caller can tell a broken addon from an empty
    // one. Only the start of the text is compared, which leaves room for details after it.
    QVERIFY(failure(s.getHomeProgressive(broken)).startsWith(message));
    QVERIFY(failure(s.loadHomeRow(broken, std::nullopt, {}, 1, QStringLiteral("r")))
                .startsWith(message));
    QVERIFY(failure(s.getLiveCategories(broken)).startsWith(message));

    // Drops what the calls above logged, so each count of 1 belongs to the four operations below.
    // They swallow the same failure and log it under their tag, getDetails under getMeta.
    log_->clear();
    QVERIFY(runTask(s.getStreams(broken, QStringLiteral("x"), QStringLiteral("movie"))).isEmpty());
    QVERIFY(!runTask(s.getDetails(broken, QStringLiteral("x"))));
    QVERIFY(runTask(s.getHome(broken)).isEmpty());
    QVERIFY(runTask(s.getNews(broken)).isEmpty());
    for (const char* tag : {"getStreams", "getMeta", "getHome", "getNews"})
      QCOMPARE(log_->count(QStringLiteral("[Content] %1: %2").arg(QLatin1String(tag), message)), 1);

    // An addon that loads but fails while starting.
    const InstalledRepo failing = ContentFixture::scriptRepo(
        QStringLiteral("failing"), QStringLiteral("module.exports = { __loadError: 'mal' };"));
    // This script runs without throwing, but its __loadError export is treated as a failed start
    // and reaches the caller as an exception with a message of its own.
    QCOMPARE(failure(s.getHomeProgressive(failing)),
             QStringLiteral("Addon JS falló al iniciar: mal"));
  }
};

QTEST_GUILESS_MAIN(TestContentFailingAddons)
#include "tst_content_failing_addons.moc"
