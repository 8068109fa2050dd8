/*
 * Checks the JavaScript globals that JsAddonRuntime gives its scripts by running short snippets
 * and comparing the results with fixed expectations. Snippets that finish at once go through
 * run(), which hands back text. Those that depend on timers or bridge replies go through
 * callAsync(), which loads the snippet as an addon and waits for its promise. Every test function
 * and every data row starts with a new runtime, so a snippet may overwrite globals without
 * disturbing the next one.
 */
#include "core/json/json.h"
#include "data/services/js_addon_runtime.h"
#include "support/run_task.h"

#include <QTest>

using namespace zeb;
using zeb::test::runTask;

class TestJsPolyfills : public QObject {
  Q_OBJECT

  std::unique_ptr<JsAddonRuntime> rt;

  // Makes body the inside of an addon's run function, so it needs its own return; a returned
  // promise is waited for and its value handed back. Keep timeoutMs below the 10000 given to
  // runTask, so that the call's own limit is reached first.
  QVariant callAsync(const QString& body, int timeoutMs = 3000) {
    // The line break before the closing brace keeps a body that ends in a // comment from
    // swallowing it.
    runTask(rt->loadAddonCode(QStringLiteral("t"),
                              QStringLiteral("module.exports = { run: function () {\n") + body +
                                  QStringLiteral("\n} };")));
    return runTask(rt->callMethod(QStringLiteral("t"), QStringLiteral("run"), {},
                                  std::chrono::milliseconds(timeoutMs)),
                   10000);
  }

 private slots:
  // QtTest calls this before each data row too; without it the Math.random replaced in one row
  // would stay replaced for later ones.
  void init() { rt = std::make_unique<JsAddonRuntime>(); }
  void cleanup() { rt.reset(); }

  // The value of a snippet's last expression is its result. Many rows join several checks with
  // '|', where null and undefined show as empty fields.
  void globals_data() {
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("expected");
    // URL
    QTest::newRow("url parts")
        << "var u = new URL('HTTPS://user:pw@Example.COM:8080/a/b?x=1&y=2#h');"
           "[u.protocol, u.username, u.password, u.hostname, u.port, u.host, u.pathname,"
           " u.search, u.hash, u.origin, u.searchParams.get('y')].join('|')"
        << "https:|user|pw|example.com|8080|example.com:8080|/a/b|?x=1&y=2|#h|https://"
           "example.com:8080|2";
    // The base has both a query and a fragment, to show what each form keeps: '?z' drops both,
    // '#k' keeps ?q, 'y' replaces only the last segment (/dir/page becomes /dir/y), and
    // '//o.org/x' takes just the scheme.
    QTest::newRow("url relative forms")
        << "var b = 'http://h.com/dir/page?q#f';"
           "[new URL('//o.org/x', b).href, new URL('/x', b).href, new URL('?z', b).href,"
           " new URL('#k', b).href, new URL('y', b).href].join(' ')"
        << "http://o.org/x http://h.com/x http://h.com/dir/page?z http://h.com/dir/page?q#k "
           "http://h.com/dir/y";
    QTest::newRow("url empty search and default path")
        << "var u = new URL('http://h.com?#'); u.pathname + '|' + u.search + '|' + u.hash"
        << "/||";
    // Without a host the origin is the text "null", and JSON.stringify must give the address as a
    // string, not an object of parts.
    QTest::newRow("url opaque")
        << "var u = new URL('mailto:a@b.c'); u.origin + ' ' + u.pathname + ' ' + JSON.stringify(u)"
        << "null a@b.c \"mailto:a@b.c\"";
    // The catch block's last value becomes the result: the message if the error is a TypeError,
    // otherwise false, which fails the comparison.
    QTest::newRow("url invalid")
        << "try { new URL('nope'); } catch (e) { e instanceof TypeError && e.message }"
        << "Invalid URL: nope";
    // URLSearchParams
    QTest::newRow("usp parse")
        << "var p = new URLSearchParams('?a=1&b=x+y&&c&d=%E2%82%AC&e=%zz&a=2');"
           "[p.get('a'), p.getAll('a').join(), p.get('b'), p.get('c'), p.get('d'), p.get('e'), "
           "p.get('none')].join('|')"
        << "1|1,2|x y||€|%zz|";
    // set() replaces the first 'a' in place and drops the second, so 'a' still comes before the
    // appended 'c'. Spaces are written as %20, although parsing also accepts '+'.
    QTest::newRow("usp set and string")
        << "var p = new URLSearchParams([['a','1'],['b','2'],['a','3']]);"
           "p.set('a', 'x y&'); p.append('c', 'é'); p.delete('b'); p.toString() + ' ' + p.has('b')"
        << "a=x%20y%26&c=%C3%A9 false";
    QTest::newRow("usp object and iteration")
        << "var p = new URLSearchParams({ a: 1, b: null });"
           "var o = []; for (var e of p) o.push(e.join('=')); o.join(',') + ' ' + "
           "Array.from(p.keys()).join('')"
        << "a=1,b= ab";
    // Buffer, atob/btoa, TextDecoder
    QTest::newRow("buffer encodings")
        << "[Buffer.from('héllo').toString('base64'), Buffer.from('aGk', 'base64url').toString(),"
           " Buffer.from('ff00', 'hex').toString('hex'), Buffer.from('\\u00e9', 'latin1')[0],"
           " Buffer.from('aGk_-w', 'base64url').toString('hex'), Buffer.byteLength('é'),"
           " Buffer.concat([Buffer.from('a'), Buffer.from('b')]).toString(), "
           "Buffer.isBuffer(Buffer.alloc(2, 7)),"
           " JSON.stringify(Buffer.alloc(2, 7))].join('|')"
        << "aMOpbGxv|hi|ff00|233|68693ffb|2|ab|true|{\"type\":\"Buffer\",\"data\":[7,7]}";
    // btoa takes characters up to U+00FF, one byte each: ff 01 61 gives /wFh, while '€' (U+20AC)
    // throws. atob must skip the whitespace and the surplus padding to get the same three
    // characters back.
    QTest::newRow("btoa atob")
        << "[btoa('\\u00ff\\u0001a'), atob(' /wFh\\n== '), (function () { try { btoa('€'); } catch "
           "(e) { return e.message; } })(),"
           " (function () { try { atob('a*b'); } catch (e) { return e.message; } })()].join('|')"
        << "/wFh|\u00ff\u0001a|btoa: invalid character|atob: invalid character";
    QTest::newRow("text codecs")
        << "var d = new TextDecoder('latin1');"
           "[d.encoding, d.decode(new TextEncoder().encode('€')), d.decode(new Uint8Array([0xe9])),"
           " d.decode(), new TextEncoder().encode(null).length, d.decode(new Uint8Array([104, "
           "105]).buffer)].join('|')"
        << "utf-8|€|\u00e9||0|hi";
    // require and small shims
    QTest::newRow("require table")
        << "[typeof require('url').URL, typeof require('buffer').Buffer, require('axios') === "
           "__axios,"
           " __axios.default === __axios, "
           "JSON.stringify(require('querystring').parse('a=1&a=2&b=3')),"
           " require('node:querystring').stringify({ x: 'a b' }),"
           " (function () { try { require('fs'); } catch (e) { return e.message; } })(),"
           " (function () { try { require('node:crypto'); } catch (e) { return e.message; } })(),"
           " typeof require('cheerio/lib/slim').load, typeof "
           "require('cheerio').default.load].join('|')"
        << "function|object|true|true|{\"a\":\"2\",\"b\":\"3\"}|x=a%20b|Module 'fs' is not "
           "available|crypto-js not loaded yet|function|function";
    // The for-in over [1] must yield only '0', so methods added to Array.prototype have to be
    // non-enumerable. In the last replaceAll each x becomes '$&$&', the match twice, hence xxaxx.
    QTest::newRow("shims")
        << "[self === globalThis, typeof console.log, process.platform, process.versions.node,"
           " [1, 2, 3].at(-1), 'a.a'.replaceAll('.', '-'), (function () { var k = []; for (var i "
           "in [1]) k.push(i); return k.join(); })(),"
           " (function () { try { 'x'.replaceAll(/x/, 'y'); } catch (e) { return e instanceof "
           "TypeError; } })(), 'xax'.replaceAll(/x/g, '$&$&'),"
           " typeof __addons].join('|')"
        << "true|function|browser|18.0.0|3|a-a|0|true|xxaxx|object";
    // Math.random pinned to one value: bytes from it would all be equal.
    QTest::newRow("random values")
        << "Math.random = function () { return 0.5; };"
           "var a = crypto.getRandomValues(new Uint8Array(64));"
           "var seen = {}; a.forEach(function (b) { seen[b] = 1; });"
           "(Object.keys(seen).length > 16) + '|' + (function () { try { "
           "crypto.getRandomValues(5); } catch (e) { return e.message; } })()"
        << "true|Expected typed array";
  }
  void globals() {
    QFETCH(QString, expr);
    QFETCH(QString, expected);
    QCOMPARE(rt->run(expr, QStringLiteral("p")), expected);
  }

  void runReportsErrors() {
    // An uncaught error comes back as ordinary text starting with "err:", so in the table above a
    // throwing snippet shows up as a mismatch.
    QCOMPARE(rt->run(QStringLiteral("null.x"), QStringLiteral("p")),
             QStringLiteral("err:TypeError: cannot read property 'x' of null"));
    QCOMPARE(rt->run(QStringLiteral("1 + 1")), QStringLiteral("2"));
    // Deep recursion hits the engine's stack limit, not the process's.
    QCOMPARE(rt->run(QStringLiteral("function f(n) { return f(n + 1) + 1; }\n"
                                    "try { f(0); } catch (e) { e.name + ': ' + e.message }"),
                     QStringLiteral("p")),
             QStringLiteral("InternalError: stack overflow"));
  }

  // The handlers on both replies are attached before the microtask is queued. Had the replies been
  // settled already, they would run ahead of it; even the unknown bridge must therefore reject
  // later, from the event loop.
  void bridgeRepliesComeFromTheEventLoop() {
    const QVariant r = callAsync(
        QStringLiteral("return new Promise(function (resolve) {\n"
                       "  var order = [];\n"
                       "  sendMessage('jsTimer', JSON.stringify({ id: 999, ms: 0 })).then(function "
                       "() { order.push('timer-reply'); });\n"
                       "  sendMessage('no-such-bridge', '{}').catch(function () { "
                       "order.push('rejected'); resolve(order); });\n"
                       "  Promise.resolve().then(function () { order.push('microtask'); });\n"
                       "  order.push('sync');\n"
                       "});"));
    QCOMPARE(r.toStringList(),
             QStringList({QStringLiteral("sync"), QStringLiteral("microtask"),
                          QStringLiteral("timer-reply"), QStringLiteral("rejected")}));
  }

  // The fifth interval tick starts a further 30 ms wait before the log is read, which leaves the 5
  // ms timeout time to show up if clearing it had failed.
  void timersAndMicrotasks() {
    // setInterval(fn, 0) repeats at 4 ms; a cleared pending timeout never runs
    // although its host timer still fires.
    const QVariant r = callAsync(
        QStringLiteral("return new Promise(function (resolve) {\n"
                       "  var log = [], n = 0, t0 = Date.now();\n"
                       "  var dropped = setTimeout(function () { log.push('dropped'); }, 5);\n"
                       "  clearTimeout(dropped);\n"
                       "  setImmediate(function (a, b) { log.push('imm' + a + b); }, 1, 2);\n"
                       "  process.nextTick(function (x) { log.push('tick' + x); }, 'x');\n"
                       "  var iv = setInterval(function () {\n"
                       "    if (++n === 5) { clearInterval(iv);\n"
                       "      setTimeout(function () { resolve([log.join(','), Date.now() - t0 >= "
                       "16, setTimeout('no')]); }, 30); }\n"
                       "  }, 0);\n"
                       "  AbortSignal.timeout(1).addEventListener('abort', function () { "
                       "log.push('aborted'); });\n"
                       "  Promise.allSettled([Promise.reject(1), 2]).then(function (s) { "
                       "log.push(s.map(function (x) { return x.status; }).join('/')); });\n"
                       "});"));
    const QVariantList list = r.toList();
    // A failed comparison leaves the test here, so the at() calls below never index a shorter
    // list.
    QCOMPARE(list.size(), 3);
    const QString log = list.at(0).toString();
    // Both entries come from microtasks and so precede every timer callback. The timer entries are
    // only looked for anywhere in the log, since their order among themselves is not fixed.
    QVERIFY2(log.startsWith(QStringLiteral("tickx,rejected/fulfilled")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("imm12")));
    QVERIFY(log.contains(QStringLiteral("aborted")));
    QVERIFY(!log.contains(QStringLiteral("dropped")));
    QCOMPARE(list.at(1), QVariant(true));
    // Given a text instead of a function, setTimeout returns 0.
    QCOMPARE(list.at(2), QVariant(qint64(0)));
    // Turns the event loop a little longer so that host timers can finish; the count must then be
    // back to zero, the cleared timeout and interval included.
    QTest::qWait(20);
    QCOMPARE(rt->activeTimerCount(), 0);
  }
};

// Sets up a QCoreApplication, whose event loop the timers and bridge replies need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestJsPolyfills)
#include "tst_js_polyfills.moc"
