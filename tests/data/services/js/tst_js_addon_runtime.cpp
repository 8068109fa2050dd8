/*
 * Drives JsAddonRuntime from outside: scripts are loaded under a repository id, their methods are
 * called, and the answers are compared with expected values or JSON text. The helpers load() and
 * call() wait for the runtime's tasks, while rt->run evaluates an expression in a repository's
 * context and hands back text, which lets a test look at state behind the calls. Captured log
 * lines show which path the runtime took. init() gives each test and data row a new runtime and an
 * empty log, so neither scripts, settings nor time-outs carry over. The library tests point the
 * loader at a local server and count its requests.
 */
#include "core/json/json.h"
#include "data/services/js_addon_runtime.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <vector>

using namespace zeb;
using zeb::test::runTask;

namespace {

// Comparing JSON text checks nested values and their types in one go: the number 1 and the text
// "1" differ, and a null answer reads as null.
QString jsonOf(const QVariant& v) { return QString::fromUtf8(json::write(v)); }

// The second CDN serves crypto-js's published file.
bool publishCryptoJs(test::HttpTestServer& cdn) {
  // The file comes from the build tree, beside the install directory. When it can't be opened the
  // function gives false, which callers turn into a failed check rather than a confusing library
  // error later.
  QFile real(qEnvironmentVariable("ZEB_INSTALL_DIR") +
             QStringLiteral("/../_deps/js-bundles/node_modules/crypto-js/crypto-js.js"));
  if (!real.open(QIODevice::ReadOnly)) return false;
  test::HttpTestResponse published;
  published.body = real.readAll();
  cdn.route(ScriptLibraryLoader::kSecondCdnPath, published);
  return true;
}

}  // namespace

class TestJsAddonRuntime : public QObject {
  Q_OBJECT

  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<zeb::test::LogCapture> log_;

  std::unique_ptr<JsAddonRuntime> rt;

  // timeoutMs is the limit the runtime applies to the call itself, after which it answers null.
  // The 15000 belongs to the test's own wait, so it should stay larger than any timeoutMs passed
  // in.
  QVariant call(const QString& id, const QString& method, const QVariantList& args = {},
                int timeoutMs = 5000) {
    return runTask(rt->callMethod(id, method, args, std::chrono::milliseconds(timeoutMs)), 15000);
  }
  void load(const QString& id, const QString& code) { runTask(rt->loadAddonCode(id, code), 15000); }
  // Turns a failed load into its message; an empty text means the load went through.
  QString loadError(const QString& id, const QString& code) {
    try {
      load(id, code);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }

 private slots:
  void initTestCase() { log_.emplace(); }
  void cleanupTestCase() { log_.reset(); }
  // QTest runs this before each test function and each data row, so rows that reuse one repository
  // id still start from an empty context.
  void init() {
    log_->clear();
    rt = std::make_unique<JsAddonRuntime>();
  }
  // Runs even when a check has made the test function return early, so no runtime is left over for
  // the next one.
  void cleanup() { rt.reset(); }

  // Each row is a script, the method to call with the single argument 1, and the JSON text of the
  // answer.
  void moduleWrapperRegistersTheAddon_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("expected");
    // Assigns to an undeclared name, which works only because the wrapper doesn't make the script
    // strict code.
    QTest::newRow("global getStreams only") << "getStreams = function () { return 'g'; };"
                                            << "getStreams"
                                            << "\"g\"";
    QTest::newRow("declared getStreams") << "function getStreams(a) { return 'own:' + a; }"
                                         << "getStreams"
                                         << "\"own:1\"";
    // An async function answers with a promise; the call waits for it and gives the settled value,
    // [1,1].
    QTest::newRow("exports") << "exports.getStreams = async function (a) { return [a, a]; };"
                             << "getStreams"
                             << "[1,1]";
    // The tag shows what "this" was: the default object is the addon here, hence "d".
    QTest::newRow("default object export") << "module.exports = { default: { getStreams: function "
                                              "() { return this.tag; }, tag: 'd' } };"
                                           << "getStreams"
                                           << "\"d\"";
    // The method is found on default but called on the outer object. With d as "this" the tag
    // would be undefined and the answer null.
    QTest::newRow("method only on default, this is the addon")
        << "var d = function () {}; d.getMeta = function () { return this.tag; };\n"
           "module.exports = { tag: 'outer', stream: function () {}, default: d };"
        << "getMeta"
        << "\"outer\"";
    QTest::newRow("nothing returned") << "module.exports = { getStreams: function () {} };"
                                      << "getStreams"
                                      << "null";
    QTest::newRow("throws")
        << "module.exports = { getStreams: function () { throw new Error('x'); } };"
        << "getStreams"
        << "null";
    QTest::newRow("rejects")
        << "module.exports = { getStreams: function () { return Promise.reject(1); } };"
        << "getStreams"
        << "null";
    // An addon without the method answers null instead of failing the call, so callers needn't
    // know what a script offers.
    QTest::newRow("missing method") << "module.exports = { getStreams: function () { return 1; } };"
                                    << "getMeta"
                                    << "null";
    // A script that exports nothing still loads: a load error would throw out of load() and fail
    // the row.
    QTest::newRow("no exports") << "var x = 1;"
                                << "getStreams"
                                << "null";
    // The promise settles 20 ms later, so the call has to let script timers run while it waits.
    // setTimeout hands its third argument on to r.
    QTest::newRow("settles through a timer")
        << "module.exports = { getStreams: function () {\n"
           "  return new Promise(function (r) { setTimeout(r, 20, { a: 1 }); }); } };"
        << "getStreams"
        << "{\"a\":1}";
  }
  void moduleWrapperRegistersTheAddon() {
    QFETCH(QString, code);
    QFETCH(QString, method);
    QFETCH(QString, expected);
    load(QStringLiteral("repo"), code);
    QCOMPARE(jsonOf(call(QStringLiteral("repo"), method, {qint64(1)})), expected);
    // Whatever form the script used, getStreams must not stay on the global object, where a later
    // script of the same repository could find it.
    QCOMPARE(rt->run(QStringLiteral("typeof globalThis.getStreams"), QStringLiteral("repo")),
             QStringLiteral("undefined"));
    // Holds for the throwing and rejecting rows too: they answer null without a callMethod line,
    // unlike a call that times out.
    QCOMPARE(log_->count(QStringLiteral("[JsRuntime] callMethod")), 0);
  }

  void failedLoadsThrowAndLeaveTheAddonUnloaded_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("top-level throw") << "throw new Error('boom');"
                                     << "No se pudo cargar el addon JS: Error: boom";
    QTest::newRow("syntax error") << "function ("
                                  << "No se pudo cargar el addon JS: SyntaxError";
    // This script runs to its end without throwing; the __loadError in its exports alone makes the
    // load fail.
    QTest::newRow("registry entry with a load error") << "module.exports = { __loadError: 'mal' };"
                                                      << "Addon JS falló al iniciar: mal";
  }
  void failedLoadsThrowAndLeaveTheAddonUnloaded() {
    QFETCH(QString, code);
    QFETCH(QString, message);
    // Only the start is compared, as the engine's own wording may follow it.
    QVERIFY(loadError(QStringLiteral("r"), code).startsWith(message));
    QVERIFY(!rt->isLoaded(QStringLiteral("r")));
    // Calling a repository whose load failed gives null and does not throw.
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("getStreams")).isNull());
  }

  // The script counts its own evaluations in a global that outlives reloads, so the number
  // returned tells whether the text was run again or skipped.
  void unchangedTextIsSkippedAndAFailedReloadIsForgotten() {
    const QString good = QStringLiteral(
        "globalThis.loads = (globalThis.loads || 0) + 1;\n"
        "module.exports = { getStreams: function () { return globalThis.loads; } };");
    load(QStringLiteral("r"), good);
    log_->clear();
    load(QStringLiteral("r"), good);
    // The same text a second time is skipped without a single log line, and the counter below is
    // still 1.
    QCOMPARE(log_->lines().size(), 0);
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("getStreams")), QVariant(qint64(1)));

    QVERIFY(!loadError(QStringLiteral("r"), QStringLiteral("throw 'bad';")).isEmpty());
    // Still known, but the registry entry now holds the load error.
    QVERIFY(rt->isLoaded(QStringLiteral("r")));
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("getStreams")).isNull());

    // The text equals the last good one, yet it must run again because the failed load came in
    // between. A count of 2 also shows that the context was kept; a new one would start again at
    // 1.
    load(QStringLiteral("r"), good);
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("getStreams")), QVariant(qint64(2)));
  }

  void repositoriesCannotSeeEachOther() {
    load(QStringLiteral("a"),
         QStringLiteral("module.exports = { getStreams: function () { return "
                        "__orvaneConfig.current.password; },\n"
                        "  viaFetch: function () { return typeof fetch; } };"));
    // Set after the load: the script reads __orvaneConfig.current when it is called, so it needs
    // no reload to see the values.
    runTask(rt->setConfig(QStringLiteral("a"),
                          QVariantMap{{QStringLiteral("password"), QStringLiteral("s3cret")}}));
    // The bare "fetch = null" overwrites b's own global, to show below that a's is another one. If
    // __addons itself were missing in b, the script would throw and the answer would be null, so
    // the check also needs b to have its own registry.
    load(QStringLiteral("b"),
         QStringLiteral("fetch = null;\n"
                        "module.exports = { getStreams: function () {\n"
                        "  return [typeof globalThis.__orvaneConfig, typeof __addons.a,\n"
                        "          typeof (globalThis.__orvaneAddons || {}).a]; } };"));
    // Without a configuration of its own, b sees none at all, a's least of all.
    QCOMPARE(jsonOf(call(QStringLiteral("b"), QStringLiteral("getStreams"))),
             QStringLiteral("[\"undefined\",\"undefined\",\"undefined\"]"));
    QCOMPARE(call(QStringLiteral("a"), QStringLiteral("getStreams")).toString(),
             QStringLiteral("s3cret"));
    // Still a function in a, although b has set its fetch to null.
    QCOMPARE(call(QStringLiteral("a"), QStringLiteral("viaFetch")).toString(),
             QStringLiteral("function"));
  }

  // An answer reads as its JSON text would: what the context's own
  // JSON.stringify writes, read back by json::parse.
  void answersReadAsTheirJsonText_data() {
    // Each value is a script expression used twice: inside JSON.stringify(...) and as text for
    // eval. Object literals need their parentheses, since eval would otherwise read the braces as
    // a block.
    QTest::addColumn<QString>("value");
    QTest::newRow("records") << "[{ id: 'a', n: 1, r: 2.5, ok: true, none: null, tags: ['x'] }]";
    // Includes values around number limits: 2147483648 is one past the 32-bit signed range, and
    // 9007199254740992 is 2^53. JSON.stringify writes -0 as 0.
    QTest::newRow("integers and reals")
        << "[0, -0, 2, 2.5, -1e-7, 1 / 3, 2147483648, 9007199254740992, 1e19, 1e21]";
    QTest::newRow("non-finite numbers") << "[NaN, Infinity, -Infinity]";
    // The same kinds of value are treated in two ways: as properties they vanish, as list items
    // they become null. The result is keep: 1 and a list of three nulls.
    QTest::newRow("skipped values")
        << "({ u: undefined, f: function () {}, s: Symbol('x'), keep: 1,\n"
           "   list: [undefined, function () {}, Symbol('y')] })";
    // toJSON is given the key it sits under, so t must read "mine:t".
    QTest::newRow("dates and toJSON")
        << "({ d: new Date(0), t: { toJSON: function (k) { return 'mine:' + k; } } })";
    QTest::newRow("boxed values") << "[new Number(3), new String('s'), new Boolean(false)]";
    QTest::newRow("instances and bare objects")
        << "(function () { function P() { this.x = 1; } P.prototype.y = 2;\n"
           "  var bare = Object.create(null); bare.z = 3; return [new P(), bare]; })()";
    // Only own enumerable keys count, and a getter is run for its value, which leaves just g with
    // "got".
    QTest::newRow("getters, hidden and inherited keys")
        << "(function () { var o = Object.create({ inherited: 1 });\n"
           "  Object.defineProperty(o, 'g', { get: function () { return 'got'; }, enumerable: true "
           "});\n"
           "  Object.defineProperty(o, 'hidden', { value: 1 }); return o; })()";
    QTest::newRow("text") << "({ 'ñ': 'año 😀', q: 'a\"b\\\\c\\n\\u0001' })";
    // Length 5 with items at 0 and 2 gives [1,null,3,null,null]; the named key is dropped.
    QTest::newRow("holes and extra keys on arrays")
        << "(function () { var a = [1, , 3]; a.length = 5; a.extra = 'x'; return a; })()";
    QTest::newRow("integer keys") << "({ 2: 'b', 1: 'a', x: 'c' })";
    // A cycle check must look only at the objects enclosing the current one. One that remembered
    // every object seen would wrongly refuse this value.
    QTest::newRow("one object twice is no cycle")
        << "(function () { var s = { v: 1 }; return [s, { a: s, b: s }]; })()";
    // An array behind a proxy still counts as an array, not as an object with the keys 0 and 1.
    QTest::newRow("proxies") << "[new Proxy({ a: 1 }, {}), new Proxy([1, 2], {})]";
    QTest::newRow("a cycle gives nothing")
        << "(function () { var o = { a: [] }; o.a.push(o); return o; })()";
    QTest::newRow("a BigInt gives nothing") << "[1, BigInt(2)]";
    QTest::newRow("a throwing getter gives nothing")
        << "({ get bad() { throw new Error('no'); } })";
    QTest::newRow("a function gives nothing") << "(function () {})";
  }
  void answersReadAsTheirJsonText() {
    QFETCH(QString, value);
    // Called this way, eval runs in the global scope, so the expression can't see the module
    // wrapper's or the function's own variables.
    load(QStringLiteral("r"),
         QStringLiteral("module.exports = { value: function (src) { return (0, eval)(src); } };"));
    const QString text =
        rt->run(QStringLiteral("JSON.stringify(") + value + QLatin1Char(')'), QStringLiteral("r"));
    QString expected = QStringLiteral("null");
    // run gives text in every case: a throw, as from a cycle or a BigInt, starts with "err:", and
    // a function makes stringify return undefined. Neither is JSON to parse, so the expected
    // answer stays null.
    if (!text.startsWith(QLatin1String("err:")) && text != QLatin1String("undefined"))
      expected = jsonOf(json::parse(text.toUtf8()).value());
    // Both sides pass through json::write, so a mere difference in how a number is spelled can't
    // fail a row.
    QCOMPARE(jsonOf(call(QStringLiteral("r"), QStringLiteral("value"), {value})), expected);
    QCOMPARE(log_->count(QStringLiteral("[JsRuntime] callMethod")), 0);
  }

  // Arguments arrive as their JSON text would: maps with their keys in
  // order, numbers, texts and nulls as written.
  void argumentsArriveAsTheirJsonText() {
    // Besides the values, echo reports what their JSON would hide: the key order, that n is null
    // and not undefined, and that a trailing null still counts as an argument.
    load(QStringLiteral("r"),
         QStringLiteral("module.exports = { echo: function (m, l, n) {\n"
                        "  return [Object.keys(m).join(), m, l, n, typeof n, arguments.length]; } "
                        "};"));
    // Written as b, a, c, but QVariantMap sorts its keys, hence "a,b,c" below.
    const QVariantMap m{{QStringLiteral("b"), QVariantList{qint64(1), 2.5, QStringLiteral("ñ😀")}},
                        {QStringLiteral("a"), json::null()},
                        {QStringLiteral("c"), QVariantMap{{QStringLiteral("d"), true}}}};
    // -9007199254740991 is the lowest integer a script number holds without doubt, so it must come
    // through exactly.
    const QVariantList l{QStringLiteral("x\"y\n"), qint64(-9007199254740991), QVariantList()};
    QCOMPARE(jsonOf(call(QStringLiteral("r"), QStringLiteral("echo"), {m, l, QVariant()})),
             QStringLiteral("[\"a,b,c\",") + jsonOf(m) + QLatin1Char(',') + jsonOf(l) +
                 QStringLiteral(",null,\"object\",3]"));
  }

  // Operations started without waiting reach the repository in the order
  // they were made: a load before the first call, a configuration before
  // the call that reads it.
  void oneRepositorysOperationsKeepTheirOrder() {
    // Nothing is awaited until all the operations have been made. A call that overtook the load
    // would find no addon, and its number would be missing from seen.
    auto loading = rt->loadAddonCode(
        QStringLiteral("r"),
        QStringLiteral("globalThis.seen = [];\n"
                       "module.exports = { note: function (n) { seen.push(n); return n; },\n"
                       "  config: function () { return __orvaneConfig.current.v; } };"));
    std::vector<QCoro::Task<QVariant>> notes;
    for (int i = 0; i < 40; ++i)
      notes.push_back(rt->callMethod(QStringLiteral("r"), QStringLiteral("note"), {qint64(i)}));
    auto configuring =
        rt->setConfig(QStringLiteral("r"), {{QStringLiteral("v"), QStringLiteral("late")}});
    auto reading = rt->callMethod(QStringLiteral("r"), QStringLiteral("config"));
    // Waiting only collects the results; the order under test comes from the order in which the
    // operations were made above.
    runTask(std::move(loading));
    for (auto& n : notes) runTask(std::move(n));
    runTask(std::move(configuring));
    QCOMPARE(runTask(std::move(reading)).toString(), QStringLiteral("late"));
    QStringList expected;
    for (int i = 0; i < 40; ++i) expected << QString::number(i);
    // The list the script kept must read 0,1,...,39, with no number lost, repeated or swapped.
    QCOMPARE(rt->run(QStringLiteral("seen.join()"), QStringLiteral("r")), expected.join(','));
  }

  void aPendingCallTimesOutAndItsLateResultIsDropped() {
    // "never" has no way to settle, while "late" settles at 150 ms, well after its caller's limit
    // of 30 ms. "now" reports whether that late timer ran.
    load(QStringLiteral("r"),
         QStringLiteral(
             "module.exports = {\n"
             "  never: function () { return new Promise(function () {}); },\n"
             "  late: function () { return new Promise(function (r) { setTimeout(function () {\n"
             "    globalThis.settled = true; r('late'); }, 150); }); },\n"
             "  now: function () { return 'now:' + !!globalThis.settled; } };"));
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("never"), {}, 50).isNull());
    // Unlike a throw, a time-out is logged, once, with the method's name.
    QCOMPARE(log_->count(QStringLiteral("[JsRuntime] callMethod never: ")), 1);
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("late"), {}, 30).isNull());
    // Longer than the 150 ms timer, so the late result has arrived and been dealt with before the
    // next call.
    QTest::qWait(250);
    // "now:true" shows two things: the abandoned call's timer did fire, and its result was not
    // handed to this later call.
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("now")).toString(),
             QStringLiteral("now:true"));
  }

  void anEndlessLoopIsInterrupted() {
    JsAddonRuntime::Timeouts t;
    // Limits a stretch of running script, apart from the time-out each call carries. It is short
    // here so that the loops end quickly.
    t.entryMs = 200;
    rt->setTimeouts(t);
    // "spin" loops within the call itself. "later" first awaits, so its loop runs in a job after
    // the function has already returned its promise.
    load(QStringLiteral("r"),
         QStringLiteral("module.exports = { spin: function () { for (;;) {} },\n"
                        "  later: async function () { await null; while (true) {} },\n"
                        "  ok: function () { return 1; } };"));
    QElapsedTimer clock;
    clock.start();
    // The call's own limit is 3000 ms, so an early answer can only come from the interrupt.
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("spin"), {}, 3000).isNull());
    // Interrupted inside a job, the call cannot settle: its time-out answers.
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("later"), {}, 600).isNull());
    // About 200 ms for spin and 600 ms for later are expected. The bound lies below spin's 3000
    // ms, so waiting out that time-out would fail here.
    QVERIFY(clock.elapsed() < 2500);
    // An interrupt ends the running script but not its context: the same repository still answers.
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("ok")), QVariant(qint64(1)));
    // A loop at the top level is stopped as well, and is reported as an ordinary load failure.
    QVERIFY(loadError(QStringLiteral("s"), QStringLiteral("while (1) {}"))
                .startsWith(QStringLiteral("No se pudo cargar el addon JS: ")));
  }

  // Awaited from the event loop, a quick call's answer is taken by the
  // waiting UI thread as it comes: each reaches its own caller, one
  // repository's calls keep their order, and a long chain of them still
  // leaves the loop's timers their turn.
  void callsAwaitedFromTheEventLoop() {
    load(QStringLiteral("a"), QStringLiteral("globalThis.seen = [];\n"
                                             "module.exports = { echo: function (n) {\n"
                                             "  seen.push(n); return 'a' + n; } };"));
    load(QStringLiteral("b"), QStringLiteral("module.exports = { echo: function (n) { return 'b' + "
                                             "n; } };"));
    int ticks = 0;
    QTimer tick;
    // Each tick is proof that the event loop got a turn; the chain below must not starve it.
    tick.setInterval(1);
    connect(&tick, &QTimer::timeout, this, [&ticks]() { ++ticks; });
    tick.start();
    // Mismatches are gathered here and checked after the wait, since QVERIFY and QCOMPARE leave by
    // a plain return, which a coroutine can't contain.
    QStringList wrong;
    int chained = 0, chainTicks = 0;
    // The coroutine reaches its captures through the closure, a temporary that lives until this
    // whole expression ends. Keeping the task for later would leave them dangling.
    QVERIFY(zeb::test::awaitInEventLoop([&]() -> QCoro::Task<void> {
      std::vector<QCoro::Task<QVariant>> burst;
      // Even numbers go to a and odd ones to b, all before any answer is awaited, so both
      // repositories have calls under way together.
      for (int i = 0; i < 60; ++i)
        burst.push_back(
            rt->callMethod(QString(i % 2 ? u'b' : u'a'), QStringLiteral("echo"), {qint64(i)}));
      for (int i = 0; i < 60; ++i) {
        const QVariant v = co_await burst[size_t(i)];
        // The answer names its repository and its number: for i = 7 it must be "b7", so an answer
        // given to the wrong caller shows up.
        if (v.toString() != QString(i % 2 ? u'b' : u'a') + QString::number(i))
          wrong << v.toString();
      }
      QElapsedTimer clock;
      clock.start();
      const int before = ticks;
      // Each call starts only once the one before has answered, for 200 ms, so quick answers could
      // keep this thread busy without a break.
      while (clock.elapsed() < 200) {
        const QVariant v =
            co_await rt->callMethod(QStringLiteral("b"), QStringLiteral("echo"), {qint64(chained)});
        if (v.toString() != QStringLiteral("b") + QString::number(chained)) wrong << v.toString();
        ++chained;
      }
      // Only ticks during the chain count, not those of the burst before it.
      chainTicks = ticks - before;
    }()));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u',')));
    QStringList even;
    for (int i = 0; i < 60; i += 2) even << QString::number(i);
    // Repository a got the even numbers alone, so its list must read 0,2,...,58.
    QCOMPARE(rt->run(QStringLiteral("seen.join()"), QStringLiteral("a")), even.join(u','));
    // More than 50 round trips in 200 ms means under 4 ms each on average.
    QVERIFY2(chained > 50, qPrintable(QString::number(chained)));
    // A 1 ms timer could tick some 200 times here; asking for 10 leaves room for a slow machine
    // but fails if the chain holds the loop.
    QVERIFY2(chainTicks >= 10, qPrintable(QString::number(chainTicks)));
  }

  // Calls that follow each other without a pause (several in flight, each
  // answer making the next) leave the repository's own timers their turn.
  void aScriptTimerFiresDuringAStreamOfCalls() {
    // "arm" starts a timer of 1 ms inside the script, and "probe" reports whether it has fired
    // yet.
    load(QStringLiteral("a"),
         QStringLiteral("globalThis.fired = false;\n"
                        "module.exports = {\n"
                        "  arm: function () { setTimeout(function () { fired = true; }, 1); },\n"
                        "  probe: function () { return fired; } };"));
    bool fired = false;
    qint64 firedAfterMs = -1;
    QVERIFY(zeb::test::awaitInEventLoop([&]() -> QCoro::Task<void> {
      co_await rt->callMethod(QStringLiteral("a"), QStringLiteral("arm"));
      QElapsedTimer clock;
      clock.start();
      std::deque<QCoro::Task<QVariant>> inFlight;
      while (clock.elapsed() < 1000) {
        // Topped up to eight after each answer, so the repository has further calls waiting and
        // gets no natural pause in which to run its timers.
        while (inFlight.size() < 8)
          inFlight.push_back(rt->callMethod(QStringLiteral("a"), QStringLiteral("probe")));
        const QVariant v = co_await inFlight.front();
        inFlight.pop_front();
        if (v.toBool() && !fired) {
          fired = true;
          firedAfterMs = clock.elapsed();
        }
      }
      // The calls still under way are awaited, so none is left unfinished when the coroutine and
      // its queue go.
      for (auto& t : inFlight) co_await t;
    }()));
    // Must come before the time check: firedAfterMs is still -1 when the timer never fired, which
    // would pass as under 200.
    QVERIFY(fired);
    // The stream lasts 1000 ms, so this proves the timer ran in the middle of it and not once it
    // had stopped.
    QVERIFY2(firedAfterMs < 200, qPrintable(QString::number(firedAfterMs)));
  }

  void realBundlesServeScripts() {
    // The script only calls require at its top level. Loading it has to bring in both libraries
    // first, with no ensure call from the test.
    load(
        QStringLiteral("c"),
        QStringLiteral(
            "const C = require('crypto-js');\n"
            "const cheerio = require('cheerio');\n"
            "module.exports = {\n"
            "  md5: function (t) { return C.MD5(t).toString(); },\n"
            "  aes: function (t) { var k = 'k'; return C.AES.decrypt(C.AES.encrypt(t, k), "
            "k).toString(C.enc.Utf8); },\n"
            "  links: function (html) { var $ = cheerio.load(html);\n"
            "    return $('li a').map(function (i, e) { return $(e).attr('href'); }).get(); } };"));
    QVERIFY(rt->cryptoJsReady(QStringLiteral("c")));
    QVERIFY(rt->cheerioReady(QStringLiteral("c")));
    // The well-known MD5 of "abc", so this checks the library's arithmetic and not merely its
    // presence.
    QCOMPARE(call(QStringLiteral("c"), QStringLiteral("md5"), {QStringLiteral("abc")}).toString(),
             QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Encrypting with a passphrase uses a random salt, so the cipher text differs each time and
    // only the round trip can be compared.
    QCOMPARE(call(QStringLiteral("c"), QStringLiteral("aes"), {QStringLiteral("hola")}).toString(),
             QStringLiteral("hola"));
    // get() turns cheerio's collection into a plain array, which can then travel as JSON. The two
    // links use different quotes on purpose of the parser's check.
    QCOMPARE(
        jsonOf(call(
            QStringLiteral("c"), QStringLiteral("links"),
            {QStringLiteral("<ul><li><a href='/1'>a</a></li><li><a href=\"/2\">b</a></li></ul>")})),
        QStringLiteral("[\"/1\",\"/2\"]"));
    // Both libraries came from the bundled assets; no CDN was needed.
    QCOMPARE(rt->libraries().downloads(), 0);
    // Another repository's context has neither until its own script needs them.
    QCOMPARE(rt->run(QStringLiteral("typeof CryptoJS + typeof __cheerio"), QStringLiteral("other")),
             QStringLiteral("undefinedundefined"));
  }

  void cryptoJsFallsThroughItsSources() {
    QTemporaryDir emptyAssets;
    test::HttpTestServer cdn;
    QVERIFY(cdn.listen());
    // Settings go in before the first ensure call. Both CDNs are the same server here, told apart
    // by their paths, and the empty directory rules out the asset.
    rt->libraries().settings().assetsDir = emptyAssets.path();
    rt->libraries().settings().firstCdn = cdn.base();
    rt->libraries().settings().secondCdn = cdn.base();
    test::HttpTestResponse shortPage;
    shortPage.body = "<html>Service unavailable</html>";
    cdn.route(ScriptLibraryLoader::kFirstCdnPath, shortPage);
    // This body would run and export an object with AES, and the slashes only pad it as a comment.
    // It has to be refused for its digest, before it is evaluated; EVALUATED would give it away.
    test::HttpTestResponse forged;
    forged.body =
        "globalThis.EVALUATED = true; var __libExport = { AES: {} };\n" + QByteArray(2000, '/');
    cdn.route(ScriptLibraryLoader::kSecondCdnPath, forged);

    // Failing to get the library doesn't throw; cryptoJsReady is what tells.
    runTask(rt->ensureCryptoJs(QStringLiteral("r")), 15000);
    QVERIFY(!rt->cryptoJsReady(QStringLiteral("r")));
    // One request to each CDN: the unusable first answer made the loader go on to the second.
    QCOMPARE(cdn.requests().size(), 2);
    QCOMPARE(rt->run(QStringLiteral("typeof EVALUATED + typeof CryptoJS"), QStringLiteral("r")),
             QStringLiteral("undefinedundefined"));
    QCOMPARE(log_->count(QStringLiteral("falta asset assets/js/crypto-js.bundle.js")), 1);
    QCOMPARE(log_->count(QStringLiteral("[JsRuntime] ✗ crypto-js no se pudo cargar")), 1);
    // "node:crypto" leads to the same library, so requiring it while crypto-js is absent throws
    // this message inside the script.
    QCOMPARE(rt->run(QStringLiteral("try { require('node:crypto'); } catch (e) { e.message }"),
                     QStringLiteral("r")),
             QStringLiteral("crypto-js not loaded yet"));

    // The published file of the second CDN matches its digest and loads.
    QVERIFY(publishCryptoJs(cdn));
    runTask(rt->ensureCryptoJs(QStringLiteral("r")), 15000);
    QVERIFY(rt->cryptoJsReady(QStringLiteral("r")));
    QCOMPARE(rt->run(QStringLiteral("CryptoJS.SHA1('abc').toString()"), QStringLiteral("r")),
             QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
  }

  void concurrentCallersShareOneLibraryLoad() {
    QTemporaryDir emptyAssets;
    test::HttpTestServer cdn;
    QVERIFY(cdn.listen());
    rt->libraries().settings().assetsDir = emptyAssets.path();
    rt->libraries().settings().firstCdn = cdn.base();
    rt->libraries().settings().secondCdn = cdn.base();
    // Both are started before either is awaited, so the second finds the first one's load still
    // under way.
    auto first = rt->ensureCryptoJs(QStringLiteral("r"));
    auto second = rt->ensureCryptoJs(QStringLiteral("r"));
    runTask(std::move(first), 15000);
    runTask(std::move(second), 15000);
    // Nothing is routed on the server, so one load asks both CDNs in vain. Two separate loads
    // would have made 4 requests.
    QCOMPARE(cdn.requests().size(), 2);
    // A failed attempt is forgotten: the next call tries every source again.
    runTask(rt->ensureCryptoJs(QStringLiteral("r")), 15000);
    // 2 from the shared attempt and 2 from this one.
    QCOMPARE(cdn.requests().size(), 4);
  }

  // crypto-js did not come at the first start (no asset, the CDNs not
  // reached yet), yet the script loaded: a later call tries the library
  // again, at most once in the retry time, and the script is evaluated
  // anew, so what its top level took from the library is there.
  void aLibraryThatDidNotComeIsTriedAgainLater() {
    QTemporaryDir emptyAssets;
    test::HttpTestServer cdn;
    QVERIFY(cdn.listen());
    rt->libraries().settings().assetsDir = emptyAssets.path();
    rt->libraries().settings().firstCdn = cdn.base();
    rt->libraries().settings().secondCdn = cdn.base();
    // C is taken once, when the top level runs. A library that arrives later changes nothing until
    // the script is evaluated again.
    const QString code = QStringLiteral(
        "var C = typeof CryptoJS !== 'undefined' ? CryptoJS : null;\n"
        "module.exports = { md5: function (s) { return C ? C.MD5(s).toString() : 'sin "
        "crypto-js'; } };");
    load(QStringLiteral("r"), code);
    QCOMPARE(cdn.requests().size(), 2);
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("md5"), {QStringLiteral("abc")}).toString(),
             QStringLiteral("sin crypto-js"));

    // The network is up now; within the retry time nothing is asked.
    QVERIFY(publishCryptoJs(cdn));
    // The text is unchanged and the last try is recent, so the count stays at 2 although the
    // second CDN could now serve the file.
    load(QStringLiteral("r"), code);
    QCOMPARE(cdn.requests().size(), 2);

    // Past it (made short here), the next call's load brings the library in.
    JsAddonRuntime::Timeouts t;
    // Zero makes the next try due at once, without a wait in the test.
    t.libraryRetryMs = 0;
    rt->setTimeouts(t);
    load(QStringLiteral("r"), code);
    // The first CDN still has no file and the second delivers: 2 + 2 = 4.
    QCOMPARE(cdn.requests().size(), 4);
    QVERIFY(rt->cryptoJsReady(QStringLiteral("r")));
    // A real digest instead of "sin crypto-js" shows that the unchanged text was run anew, since C
    // had been null.
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("md5"), {QStringLiteral("abc")}).toString(),
             QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // The retry time is still 0, but with the library in place there is nothing to fetch, so the
    // count stays at 4.
    load(QStringLiteral("r"), code);
    QCOMPARE(cdn.requests().size(), 4);
  }

  void anAddonsOwnCryptoJsCountsAsLoaded() {
    test::HttpTestServer cdn;
    QVERIFY(cdn.listen());
    QTemporaryDir emptyAssets;
    rt->libraries().settings().assetsDir = emptyAssets.path();
    rt->libraries().settings().firstCdn = cdn.base();
    rt->libraries().settings().secondCdn = cdn.base();
    // Brought by an earlier script of the repository.
    rt->run(QStringLiteral("globalThis.CryptoJS = { AES: {}, mine: true };"), QStringLiteral("r"));
    runTask(rt->ensureCryptoJs(QStringLiteral("r")));
    QVERIFY(rt->cryptoJsReady(QStringLiteral("r")));
    // The "mine" mark shows that require returns the object the script itself had set, not a fresh
    // copy of the library.
    load(
        QStringLiteral("r"),
        QStringLiteral(
            "module.exports = { getStreams: function () { return require('crypto-js').mine; } };"));
    // The CDNs are reachable and were not asked, so the object already there was enough.
    QCOMPARE(cdn.requests().size(), 0);
    QCOMPARE(call(QStringLiteral("r"), QStringLiteral("getStreams")), QVariant(true));
  }

  void cheerioNeedsAWorkingBundle() {
    QTemporaryDir assets;
    QDir(assets.path()).mkpath(QStringLiteral("assets/js"));
    QFile bad(assets.filePath(QStringLiteral("assets/js/cheerio.bundle.js")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // A bundle that evaluates well and has a load function, but answers "nope" for any text. Only
    // trying it out can reveal that.
    bad.write(
        "var __libExport = { load: function () { return function () {\n"
        "  return { text: function () { return 'nope'; } }; }; } };");
    // Closing flushes the text to disk before the runtime reads the file.
    bad.close();
    rt->libraries().settings().assetsDir = assets.path();
    // The addon still loads; it fails only where it uses cheerio.
    load(QStringLiteral("r"), QStringLiteral("const cheerio = require('cheerio');\n"
                                             "module.exports = { getStreams: function () { return "
                                             "cheerio.load('<p>x</p>')('p').text(); } };"));
    QVERIFY(!rt->cheerioReady(QStringLiteral("r")));
    // The log line carries the wrong text the trial got back.
    QCOMPARE(log_->count(QStringLiteral("[JsRuntime] cheerio: bad-smoke:nope")), 1);
    QCOMPARE(log_->count(QStringLiteral("necesita cheerio pero no cargó")), 1);
    // A bundle that fails its trial must not stay behind as a global for scripts to pick up.
    QCOMPARE(rt->run(QStringLiteral("typeof __cheerio"), QStringLiteral("r")),
             QStringLiteral("undefined"));
    // require gave the script an object whose load throws, so the top level passed and the error
    // came up only in the call, which then answers null.
    QVERIFY(call(QStringLiteral("r"), QStringLiteral("getStreams")).isNull());
    QCOMPARE(rt->run(QStringLiteral("try { require('cheerio').load('') } catch (e) { e.message }"),
                     QStringLiteral("r")),
             QStringLiteral("cheerio no esta cargado (falta assets/js/cheerio.bundle.js)"));

    // The other way to fail: no bundle file at all. A second runtime keeps this apart from the
    // state left above, while both write to the same captured log.
    QTemporaryDir noAssets;
    JsAddonRuntime other;
    other.libraries().settings().assetsDir = noAssets.path();
    // As with crypto-js, a missing asset is logged and the task ends without throwing.
    runTask(other.ensureCheerio(QStringLiteral("r")));
    QVERIFY(!other.cheerioReady(QStringLiteral("r")));
    QCOMPARE(log_->count(QStringLiteral("✗ falta asset assets/js/cheerio.bundle.js")), 1);
  }
};

// Starts a QCoreApplication, which gives the event loop that timers and sockets need without
// requiring a display.
QTEST_GUILESS_MAIN(TestJsAddonRuntime)
#include "tst_js_addon_runtime.moc"
