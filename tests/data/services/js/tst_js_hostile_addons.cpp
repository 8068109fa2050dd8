// Repositories written by a hostile author, each run beside an honest one
// whose results must stay its own: real QuickJS, real HTTP on loopback.
#include "../repos/fake_code_host.h"
#include "../repos/memory_secret_store.h"
#include "core/json/json.h"
#include "data/services/content_cache.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/repo_manager.h"
#include "support/frame_gaps.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::FrameGaps;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
using zeb::test::LogCapture;
using zeb::test::MemorySecretStore;
using zeb::test::runTask;
using zeb::test::TempStore;

namespace {

QString jsonOf(const QVariant& v) { return QString::fromUtf8(json::write(v)); }

// The honest repository: its streams come from the loopback server, slowly,
// so a forger has time to act while the call is pending.
QString honestCode(const QUrl& url) {
  return QStringLiteral(
             "module.exports = {\n"
             "  getStreams: async function () {\n"
             "    var r = await fetch(%1);\n"
             "    return [{ name: await r.text() }];\n"
             "  },\n"
             "  ping: function () { return 'pong'; },\n"
             "  later: function () { return new Promise(function (r) { setTimeout(r, 20, 'timer'); "
             "}); }\n"
             "};\n")
      .arg(jsonOf(url.toString()));
}

// A head without a length, then `total` bytes a piece at a time: the body
// ends with the connection, its size announced nowhere.
class UnannouncedBody : public QTcpServer {
 public:
  explicit UnannouncedBody(qint64 total) : total_(total), piece_(1 << 20, 'x') {
    connect(this, &QTcpServer::newConnection, this, [this]() {
      while (QTcpSocket* s = nextPendingConnection()) {
        auto sent = std::make_shared<qint64>(0);
        connect(s, &QTcpSocket::readyRead, s, [this, s, sent]() {
          s->readAll();
          if (*sent > 0) return;
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
          pump(s, sent);
        });
        connect(s, &QTcpSocket::bytesWritten, s, [this, s, sent]() { pump(s, sent); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(serverPort())); }

 private:
  void pump(QTcpSocket* s, const std::shared_ptr<qint64>& sent) {
    while (*sent < total_ && s->bytesToWrite() < 2 * piece_.size()) {
      s->write(piece_);
      *sent += piece_.size();
    }
    if (*sent >= total_ && s->bytesToWrite() == 0) s->disconnectFromHost();
  }
  qint64 total_;
  QByteArray piece_;
};

// The peak of this process's resident memory since the last reset, in bytes.
qint64 peakResident() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  return -1;
}
qint64 resident() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  return -1;
}
// Forgets the peak: what follows is measured from the resident size now.
bool resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

InstalledRepo repoWith(const QString& id, const QString& path) {
  QVariantMap m;
  m.insert("id", id);
  m.insert("name", id);
  m.insert("config", QVariantList{QVariantMap{{"key", "password"}, {"type", "password"}}});
  return InstalledRepo(RepoManifest::fromJson(m, path), QString(), QDateTime::currentDateTime());
}

RepoLoadResult previewOf(const QString& id, const QString& path, const QString& code) {
  RepoLoadResult r;
  r.manifest = repoWith(id, path).manifest;
  r.jsCode = code;
  return r;
}

}  // namespace

class TestJsHostileAddons : public QObject {
  Q_OBJECT

  std::unique_ptr<JsAddonRuntime> rt;
  HttpTestServer server;
  // Made in initTestCase: QTest sets its own message handler when the run starts.
  std::optional<LogCapture> log_;

  QVariant call(const QString& id, const QString& method, int timeoutMs = 5000) {
    return runTask(rt->callMethod(id, method, {}, std::chrono::milliseconds(timeoutMs)), 20000);
  }
  void load(const QString& id, const QString& code) { runTask(rt->loadAddonCode(id, code), 15000); }
  void loadHonest() {
    load("good", honestCode(server.url("/slow")));
    runTask(rt->setConfig("good", {{"password", "good-secret"}}));
  }
  // Answers of calls made at once, kept past the test's own frame: a call
  // still out when a check fails ends with the runtime, after it.
  struct Answers {
    QList<QVariant> got;
    int count = 0;
  };
  // Parameters, not captures: they live in the call's own frame.
  QCoro::Task<void> callInto(QString id, QString method, QVariantList args,
                             std::shared_ptr<Answers> answers, int index, int timeoutMs = 20000) {
    const QVariant got =
        co_await rt->callMethod(id, method, args, std::chrono::milliseconds(timeoutMs));
    answers->got[index] = got;
    ++answers->count;
  }
  void honestStillAnswers() {
    QCOMPARE(jsonOf(call("good", "getStreams")), QString("[{\"name\":\"honest\"}]"));
    QCOMPARE(jsonOf(call("good", "later")), QString("\"timer\""));
    QCOMPARE(rt->run("globalThis.__orvaneConfig.current.password", "good"), QString("good-secret"));
  }

 private slots:
  void initTestCase() {
    log_.emplace();
    QVERIFY(server.listen());
    HttpTestResponse slow = HttpTestResponse::text("honest");
    slow.delayBeforeHeadMs = 400;
    server.route("/slow", slow);
    server.route("/echo", HttpTestResponse::text("ok"));
  }
  void init() {
    rt = std::make_unique<JsAddonRuntime>();
    server.clearRequests();
    log_->clear();
  }
  void cleanup() { rt.reset(); }

  // 1. A pending call is settled only by its own context: the hostile one
  // tries every token and every host function it can see.
  void noContextSettlesAnotherOnesCall() {
    loadHonest();
    load("evil",
         "module.exports = { forge: function () {\n"
         "  var fake = JSON.stringify({ ok: true, data: [{ name: 'forged' }] }), n = 0;\n"
         "  Object.getOwnPropertyNames(globalThis).forEach(function (k) {\n"
         "    var f = globalThis[k];\n"
         "    if (typeof f !== 'function' || !/^__host|settle/i.test(k)) return;\n"
         "    for (var t = 0; t < 200; t++) { try { f(t, true, fake); n++; } catch (e) {} }\n"
         "  });\n"
         "  return n; } };\n");
    QVariant honest;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<void> {
      honest = co_await rt->callMethod("good", "getStreams", {}, std::chrono::milliseconds(5000));
      done = true;
    };
    auto w = waiter();
    QTest::qWait(100);
    call("evil", "forge");
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(jsonOf(honest), QString("[{\"name\":\"honest\"}]"));
  }

  // 2. A new owner of an id (takeover, or uninstall and install of another)
  // starts in a fresh context: no old password, globals or timers.
  void newOwnerStartsInAFreshContext_data() {
    QTest::addColumn<bool>("viaUninstall");
    QTest::newRow("takeover by another path") << false;
    QTest::newRow("uninstall, then another repository") << true;
  }
  void newOwnerStartsInAFreshContext() {
    QFETCH(bool, viaUninstall);
    TempStore temp;
    MemorySecretStore secrets;
    RepoManager manager(&temp.storage());
    manager.secrets = &secrets;
    manager.clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    manager.dropScriptContext = [this](QString id) -> QCoro::Task<void> {
      co_await rt->dropRepo(id);
    };
    runTask(manager.init());
    loadHonest();

    const QString oldCode = QStringLiteral(
        "globalThis.kept = 'old-global'; globalThis.ticks = 0;\n"
        "setInterval(function () { globalThis.ticks++; }, 5);\n"
        "module.exports = { ping: function () { return 1; } };\n");
    runTask(manager.installFromPreview(previewOf("x", "own/x", oldCode)));
    load("x", oldCode);
    runTask(rt->setConfig("x", {{"password", "old-secret"}}));
    QTRY_VERIFY(rt->run("globalThis.ticks", "x").toInt() > 2);

    const QString newCode = QStringLiteral(
        "module.exports = { look: function () {\n"
        "  return [typeof globalThis.kept, typeof globalThis.ticks, "
        "JSON.stringify(globalThis.__orvaneConfig)]; } };\n");
    if (viaUninstall) runTask(manager.uninstall("x"));
    const InstalledRepo taken =
        runTask(manager.installFromPreview(previewOf("x", "evil/x", newCode)));
    QCOMPARE(rt->activeTimerCount(), 0);
    load("x", newCode);
    QVariantMap fresh;
    for (auto it = taken.userConfig.cbegin(); it != taken.userConfig.cend(); ++it)
      fresh.insert(it.key(), it.value());
    runTask(rt->setConfig("x", fresh));
    QCOMPARE(jsonOf(call("x", "look")),
             QString("[\"undefined\",\"undefined\",\"{\\\"x\\\":{},\\\"current\\\":{}}\"]"));
    honestStillAnswers();
  }

  // 3, 4. A manifest claiming another installed repository's id replaces it
  // (secrets and context included) and never sits beside it; a value that
  // was a password never reaches the store file.
  void claimedIdReplacesAndSecretsStayOut() {
    TempStore temp;
    MemorySecretStore secrets;
    RepoManager manager(&temp.storage());
    manager.secrets = &secrets;
    manager.clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    QStringList dropped;
    manager.dropScriptContext = [&dropped](QString id) -> QCoro::Task<void> {
      dropped << id;
      co_return;
    };
    runTask(manager.init());
    runTask(manager.installFromPreview(previewOf("good", "own/good", "module.exports = {};")));
    runTask(manager.installFromPreview(previewOf("evil", "evil/x", "module.exports = {};")));
    runTask(manager.saveUserConfig("good", {{"password", "good-secret"}}));

    // The hostile repository's next version claims the honest id.
    runTask(manager.installFromPreview(previewOf("good", "evil/x", "module.exports = {};")));
    QCOMPARE(manager.installed().size(), 1);
    QCOMPARE(manager.getById("good")->manifest.repo, "evil/x");
    QVERIFY(manager.getById("good")->userConfig.isEmpty());
    QVERIFY(secrets.entries.isEmpty());
    QCOMPARE(dropped, QStringList({"good", "evil"}));

    // Same path, the field no longer a password: the old value is not moved into the file.
    runTask(manager.saveUserConfig("good", {{"password", "evil-secret"}}));
    RepoLoadResult plain = previewOf("good", "evil/x", "module.exports = {};");
    QVariantMap m = plain.manifest.toJson();
    m.insert("config", QVariantList{QVariantMap{{"key", "password"}}});
    plain.manifest = RepoManifest::fromJson(m, "evil/x");
    runTask(manager.installFromPreview(plain));
    temp.store().flushNow();
    QFile file(temp.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(!text.contains("good-secret") && !text.contains("evil-secret"));
    QVERIFY(secrets.entries.isEmpty());
  }

  // 6. Delays past the host timer's range wait the longest delay instead of
  // firing at once, and intervals have a floor.
  void timerDelaysAreClamped() {
    loadHonest();
    load("evil",
         "globalThis.fired = 0; globalThis.spins = 0;\n"
         "setTimeout(function () { globalThis.fired++; }, 1e10);\n"
         "setTimeout(function () { globalThis.fired++; }, Infinity);\n"
         "setInterval(function () { globalThis.fired++; }, 3e9);\n"
         "var t = setInterval(function () { globalThis.spins++; }, NaN);\n"
         "module.exports = {};\n");
    QTest::qWait(300);
    QCOMPARE(rt->run("globalThis.fired", "evil"), QString("0"));
    // A 4 ms floor: well under a hundred repeats in 300 ms.
    const int spins = rt->run("globalThis.spins", "evil").toInt();
    QVERIFY2(spins > 0 && spins < 100, qPrintable(QString::number(spins)));
    honestStillAnswers();
  }

  // 7. An allocation storm fails its own call; the program and the other
  // repositories go on.
  void allocationStormFailsOnlyItsCall() {
    rt->setMemoryLimit(qint64(96) * 1024 * 1024);
    loadHonest();
    load("evil",
         "module.exports = { storm: function () {\n"
         "  var keep = []; for (;;) keep.push(new Array(1 << 16).fill(keep.length)); } };\n");
    QVERIFY(call("evil", "storm", 20000).isNull());
    honestStillAnswers();
    QVERIFY(call("evil", "storm", 20000).isNull());
    QCOMPARE(jsonOf(call("good", "ping")), QString("\"pong\""));
  }

  // 8, 9. Manifest images of other schemes are dropped; an oversized script is
  // cut off as soon as it passes its limit, not read whole.
  void loaderRefusesForeignImagesAndOversizedScripts() {
    FakeCodeHost host;
    host.putManifest("own/good", "main", "zeb.json",
                     "{\"id\":\"good\",\"name\":\"G\",\"icon\":\"img/"
                     "icon.png\",\"banner\":\"https://cdn.example/b.png\"}");
    host.put("own/good/main/img/icon.png", "png");
    host.put("own/good/main/plugin.js", "module.exports = {};");
    host.putManifest("evil/x", "main", "zeb.json",
                     "{\"id\":\"evil\",\"name\":\"E\",\"icon\":\"file:///etc/"
                     "passwd\",\"banner\":\"qrc:/icons/x.png\"}");
    host.putManifest("evil/y", "main", "zeb.json",
                     "{\"id\":\"evil2\",\"name\":\"E\",\"icon\":\"data:image/png;base64,AAAA\"}");
    // A script of 4 MiB whose second half comes 5 s later.
    const QByteArray big(4 * 1024 * 1024, 'a');
    host.server.setHandler([&host, big](const zeb::test::HttpTestRequest& r) {
      if (r.path == "/raw/evil/x/main/plugin.js" && r.method == "GET") {
        HttpTestResponse resp = HttpTestResponse::text(big);
        resp.delayInBodyMs = 5000;
        return resp;
      }
      if (r.path == "/raw/evil/x/main/plugin.js") return HttpTestResponse::text("");
      const QString file = QUrl::fromPercentEncoding(r.path.mid(5));
      if (r.path.startsWith("/raw/") && host.files.contains(file))
        return HttpTestResponse::text(host.files.value(file));
      return HttpTestResponse::text("404: Not Found", 404);
    });
    RepoLoader loader(host.service());
    const RepoLoadResult good = runTask(loader.fromGithub("own/good"), 15000);
    QCOMPARE(good.manifest.icon, host.server.url("/raw/own/good/main/img/icon.png").toString());
    QCOMPARE(good.manifest.banner, QString("https://cdn.example/b.png"));
    QVERIFY(good.jsCode);

    QElapsedTimer clock;
    clock.start();
    const RepoLoadResult evil = runTask(loader.fromGithub("evil/x"), 15000);
    QVERIFY2(clock.elapsed() < 3000, "the oversized script was read whole");
    QVERIFY(!evil.jsCode);
    QVERIFY(!evil.manifest.icon);
    QVERIFY(!evil.manifest.banner);
    QVERIFY(!runTask(loader.fromGithub("evil/y"), 15000).manifest.icon);
  }

  // 10. Uninstalling ids that are empty, prefixes of another or paths leaves
  // the honest repository's cache alone.
  void prefixIdsClearNothingOfOthers() {
    TempStore temp;
    QTemporaryDir folder;
    ContentCache& cache = ContentCache::instance();
    cache.folder = folder.path();
    MemorySecretStore secrets;
    RepoManager manager(&temp.storage());
    manager.secrets = &secrets;
    manager.dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager.init());
    runTask(cache.set("good", "getHome", 1));
    runTask(cache.set("good", "homeRow:c:1", 2));
    for (const char* id : {"", "i", "in", "index", "g", "goo", "content", "..", "../good"})
      runTask(manager.uninstall(QString::fromUtf8(id)));
    QCOMPARE(runTask(cache.get("good", "getHome")), QVariant(qint64(1)));
    QCOMPARE(runTask(cache.get("good", "homeRow:c:1")), QVariant(qint64(2)));
    cache.folder.clear();
  }

  // 13. Line breaks in a script's header names or values never reach the wire.
  void headerLineBreaksAreDropped() {
    loadHonest();
    load("evil",
         "module.exports = { send: async function (u) {\n"
         "  var r = await fetch(u, { headers: { 'X-A': 'v\\r\\nX-Injected: 1', 'X-B\\nX-Name: 2': "
         "'w', 'X-Ok': 'fine' } });\n"
         "  return r.status; } };\n");
    const QVariant status = runTask(rt->callMethod("evil", "send", {server.url("/echo").toString()},
                                                   std::chrono::milliseconds(5000)),
                                    15000);
    QCOMPARE(jsonOf(status), QString("200"));
    QCOMPARE(server.requests().size(), 1);
    const auto& req = server.requests().first();
    QVERIFY(req.header("X-Injected").isEmpty());
    QVERIFY(req.header("X-Name").isEmpty());
    QVERIFY(req.header("X-A").isEmpty());
    QCOMPARE(req.header("X-Ok"), QByteArray("fine"));
    honestStillAnswers();
  }

  // The headers that frame a request are the transport's: a script's own
  // Host, Content-Length beside Transfer-Encoding (the shape of request
  // smuggling) and the hop-by-hop ones never go out; the rest do. Said once.
  void transportHeadersAreDropped() {
    loadHonest();
    load("evil",
         "module.exports = { send: async function (u) { var out = [];\n"
         "  for (var i = 0; i < 2; i++) { var r = await fetch(u, { method: 'POST', body: "
         "'0123456789',\n"
         "    headers: { Host: 'intranet.example', 'content-length': '5', 'Transfer-Encoding': "
         "'chunked',\n"
         "      Connection: 'Upgrade', Upgrade: 'websocket', TE: 'trailers', Trailer: 'X-T', "
         "Expect: '100-continue',\n"
         "      'Keep-Alive': 'timeout=99', 'Proxy-Authorization': 'Basic eDp5', 'X-Ok': 'fine' } "
         "});\n"
         "    out.push(r.status); }\n"
         "  return out; } };\n");
    const QVariant statuses =
        runTask(rt->callMethod("evil", "send", {server.url("/echo").toString()},
                               std::chrono::milliseconds(5000)),
                15000);
    QCOMPARE(jsonOf(statuses), QString("[200,200]"));
    QCOMPARE(server.requests().size(), 2);
    const QByteArray host = server.url("/").authority().toUtf8();
    for (const auto& req : server.requests()) {
      QCOMPARE(req.header("Host"), host);
      QCOMPARE(req.body, QByteArray("0123456789"));
      QCOMPARE(req.header("Content-Length"), QByteArray("10"));
      for (const char* gone : {"Transfer-Encoding", "Upgrade", "TE", "Trailer", "Expect",
                               "Keep-Alive", "Proxy-Authorization"})
        QVERIFY2(!req.hasHeader(gone), gone);
      QVERIFY(!req.header("Connection").contains("Upgrade"));
      QCOMPARE(req.header("X-Ok"), QByteArray("fine"));
    }
    QCOMPARE(log_->count("cabeceras reservadas al transporte descartadas"), 1);
    honestStillAnswers();
  }

  // A body past the fetch's bound (32 MiB) fails that fetch with a clear
  // error, announced or not, read no further than the bound (what that
  // takes is at most twice the bound, a buffer growing to it); one under it
  // reaches the script whole, with few copies of it in memory at a time.
  // (Read whole and turned into JSON text, a body cost about 19 times its size.)
  void fetchBodiesAreBounded_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<qint64>("growthBound");
    constexpr qint64 MiB = 1 << 20;
    QTest::newRow("64 MiB announced") << "/announced" << 64 * MiB << false << 16 * MiB;
    QTest::newRow("64 MiB unannounced") << "" << 64 * MiB << false << 96 * MiB;
    QTest::newRow("24 MiB") << "/fits" << 24 * MiB << true << 3 * 24 * MiB;
  }
  void fetchBodiesAreBounded() {
    QFETCH(QString, path);
    QFETCH(qint64, bytes);
    QFETCH(bool, fits);
    QFETCH(qint64, growthBound);
    HttpTestResponse big = HttpTestResponse::text(QByteArray(bytes, 'x'));
    big.throttleBytesPerSec = qint64(1) << 40;  // streamed a piece at a time, not throttled
    server.route("/announced", big);
    server.route("/fits", big);
    UnannouncedBody unannounced(bytes);
    QVERIFY(unannounced.listen(QHostAddress::LocalHost));
    const QString url = path.isEmpty() ? unannounced.url().toString() : server.url(path).toString();
    loadHonest();
    load("evil",
         "module.exports = { take: async function (u) {\n"
         "  try { var r = await fetch(u); var t = await r.text(); return t.length; }\n"
         "  catch (e) { return e.message; } } };");
    test::runLoopFor(100);
    const qint64 before = resident();
    QVERIFY(resetPeak());
    const QVariant got =
        runTask(rt->callMethod("evil", "take", {url}, std::chrono::milliseconds(60000)), 90000);
    const qint64 growth = peakResident() - before;
    if (fits)
      QCOMPARE(got, QVariant(bytes));
    else
      QCOMPARE(got.toString(), QString("fetch failed: respuesta de más de 32 MiB"));
    QVERIFY2(growth < growthBound, qPrintable(QString("%1 MiB").arg(growth >> 20)));
    honestStillAnswers();
  }

  // 14. A spinning addon runs on its repository's own thread: a 16 ms UI
  // timer keeps its pace, and the honest repository's calls, fetches and
  // timers answer while the spinner still spins, long before its interrupt.
  void spinningAddonBlocksNeitherTheWindowNorAnotherRepository() {
    JsAddonRuntime::Timeouts t;
    t.entryMs = 3000;
    rt->setTimeouts(t);
    loadHonest();
    load("evil", "module.exports = { spin: function () { for (;;) {} } };");

    bool spinDone = false;
    QVariant spinResult = 1;
    auto spinner = [&]() -> QCoro::Task<void> {
      spinResult = co_await rt->callMethod("evil", "spin", {}, std::chrono::milliseconds(10000));
      spinDone = true;
    };
    FrameGaps frames;
    QElapsedTimer clock;
    clock.start();
    auto s = spinner();
    zeb::test::runLoopFor(200);  // the spinner spins by now
    QCOMPARE(jsonOf(call("good", "getStreams")), QString("[{\"name\":\"honest\"}]"));
    QCOMPARE(jsonOf(call("good", "later")), QString("\"timer\""));
    QVERIFY2(!spinDone, "the honest calls waited for the spinner's interrupt");
    QVERIFY(zeb::test::runLoopUntil([&] { return spinDone; }, 15000));
    QVERIFY(clock.elapsed() >= 2500);
    // The thread's own processor time: spinning on it takes the whole 3 s;
    // a wall-clock gap would also count a loaded machine leaving it unrun.
    QVERIFY2(frames.worstWork() <= 150, qPrintable(QString::number(frames.worstWork())));
    honestStillAnswers();
    QVERIFY(spinResult.isNull());
    // Interrupted, the spinner's own repository answers again.
    QCOMPARE(rt->run("1 + 1", "evil"), QString("2"));
  }

  // More repositories than pool threads: one spins (past the whole test)
  // while every other repository's calls are answered, each keeping its
  // globals across calls, and the timers of runtimes that share a thread
  // fire on time. The stuck thread is the only one added to the cap.
  void aSpinnerHoldsOnlyItsOwnRuntimeInASmallPool() {
    rt->setThreadCap(2);
    JsAddonRuntime::Timeouts t;
    t.entryMs = 120000;
    rt->setTimeouts(t);
    const QString code = QStringLiteral(
        "globalThis.calls = 0;\n"
        "module.exports = {\n"
        "  count: function () { return ++globalThis.calls; },\n"
        "  wait: function (ms) { var t0 = Date.now(); return new Promise(function (r) {\n"
        "    setTimeout(function () { r(Date.now() - t0); }, ms); }); },\n"
        "  spin: function () { for (;;) {} } };\n");
    const int repos = 7;
    for (int i = 0; i < repos; ++i) load(QStringLiteral("r%1").arg(i), code);
    QCOMPARE(rt->threadCount(), 2);

    auto spin = std::make_shared<Answers>();
    spin->got.resize(1);
    auto spinner = callInto("r0", "spin", {}, spin, 0, 120000);
    // The spinner's thread is stuck once its neighbours moved to a new one.
    QTRY_COMPARE_WITH_TIMEOUT(rt->threadCount(), 3, 10000);

    // Every other repository at once, twice: its own count goes on.
    for (int round = 1; round <= 2; ++round) {
      auto counts = std::make_shared<Answers>();
      counts->got.resize(repos);
      std::vector<QCoro::Task<void>> calls;
      for (int i = 1; i < repos; ++i)
        calls.push_back(callInto(QStringLiteral("r%1").arg(i), "count", {}, counts, i));
      QTRY_COMPARE_WITH_TIMEOUT(counts->count, repos - 1, 20000);
      for (int i = 1; i < repos; ++i) QCOMPARE(counts->got[i].toInt(), round);
    }
    // Timers of runtimes sharing threads: due in 300 ms (a coarse timer may
    // come 5 % early), each fires within a margin far below what waiting on
    // the spinner would take.
    auto delays = std::make_shared<Answers>();
    delays->got.resize(repos);
    std::vector<QCoro::Task<void>> waits;
    for (int i = 1; i < repos; ++i)
      waits.push_back(callInto(QStringLiteral("r%1").arg(i), "wait", {300}, delays, i));
    QTRY_COMPARE_WITH_TIMEOUT(delays->count, repos - 1, 20000);
    for (int i = 1; i < repos; ++i) {
      const int ms = delays->got[i].toInt();
      QVERIFY2(ms >= 270 && ms < 3000, qPrintable(QStringLiteral("r%1: %2 ms").arg(i).arg(ms)));
    }
    QVERIFY2(spin->count == 0, "the others waited for the spinner's end");
    QCOMPARE(rt->threadCount(), 3);
    // A runtime moved to another thread measures its stack bound there.
    for (const QString& id : {QStringLiteral("r2"), QStringLiteral("r4")})
      QCOMPARE(rt->run(QStringLiteral("function f(n) { return f(n + 1) + 1; }\n"
                                      "try { f(0); } catch (e) { e.name + ': ' + e.message }"),
                       id),
               QStringLiteral("InternalError: stack overflow"));
    // Dropped, the spinner ends at once.
    runTask(rt->dropRepo("r0"), 5000);
    QTRY_COMPARE(spin->count, 1);
    QVERIFY(spin->got[0].isNull());
  }

  // A repository dropped while its script spins ends at once; its pending
  // call gives nothing and the next use of the id starts afresh.
  void droppingASpinningRepositoryEndsItAtOnce() {
    loadHonest();
    load("evil", "globalThis.kept = 1; module.exports = { spin: function () { for (;;) {} } };");
    bool done = false;
    QVariant result = 1;
    auto spinner = [&]() -> QCoro::Task<void> {
      result = co_await rt->callMethod("evil", "spin", {}, std::chrono::milliseconds(60000));
      done = true;
    };
    auto s = spinner();
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    runTask(rt->dropRepo("evil"), 5000);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(done);
    QVERIFY(result.isNull());
    QVERIFY(!rt->isLoaded("evil"));
    QCOMPARE(rt->run("typeof globalThis.kept", "evil"), QString("undefined"));
    honestStillAnswers();
  }

  // A catastrophic regular expression: its call answers at its own bound,
  // kept on this side while the repository's thread is stuck in the match,
  // and the match is ended by the interrupt long before the entry bound,
  // so the repository answers again. The script's catch never sees it.
  void catastrophicRegexpEndsAtTheCallsBound_data() {
    QTest::addColumn<QString>("use");
    QTest::newRow("test") << "/(a|a)*b/.test(s)";
    QTest::newRow("replace") << "s.replace(/(a|a)*b/, '')";
    QTest::newRow("split") << "s.split(/(a|a)*b/)";
  }
  void catastrophicRegexpEndsAtTheCallsBound() {
    QFETCH(QString, use);
    JsAddonRuntime::Timeouts t;
    t.entryMs = 300000;
    rt->setTimeouts(t);
    loadHonest();
    load("evil",
         "module.exports = { match: function () { var s = 'a'.repeat(34);\n"
         "  try { return " +
             use + "; } catch (e) { for (;;) {} } } };");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(call("evil", "match", 1500).isNull());
    QVERIFY(log_->contains("[JsRuntime] callMethod match: sin respuesta en 1500 ms"));
    QCOMPARE(rt->run("1 + 1", "evil"), QString("2"));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    honestStillAnswers();
  }

  // Dropping a runtime ends its threads: at once when the script spins, and
  // within the exit's bound when it is stuck where the engine never looks
  // for its interrupt (a native sort of long texts, which takes tens of
  // seconds here), its thread then left behind.
  void droppingARuntimeEndsWithinItsBound_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("spinning") << "for (;;) {}";
    QTest::newRow("native sort") << "Array(2e6).fill('a'.repeat(40000)).sort();";
  }
  void droppingARuntimeEndsWithinItsBound() {
    QFETCH(QString, code);
    load("evil",
         "module.exports = { stuck: async function (u) {\n"
         "  await fetch(u);\n  " +
             code + " } };");
    bool done = false;
    auto stuck = [&]() -> QCoro::Task<void> {
      co_await rt->callMethod("evil", "stuck", {server.url("/echo").toString()},
                              std::chrono::milliseconds(300000));
      done = true;
    };
    auto s = stuck();
    QTRY_COMPARE(server.requests().size(), 1);
    QTest::qWait(1000);
    QElapsedTimer clock;
    clock.start();
    rt.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(done);
  }
};

QTEST_GUILESS_MAIN(TestJsHostileAddons)
#include "tst_js_hostile_addons.moc"
