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
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace zeb;
using zeb::test::FakeCodeHost;
using zeb::test::FrameGaps;
using zeb::test::HttpTestResponse;
using zeb::test::HttpTestServer;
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

  QVariant call(const QString& id, const QString& method, int timeoutMs = 5000) {
    return runTask(rt->callMethod(id, method, {}, std::chrono::milliseconds(timeoutMs)), 20000);
  }
  void load(const QString& id, const QString& code) { runTask(rt->loadAddonCode(id, code), 15000); }
  void loadHonest() {
    load("good", honestCode(server.url("/slow")));
    runTask(rt->setConfig("good", {{"password", "good-secret"}}));
  }
  void honestStillAnswers() {
    QCOMPARE(jsonOf(call("good", "getStreams")), QString("[{\"name\":\"honest\"}]"));
    QCOMPARE(jsonOf(call("good", "later")), QString("\"timer\""));
    QCOMPARE(rt->_run("globalThis.__orvaneConfig.current.password", "good"),
             QString("good-secret"));
  }

 private slots:
  void initTestCase() {
    QVERIFY(server.listen());
    HttpTestResponse slow = HttpTestResponse::text("honest");
    slow.delayBeforeHeadMs = 400;
    server.route("/slow", slow);
    server.route("/echo", HttpTestResponse::text("ok"));
  }
  void init() {
    rt = std::make_unique<JsAddonRuntime>();
    server.clearRequests();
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
    QTRY_VERIFY(rt->_run("globalThis.ticks", "x").toInt() > 2);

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
    QCOMPARE(rt->_run("globalThis.fired", "evil"), QString("0"));
    // A 4 ms floor: well under a hundred repeats in 300 ms.
    const int spins = rt->_run("globalThis.spins", "evil").toInt();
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

  // 10. Uninstalling ids that are empty or prefixes of other keys leaves the
  // honest repository's cache and the index alone.
  void prefixIdsClearNothingOfOthers() {
    TempStore temp;
    ContentCache& cache = ContentCache::instance();
    cache.storage = &temp.storage();
    MemorySecretStore secrets;
    RepoManager manager(&temp.storage());
    manager.secrets = &secrets;
    manager.dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager.init());
    runTask(cache.set("good", "getHome", 1));
    runTask(cache.set("good", "homeRow:c:1", 2));
    for (const char* id : {"", "i", "in", "index", "g", "goo", "content"})
      runTask(manager.uninstall(QString::fromUtf8(id)));
    QCOMPARE(cache.get("good", "getHome"), QVariant(qint64(1)));
    QCOMPARE(cache.get("good", "homeRow:c:1"), QVariant(qint64(2)));
    QCOMPARE(temp.storage().getJson(ContentCache::kIndexKey)->toList().size(), 2);
    cache.storage = nullptr;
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
    QVERIFY2(frames.worst() <= 50, qPrintable(QString::number(frames.worst())));
    honestStillAnswers();
    QVERIFY(spinResult.isNull());
    // Interrupted, the spinner's own repository answers again.
    QCOMPARE(rt->_run("1 + 1", "evil"), QString("2"));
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
    QCOMPARE(rt->_run("typeof globalThis.kept", "evil"), QString("undefined"));
    honestStillAnswers();
  }

  // Dropping a runtime while a script spins ends its thread at once.
  void droppingARuntimeStopsItsThread() {
    load("evil", "module.exports = { spin: function () { for (;;) {} } };");
    bool done = false;
    auto spinner = [&]() -> QCoro::Task<void> {
      co_await rt->callMethod("evil", "spin", {}, std::chrono::milliseconds(60000));
      done = true;
    };
    auto s = spinner();
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    rt.reset();
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(done);
  }
};

QTEST_GUILESS_MAIN(TestJsHostileAddons)
#include "tst_js_hostile_addons.moc"
