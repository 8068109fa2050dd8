// Installed repositories whose addon answers from a loopback server, in the
// real script runtime, with a temporary store and a clock the test moves.
// What the screens open is recorded instead of pushed.
#pragma once

#include "core/json/json.h"
#include "data/services/content_cache.h"
#include "data/services/content_service.h"
#include "data/services/js_addon_runtime.h"
#include "data/services/repo_manager.h"
#include "data/services/repo_prefs.h"
#include "data/services/repos/memory_secret_store.h"
#include "repo/fake_clock.h"
#include "repo/repo_pages.h"
#include "support/http_test_server.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace zeb::test {

// Runs installed addons against a loopback server and keeps what they asked for and what the
// screens opened. The server's handler turns each request into one of these records and passes it
// to the test's handler for the answer. The fixture connects the repository manager, preferences
// and content service into one context, whose open callbacks write text lines instead of showing
// pages. The content cache, content service and script runtime are process-wide instances, so the
// constructor sets them up, and the destructor detaches the cache from the fixture's folder.
struct AddonCall {
  QByteArray method;
  QVariantList args;
  QString tag;  // the repository's "tag" setting the call ran with
};

class RepoFixture {
 public:
  RepoFixture() {
    if (!server.listen()) qFatal("no loopback port");
    // The handler captures this, so the fixture must stay in place for as long as the server can
    // answer.
    server.setHandler([this](const HttpTestRequest& r) {
      // A body that is not valid JSON becomes an empty map, so the call is still recorded, with no
      // arguments and an empty tag.
      const QVariantMap body = json::parse(r.body).value_or(QVariant()).toMap();
      // The path without its leading slash is the method: "/search" is recorded as "search".
      calls.append(
          AddonCall{r.path.mid(1), body.value("args").toList(), body.value("tag").toString()});
      // The call is recorded before it is answered, so a handler can count the current one in
      // calls. With no handler set, the answer is a 404.
      if (handler) return handler(calls.last());
      return HttpTestResponse::text("{}", 404);
    });
    ContentCache& cache = ContentCache::instance();
    cache.folder = cacheDir.path();
    // The cache's time stands still, so entries do not age however long a test takes.
    cache.clock = []() { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); };
    JsAddonRuntime::Timeouts rt;
    rt.callMs = 5000;
    JsAddonRuntime::instance().setTimeouts(rt);
    ContentService::Timeouts t;
    t.home = t.structure = t.section = t.news = t.call = std::chrono::milliseconds(5000);
    ContentService::instance().setTimeouts(t);

    manager = std::make_unique<RepoManager>(&store.storage());
    // The secret store and the two hooks are in place before init runs; the hooks do nothing, so
    // the manager clears no cache and drops no script context through them.
    manager->secrets = &secrets;
    manager->clearRepoCache = [](QString) -> QCoro::Task<void> { co_return; };
    manager->dropScriptContext = [](QString) -> QCoro::Task<void> { co_return; };
    runTask(manager->init());
    prefs.storage = &store.storage();

    ctx.content = &ContentService::instance();
    ctx.repos = manager.get();
    ctx.prefs = &prefs;
    ctx.open.catalog = [this](QString repo, QString catalog, QString title) {
      opened << QStringList{"catalog", repo, catalog, title}.join('|');
    };
    ctx.open.details = [this](QString repo, QString id) {
      opened << QStringList{"details", repo, id}.join('|');
    };
    ctx.open.player = [this](PlayerRequest r) {
      // One line per opening, with the position last, such as "player|repo.a|tt1|Film|es|0".
      opened << QStringList{"player", r.manifestId,        r.contentId,
                            r.title,  r.preferredLanguage, QString::number(r.positionMs)}
                    .join('|');
    };
  }
  ~RepoFixture() {
    // Lets the event loop run briefly so that work already queued can reach the cache before it is
    // asked to settle.
    QTest::qWait(50);
    runTask(ContentCache::instance().settled());
    // The cache outlives this fixture, while cacheDir is deleted right after this body, so the
    // cache must let go of the folder first.
    ContentCache::instance().folder.clear();
    ContentCache::instance().clock = nullptr;
  }

  // Installs `manifestJson` (an object's text) with the test addon `script`
  // of addons/, pointed at the server.
  void install(const QByteArray& manifestJson, const QString& tag = QString(),
               const QString& script = QStringLiteral("home_addon.js")) {
    RepoLoadResult r;
    r.manifest = RepoManifest::fromJson(json::parse(manifestJson).value_or(QVariant()).toMap());
    QFile f(qEnvironmentVariable("ZEB_TEST_SOURCE_DIR") + QStringLiteral("/addons/") + script);
    // A missing script ends the whole run, since no test could mean anything without its addon.
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing test addon");
    r.jsCode = QString::fromUtf8(f.readAll());
    r.sourceUrl = server.url("/manifest.json").toString();
    runTask(manager->commitInstall(r));
    // The configuration follows the install because it is stored under the id read from the
    // manifest.
    setConfig(r.manifest.id, tag);
  }
  // Gives the addon the server's address and its tag. Both values are written each time, so a test
  // can change the tag later without losing the address.
  void setConfig(const QString& id, const QString& tag) {
    QVariantMap cfg;
    cfg.insert("base", server.base());
    cfg.insert("tag", tag);
    runTask(manager->saveUserConfig(id, cfg));
  }

  // Copies of the matching calls in the order they arrived; empty if the method was not called.
  QList<AddonCall> callsOf(const QByteArray& method) const {
    QList<AddonCall> out;
    for (const AddonCall& c : calls)
      if (c.method == method) out << c;
    return out;
  }

  // Members are destroyed in reverse order, so the store and secrets, declared before the manager
  // that points to them, outlive it.
  TempStore store;
  QTemporaryDir cacheDir;
  HttpTestServer server;
  MemorySecretStore secrets;
  std::unique_ptr<RepoManager> manager;
  RepoPrefs prefs;
  // Separate from the cache's fixed time: moving this clock does not age cached entries.
  FakeClock clock;
  RepoContext ctx;
  std::function<HttpTestResponse(const AddonCall&)> handler;
  QList<AddonCall> calls;
  QStringList opened;
};

// JSON text of items "<prefix>1".."<prefix>n" with a poster each.
inline QByteArray itemList(int n, const QString& prefix, const QString& type = "movie") {
  // Numbering starts at 1 and the title equals the id: n = 2 with prefix "m" gives m1 and m2.
  QVariantList l;
  for (int i = 1; i <= n; ++i) {
    QVariantMap m;
    m.insert("id", prefix + QString::number(i));
    m.insert("title", prefix + QString::number(i));
    m.insert("type", type);
    l << m;
  }
  return json::write(l);
}

inline QByteArray catalogPage(int n, const QString& prefix, bool more) {
  // The page is joined as text because itemList already returns JSON; more becomes the literal
  // true or false, without quotes.
  return "{\"items\":" + itemList(n, prefix) + ",\"hasMore\":" + (more ? "true" : "false") + "}";
}

}  // namespace zeb::test
