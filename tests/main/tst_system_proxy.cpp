// The proxy rule of the HTTP client factory: the system setting's parser,
// the order environment → system → direct, the once-per-run read, and real
// requests through a loopback proxy.
#include "core/net/http_client.h"
#include "platform/system_proxy.h"
#include "support/http_test_server.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zeb;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;

namespace {

const char* kEnvNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

QString enableOut(const QString& hex) {
  return QStringLiteral(
             "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
             "Settings\r\n"
             "    ProxyEnable    REG_DWORD    0x%1\r\n\r\n")
      .arg(hex);
}
QString serverOut(const QString& value) {
  return QStringLiteral(
             "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
             "Settings\r\n"
             "    ProxyServer    REG_SZ    %1\r\n\r\n")
      .arg(value);
}

QByteArray fetch(QNetworkAccessManager* client, const QUrl& url,
                 QNetworkReply::NetworkError* error = nullptr) {
  QNetworkReply* reply = sendRequest(client, QNetworkRequest(url));
  QSignalSpy finished(reply, &QNetworkReply::finished);
  if (!reply->isFinished()) finished.wait(10000);
  if (error) *error = reply->error();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return body;
}

// A loopback listener whose accept queue is already full: the kernel drops
// further connection attempts, so a connection to it is never made.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~FullListener() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  quint16 port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  quint16 port_ = 0;
};

}  // namespace

class TestSystemProxy : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    for (const char* n : kEnvNames) qunsetenv(n);
    SystemProxyOverrides::resetMemoForTesting();
    reads_ = 0;
    SystemProxyOverrides::setSystemReader([this]() -> std::optional<QString> {
      ++reads_;
      return systemAnswer_;
    });
    systemAnswer_.reset();
  }
  void cleanup() {
    for (const char* n : kEnvNames) qunsetenv(n);
    SystemProxyOverrides::setSystemReader({});
    SystemProxyOverrides::resetMemoForTesting();
  }

  void windowsTable_data() {
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("expected");  // empty: nothing
    QTest::newRow("off") << enableOut("0") << serverOut("proxy:8080") << "";
    QTest::newRow("enable 0x10 is not 1") << enableOut("10") << serverOut("proxy:8080") << "";
    QTest::newRow("enable missing") << QString("ERROR: not found") << serverOut("proxy:8080") << "";
    QTest::newRow("server missing") << enableOut("1") << QString("ERROR") << "";
    QTest::newRow("plain host:port")
        << enableOut("1") << serverOut("proxy.local:8080") << "PROXY proxy.local:8080";
    QTest::newRow("plain host") << enableOut("1") << serverOut("proxy.local")
                                << "PROXY proxy.local";
    QTest::newRow("http url with port")
        << enableOut("1") << serverOut("http://p.local:3128/") << "PROXY p.local:3128";
    QTest::newRow("https url, no port")
        << enableOut("1") << serverOut("https://p.local") << "PROXY p.local";
    QTest::newRow("list prefers https")
        << enableOut("1") << serverOut("http=h1:80;https=h2:443;ftp=f:21") << "PROXY h2:443";
    QTest::newRow("list falls back to http")
        << enableOut("1") << serverOut("ftp=f:21; HTTP = h1:81") << "PROXY h1:81";
    QTest::newRow("later entry wins")
        << enableOut("1") << serverOut("https=a:1;https=b:2") << "PROXY b:2";
    QTest::newRow("list with url value")
        << enableOut("1") << serverOut("https=http://h3:8443") << "PROXY h3:8443";
    QTest::newRow("socks value") << enableOut("1") << serverOut("socks://s.local:1080")
                                 << "SOCKS s.local:1080";
    QTest::newRow("socks-only list")
        << enableOut("1") << serverOut("socks=s.local:1080") << "SOCKS s.local:1080";
    QTest::newRow("value trimmed at line end")
        << enableOut("1") << serverOut("p:1   ") + "    Other REG_SZ x"
        << "PROXY p:1";
  }
  void windowsTable() {
    QFETCH(QString, enable);
    QFETCH(QString, server);
    QFETCH(QString, expected);
    const std::optional<QString> got = platform::parseWindowsProxy(enable, server);
    QCOMPARE(got.value_or(QString()), expected);
  }

  void gnomeManualOnly() {
    platform::GnomeProxyValues v{"manual", "", "0", "h.local", "3128", "", "0"};
    QCOMPARE(platform::parseGnomeProxy(v).value_or(QString()), QString("PROXY h.local:3128"));
    v.httpsHost = "s.local";
    v.httpsPort = "443";
    QCOMPARE(platform::parseGnomeProxy(v).value_or(QString()), QString("PROXY s.local:443"));
    v.mode = "none";
    QVERIFY(!platform::parseGnomeProxy(v));
  }

  void order_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("env");  // name=value pairs
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << "https://a.test/" << QStringList() << ""
                             << "DIRECT";
    QTest::newRow("system only") << "https://a.test/" << QStringList() << "PROXY sys:1"
                                 << "PROXY sys:1";
    QTest::newRow("environment wins")
        << "https://a.test/" << QStringList{"HTTPS_PROXY=http://env:2"} << "PROXY sys:1"
        << "PROXY env:2";
    QTest::newRow("lower case name") << "http://a.test/" << QStringList{"http_proxy=env:3"} << ""
                                     << "PROXY env:3";
    QTest::newRow("scheme picks the variable")
        << "http://a.test/" << QStringList{"https_proxy=env:2"} << ""
        << "DIRECT";
    QTest::newRow("no_proxy beats the environment")
        << "https://a.test/" << QStringList{"https_proxy=env:2", "no_proxy=a.test"} << ""
        << "DIRECT";
    QTest::newRow("no_proxy beats the system")
        << "https://api.a.test/" << QStringList{"NO_PROXY=.a.test"} << "PROXY sys:1"
        << "DIRECT";
    QTest::newRow("no_proxy other host")
        << "https://b.test/" << QStringList{"no_proxy=a.test,c.test"} << "PROXY sys:1"
        << "PROXY sys:1";
    QTest::newRow("no_proxy star")
        << "https://b.test/" << QStringList{"https_proxy=env:2", "no_proxy=*"} << ""
        << "DIRECT";
    QTest::newRow("suffix is not a sub-domain")
        << "https://nota.test/" << QStringList{"no_proxy=a.test"} << "PROXY sys:1"
        << "PROXY sys:1";
    QTest::newRow("credentials stay out of the text")
        << "http://a.test/" << QStringList{"http_proxy=http://u:secret@env:4"} << ""
        << "PROXY env:4";
  }
  void order() {
    QFETCH(QString, url);
    QFETCH(QStringList, env);
    QFETCH(QString, system);
    QFETCH(QString, expected);
    for (const QString& e : env)
      qputenv(e.section('=', 0, 0).toLatin1(), e.section('=', 1).toLatin1());
    if (!system.isEmpty()) systemAnswer_ = system;
    QCOMPARE(SystemProxyOverrides::findProxy(QUrl(url)), expected);
  }

  void systemReadOncePerRun() {
    systemAnswer_ = QStringLiteral("PROXY sys:1");
    QCOMPARE(SystemProxyOverrides::findProxy(QUrl("https://a.test")), QString("PROXY sys:1"));
    systemAnswer_ = QStringLiteral("PROXY changed:2");
    QCOMPARE(SystemProxyOverrides::findProxy(QUrl("http://b.test")), QString("PROXY sys:1"));
    QCOMPARE(reads_, 1);
    // A failing read is remembered as well.
    SystemProxyOverrides::resetMemoForTesting();
    SystemProxyOverrides::setSystemReader([this]() -> std::optional<QString> {
      ++reads_;
      throw std::runtime_error("no reg");
    });
    QCOMPARE(SystemProxyOverrides::findProxy(QUrl("https://a.test")), QString("DIRECT"));
    QCOMPARE(SystemProxyOverrides::findProxy(QUrl("https://a.test")), QString("DIRECT"));
    QCOMPARE(reads_, 2);
  }

  // Requests really travel through the proxy named by the environment, and
  // hosts of no_proxy go straight to the origin.
  void requestThroughProxyAndBypass() {
    HttpTestServer origin;
    HttpTestServer proxy;
    QVERIFY(origin.listen());
    QVERIFY(proxy.listen());
    proxy.setProxyMode(true);
    origin.route("/hello", HttpTestResponse::text("hi there"));
    qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));

    std::unique_ptr<QNetworkAccessManager> client(SystemProxyOverrides::createHttpClient());
    QCOMPARE(fetch(client.get(), origin.url("/hello")), QByteArray("hi there"));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().target, origin.url("/hello").toEncoded());
    QCOMPARE(origin.paths(), QList<QByteArray>{"/hello"});

    qputenv("no_proxy", "localhost,127.0.0.1");
    std::unique_ptr<QNetworkAccessManager> direct(SystemProxyOverrides::createHttpClient());
    QCOMPARE(fetch(direct.get(), origin.url("/hello")), QByteArray("hi there"));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(origin.requests().size(), 2);
    QCOMPARE(origin.requests().last().target, QByteArray("/hello"));
  }

  // The connection time-out bounds making the connection only: a listener
  // that never completes it is given up; a server that accepts at once and
  // answers late, or sends a slow body, is waited for.
  void connectTimeout() {
    HttpTestServer origin;
    QVERIFY(origin.listen());
    HttpTestResponse slowHead = HttpTestResponse::text("late");
    slowHead.delayBeforeHeadMs = 1000;
    origin.route("/slow-head", slowHead);
    HttpTestResponse slowBody = HttpTestResponse::text("0123456789");
    slowBody.delayInBodyMs = 600;
    origin.route("/slow-body", slowBody);
    FullListener full;
    QVERIFY(full.port() != 0);

    const int before = SystemProxyOverrides::defaultConnectTimeoutMs();
    SystemProxyOverrides::setDefaultConnectTimeoutMs(300);
    std::unique_ptr<QNetworkAccessManager> client(SystemProxyOverrides::createHttpClient());
    std::unique_ptr<QNetworkAccessManager> patient(
        SystemProxyOverrides::createHttpClient(nullptr, 5000));
    SystemProxyOverrides::setDefaultConnectTimeoutMs(before);
    QCOMPARE(SystemProxyOverrides::connectTimeoutOf(client.get()), 300);
    QCOMPARE(SystemProxyOverrides::connectTimeoutOf(patient.get()), 5000);

    const QUrl never(QStringLiteral("http://127.0.0.1:%1/x").arg(full.port()));
    QNetworkReply* reply = sendRequest(client.get(), QNetworkRequest(never));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QVERIFY(timedOut(reply));
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    reply->deleteLater();

    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
    reply = sendRequest(client.get(), QNetworkRequest(origin.url("/slow-head")));
    QSignalSpy late(reply, &QNetworkReply::finished);
    QVERIFY(late.wait(5000));
    QVERIFY(!timedOut(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("late"));
    reply->deleteLater();
    QCOMPARE(fetch(client.get(), origin.url("/slow-body"), &error), QByteArray("0123456789"));
    QCOMPARE(error, QNetworkReply::NoError);
  }

  // Each verb goes out as itself; a HEAD answered like real servers do
  // (the GET's Content-Length, no body, connection kept open) ends at its
  // head, directly and through the proxy, and the kept connection serves
  // the next request.
  void verbsAndHead() {
    HttpTestServer origin;
    HttpTestServer proxy;
    QVERIFY(origin.listen());
    QVERIFY(proxy.listen());
    proxy.setProxyMode(true);
    origin.setHandler([](const zeb::test::HttpTestRequest& r) {
      return HttpTestResponse::text(r.method + " " + r.body + QByteArray(5000, '.'));
    });
    std::unique_ptr<QNetworkAccessManager> client(SystemProxyOverrides::createHttpClient());

    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 2; ++round) {
      QNetworkReply* head = sendRequest(client.get(), QNetworkRequest(origin.url("/manifest.json")),
                                        QByteArrayLiteral("HEAD"));
      QSignalSpy done(head, &QNetworkReply::finished);
      QVERIFY(head->isFinished() || done.wait(3000));
      QCOMPARE(head->error(), QNetworkReply::NoError);
      QCOMPARE(head->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 5005);
      QVERIFY(head->readAll().isEmpty());
      head->deleteLater();
      if (round == 0)
        qputenv("http_proxy", QByteArray("127.0.0.1:") + QByteArray::number(proxy.port()));
    }
    qunsetenv("http_proxy");
    QVERIFY(clock.elapsed() < 1000);

    struct Case {
      QByteArray verb;
      QByteArray body;
    };
    for (const Case& c : {Case{"GET", {}}, Case{"POST", "a=1"}, Case{"PUT", "b"},
                          Case{"DELETE", {}}, Case{"PATCH", "c"}}) {
      QNetworkRequest request(origin.url("/x"));
      if (!c.body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
      QNetworkReply* reply = sendRequest(client.get(), request, c.verb, c.body);
      QSignalSpy done(reply, &QNetworkReply::finished);
      QVERIFY(reply->isFinished() || done.wait(3000));
      QCOMPARE(reply->readAll(), c.verb + " " + c.body + QByteArray(5000, '.'));
      QCOMPARE(origin.requests().last().method, c.verb);
      reply->deleteLater();
    }
  }

  // What every client of the factory sees: redirects handed back, not
  // followed; chunked and ranged answers arrive whole, also via the proxy.
  void factoryClientBehaviour() {
    HttpTestServer origin;
    HttpTestServer proxy;
    QVERIFY(origin.listen());
    QVERIFY(proxy.listen());
    proxy.setProxyMode(true);
    origin.route("/moved", HttpTestResponse::redirect("/target"));
    HttpTestResponse chunked = HttpTestResponse::text(QByteArray(5000, 'c'));
    chunked.chunked = true;
    chunked.chunkSize = 700;
    chunked.delayInBodyMs = 5;
    origin.route("/chunked", chunked);
    HttpTestResponse file = HttpTestResponse::text("0123456789");
    file.acceptRanges = true;
    origin.route("/file", file);
    qputenv("http_proxy", QByteArray("127.0.0.1:") + QByteArray::number(proxy.port()));
    std::unique_ptr<QNetworkAccessManager> client(SystemProxyOverrides::createHttpClient());

    QNetworkReply* reply = sendRequest(client.get(), QNetworkRequest(origin.url("/moved")));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    QCOMPARE(reply->rawHeader("Location"), QByteArray("/target"));
    reply->deleteLater();
    QVERIFY(!origin.paths().contains("/target"));

    QCOMPARE(fetch(client.get(), origin.url("/chunked")), QByteArray(5000, 'c'));

    QNetworkRequest ranged(origin.url("/file"));
    ranged.setRawHeader("Range", "bytes=3-5");
    QNetworkReply* part = sendRequest(client.get(), ranged);
    QSignalSpy partDone(part, &QNetworkReply::finished);
    QVERIFY(partDone.wait(5000));
    QCOMPARE(part->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QCOMPARE(part->readAll(), QByteArray("345"));
    QCOMPARE(part->rawHeader("Content-Range"), QByteArray("bytes 3-5/10"));
    part->deleteLater();
    QCOMPARE(origin.requests().last().header("range"), QByteArray("bytes=3-5"));
    QCOMPARE(proxy.requests().size(), 3);
  }

 private:
  int reads_ = 0;
  std::optional<QString> systemAnswer_;
};

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
