// A live TV repository for the live tab and live player tests: the live
// addon in the real script runtime, its categories, channel pages and
// stream sources answered by the loopback server, which also serves the
// media ffmpeg made (an HLS stream stands for every channel).
#pragma once

#include "support/process_counts.h"

#include "platform/video/test_media.h"
#include "repo/repo_fixture.h"

#include "core/json/json.h"
#include "data/services/library_service.h"
#include "repo/player/live_player_controller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace zeb::test {

// Channels "<prefix>1".."<prefix>n" as JSON objects.
inline QVariantList channelMaps(int n, const QString& prefix, int from = 1) {
  QVariantList l;
  for (int i = from; i < from + n; ++i) {
    QVariantMap m;
    m.insert("id", prefix + QString::number(i));
    m.insert("title", prefix.toUpper() + QStringLiteral(" Canal ") + QString::number(i));
    m.insert("type", "channel");
    l << m;
  }
  return l;
}

// The ids of `items`, in their order.
inline QStringList ids(const QList<ContentItem>& items) {
  QStringList out;
  for (const ContentItem& i : items) out << i.id;
  return out;
}

inline QByteArray channelPage(const QVariantList& items, bool more) {
  QVariantMap m;
  m.insert("items", items);
  m.insert("hasMore", more);
  return json::write(m);
}

struct LiveFixture {
  RepoFixture f;
  LibraryService library{&f.store.storage()};
  QString media;
  // Answers of the addon methods; a test sets what it needs.
  QByteArray home = "[]";
  std::function<HttpTestResponse(const QString& catalog, int page)> catalog;
  // A channel's sources; by default one HLS source "<base>/hls/index.m3u8?ch=<id>".
  std::function<HttpTestResponse(const QString& channel)> streams;

  explicit LiveFixture(const QString& mediaDir,
                       const QByteArray& manifest = R"({"id":"tv","name":"TV","version":"1"})") {
    media = mediaDir;
    f.server.serveFolder(mediaDir);
    f.handler = [this](const AddonCall& c) {
      if (c.method == "getHome") return HttpTestResponse::text(home);
      if (c.method == "getCatalog") {
        if (!catalog) return HttpTestResponse::text(channelPage({}, false));
        return catalog(c.args.value(0).toString(), c.args.value(1).toMap().value("page").toInt());
      }
      if (c.method == "getStreams") {
        const QString id = c.args.value(0).toString();
        if (streams) return streams(id);
        return HttpTestResponse::text(source(id));
      }
      return HttpTestResponse::passOn();
    };
    runTask(library.init());
    install(manifest);
  }

  QByteArray source(const QString& id, const QString& path = "hls/index.m3u8") const {
    return "[{\"name\":\"S1\",\"url\":\"" + (f.server.base() + "/" + path + "?ch=" + id).toUtf8() +
           "\"}]";
  }

  void install(const QByteArray& manifestJson, const QString& js = QString()) {
    RepoLoadResult r;
    r.manifest = RepoManifest::fromJson(json::parse(manifestJson).value_or(QVariant()).toMap());
    if (js.isEmpty()) {
      // Beside the tests of tests/repo and one folder up from tests/repo/player.
      const QString dir = qEnvironmentVariable("ZEB_TEST_SOURCE_DIR");
      QFile file(dir + QStringLiteral("/addons/live_addon.js"));
      if (!file.exists()) file.setFileName(dir + QStringLiteral("/../addons/live_addon.js"));
      if (!file.open(QIODevice::ReadOnly)) qFatal("missing live_addon.js");
      r.jsCode = QString::fromUtf8(file.readAll());
    } else {
      r.jsCode = js;
    }
    r.sourceUrl = f.server.url("/manifest.json").toString();
    runTask(f.manager->commitInstall(r));
    f.setConfig(r.manifest.id, QString());
  }

  InstalledRepo repo(const QString& id = "tv") const { return *f.manager->getById(id); }
  // What the live player works with here: the addon's content, the library.
  LivePlayerDeps playerDeps() { return {f.ctx.content, &library, nullptr}; }

  // Which channels' streams were asked of the server, in the order first asked.
  QStringList streamRequests() const {
    QStringList out;
    for (const HttpTestRequest& r : f.server.requests())
      if (r.path.contains(".m3u8?ch=")) out << QString::fromUtf8(r.path).section("?ch=", 1);
    out.removeDuplicates();
    return out;
  }

  void favourite(const QString& id, const QString& title, const QString& type = "channel") {
    LibraryService::Favorite fav;
    fav.contentId = id;
    fav.repoId = "tv";
    fav.title = title;
    fav.type = type;
    runTask(library.toggleFavorite(fav));
  }
};

}  // namespace zeb::test
