// A hostile repository aims its requests at the user's machine and home
// network: every spelling of loopback, a redirect into it, names that
// resolve to private addresses. The rule is checked as a function over a
// table of addresses; end to end only with loopback, inside a network of the
// test's own (only loopback up, its own /etc/hosts) where no packet can
// leave the machine, whatever the rule gets wrong.
#include "core/json/json.h"
#include "data/services/js/local_network.h"
#include "data/services/js_addon_runtime.h"
#include "support/http_test_server.h"
#include "support/private_network.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace zeb;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::runTask;

namespace {

bool g_isolated = false;

const char* kRefused = "fetch failed: dirección de la red local no permitida";

// The script's fetch of each URL: its status, or its error message.
const char* kProber =
    "module.exports = { probe: async function (urls) {\n"
    "  var out = [];\n"
    "  for (var i = 0; i < urls.length; i++) {\n"
    "    try { var r = await fetch(urls[i]); out.push(r.status + ' ' + (await r.text())); }\n"
    "    catch (e) { out.push(e.message); } }\n"
    "  return out; } };";

}  // namespace

class TestJsLocalNetwork : public QObject {
  Q_OBJECT

  HttpTestServer server;

  // The prober's answers in a fresh runtime, with the rule on or off.
  QStringList probe(const QStringList& urls, bool allowLocal) {
    if (allowLocal)
      qputenv(js::kLocalNetworkVariable, "1");
    else
      qunsetenv(js::kLocalNetworkVariable);
    JsAddonRuntime rt;
    runTask(rt.loadAddonCode("hostil", kProber));
    const QVariant out =
        runTask(rt.callMethod("hostil", "probe", {urls}, std::chrono::milliseconds(20000)), 30000);
    qunsetenv(js::kLocalNetworkVariable);
    QStringList answers;
    for (const QVariant& v : out.toList()) answers << v.toString();
    return answers;
  }
  QString at(const QString& host) const {
    return QStringLiteral("http://%1:%2/secret").arg(host).arg(server.url("/").port());
  }

 private slots:
  void initTestCase() {
    QVERIFY(server.listen());
    server.route("/secret", HttpTestResponse::text("router page"));
  }
  void init() { server.clearRequests(); }

  void addressRule_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("local");
    const struct {
      const char* address;
      bool local;
    } rows[] = {
        {"0.0.0.0", true},
        {"0.1.2.3", true},
        {"1.0.0.0", false},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"126.255.255.255", false},
        {"128.0.0.0", false},
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"9.255.255.255", false},
        {"11.0.0.0", false},
        {"172.16.0.0", true},
        {"172.31.255.255", true},
        {"172.15.255.255", false},
        {"172.32.0.0", false},
        {"192.168.0.1", true},
        {"192.168.255.255", true},
        {"192.167.255.255", false},
        {"192.169.0.0", false},
        {"169.254.0.1", true},
        {"169.254.255.255", true},
        {"169.253.255.255", false},
        {"169.255.0.0", false},
        {"100.64.0.1", false},
        {"8.8.8.8", false},
        {"203.0.113.7", false},
        {"::", true},
        {"::1", true},
        {"::2", false},
        {"fc00::1", true},
        {"fdff:ffff::1", true},
        {"fe00::1", false},
        {"fe80::1", true},
        {"febf:ffff::1", true},
        {"fec0::1", false},
        {"2001:db8::1", false},
        {"2606:4700::1111", false},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.1.2.3", true},
        {"::ffff:192.168.1.1", true},
        {"::ffff:0.0.0.0", true},
        {"::ffff:8.8.8.8", false},
        {"::ffff:7f00:2", true},
    };
    for (const auto& r : rows) QTest::newRow(r.address) << QString(r.address) << r.local;
    // What URL spellings of a host come to.
    for (const char* spelt : {"0x7f000002", "2130706434", "127.1", "0177.0.0.1", "0", "[::1]",
                              "[::ffff:127.0.0.1]", "[0:0:0:0:0:ffff:7f00:1]"})
      QTest::newRow(spelt) << QUrl(QStringLiteral("http://%1/").arg(spelt)).host() << true;
  }
  void addressRule() {
    QFETCH(QString, address);
    QFETCH(bool, local);
    QHostAddress a;
    QVERIFY2(a.setAddress(address), qPrintable(address));
    QCOMPARE(js::isLocalNetworkAddress(a), local);
  }

  // Every loopback spelling is refused before anything is sent; with the
  // variable set the same requests go out (127.0.0.1 and localhost answer,
  // nothing listens on the others).
  void loopbackSpellingsAreRefused() {
    const QStringList hosts{"127.0.0.1",  "127.0.0.2",  "localhost",
                            "0x7f000002", "2130706434", "[::1]"};
    QStringList urls;
    for (const QString& h : hosts) urls << at(h);
    const QStringList refused = probe(urls, false);
    QCOMPARE(refused.size(), hosts.size());
    for (int i = 0; i < hosts.size(); ++i)
      QVERIFY2(refused[i].startsWith(kRefused), qPrintable(hosts[i] + ": " + refused[i]));
    QVERIFY(server.requests().isEmpty());

    const QStringList allowed = probe(urls, true);
    QCOMPARE(allowed.value(0), QString("200 router page"));
    QCOMPARE(allowed.value(2), QString("200 router page"));
    for (const QString& a : allowed) QVERIFY2(!a.startsWith(kRefused), qPrintable(a));
    QCOMPARE(server.requests().size(), 2);
  }

  // Names resolve to private addresses (this test's /etc/hosts) where
  // nothing listens and nothing is routed: refused by the rule, while with
  // the variable set they are tried and fail on the unreachable network.
  void namesOfPrivateAddressesAreRefused() {
    if (!g_isolated) QSKIP("needs a network namespace of its own (root)");
    const QStringList urls{"http://intranet.zeb.test/admin", "http://router.zeb.test/",
                           "http://nas6.zeb.test:8080/"};
    const QStringList refused = probe(urls, false);
    for (const QString& r : refused) QVERIFY2(r.startsWith(kRefused), qPrintable(r));
    QCOMPARE(refused.size(), urls.size());
    const QStringList tried = probe(urls, true);
    QCOMPARE(tried.size(), urls.size());
    for (const QString& t : tried)
      QVERIFY2(t.startsWith("fetch failed: ") && !t.startsWith(kRefused), qPrintable(t));
  }

  // A public name answered through a proxy on loopback redirects into the
  // local network: the redirect is refused, by its target's address, and
  // never reaches the proxy. Without the proxy the request could not leave
  // this test's network either.
  void redirectsIntoTheLocalNetworkAreRefused() {
    if (!g_isolated) QSKIP("needs a network namespace of its own (root)");
    HttpTestServer proxy;
    QVERIFY(proxy.listen());
    const QString inside = at("127.0.0.2");
    proxy.setHandler([&](const zeb::test::HttpTestRequest& r) {
      if (r.target.startsWith("http://public.zeb.test/"))
        return HttpTestResponse::redirect(inside.toUtf8());
      return HttpTestResponse::text("router page");
    });
    qputenv("http_proxy", proxy.base().toUtf8());
    const QStringList answers = probe({"http://public.zeb.test/start"}, false);
    qunsetenv("http_proxy");
    QCOMPARE(answers.size(), 1);
    QVERIFY2(answers[0].startsWith(kRefused), qPrintable(answers[0]));
    QCOMPARE(proxy.requests().size(), 1);
    QVERIFY(server.requests().isEmpty());
  }
};

int main(int argc, char** argv) {
  g_isolated = zeb::test::enterPrivateNetwork({{"10.77.0.1", "intranet.zeb.test"},
                                               {"192.168.1.1", "router.zeb.test"},
                                               {"fd00::77", "nas6.zeb.test"},
                                               {"203.0.113.7", "public.zeb.test"}});
  QCoreApplication app(argc, argv);
  TestJsLocalNetwork test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_js_local_network.moc"
