// A repository whose addon relays every call to a loopback server, with a
// temporary store behind the content cache and a clock the test moves.
#pragma once

#include "core/json/json.h"
#include "data/services/content_cache.h"
#include "data/services/content_service.h"
#include "data/services/js_addon_runtime.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QHash>
#include <QStringList>

#include <memory>

namespace zeb::test {

// Reads from the addons folder under ZEB_TEST_SOURCE_DIR; a file that cannot be opened ends the
// whole run, as no test could go on without its script.
inline QString readFixture(const QString& name) {
  QFile f(qEnvironmentVariable("ZEB_TEST_SOURCE_DIR") + QStringLiteral("/addons/") + name);
  if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
  return QString::fromUtf8(f.readAll());
}

struct Call {
  QByteArray method;
  QVariantList args;
};

// The cache, runtime and service it configures are process-wide singletons, so two fixtures alive
// at once would overwrite each other's folder, clock and timeouts.
class ContentFixture {
 public:
  ContentFixture() {
    // Listening comes first because relayRepo, called at the end, stores the server's address in
    // the repository's configuration.
    if (!server.listen()) qFatal("no loopback port");
    server.setHandler([this](const HttpTestRequest& r) {
      // The path names the method and the body holds its arguments as a JSON list: /getHome with
      // [{"page":1}] is recorded as getHome with one map.
      const QByteArray method = r.path.mid(1);
      const std::optional<QVariant> args = json::parse(r.body);
      calls.append(Call{method, args ? args->toList() : QVariantList()});
      // A handler, once set, decides alone: when it returns nullopt the reply is 404 and the
      // replies table is not consulted.
      if (handler) {
        const std::optional<QByteArray> body = handler(method, calls.last().args);
        if (body) return HttpTestResponse::text(*body);
      } else if (replies.contains(method)) {
        return HttpTestResponse::text(replies.value(method));
      }
      return HttpTestResponse::text("{}", 404);
    });
    ContentCache& cache = ContentCache::instance();
    cache.folder = cacheDir.path();
    cache.clock = [this]() { return now; };
    JsAddonRuntime::Timeouts rt;
    rt.callMs = 3000;
    JsAddonRuntime::instance().setTimeouts(rt);
    ContentService::Timeouts t;
    t.home = t.structure = t.section = t.news = t.call = std::chrono::milliseconds(3000);
    ContentService::instance().setTimeouts(t);
    repo = relayRepo(QStringLiteral("relay"));
  }
  ~ContentFixture() {
    // A write or removal nobody waits for ends before its folder goes.
    runTask(ContentCache::instance().settled());
    ContentCache::instance().folder.clear();
    // The clock captures this fixture, and the singleton outlives it.
    ContentCache::instance().clock = nullptr;
  }

  InstalledRepo relayRepo(const QString& id) const {
    InstalledRepo r;
    r.manifest.id = id;
    r.manifest.name = id;
    r.jsCode = readFixture(QStringLiteral("relay_addon.js"));
    r.userConfig.insert(QStringLiteral("base"), server.url(QString()).toString());
    return r;
  }
  static InstalledRepo scriptRepo(const QString& id, const QString& code) {
    InstalledRepo r;
    r.manifest.id = id;
    r.jsCode = code;
    return r;
  }

  QList<QByteArray> methods() const {
    QList<QByteArray> m;
    for (const Call& c : calls) m << c.method;
    return m;
  }
  // An index past the recorded calls gives "[]", the same text as a call without arguments.
  QString argsJson(int i) const { return QString::fromUtf8(json::write(calls.value(i).args)); }

  ContentService& svc() { return ContentService::instance(); }

  TempStore store;
  QTemporaryDir cacheDir;
  HttpTestServer server;
  QHash<QByteArray, QByteArray> replies;
  std::function<std::optional<QByteArray>(const QByteArray&, const QVariantList&)> handler;
  QList<Call> calls;
  // A fixed start that tests move forward to make entries expire; the cache's clock returns the
  // current value of this field each time.
  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
  InstalledRepo repo;
};

// JSON text of n items "<prefix>1".."<prefix>n".
inline QByteArray itemsJson(int n, const QString& prefix = QStringLiteral("i"),
                            const QString& type = QStringLiteral("movie")) {
  // n = 2 with prefix "p-" gives the ids p-1 and p-2, with titles equal to the ids; n = 0 gives an
  // empty list.
  QVariantList l;
  for (int i = 1; i <= n; ++i) {
    QVariantMap m;
    m.insert(QStringLiteral("id"), prefix + QString::number(i));
    m.insert(QStringLiteral("title"), prefix + QString::number(i));
    m.insert(QStringLiteral("type"), type);
    l << m;
  }
  return json::write(l);
}

inline QStringList ids(const QList<ContentItem>& items) {
  QStringList s;
  for (const ContentItem& i : items) s << i.id;
  return s;
}

}  // namespace zeb::test
