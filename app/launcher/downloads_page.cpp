/*
 * Turns the download service's records into the rows of the downloads tab and sends what the user
 * picks there back to the service, the player or a details page. Whenever the service announces a
 * change, redraw rebuilds the whole list through buildEntries, tileOf and actionsFor; these are
 * static, take their input as arguments and touch no page state. What the page itself remembers
 * between redraws is which season cards are open, in expanded_, and whether it is shown. The
 * storage view runs apart from that: loadStorage fills its own fields and announces them by
 * storageChanged. Service tasks are detached, so the callers return before the work is done.
 */
#include "launcher/downloads_page.h"

#include "core/async/detach.h"
#include "core/net/image_network.h"
#include "data/services/download_service.h"
#include "data/services/repo_manager.h"
#include "repo/player/desktop_player_controller.h"
#include "repo/repo_pages.h"

#include <algorithm>

namespace zeb {

namespace {

const char* kTag = "Downloads";

// Paused counts as in progress, so a paused download keeps its bar and its place under the active
// heading. Queued does not: buildEntries merely counts those.
bool inProgress(DownloadStatus s) {
  return s == DownloadStatus::downloading || s == DownloadStatus::converting ||
         s == DownloadStatus::paused;
}

// The key stays the same for a section while the text carries a count, so a heading can still be
// matched by key after its number changes.
DownloadRow heading(const QString& key, const QString& text) {
  DownloadRow e;
  e.kind = DownloadRow::Kind::heading;
  e.key = key;
  e.title = text;
  return e;
}

}  // namespace

// Both targets are plain function members filled with the real player and details page, so they
// can be replaced after construction. The repo context is fetched at the moment of the call, not
// when the page is built.
DownloadsPageController::DownloadsPageController(QObject* parent) : LauncherTab(parent) {
  openPlayer = [](PlayerArgs args) { DesktopPlayerController::open(args); };
  openDetails = [](InstalledRepo repo, QString contentId, std::optional<qint64> season) {
    pushDetailsPage(RepoContext::fromServices(), repo.manifest.id, contentId, season);
  };
}

// The disconnect has to come first. Releasing the flag makes the service announce a change, and
// the handler would take the flag straight back while shown_ is true.
DownloadsPageController::~DownloadsPageController() {
  disconnect(subscription_);
  if (service_) service_->setHideOverlay(false);
}

void DownloadsPageController::onServicesChanged() {
  DownloadService* s = downloadService();
  // service_ is a QPointer, so a service that was destroyed compares as null here and is not
  // touched again.
  if (s != service_) {
    if (service_) {
      // Same order as in the destructor: with the connection still in place, a shown tab would
      // take the released flag back.
      disconnect(subscription_);
      service_->setHideOverlay(false);
    }
    service_ = s;
    if (service_) {
      // Taken before the connection is made, so the announcement it causes does not reach the
      // handler; the redraw at the end covers it.
      service_->setHideOverlay(true);
      subscription_ = connect(service_, &DownloadService::changed, this, [this]() {
        // Setting the flag announces again, and that redraws.
        if (shown_ && !service_->hideOverlay) return holdHideFlag();
        redraw();
      });
    }
  }
  // Also runs when the service has gone, which leaves the list empty.
  redraw();
}

// A screen over the tab lets go of the flag when it ends (the player opened
// from here) or a download starts (from a details page opened from here):
// shown again, the tab holds it again, so what finished meanwhile does not
// bring the floating panel up over it.
void DownloadsPageController::holdHideFlag() {
  if (service_) service_->setHideOverlay(true);
}

// Hiding the tab does not release the flag. It stops the change handler from taking it back, so a
// screen over the tab can let go of it.
void DownloadsPageController::setShown(bool shown) {
  shown_ = shown;
  if (shown_) holdHideFlag();
}

// The limits and the count read 0 without a service, a value setConcurrent and setParallel do not
// send, as their range starts at 1.
int DownloadsPageController::maxParallel() const { return service_ ? service_->maxParallel : 0; }
int DownloadsPageController::maxConcurrent() const {
  return service_ ? service_->maxConcurrent : 0;
}
int DownloadsPageController::queuedCount() const { return service_ ? service_->queuedCount() : 0; }
bool DownloadsPageController::hasDownloads() const {
  return service_ && !service_->items().isEmpty();
}

// Built anew at each read. The second line is the repo name and the quality, or the server name
// when the quality is absent or empty: "Repo · 1080p" or "Repo · Server".
QVariantList DownloadsPageController::queue() const {
  QVariantList out;
  if (!service_) return out;
  for (const DownloadItem& d : service_->queued())
    out << QVariantMap{{QStringLiteral("id"), d.id},
                       {QStringLiteral("poster"), webImageUrl(d.poster.value_or(QString()))},
                       {QStringLiteral("title"), d.displayTitle()},
                       {QStringLiteral("line"),
                        d.repoName + QStringLiteral(" · ") +
                            (d.quality && !d.quality->isEmpty() ? *d.quality : d.serverName)}};
  return out;
}

// A completed record without a season or without an episode number goes to films; the others are
// grouped by repo, content id and season. Repo r1, content show and season 2 give the key
// "r1::show::S2", which expanded_ and openSeriesDetails also use.
DownloadsPageController::CompletedGroups DownloadsPageController::buildCompletedGroups(
    const QList<DownloadItem>& items) {
  CompletedGroups out;
  // Maps a group's key to its index in out.seasons. An index stays valid when the list grows and
  // moves its elements, which a pointer would not.
  QHash<QString, int> at;
  for (const DownloadItem& d : items) {
    if (d.status != DownloadStatus::completed) continue;
    if (!d.season || !d.episode) {
      out.films << d;
      continue;
    }
    const QString key = d.repoId + QStringLiteral("::") + d.contentId + QStringLiteral("::S") +
                        QString::number(*d.season);
    // A new group gets its first record in this same pass, so no group is ever empty and first()
    // can be called on its records without a check.
    if (!at.contains(key)) {
      at.insert(key, int(out.seasons.size()));
      out.seasons << SeasonGroup{key, {}};
    }
    out.seasons[at.value(key)].records << d;
  }
  // Must run before the groups are sorted: that comparison reads each group's first record, which
  // is the lowest episode once this is done.
  for (SeasonGroup& g : out.seasons)
    std::stable_sort(g.records.begin(), g.records.end(),
                     [](const DownloadItem& a, const DownloadItem& b) {
                       return a.episode.value_or(0) < b.episode.value_or(0);
                     });
  // Orders by title, then by season number, so the seasons of one series stand together. Season 2
  // comes before season 10 because numbers are compared, not text.
  std::stable_sort(
      out.seasons.begin(), out.seasons.end(), [](const SeasonGroup& a, const SeasonGroup& b) {
        const QString& ta = a.records.first().title;
        const QString& tb = b.records.first().title;
        if (ta != tb) return ta < tb;
        return a.records.first().season.value_or(0) < b.records.first().season.value_or(0);
      });
  return out;
}

// The names returned here are the ones act understands, so a new action has to be added in both
// places. A playable completed .mkv with a local path gives play, folder, remove; an .mp4 also
// gets convert after play. A converting item offers cancelConversion alone, and a queued one
// cancel alone.
QStringList DownloadsPageController::actionsFor(const DownloadItem& d, bool playable) {
  using S = DownloadStatus;
  const S s = d.status;
  const QString local = d.localPath.value_or(QString());
  QStringList out;
  if (playable && s == S::completed) out << QStringLiteral("play");
  // The extension is compared in lower case, so "Film.MKV" is not offered for conversion either.
  if (s == S::completed && !local.isEmpty() && !local.toLower().endsWith(QLatin1String(".mkv")))
    out << QStringLiteral("convert");
  if (s == S::converting) out << QStringLiteral("cancelConversion");
  if ((s == S::completed || s == S::paused) && (d.localPath || d.folderPath))
    out << QStringLiteral("folder");
  if (s == S::downloading) out << QStringLiteral("pause");
  if (s == S::paused) out << QStringLiteral("resume");
  if (s == S::downloading || s == S::queued || s == S::paused) out << QStringLiteral("cancel");
  if (s == S::completed || s == S::failed || s == S::cancelled) out << QStringLiteral("remove");
  if (s == S::failed) out << QStringLiteral("retry");
  return out;
}

QString DownloadsPageController::statusWord(DownloadStatus s) {
  switch (s) {
    case DownloadStatus::queued:
      return QStringLiteral("En cola");
    case DownloadStatus::downloading:
      return QStringLiteral("Descargando");
    case DownloadStatus::paused:
      return QStringLiteral("Pausada");
    case DownloadStatus::completed:
      return QStringLiteral("Completada");
    case DownloadStatus::failed:
      return QStringLiteral("Error");
    case DownloadStatus::converting:
      return QStringLiteral("Convirtiendo");
    case DownloadStatus::cancelled:
      return QStringLiteral("Cancelada");
  }
  // Reached by a value outside the cases above; the row then has an empty status word.
  return {};
}

// Colours are written #AARRGGBB with alpha first, so cancelled is white at about 38 percent
// opacity (0x61 of 0xFF).
QString DownloadsPageController::statusColor(DownloadStatus s) {
  switch (s) {
    case DownloadStatus::queued:
      return QStringLiteral("#FF8B95A5");
    case DownloadStatus::downloading:
    case DownloadStatus::converting:
      return QStringLiteral("#FF7DD3FC");
    case DownloadStatus::paused:
      return QStringLiteral("#FFFFC107");
    case DownloadStatus::completed:
      return QStringLiteral("#FF4ADE80");
    case DownloadStatus::failed:
      return QStringLiteral("#FFEF4444");
    case DownloadStatus::cancelled:
      return QStringLiteral("#61FFFFFF");
  }
  return {};
}

// Both limits are exclusive: 1572864 gives "1.5 MB/s", 51200 gives "50 KB/s", and exactly 1048576
// still reads "1024 KB/s". At 1024 or below there is no text, and tileOf leaves the speed out.
std::optional<QString> DownloadsPageController::speedText(double bps) {
  if (bps > 1048576) return QString::number(bps / 1048576.0, 'f', 1) + QStringLiteral(" MB/s");
  if (bps > 1024) return QString::number(bps / 1024.0, 'f', 0) + QStringLiteral(" KB/s");
  return std::nullopt;
}

// Cuts at the first slash, then at the first colon of what is left: "show/s1:e3" and "show:1:3"
// both become "show". A separator in first place does not cut, so the result is not emptied by it.
QString DownloadsPageController::seriesContentId(const QString& contentId) {
  QString id = contentId;
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  if (slash > 0) id = id.left(slash);
  const qsizetype colon = id.indexOf(QLatin1Char(':'));
  if (colon > 0) id = id.left(colon);
  return id;
}

// Stands in for a repo that is no longer installed, so that playLocal can still fill the player's
// arguments from the record alone.
InstalledRepo DownloadsPageController::placeholderRepo(const DownloadItem& d) {
  RepoManifest m;
  m.id = d.repoId;
  m.name = d.repoName;
  m.version = QStringLiteral("0");
  return InstalledRepo(std::move(m), QString(), QDateTime::currentDateTime());
}

std::optional<InstalledRepo> DownloadsPageController::installedRepo(const QString& repoId) const {
  if (!repoManager()) return std::nullopt;
  for (const InstalledRepo& r : repoManager()->installed())
    if (r.manifest.id == repoId) return r;
  return std::nullopt;
}

std::optional<DownloadItem> DownloadsPageController::record(const QString& id) const {
  return service_ ? service_->item(id) : std::nullopt;
}

// The key's prefix keeps row kinds apart: "ep:" and "d:" here, "h:" for headings and "s:" for
// season cards. The compact form is for episodes under a season card and sets no poster, as the
// card has it.
DownloadRow DownloadsPageController::tileOf(const DownloadItem& d, bool playable, bool compact,
                                            const Rates& rates) {
  DownloadRow e;
  e.kind = compact ? DownloadRow::Kind::episode : DownloadRow::Kind::tile;
  e.key = (compact ? QStringLiteral("ep:") : QStringLiteral("d:")) + d.id;
  e.id = d.id;
  if (compact) {
    const QString n = QString::number(d.episode.value_or(0));
    const QString t = d.episodeTitle.value_or(QString());
    // Episode 3 reads "E3 · Pilot" with a title and "Episodio 3" without one.
    e.title = t.isEmpty() ? QStringLiteral("Episodio ") + n
                          : QStringLiteral("E") + n + QStringLiteral(" · ") + t;
  } else {
    e.title = d.displayTitle();
    e.poster = webImageUrl(d.poster.value_or(QString()));
  }
  QStringList details;
  // Empty parts are dropped before joining, so no separator is left dangling: repo A, no server
  // and 720p give "A · 720p". The size is added for completed items alone.
  for (const QString& part : {d.repoName, d.serverName, d.quality.value_or(QString()),
                              d.status == DownloadStatus::completed ? d.sizeLabel() : QString()})
    if (!part.isEmpty()) details << part;
  e.details = details.join(QStringLiteral(" · "));
  e.statusWord = statusWord(d.status);
  e.statusColor = statusColor(d.status);
  QStringList status;
  if (inProgress(d.status)) status << d.progressLabel();
  // Testing speed stands for both functions, so whoever fills Rates must set eta as well; calling
  // an empty std::function throws. The default Rates simply gives a row without speed and time
  // left.
  if (d.status == DownloadStatus::downloading && rates.speed) {
    QStringList rate;
    if (const auto speed = speedText(rates.speed(d.id))) rate << *speed;
    if (const auto eta = rates.eta(d.id)) rate << QStringLiteral("queda ") + *eta;
    if (!rate.isEmpty()) status << rate.join(QStringLiteral(" · "));
  }
  e.statusText = status.join(QStringLiteral(" · "));
  e.showProgress = inProgress(d.status);
  // The bar gets a value within 0 to 1 whatever the record holds; the conversion test below reads
  // the unclamped one.
  e.progress = qBound(0.0, d.progress, 1.0);
  e.indeterminate = d.status == DownloadStatus::converting && d.progress < 0.05;
  e.barColor = d.status == DownloadStatus::converting ? QStringLiteral("#FF7DD3FC")
                                                      : QStringLiteral("#FFE50914");
  e.error = d.error.value_or(QString());
  e.actions = actionsFor(d, playable);
  return e;
}

// Sections come in a fixed order: active or the queue button, completed, then cancelled and
// failed. Queued records get no row of their own; three of them with nothing active give the
// single button "Ver cola (3 en espera)".
QList<DownloadRow> DownloadsPageController::buildEntries(const QList<DownloadItem>& all,
                                                         const QSet<QString>& expanded,
                                                         const Rates& rates) {
  QList<DownloadRow> rows;
  QList<DownloadItem> active, failed;
  int queued = 0;
  for (const DownloadItem& d : all) {
    if (inProgress(d.status)) active << d;
    if (d.status == DownloadStatus::failed || d.status == DownloadStatus::cancelled) failed << d;
    if (d.status == DownloadStatus::queued) ++queued;
  }
  if (!active.isEmpty()) {
    rows << heading(QStringLiteral("h:active"), QStringLiteral("En curso (%1)").arg(active.size()));
    for (const DownloadItem& d : active) rows << tileOf(d, false, false, rates);
  } else if (queued > 0) {
    DownloadRow b;
    b.kind = DownloadRow::Kind::queueButton;
    b.key = QStringLiteral("queue");
    b.title = QStringLiteral("Ver cola (%1 en espera)").arg(queued);
    rows << b;
  }
  const CompletedGroups groups = buildCompletedGroups(all);
  // Counts records, not cards: two films and one season of eight episodes give "Completadas (10)",
  // even while the season is closed.
  qsizetype completed = groups.films.size();
  for (const SeasonGroup& g : groups.seasons) completed += g.records.size();
  if (completed > 0) {
    rows << heading(QStringLiteral("h:done"), QStringLiteral("Completadas (%1)").arg(completed));
    for (const DownloadItem& d : groups.films) rows << tileOf(d, true, false, rates);
    for (const SeasonGroup& g : groups.seasons) {
      const DownloadItem& first = g.records.first();
      DownloadRow card;
      card.kind = DownloadRow::Kind::season;
      card.key = QStringLiteral("s:") + g.key;
      card.id = g.key;
      card.title = first.title;
      card.poster = webImageUrl(first.poster.value_or(QString()));
      card.details = QStringLiteral("Temporada %1 · %2 ep.")
                         .arg(first.season.value_or(0))
                         .arg(g.records.size());
      card.expanded = expanded.contains(g.key);
      rows << card;
      if (card.expanded)
        for (const DownloadItem& d : g.records) rows << tileOf(d, true, true, rates);
    }
  }
  if (!failed.isEmpty()) {
    rows << heading(QStringLiteral("h:failed"),
                    QStringLiteral("Canceladas / error (%1)").arg(failed.size()));
    for (const DownloadItem& d : failed) rows << tileOf(d, false, false, rates);
  }
  return rows;
}

void DownloadsPageController::redraw() {
  QList<DownloadRow> rows;
  if (service_) {
    // The rate functions hold a guarded pointer and fall back to zero speed and no time left if
    // the service is gone.
    QPointer<DownloadService> s = service_;
    Rates rates;
    rates.speed = [s](const QString& id) { return s ? s->speedBps(id) : 0.0; };
    rates.eta = [s](const QString& id) { return s ? s->etaLabel(id) : std::nullopt; };
    rows = buildEntries(service_->items(), expanded_, rates);
  }
  // The rows are replaced before changed is emitted, so whoever reacts to the signal reads the new
  // list.
  entries_.setRows(std::move(rows));
  emit changed();
}

void DownloadsPageController::toggleSeason(const QString& key) {
  // remove returns false when the key was not in the set, and then the card was closed and is
  // opened.
  if (!expanded_.remove(key)) expanded_.insert(key);
  redraw();
}

// An action name that matches none of these does nothing, and neither does a call without a
// service.
void DownloadsPageController::act(const QString& id, const QString& action) {
  if (!service_) return;
  DownloadService& s = *service_;
  if (action == QLatin1String("play")) return playLocal(id);
  if (action == QLatin1String("convert")) return detach(s.convertItem(id), kTag);
  if (action == QLatin1String("cancelConversion")) return detach(s.cancelConversion(id), kTag);
  if (action == QLatin1String("folder")) {
    // The folder call takes a whole record instead of an id, so it is looked up now; an id that
    // has gone is ignored.
    if (const auto d = record(id)) detach(s.openItemFolder(*d), kTag);
    return;
  }
  if (action == QLatin1String("pause")) return detach(s.pause(id), kTag);
  if (action == QLatin1String("resume")) return detach(s.resume(id), kTag);
  if (action == QLatin1String("cancel")) return detach(s.cancel(id), kTag);
  if (action == QLatin1String("remove")) return detach(s.remove(id), kTag);
  if (action == QLatin1String("retry")) return detach(s.retry(id), kTag);
}

void DownloadsPageController::cancelQueued(const QString& id) {
  if (service_) detach(service_->cancel(id), kTag);
}

// An unknown id is ignored, while a record without a local path gives a notice. Playback is handed
// over at position 0, with the record's own season and episode.
void DownloadsPageController::playLocal(const QString& id) {
  const std::optional<DownloadItem> d = record(id);
  if (!d) return;
  if (!d->localPath || d->localPath->isEmpty()) {
    emit notice(QStringLiteral("Archivo local no encontrado"));
    return;
  }
  PlayerArgs args;
  args.title = d->displayTitle();
  args.repo = installedRepo(d->repoId).value_or(placeholderRepo(*d));
  args.contentId = d->contentId;
  args.poster = d->poster;
  args.type = d->type;
  args.season = d->season;
  args.episode = d->episode;
  args.positionMs = 0;
  args.localPath = d->localPath;
  openPlayer(std::move(args));
}

// Groups are built again from the current records, so a key whose season has since been removed
// finds nothing. Unlike playLocal this needs the repo installed, and tells the user when it is
// not.
void DownloadsPageController::openSeriesDetails(const QString& key) {
  if (!service_) return;
  const CompletedGroups groups = buildCompletedGroups(service_->items());
  for (const SeasonGroup& g : groups.seasons) {
    if (g.key != key) continue;
    const DownloadItem& first = g.records.first();
    const std::optional<InstalledRepo> repo = installedRepo(first.repoId);
    if (!repo) {
      emit notice(QStringLiteral("El repo \"") + first.repoName +
                  QStringLiteral("\" no está instalado. Instálalo para ver más capítulos."));
      return;
    }
    openDetails(*repo, seriesContentId(first.contentId), first.season);
    return;
  }
}

// Out-of-range values are pulled to the nearest limit: 0 becomes 1 and 9 becomes 4.
void DownloadsPageController::setConcurrent(int value) {
  if (service_) detach(service_->setMaxConcurrent(qBound(1, value, 4)), kTag);
}

void DownloadsPageController::setParallel(int value) {
  if (service_) detach(service_->setMaxParallel(qBound(1, value, 16)), kTag);
}

void DownloadsPageController::openStorage() { detach(loadStorage(), kTag); }

// The page and the service can both be destroyed during the wait for the free space, hence the
// guarded pointers and the check after it before any member is used.
QCoro::Task<void> DownloadsPageController::loadStorage() {
  QPointer<DownloadsPageController> self(this);
  QPointer<DownloadService> service = service_;
  if (!service) co_return;
  storageLoading_ = true;
  storageShown_ = false;
  emit storageChanged();
  const qint64 used = service->usedDownloadBytes();
  const std::optional<qint64> free = co_await service->freeSpaceBytes();
  if (!self || !service) co_return;
  const QVariantList tree = service->listDownloadTree();
  const QString root = service->downloadsRootPath();
  usedText_ = QStringLiteral("Usado por descargas: ") + DownloadItem::formatBytes(used);
  freeText_ = free ? QStringLiteral("Libre en dispositivo: ") + DownloadItem::formatBytes(*free)
                   : QStringLiteral("Libre en dispositivo: no disponible");
  // With 25 used and 75 free this is 0.25. It is -1 when the free space is unknown or zero.
  usedFraction_ = free && *free > 0 ? qBound(0.0, double(used) / double(used + *free), 1.0) : -1;
  rootPath_ = root;
  tree_.clear();
  for (const QVariant& v : tree) {
    // toMap returns a copy, so the size texts go into new maps and lists, which are then collected
    // in tree_.
    QVariantMap m = v.toMap();
    m.insert(QStringLiteral("sizeText"), DownloadItem::formatBytes(m.value("size").toLongLong()));
    QVariantList files;
    for (const QVariant& f : m.value(QStringLiteral("files")).toList()) {
      QVariantMap fm = f.toMap();
      fm.insert(QStringLiteral("sizeText"),
                DownloadItem::formatBytes(fm.value("size").toLongLong()));
      files << fm;
    }
    m.insert(QStringLiteral("files"), files);
    tree_ << m;
  }
  storageLoading_ = false;
  storageShown_ = true;
  emit storageChanged();
}

void DownloadsPageController::closeStorage() {
  // Without this check, closing a view that is not shown would announce a change that did not
  // happen.
  if (!storageShown_) return;
  storageShown_ = false;
  emit storageChanged();
}

void DownloadsPageController::deleteFolder(const QString& path) {
  detach(deleteFolderTask(path), kTag);
}

// The path is taken by value because the coroutine still needs it after deleteFolder has returned.
// The view is closed afterwards, so its figures are loaded again when it is next opened.
QCoro::Task<void> DownloadsPageController::deleteFolderTask(QString path) {
  QPointer<DownloadsPageController> self(this);
  QPointer<DownloadService> service = service_;
  if (!service) co_return;
  co_await service->deleteDownloadFolder(path);
  if (!self) co_return;
  closeStorage();
}

// rootPath_ is the one stored by the last loadStorage that ran to its end.
void DownloadsPageController::openRoot() {
  if (service_) detach(service_->openDownloadsFolder(rootPath_), kTag);
}

}  // namespace zeb
