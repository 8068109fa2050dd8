/*
 * Fills two lists for one repository, titles in progress and favourites, and opens what is picked
 * from them. Both lists are replaced whole at construction and on each change of the library;
 * without a library they are empty. A favourite goes straight to the details opener, while a title
 * in progress first waits for its history record, so that the player can be given a season and an
 * episode.
 */
#include "repo/biblioteca_page.h"

#include "core/async/detach.h"
#include "data/models/json_read.h"
#include "data/services/library_service.h"
#include "repo/player/desktop_player_controller.h"

#include <QPointer>

namespace zeb {

BibliotecaController::BibliotecaController(RepoContext ctx, QString manifestId, QObject* parent)
    : ScreenController(parent), ctx_(ctx.withDefaultOpeners()), manifestId_(std::move(manifestId)) {
  if (ctx_.library)
    connect(ctx_.library, &LibraryService::changed, this, &BibliotecaController::reload);
  reload();
}

void BibliotecaController::reload() {
  watching_.setRows(ctx_.library ? ctx_.library->continueWatching(manifestId_)
                                 : QList<WatchEntry>());
  favorites_.setRows(ctx_.library ? ctx_.library->favorites(manifestId_) : QList<FavoriteEntry>());
}

void BibliotecaController::setTab(int tab) {
  if (tab == tab_ || tab < 0 || tab > 1) return;
  tab_ = tab;
  emit tabChanged();
}

void BibliotecaController::openFavorite(int index) {
  if (index < 0 || index >= favorites_.count()) return;
  const QString id = favorites_.at(index).contentId;
  if (!id.isEmpty()) ctx_.open.details(manifestId_, id);
}

void BibliotecaController::openWatching(int index) {
  if (index < 0 || index >= watching_.count()) return;
  const WatchEntry entry = watching_.at(index);
  if (entry.contentId.isEmpty()) return;
  detach(play(entry), "Biblioteca");
}

// Takes the entry by value: the rows may be replaced while the coroutine waits for the history
// record.
QCoro::Task<void> BibliotecaController::play(WatchEntry entry) {
  QPointer<BibliotecaController> self(this);
  PlayerRequest r;
  r.manifestId = manifestId_;
  r.title = entry.title;
  r.contentId = entry.contentId;
  r.poster = entry.poster;
  r.type = entry.type.isEmpty() ? QStringLiteral("movie") : entry.type;
  r.positionMs = entry.positionMs;
  // A series goes back to the episode its continue-watching record names:
  // asked without one, most addons have no streams for a series.
  auto read = DesktopPlayerController::loadHistorialEntry(entry.contentId, manifestId_);
  const std::optional<QVariantMap> record = co_await read;
  // The page may have been closed during the read, and the opener below is a member.
  if (!self) co_return;
  if (record) {
    const std::optional<qint64> season =
        jr::parseInt(jr::text(record->value(QStringLiteral("season"))));
    const std::optional<qint64> episode =
        jr::parseInt(jr::text(record->value(QStringLiteral("episode"))));
    // Both or neither: a record that yields only one of the two numbers leaves the request without
    // season and episode.
    if (season && episode) {
      r.season = season;
      r.episode = episode;
    }
  }
  ctx_.open.player(r);
}

}  // namespace zeb
