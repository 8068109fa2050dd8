/*
 * Looks up installed repositories for the screens and opens the pages they lead to. A RepoContext
 * carries service pointers and openers; openers left unset are filled with the push functions
 * here, which build a controller for the navigator or, for the player, fill a PlayerArgs. A
 * repository that is not installed is handled in three ways: repo() throws, accent() falls back to
 * a default colour, and pushPlayerPage returns without opening anything.
 */
#include "repo/repo_pages.h"

#include "repo/player/desktop_player_controller.h"

#include "core/errors.h"
#include "core/navigation/app_navigator.h"
#include "data/services/content_service.h"
#include "data/services/repo_manager.h"
#include "repo/catalog_detail_page.h"
#include "repo/details/details_controller.h"
#include "repo/repo_services.h"

#include <QUrl>

namespace zeb {

InstalledRepo RepoContext::repo(const QString& manifestId) const {
  // A null manager counts as not installed, so it ends in the same error.
  const std::optional<InstalledRepo> r = repos ? repos->getById(manifestId) : std::nullopt;
  if (!r) throw UserError(QStringLiteral("Este repositorio ya no está instalado"));
  return *r;
}

QColor RepoContext::accent(const QString& manifestId) const {
  const std::optional<InstalledRepo> r = repos ? repos->getById(manifestId) : std::nullopt;
  if (r && r->manifest.theme.accent) return toQColor(*r->manifest.theme.accent);
  if (r && r->manifest.color) return toQColor(*r->manifest.color);
  return toQColor(kRepoDefaultAccent);
}

// The pointers from RepoServices are taken as they are now: a context made before
// RepoServices::set keeps its nulls.
RepoContext RepoContext::fromServices() {
  RepoContext ctx;
  ctx.content = &ContentService::instance();
  const RepoServices& services = RepoServices::current();
  ctx.repos = services.repos;
  ctx.prefs = services.prefs;
  ctx.library = services.library;
  return ctx.withDefaultOpeners();
}

RepoContext RepoContext::withDefaultOpeners() const {
  RepoContext ctx = *this;
  RepoContext plain = *this;
  // The default openers capture a copy without openers, so a page they open does not inherit one
  // that the caller replaced.
  plain.open = {};
  if (!ctx.open.catalog)
    ctx.open.catalog = [plain](QString manifestId, QString catalogId, QString title) {
      // The openers are filled in when this lambda runs; doing it while the lambda is being made
      // would call withDefaultOpeners again without end.
      pushCatalogPage(plain.withDefaultOpeners(), manifestId, catalogId, title);
    };
  if (!ctx.open.details)
    ctx.open.details = [plain](QString manifestId, QString contentId) {
      pushDetailsPage(plain, manifestId, contentId);
    };
  if (!ctx.open.player) ctx.open.player = [](PlayerRequest r) { pushPlayerPage(r); };
  return ctx;
}

void pushCatalogPage(const RepoContext& ctx, const QString& manifestId, const QString& catalogId,
                     const QString& title) {
  AppNavigator::instance().push(
      QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/CatalogDetailPage.qml")),
      new CatalogDetailController(ctx, manifestId, catalogId, title));
}

void pushDetailsPage(const RepoContext& ctx, const QString& manifestId, const QString& contentId,
                     std::optional<qint64> initialSeason) {
  DetailsController::Deps deps;
  const RepoServices& services = RepoServices::current();
  deps.library = services.library;
  deps.settings = services.settings;
  deps.downloads = services.downloads;
  AppNavigator::instance().push(
      DetailsController::pageUrl(),
      new DetailsController(ctx, manifestId, contentId, initialSeason, std::move(deps)));
}

void pushPlayerPage(const PlayerRequest& request) {
  // The request names its repository only by id, so the record comes from the services current at
  // this moment.
  RepoManager* repos = RepoContext::fromServices().repos;
  const std::optional<InstalledRepo> repo =
      repos ? repos->getById(request.manifestId) : std::nullopt;
  if (!repo) return;
  PlayerArgs args;
  args.title = request.title;
  args.repo = *repo;
  args.contentId = request.contentId;
  args.type = request.type;
  args.poster = request.poster;
  args.backdrop = request.backdrop;
  // An empty language leaves the default of PlayerArgs in place.
  if (!request.preferredLanguage.isEmpty()) args.preferredLanguage = request.preferredLanguage;
  args.positionMs = request.positionMs;
  args.season = request.season;
  args.episode = request.episode;
  DesktopPlayerController::open(args);
}

}  // namespace zeb
