/*
 * Checks how JsAddonRuntime performs HTTP requests, using a local test server that serves canned
 * replies and records what reached it. Tests enter at two levels: some hand a request map straight
 * to httpFetch and read the JSON reply, others run addon code that uses the script-side fetch,
 * Response and axios objects. A test registers its routes first, then sends the request, then
 * compares the reply and, where headers or hops matter, the requests the server recorded. Expected
 * failures such as a timeout or a refused scheme arrive in the native reply as status 0 with an
 * error text, whereas scripts see them as exceptions.
 */
#include "core/json/json.h"
#include "data/services/js_addon_runtime.h"
#include "support/http_test_server.h"
#include "support/run_task.h"

#include <QTest>

using namespace zeb;
using zeb::test::HttpTestRequest;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

// Builds the map that httpFetch takes. An omitted body is an invalid QVariant and is sent as an
// explicit JSON null, so the "body" key is present in all requests built here.
QVariantMap fetchRequest(const QString& url, const QString& method = QStringLiteral("GET"),
                         const QVariant& body = QVariant(), const QVariantMap& headers = {},
                         const QString& redirect = QStringLiteral("follow")) {
  QVariantMap m;
  m.insert(QStringLiteral("url"), url);
  m.insert(QStringLiteral("method"), method);
  m.insert(QStringLiteral("headers"), headers);
  m.insert(QStringLiteral("body"), body.isValid() ? body : json::null());
  m.insert(QStringLiteral("redirect"), redirect);
  return m;
}

HttpTestResponse redirectTo(int status, const QByteArray& location) {
  HttpTestResponse r;
  r.status = status;
  // Null and empty differ here: QByteArray() leaves the Location header out, while "" sends the
  // header with an empty value. redirectsThatAreNotFollowed relies on getting both forms.
  if (!location.isNull()) r.headers.append(qMakePair(QByteArray("Location"), location));
  r.body = "moved";
  return r;
}

// Reports the method and body that arrived as JSON, so a test can see what a request had become
// after its redirects. It is registered as a handler, unlike the fixed replies other routes use.
HttpTestResponse echo(const HttpTestRequest& q) {
  HttpTestResponse r;
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  QVariantMap m;
  m.insert(QStringLiteral("method"), QString::fromLatin1(q.method));
  m.insert(QStringLiteral("body"), QString::fromUtf8(q.body));
  r.body = json::write(m);
  return r;
}

}  // namespace

// Qt Test calls init and cleanup around each test function and each data row, so routes, recorded
// requests and changed timeouts do not carry over from one case to the next.
class TestJsHttpBridge : public QObject {
  Q_OBJECT

  std::unique_ptr<JsAddonRuntime> rt;
  std::unique_ptr<HttpTestServer> server;

  QVariantMap fetch(const QVariant& request) {
    const QString text = runTask(rt->httpFetch(request), 15000);
    // Text that fails to parse becomes an empty map, whose status also reads as 0. Tests that
    // expect status 0 therefore check for a non-empty error as well, which an empty map cannot
    // satisfy.
    return json::parse(text.toUtf8()).value_or(QVariant()).toMap();
  }
  // Runs `body` (an async function body) in an addon and returns its value.
  QVariant script(const QString& body) {
    // The code is wrapped as an addon with one method, run, and loaded under the same id "s" each
    // time. A test that calls script several times depends on the new load taking the place of the
    // previous one.
    runTask(rt->loadAddonCode(QStringLiteral("s"),
                              QStringLiteral("module.exports = { run: async function (base) {\n") +
                                  body + QStringLiteral("\n} };")),
            15000);
    // The server's base address becomes the script's `base` argument. The call's own limit of 8000
    // ms is shorter than the 15000 ms wait around it, so a stuck script ends through the runtime's
    // limit first.
    return runTask(rt->callMethod(QStringLiteral("s"), QStringLiteral("run"), {server->base()},
                                  std::chrono::milliseconds(8000)),
                   15000);
  }

 private slots:
  void init() {
    rt = std::make_unique<JsAddonRuntime>();
    server = std::make_unique<HttpTestServer>();
    // A failed check in init makes Qt Test skip the test function, so no test runs against a
    // server that is not listening.
    QVERIFY(server->listen());
    server->route("/echo", echo);
  }
  void cleanup() {
    // The runtime goes first, so the server still exists while the runtime is being torn down.
    rt.reset();
    server.reset();
  }

  // The rows fix when a redirect rewrites the request: 301 and 302 turn POST into GET and drop the
  // body, 303 does so even for PUT, and 307 and 308 resend method and body unchanged. The 302 row
  // with PUT shows that the rewrite on 302 does not extend to PUT.
  void redirectsFollowTheMethodRules_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("finalMethod");
    QTest::addColumn<QString>("finalBody");
    QTest::newRow("302 after POST") << 302 << "POST"
                                    << "GET"
                                    << "";
    QTest::newRow("301 after POST") << 301 << "POST"
                                    << "GET"
                                    << "";
    QTest::newRow("303 after PUT") << 303 << "PUT"
                                   << "GET"
                                   << "";
    QTest::newRow("307 after POST") << 307 << "POST"
                                    << "POST"
                                    << "payload";
    QTest::newRow("308 after POST") << 308 << "POST"
                                    << "POST"
                                    << "payload";
    QTest::newRow("302 after PUT") << 302 << "PUT"
                                   << "PUT"
                                   << "payload";
  }
  void redirectsFollowTheMethodRules() {
    QFETCH(int, status);
    QFETCH(QString, method);
    QFETCH(QString, finalMethod);
    QFETCH(QString, finalBody);
    // The Location is relative, so the bridge has to resolve it against the address of /r. The url
    // check below expects the full address of the final hop.
    server->route("/r", redirectTo(status, "/echo"));
    const QVariantMap reply = fetch(
        fetchRequest(server->base() + (QStringLiteral("/r")), method, QStringLiteral("payload")));
    QCOMPARE(reply.value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reply.value(QStringLiteral("redirected")).toBool(), true);
    QCOMPARE(reply.value(QStringLiteral("url")).toString(),
             server->base() + (QStringLiteral("/echo")));
    const QVariantMap seen =
        json::parse(reply.value(QStringLiteral("body")).toString().toUtf8())->toMap();
    QCOMPARE(seen.value(QStringLiteral("method")).toString(), finalMethod);
    QCOMPARE(seen.value(QStringLiteral("body")).toString(), finalBody);
  }

  // Covers the cases where a 3xx reply itself is handed back: manual mode, a missing or empty
  // Location, and a chain that exceeds the hop limit.
  void redirectsThatAreNotFollowed() {
    server->route("/r", redirectTo(302, "/echo"));
    server->route("/nolocation", redirectTo(302, QByteArray()));
    server->route("/empty", redirectTo(302, ""));
    server->route("/loop", redirectTo(302, "/loop"));
    QVariantMap manual =
        fetch(fetchRequest(server->base() + (QStringLiteral("/r")), QStringLiteral("GET"),
                           QVariant(), {}, QStringLiteral("manual")));
    // ok is false although the exchange succeeded, because 302 lies outside the 2xx range.
    QCOMPARE(manual.value(QStringLiteral("ok")).toBool(), false);
    QCOMPARE(manual.value(QStringLiteral("status")).toInt(), 302);
    QCOMPARE(manual.value(QStringLiteral("redirected")).toBool(), false);
    // The server sends "Location" but the lookup uses lower case: header names in the reply map
    // are lower-cased, and map keys are case sensitive.
    QCOMPARE(manual.value(QStringLiteral("headers"))
                 .toMap()
                 .value(QStringLiteral("location"))
                 .toString(),
             QStringLiteral("/echo"));
    for (const char* path : {"/nolocation", "/empty"}) {
      const QVariantMap r = fetch(fetchRequest(server->base() + (QLatin1String(path))));
      QCOMPARE(r.value(QStringLiteral("status")).toInt(), 302);
      QCOMPARE(r.value(QStringLiteral("body")).toString(), QStringLiteral("moved"));
    }
    // Drops the requests recorded so far so that the count below covers the loop alone. The routes
    // must survive this call, since /loop still has to answer 302.
    server->clear();
    const QVariantMap loop = fetch(fetchRequest(server->base() + (QStringLiteral("/loop"))));
    QCOMPARE(loop.value(QStringLiteral("status")).toInt(), 302);
    QCOMPARE(loop.value(QStringLiteral("redirected")).toBool(), true);
    // Seven requests are the first one plus six followed redirects. The seventh 302 is returned as
    // the result instead of raising an error.
    QCOMPARE(server->requests().size(), 7);
  }

  // A row fills either url, for a direct request, or redirect, for a target reached through a 302.
  // The relative row fails for want of a scheme, even though the server does have an /echo route.
  void onlyHttpAndHttpsAreFetched_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("redirect");
    QTest::newRow("file") << "file:///etc/passwd" << QByteArray();
    QTest::newRow("ftp") << "ftp://127.0.0.1/x" << QByteArray();
    QTest::newRow("relative") << "/echo" << QByteArray();
    QTest::newRow("redirect to file") << "" << QByteArray("file:///etc/passwd");
    QTest::newRow("redirect to data") << "" << QByteArray("data:text/plain,hi");
  }
  void onlyHttpAndHttpsAreFetched() {
    QFETCH(QString, url);
    QFETCH(QByteArray, redirect);
    // For redirect rows the first request is a valid http one, so the refusal has to come from
    // checking the scheme again at the hop.
    if (!redirect.isEmpty()) {
      server->route("/r", redirectTo(302, redirect));
      url = server->base() + (QStringLiteral("/r"));
    }
    const QVariantMap r = fetch(fetchRequest(url));
    QCOMPARE(r.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(r.value(QStringLiteral("ok")).toBool(), false);
    QVERIFY(!r.value(QStringLiteral("error")).toString().isEmpty());
  }

  void badMessagesGetTheErrorReply() {
    const QString text = runTask(rt->httpFetch(QVariant(QStringLiteral("[1,2]"))));
    // Compares the raw text rather than a parsed map, so key order and spacing are part of what is
    // expected. A string holding a JSON array and a plain number must both give this same reply.
    QCOMPARE(
        text,
        QStringLiteral(
            "{\"ok\":false,\"status\":0,\"body\":\"\",\"headers\":{},\"error\":\"bad args\"}"));
    QCOMPARE(runTask(rt->httpFetch(QVariant(qint64(3)))), text);
  }

  void headersGetDefaultsAndCredentialsStayOnTheirOrigin() {
    // Two servers listening at the same time have different addresses, which makes this one a
    // separate origin for the credential checks.
    HttpTestServer other;
    QVERIFY(other.listen());
    other.route("/echo", echo);
    server->route("/away", redirectTo(302, (other.base() + QStringLiteral("/echo")).toUtf8()));
    server->route("/here", redirectTo(302, "/echo"));
    QVariantMap headers;
    // Written in lower case on purpose: it must replace the default User-Agent, which shows that
    // defaults are matched without regard to case.
    headers.insert(QStringLiteral("user-agent"), QStringLiteral("mine/1"));
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer t"));
    headers.insert(QStringLiteral("Cookie"), QStringLiteral("a=1"));
    headers.insert(QStringLiteral("Proxy-Authorization"), QStringLiteral("Basic x"));
    headers.insert(QStringLiteral("X-Keep"), QStringLiteral("k"));
    headers.insert(QStringLiteral("X-Null"), json::null());

    fetch(fetchRequest(server->base() + (QStringLiteral("/here")), QStringLiteral("GET"),
                       QVariant(), headers));
    // The last recorded request is the one for /echo, after the hop from /here, so these checks
    // show that headers and defaults survive a redirect within one origin.
    const HttpTestRequest same = server->requests().last();
    QCOMPARE(same.header("User-Agent"), QByteArray("mine/1"));
    QCOMPARE(same.header("Accept"), QByteArray("*/*"));
    QCOMPARE(same.header("Accept-Language"), QByteArray("es-419,es;q=0.9,en;q=0.8"));
    QCOMPARE(same.header("Authorization"), QByteArray("Bearer t"));
    QVERIFY(!same.hasHeader("X-Null"));

    fetch(fetchRequest(server->base() + (QStringLiteral("/away")), QStringLiteral("GET"),
                       QVariant(), headers));
    // Confirms that the redirect was followed to the other server; the missing credentials below
    // would mean nothing without a request that arrived there.
    QCOMPARE(other.requests().size(), 1);
    const HttpTestRequest away = other.requests().last();
    QVERIFY(!away.hasHeader("Authorization"));
    QVERIFY(!away.hasHeader("Cookie"));
    QVERIFY(!away.hasHeader("Proxy-Authorization"));
    QCOMPARE(away.header("X-Keep"), QByteArray("k"));

    fetch(fetchRequest(server->base() + (QStringLiteral("/echo"))));
    QVERIFY(server->requests().last().header("User-Agent").contains("Chrome/120.0.0.0"));
  }

  // The raw column tells whether the reply must also carry bodyBase64. It is true in the rows
  // where encoding the decoded text as UTF-8 would not give back the original bytes: the Latin-1
  // byte e9 becomes é, which would be written as c3 a9.
  void bodiesAreDecodedByTheirCharset_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("raw");
    QTest::newRow("utf-8") << QByteArray("text/html; charset=utf-8") << QByteArray("caf\xc3\xa9")
                           << QStringLiteral("café") << false;
    QTest::newRow("latin1 quoted, mixed case")
        << QByteArray("text/html; Charset = \"ISO-8859-1\"") << QByteArray("caf\xe9")
        << QStringLiteral("café") << true;
    QTest::newRow("windows-1252") << QByteArray("text/plain;charset=windows-1252")
                                  << QByteArray("\xe9") << QStringLiteral("é") << true;
    QTest::newRow("invalid utf-8") << QByteArray("text/plain; charset=utf-8") << QByteArray("a\xff")
                                   << QStringLiteral("a\uFFFD") << true;
  }
  void bodiesAreDecodedByTheirCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, raw);
    HttpTestResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = bytes;
    server->route("/b", r);
    const QVariantMap reply = fetch(fetchRequest(server->base() + (QStringLiteral("/b"))));
    QCOMPARE(reply.value(QStringLiteral("body")).toString(), text);
    QCOMPARE(reply.contains(QStringLiteral("bodyBase64")), raw);
    // arrayBuffer() sees the bytes as they came.
    const QVariant seen =
        script(QStringLiteral("var r = await fetch(base + '/b'); return Array.from(new "
                              "Uint8Array(await r.arrayBuffer()));"));
    QVariantList want;
    // Goes through uchar because char may be signed: the byte e9 must compare as 233, not as -23.
    for (char c : bytes) want << qint64(uchar(c));
    QCOMPARE(seen.toList(), want);
  }

  // Head and body have separate limits, and each path trips one of them. For /body the status is 0
  // too, even though the head had already arrived.
  void slowHeadsAndBodiesTimeOut() {
    JsAddonRuntime::Timeouts t;
    t.fetchHeadMs = 150;
    t.fetchBodyMs = 150;
    rt->setTimeouts(t);
    HttpTestResponse slowHead;
    slowHead.delayBeforeHeadMs = 1000;
    server->route("/head", slowHead);
    HttpTestResponse slowBody;
    slowBody.body = "late";
    slowBody.delayInBodyMs = 1000;
    server->route("/body", slowBody);
    for (const char* path : {"/head", "/body"}) {
      QElapsedTimer clock;
      clock.start();
      const QVariantMap r = fetch(fetchRequest(server->base() + (QLatin1String(path))));
      QCOMPARE(r.value(QStringLiteral("status")).toInt(), 0);
      QVERIFY(
          r.value(QStringLiteral("error")).toString().contains(QStringLiteral("tiempo de espera")));
      // The bound lies between the 150 ms limit and the server's 1000 ms delay, so passing it
      // shows that the timeout ended the request rather than the late reply.
      QVERIFY(clock.elapsed() < 900);
    }
  }

  void scriptFetchAndAxios() {
    // This variable does not get in the way of json::write further down, because name lookup
    // before :: ignores variables and finds the namespace.
    HttpTestResponse json;
    json.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    json.headers.append(qMakePair(QByteArray("X-Multi"), QByteArray("v")));
    json.body = "  {\"a\": [1, 2]}  ";
    server->route("/json", json);
    HttpTestResponse html;
    html.status = 503;
    html.body = "<html>\n\n  <body>down</body></html>";
    server->route("/html", html);

    // Reads the JSON through a clone, accepts padding around the document, and expects header
    // lookup to ignore case, with null for a header that is absent.
    QCOMPARE(QString::fromUtf8(json::write(
                 script(QStringLiteral("var r = await fetch(base + '/json');\n"
                                       "var j = await r.clone().json();\n"
                                       "return [r.ok, r.status, r.statusText, "
                                       "r.headers.get('CONTENT-TYPE'), r.headers.get('nope'),\n"
                                       "        r.headers.has('x-multi'), j.a, r.redirected];")))),
             QStringLiteral("[true,200,\"OK\",\"application/json\",null,true,[1,2],false]"));

    // Takes the message out of the returned pair. If json() did not throw, the script would return
    // nothing and this would be an empty string, failing the comparison below.
    const QString htmlError =
        script(QStringLiteral("var r = await fetch(base + '/html'); try { await r.json(); } catch "
                              "(e) { return [r.ok, e.message]; }"))
            .toList()
            .value(1)
            .toString();
    // The quoted excerpt has its whitespace runs collapsed: the two newlines and two spaces after
    // <html> show up as one space.
    QCOMPARE(htmlError, QStringLiteral("Response is HTML, not JSON (status 503, url ") +
                            server->base() + (QStringLiteral("/html")) +
                            QStringLiteral(", starts: <html> <body>down</body></html>)"));

    // A form body gets its content type; the echo shows what was sent.
    QCOMPARE(script(QStringLiteral("var r = await fetch(base + '/echo', { method: 'post', body: "
                                   "new URLSearchParams({ q: 'a b', n: 1 }) });\n"
                                   "return (await r.json()).body;"))
                 .toString(),
             QStringLiteral("q=a%20b&n=1"));
    QCOMPARE(server->requests().last().header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded;charset=UTF-8"));

    // Listening on port 0 lets the system pick a free port; closing the socket again leaves a port
    // number where a connection should be refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    // A fetch that resolved would skip the catch block and return undefined, which converts to
    // false and fails the check.
    QVERIFY(
        script(
            QStringLiteral(
                "try { await fetch('http://127.0.0.1:%1/'); } catch (e) {\n"
                "  return e instanceof TypeError && e.message.indexOf('fetch failed: ') === 0; }")
                .arg(port))
            .toBool());
    // The signal is aborted before fetch is called, so this covers the signal that is already
    // aborted at the start, not one that fires midway.
    QCOMPARE(script(QStringLiteral("var c = new AbortController(); c.abort();\n"
                                   "try { await fetch(base + '/json', { signal: c.signal }); } "
                                   "catch (e) { return e.name + ':' + e.message; }"))
                 .toString(),
             QStringLiteral("AbortError:The operation was aborted"));

    // baseURL ends in a slash and '/json' begins with one, while 'echo' has none; both must reach
    // their routes. The null parameter is left out, the posted object is sent as JSON text, and
    // the unrouted path gives a 404 that axios turns into a rejection.
    QCOMPARE(
        QString::fromUtf8(json::write(script(QStringLiteral(
            "var api = require('axios').create({ baseURL: base + '/', headers: { 'X-D': 'd' } });\n"
            "var g = await api.get('/json', { params: { x: 1, skip: null } });\n"
            "var p = await api.post('echo', { k: 'v' });\n"
            "var failed; try { await api.get('missing'); } catch (e) {\n"
            "  failed = [e.message, e.isAxiosError, e.code, e.response.status]; }\n"
            "return [g.data.a, g.status, p.data.body, failed];")))),
        QStringLiteral("[[1,2],200,\"{\\\"k\\\":\\\"v\\\"}\",[\"Request failed with status code "
                       "404\",true,\"ERR_BAD_RESPONSE\",404]]"));
    // Searches all recorded paths because earlier parts of this test also requested /json. The
    // exact match also shows that the slashes were joined without doubling and that skip was not
    // sent.
    bool sawParams = false;
    for (const auto& q : server->requests()) sawParams |= q.path == "/json?x=1";
    QVERIFY(sawParams);
    // The axios script sent get, post and then the missing path, so the post is the second request
    // from the end. Another request added after it would shift this index.
    const HttpTestRequest post = server->requests().at(server->requests().size() - 2);
    QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(post.header("X-D"), QByteArray("d"));
  }
};

QTEST_GUILESS_MAIN(TestJsHttpBridge)
#include "tst_js_http_bridge.moc"
