// The details screen over the real script runtime: a repository whose addon
// answers getMeta from the loopback server, the library, settings and
// download services over the fixture's store, and a player that records
// what it is opened with.
#pragma once

#include "core/json/json.h"
#include "core/storage/key_value_store.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/settings_service.h"
#include "repo/details/details_controller.h"
#include "repo/repo_fixture.h"

#include <QFile>

#include <functional>
#include <memory>

namespace zeb::test {

class DetailsFixture : public RepoFixture {
 public:
  DetailsFixture() {
    library = std::make_unique<LibraryService>(&store.storage());
    runTask(library->init());
    settings = std::make_unique<SettingsService>(&store.storage());
    runTask(settings->load());
  }
  ~DetailsFixture() {
    DownloadService::instance().resetForTesting();
    DetailsController::setDownloadOpener(nullptr);
  }

  // Installs a repository with the details addon, pointed at the server.
  void installDetails(const QString& id, const QString& name = QStringLiteral("Demo")) {
    RepoLoadResult r;
    QVariantMap m{{"id", id}, {"name", name}, {"version", "1"}};
    r.manifest = RepoManifest::fromJson(m);
    QFile f(qEnvironmentVariable("ZEB_TEST_SOURCE_DIR") +
            QStringLiteral("/addons/details_addon.js"));
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing details_addon.js");
    r.jsCode = QString::fromUtf8(f.readAll());
    r.sourceUrl = server.url("/manifest.json").toString();
    runTask(manager->commitInstall(r));
    setConfig(id, QString());
  }

  // Answers getMeta with `title` for the title and `season(n)` for season n.
  void serve(std::function<QByteArray()> title,
             std::function<HttpTestResponse(qint64 season)> season = nullptr) {
    handler = [title, season](const AddonCall& c) {
      if (c.method == "hang") {
        HttpTestResponse r;
        r.neverAnswer = true;
        return r;
      }
      if (c.method != "getMeta") return HttpTestResponse::text("{}", 404);
      const QVariant s = c.args.value(1).toMap().value("season");
      if (s.isValid() && season) return season(s.toLongLong());
      return HttpTestResponse::text(title());
    };
  }

  // The calls of getMeta, as "id" or "id/season".
  QStringList metaCalls() const {
    QStringList out;
    for (const AddonCall& c : callsOf("getMeta")) {
      const QVariant s = c.args.value(1).toMap().value("season");
      out << c.args.value(0).toString() + (s.isValid() ? "/" + s.toString() : QString());
    }
    return out;
  }

  DetailsController* open(const QString& repoId, const QString& contentId,
                          std::optional<qint64> initialSeason = std::nullopt,
                          bool withDownloads = true) {
    DetailsController::Deps deps;
    deps.library = library.get();
    deps.settings = settings.get();
    deps.downloads = withDownloads ? &DownloadService::instance() : nullptr;
    deps.openPlayer = [this](PlayerArgs a) -> QCoro::Task<void> {
      played << a;
      if (whilePlaying) co_await whilePlaying(a);
    };
    return new DetailsController(ctx, repoId, contentId, initialSeason, std::move(deps));
  }

  // Stores a continue-watching record as the player writes it.
  void record(const QString& key, const QVariantMap& fields) {
    runTask(KeyValueStore::instance().setString(key, QString::fromUtf8(json::write(fields))));
  }

  // Loads `items` (records' JSON) into the download service.
  void downloads(const QVariantList& items) {
    runTask(store.storage().setString("downloads_v1", QString::fromUtf8(json::write(items))));
    DownloadService& d = DownloadService::instance();
    d.storage = &store.storage();
    runTask(d.init());
  }

  std::unique_ptr<LibraryService> library;
  std::unique_ptr<SettingsService> settings;
  QList<PlayerArgs> played;
  std::function<QCoro::Task<void>(PlayerArgs)> whilePlaying;
};

// A season's JSON: number, optional name, `episodes` episodes numbered from 1.
inline QVariantMap seasonJson(qint64 number, int episodes, const QString& name = QString(),
                              const QString& still = QString()) {
  QVariantList eps;
  for (int i = 1; i <= episodes; ++i) {
    QVariantMap e{
        {"episode", i},
        {"id", QStringLiteral("s%1e%2").arg(number).arg(i)},
        {"title", i == 2 ? QString() : QStringLiteral("Capítulo %1-%2").arg(number).arg(i)},
        {"overview", QStringLiteral("Resumen %1-%2").arg(number).arg(i)}};
    if (!still.isEmpty()) e.insert("still", still);
    eps << e;
  }
  QVariantMap s{{"season", number}, {"episodes", eps}};
  if (!name.isEmpty()) s.insert("name", name);
  return s;
}

}  // namespace zeb::test
