/*
 * Drives the details screen of one title: it loads the item, its seasons and the saved watch
 * position, and starts playback, favourite changes and downloads from them. Loading sets item_
 * first, then fetches the watch state and the episodes of the selected season. Changes to the
 * lists go through redraw, which rebuilds both models and then notifies. The work is done in
 * coroutines, which check a QPointer to the controller before using its members after a wait. A
 * season is selected by index but requested and looked up by number.
 */
#include "repo/details/details_controller.h"

#include "core/log.h"
#include "core/net/image_network.h"
#include "data/models/json_read.h"
#include "data/services/content_service.h"
#include "data/services/download_service.h"
#include "data/services/library_service.h"
#include "data/services/repo_prefs.h"
#include "data/services/settings_service.h"
#include "platform/video/video_engine.h"
#include "repo/player/player_playback.h"

#include <QTimer>
#include <QUrl>

#include <QCoroSignal>

#include <algorithm>

namespace zeb {

namespace {

constexpr const char* kTag = "Details";
// At or below this a position is not worth continuing from.
constexpr qint64 kMinResumeMs = 1500;
// From this share on a title counts as watched: 5,400,000 of 6,000,000 ms is 0.9 and is not
// continued.
constexpr double kFinishedShare = 0.9;

// One opener for the whole process, built on first use and empty until setDownloadOpener fills it.
DetailsController::DownloadOpener& downloadOpener() {
  static DetailsController::DownloadOpener opener;
  return opener;
}

// Completes once `sender` emits `signal` or is destroyed. The relay lives
// in this frame, so a sender that goes away still wakes the waiter.
template <typename T, typename Signal>
QCoro::Task<void> signalOrGone(QPointer<T> sender, Signal signal) {
  if (!sender) co_return;
  QTimer relay;
  relay.setSingleShot(true);
  // The zero timer puts the wake-up off to a later pass of the event loop, so the waiter does not
  // resume inside the sender's emit or destructor. With the relay as context, the connections end
  // with this frame.
  QObject::connect(sender.data(), signal, &relay, [&relay] { relay.start(0); });
  QObject::connect(sender.data(), &QObject::destroyed, &relay, [&relay] { relay.start(0); });
  co_await qCoro(&relay, &QTimer::timeout);
}

// Completes only when the player page is destroyed, which lets playTask read the new position
// afterwards. A null page completes at once.
QCoro::Task<void> openPlayerPage(PlayerArgs args) {
  QPointer<DesktopPlayerController> page = DesktopPlayerController::open(args);
  co_await signalOrGone(page, &QObject::destroyed);
}

// Takes the place of the season request for an item without seasons, so that load can await two
// tasks in either case.
QCoro::Task<void> nothing() { co_return; }

// A continue-watching record's position, duration and finished flag; a
// field of the wrong type throws.
struct RecordPoint {
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  bool finished = false;

  static RecordPoint of(const QVariantMap& r) {
    RecordPoint p;
    p.positionMs = jr::strictInt(jr::get(r, "positionMs"), "positionMs").value_or(0);
    p.durationMs = jr::strictInt(jr::get(r, "durationMs"), "durationMs").value_or(0);
    p.finished = jr::isTrue(r.value(QStringLiteral("finished")));
    return p;
  }
  // With no known duration (below 1) only the first test counts: 2000 ms of 0 is continued, 1500
  // ms is not.
  bool worthContinuing() const {
    if (finished || positionMs <= kMinResumeMs) return false;
    return durationMs < 1 || double(positionMs) / double(durationMs) < kFinishedShare;
  }
};

// Folds an empty string into no value for the player's image arguments.
std::optional<QString> nonEmpty(const std::optional<QString>& s) {
  if (!s || s->isEmpty()) return std::nullopt;
  return s;
}

}  // namespace

// --- models ------------------------------------------------------------------

QHash<int, QByteArray> DetailsSeasonModel::roleNames() const {
  return {{IndexRole, "seasonIndex"},
          {NumberRole, "number"},
          {LabelRole, "label"},
          {SubtitleRole, "subtitle"},
          {SelectedRole, "selected"}};
}

QVariant DetailsSeasonModel::roleData(const DetailsSeasonRow& r, int role) const {
  switch (role) {
    case IndexRole:
      return r.index;
    case NumberRole:
      return r.number;
    case LabelRole:
      return r.label;
    case SubtitleRole:
      return r.subtitle;
    case SelectedRole:
      return r.selected;
    default:
      return {};
  }
}

QHash<int, QByteArray> DetailsEpisodeModel::roleNames() const {
  return {{SeasonRole, "season"},
          {NumberRole, "number"},
          {EpisodeIdRole, "episodeId"},
          {TitleRole, "title"},
          {EpisodeTitleRole, "episodeTitle"},
          {OverviewRole, "overview"},
          {StillRole, "still"},
          {DownloadRole, "download"}};
}

QVariant DetailsEpisodeModel::roleData(const DetailsEpisodeRow& r, int role) const {
  switch (role) {
    case SeasonRole:
      return r.season;
    case NumberRole:
      return r.number;
    case EpisodeIdRole:
      return r.id;
    case TitleRole:
      return r.title;
    case EpisodeTitleRole:
      return r.episodeTitle;
    case OverviewRole:
      return r.overview;
    case StillRole:
      return r.still;
    case DownloadRole:
      return r.download;
    default:
      return {};
  }
}

// --- the screen --------------------------------------------------------------

DetailsController::DetailsController(RepoContext ctx, QString manifestId, QString contentId,
                                     std::optional<qint64> initialSeason, Deps deps,
                                     QObject* parent)
    : ScreenController(parent),
      ctx_(std::move(ctx)),
      manifestId_(std::move(manifestId)),
      contentId_(std::move(contentId)),
      initialSeason_(initialSeason),
      library_(deps.library),
      settings_(deps.settings),
      downloads_(deps.downloads),
      openPlayer_(deps.openPlayer ? std::move(deps.openPlayer) : PlayerOpener(&openPlayerPage)),
      seasonModel_(this),
      episodeModel_(this) {
  // Badges and the download button follow the transfers and the settings live.
  if (downloads_) connect(downloads_, &DownloadService::changed, this, &DetailsController::redraw);
  if (settings_) connect(settings_, &SettingsService::changed, this, &DetailsController::redraw);
  VideoEngine::preloadLibrary();
  // The groups come before load, because a QCoro task runs at once up to its first wait and load
  // calls notify before that.
  addGroups();
  run(load());
}

// Pairs each change signal with the values it announces. The lambdas read the getters anew at each
// call, so derived values such as filmDownload can stand beside stored ones.
void DetailsController::addGroups() {
  groups_.add(
      [this] {
        return QVariantList{loading(), failed(), failureText()};
      },
      this, &DetailsController::stateChanged);
  groups_.add(
      [this] {
        return QVariantList{title(),      logo(), poster(),   background(), overview(),
                            ratingText(), year(), typeText(), isSeries()};
      },
      this, &DetailsController::contentChanged);
  groups_.add(
      [this] {
        return QVariantList{playLabel(), progressValue(), favorite()};
      },
      this, &DetailsController::progressChanged);
  groups_.add(
      [this] {
        return QVariantList{downloadsEnabled(), filmDownloadShown(), filmDownload()};
      },
      this, &DetailsController::downloadsChanged);
  groups_.add(
      [this] {
        return QVariantList{browsing(),      seasonCount(), episodeCount(), selectedSeasonIndex(),
                            seasonLoading(), seasonLine(),  listKey()};
      },
      this, &DetailsController::seasonsChanged);
}

QUrl DetailsController::pageUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/repo/details/DetailsPage.qml"));
}

// Replaces the opener for all details screens; with an empty one downloadTask logs and stops.
void DetailsController::setDownloadOpener(DownloadOpener opener) {
  downloadOpener() = std::move(opener);
}

// Known types match in any letter case. Another type keeps its text with the first letter raised,
// so "documentary" gives "Documentary".
QString DetailsController::typeLabel(const QString& type) {
  const QString t = type.toLower();
  if (t == QLatin1String("movie")) return QStringLiteral("Película");
  if (t == QLatin1String("series")) return QStringLiteral("Serie");
  if (t == QLatin1String("tv")) return QStringLiteral("TV");
  if (t == QLatin1String("anime")) return QStringLiteral("Anime");
  if (type.isEmpty()) return QStringLiteral("Contenido");
  return type.left(1).toUpper() + type.mid(1);
}

QString DetailsController::title() const { return item_ ? item_->title : QString(); }

QString DetailsController::logo() const {
  return item_ ? webImageUrl(item_->logo.value_or(QString()).trimmed()) : QString();
}

QString DetailsController::poster() const {
  return item_ ? webImageUrl(item_->poster.value_or(QString())) : QString();
}

QString DetailsController::background() const {
  if (!item_) return QString();
  // A backdrop that is present but empty counts as absent, and the poster takes its place.
  const QString backdrop = item_->backdrop.value_or(QString());
  return webImageUrl(backdrop.isEmpty() ? item_->poster.value_or(QString()) : backdrop);
}

QString DetailsController::overview() const {
  return item_ ? item_->overview.value_or(QString()) : QString();
}

QString DetailsController::ratingText() const {
  if (!item_ || !item_->rating) return QString();
  // A rating of 7.86 reads 7.9, with a decimal point whatever the system's locale.
  return QString::number(*item_->rating, 'f', 1);
}

QString DetailsController::year() const {
  return item_ ? item_->year.value_or(QString()) : QString();
}

QString DetailsController::typeText() const { return item_ ? typeLabel(item_->type) : QString(); }

bool DetailsController::downloadsEnabled() const {
  return settings_ && settings_->downloadsEnabled();
}

QString DetailsController::filmDownload() const { return downloadState(statusFor(downloads_)); }

// The index to use in place of selectedSeason_, which can lie past the end once a reload brings
// fewer seasons: 4 with three seasons gives 2. -1 means there is no item or it has no seasons.
int DetailsController::clampedSeason() const {
  if (!item_ || item_->seasons.isEmpty()) return -1;
  return std::clamp(selectedSeason_, 0, int(item_->seasons.size()) - 1);
}

int DetailsController::seasonIndexOf(qint64 number) const {
  if (!item_) return -1;
  for (int i = 0; i < item_->seasons.size(); ++i)
    if (item_->seasons[i].number == number) return i;
  return -1;
}

// False for an unknown season as well as for one whose episode list is still empty; playTask tells
// the two apart with seasonIndexOf.
bool DetailsController::seasonHasEpisodes(qint64 number) const {
  const int i = seasonIndexOf(number);
  return i >= 0 && !item_->seasons[i].episodes.isEmpty();
}

bool DetailsController::seasonLoading() const {
  const int c = clampedSeason();
  return c >= 0 && seasonsInFlight_.contains(item_->seasons[c].number);
}

QString DetailsController::seasonLine() const {
  const int c = clampedSeason();
  if (c < 0) return QString();
  const int n = int(item_->seasons.size());
  // Counts the episodes held now, so a season whose list has not arrived shows 0.
  return QString::number(n) + QStringLiteral(" temporada") +
         (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" · ") +
         QString::number(item_->seasons[c].episodes.size()) + QStringLiteral(" episodios");
}

// Built from the season's number and not its index, so the key stays the same when a reload moves
// the season to another place in the list.
QString DetailsController::listKey() const {
  const int c = clampedSeason();
  return c < 0 ? QStringLiteral("list-none")
               : QStringLiteral("list-") + QString::number(item_->seasons[c].number);
}

std::optional<double> DetailsController::progress() const {
  // A resume point of unknown duration is held with 0, which gives no progress here although
  // continueLabel still offers to continue.
  if (!resumePos_ || !resumeDur_ || *resumeDur_ <= 0) return std::nullopt;
  return std::clamp(double(*resumePos_) / double(*resumeDur_), 0.0, 1.0);
}

// Once seasons are known they outweigh the declared type: two seasons make any title a series,
// while a single season needs more than one episode. The type decides only while the season list
// is empty.
bool DetailsController::isSeries() const {
  if (!item_) return false;
  const bool seriesType =
      item_->type == QLatin1String("series") || item_->type == QLatin1String("tv");
  if (item_->seasons.isEmpty()) return seriesType;
  qint64 episodes = 0;
  for (const SeasonInfo& s : item_->seasons) episodes += s.episodes.size();
  return item_->seasons.size() != 1 || episodes > 1;
}

QString DetailsController::continueLabel() const {
  if (!resumePos_ || *resumePos_ <= kMinResumeMs) return QStringLiteral("Ver ahora");
  // Wider than isSeries: a title with one season of one episode still has its season and episode
  // named in the label.
  const bool looksLikeSeries =
      item_ && (!item_->seasons.isEmpty() || item_->type == QLatin1String("series") ||
                item_->type == QLatin1String("tv"));
  if (looksLikeSeries && resumeSeason_ && resumeEpisode_)
    return QStringLiteral("Continuar T%1 E%2 · ")
               .arg(QString::number(*resumeSeason_), QString::number(*resumeEpisode_)) +
           PlayerPlayback::timeText(*resumePos_);
  return QStringLiteral("Continuar · ") + PlayerPlayback::timeText(*resumePos_);
}

// Finds this title's download; the first match wins. Without a season it accepts only an entry
// that lacks a season or an episode, so the download of an episode does not show as that of the
// film. With a season both numbers must match.
std::optional<DownloadItem> DetailsController::statusFor(const DownloadService* downloads,
                                                         std::optional<qint64> season,
                                                         std::optional<qint64> episode) const {
  if (!downloads) return std::nullopt;
  for (const DownloadItem& d : downloads->items()) {
    if (d.repoId != manifestId_ || d.contentId != contentId_) continue;
    if (!season) {
      if (!d.season || !d.episode) return d;
    } else if (d.season == season && d.episode == episode) {
      return d;
    }
  }
  return std::nullopt;
}

// Maps the service's states to the three the page knows. A status not listed here reads the same
// as no download.
QString DetailsController::downloadState(const std::optional<DownloadItem>& d) {
  if (!d) return QStringLiteral("none");
  switch (d->status) {
    case DownloadStatus::downloading:
    case DownloadStatus::queued:
    case DownloadStatus::converting:
      return QStringLiteral("progress");
    case DownloadStatus::completed:
      return QStringLiteral("done");
    default:
      return QStringLiteral("none");
  }
}

// Fills gaps only: a season that has episodes keeps them, and a season item_ does not hold is not
// added. It serves both ways: load passes the old item to complete the new one,
// ensureSeasonEpisodes passes a fresh reply to complete the held one.
void DetailsController::mergeSeasons(const ContentItem& reply) {
  if (!item_) return;
  for (SeasonInfo& held : item_->seasons) {
    if (!held.episodes.isEmpty()) continue;
    for (const SeasonInfo& s : reply.seasons) {
      if (s.number != held.number || s.episodes.isEmpty()) continue;
      held.episodes = s.episodes;
      if (!held.name) held.name = s.name;
      break;
    }
  }
}

// Builds the rows of all seasons but only the selected season's episodes. The index in a season
// row is its place in item_->seasons, the index selectSeason expects. Without an item both models
// become empty.
void DetailsController::refreshModels() {
  QList<DetailsSeasonRow> seasons;
  QList<DetailsEpisodeRow> episodes;
  const int c = clampedSeason();
  if (item_) {
    for (int i = 0; i < item_->seasons.size(); ++i) {
      const SeasonInfo& s = item_->seasons[i];
      DetailsSeasonRow row;
      row.index = i;
      row.number = s.number;
      row.label = QStringLiteral("Temporada ") + QString::number(s.number);
      const QString name = s.name.value_or(QString());
      // A season whose name is just "Temporada 2" would otherwise show the same text twice.
      if (!name.isEmpty() && name != row.label) row.subtitle = name;
      row.selected = i == c;
      seasons << row;
    }
    if (c >= 0) {
      const SeasonInfo& s = item_->seasons[c];
      for (const EpisodeInfo& e : s.episodes) {
        DetailsEpisodeRow row;
        row.season = s.number;
        row.number = e.number;
        row.id = e.id;
        row.episodeTitle = e.title.value_or(QString());
        row.title = row.episodeTitle.isEmpty()
                        ? QStringLiteral("Episodio ") + QString::number(e.number)
                        : row.episodeTitle;
        row.overview = e.overview.value_or(QString());
        row.still = webImageUrl(e.still.value_or(QString()));
        row.download = downloadState(statusFor(downloads_, s.number, e.number));
        episodes << row;
      }
    }
  }
  seasonModel_.setRows(seasons);
  episodeModel_.setRows(episodes);
}

// Models first, so that a handler of the notified signals finds rows that agree with the new
// property values.
void DetailsController::redraw() {
  refreshModels();
  notify();
}

// --- loading -----------------------------------------------------------------

QCoro::Task<void> DetailsController::load() {
  QPointer<DetailsController> self(this);
  // item_ is left alone here, so a reload goes on showing the old content until the reply comes,
  // and also when it fails.
  loading_ = true;
  error_.reset();
  notify();
  try {
    const InstalledRepo r = repo();
    std::optional<ContentItem> reply = co_await ctx_.content->getDetails(r, contentId_);
    if (!self) co_return;
    if (!reply) {
      error_ = QStringLiteral("No se pudo cargar el contenido");
      loading_ = false;
      redraw();
      co_return;
    }
    // A reload keeps the episodes already known.
    const std::optional<ContentItem> before = item_;
    item_ = std::move(reply);
    if (before) mergeSeasons(*before);
    loading_ = false;
    if (!item_->seasons.isEmpty() && initialSeason_) {
      // initialSeason_ is a season number and the selection an index. A number the title does not
      // have leaves the selection as it was.
      const int i = seasonIndexOf(*initialSeason_);
      if (i >= 0) selectedSeason_ = i;
    }
    // Shows the item before the waits below, so the page does not hold back its content for the
    // watch state or the episodes.
    redraw();
    // Both tasks start when they are called, so the two reads overlap and the awaits below only
    // collect them.
    QCoro::Task<void> watch = loadWatchState();
    QCoro::Task<void> season = item_->seasons.isEmpty()
                                   ? nothing()
                                   : ensureSeasonEpisodes(item_->seasons[clampedSeason()].number);
    co_await watch;
    co_await season;
  } catch (...) {
    if (!self) co_return;
    error_ = zeb::errorText(std::current_exception());
    loading_ = false;
    redraw();
  }
}

QCoro::Task<void> DetailsController::ensureSeasonEpisodes(qint64 season) {
  // One request at a time for a season. A second call returns at once while the first is still
  // under way, so a caller that needs the episodes must also wait for seasonRequestEnded, as
  // playTask does.
  if (!item_ || seasonHasEpisodes(season) || seasonsInFlight_.contains(season)) co_return;
  QPointer<DetailsController> self(this);
  seasonsInFlight_.insert(season);
  redraw();
  // Stays empty when the request throws. The failure is only logged and the steps after it run as
  // usual, so the season leaves the in-flight set and can be asked for again.
  std::optional<ContentItem> reply;
  try {
    const InstalledRepo r = repo();
    reply = co_await ctx_.content->getDetails(r, contentId_, season);
  } catch (...) {
    if (self)
      logWarning(kTag, QStringLiteral("season: ") + zeb::errorText(std::current_exception()));
  }
  if (!self) co_return;
  seasonsInFlight_.remove(season);
  if (reply) mergeSeasons(*reply);
  redraw();
  // Comes last, so that a waiting playTask finds the season out of the in-flight set and its
  // episodes merged.
  emit seasonRequestEnded(season);
}

QCoro::Task<void> DetailsController::loadWatchState() {
  QPointer<DetailsController> self(this);
  try {
    favorite_ = library_ && library_->isFavorite(manifestId_, contentId_);
    const std::optional<QVariantMap> record =
        co_await DesktopPlayerController::loadHistorialEntry(contentId_, manifestId_);
    if (!self) co_return;
    if (record) {
      // All fields that can throw are read before a resume member is set, so a malformed record
      // does not leave a half-changed resume point. Season and episode are read only when the
      // position is worth continuing.
      const RecordPoint p = RecordPoint::of(*record);
      std::optional<qint64> season, episode;
      if (p.worthContinuing()) {
        season = jr::strictInt(jr::get(*record, "season"), "season");
        episode = jr::strictInt(jr::get(*record, "episode"), "episode");
      }
      const bool resume = p.worthContinuing();
      resumePos_ = resume ? std::optional<qint64>(p.positionMs) : std::nullopt;
      resumeDur_ = resume ? std::optional<qint64>(p.durationMs) : std::nullopt;
      resumeSeason_ = season;
      resumeEpisode_ = episode;
      resumeFromHistory_ = false;
    } else if (library_) {
      // Applies the limits of worthContinuing to the library's entries; the first that fits is
      // taken. Here too an entry without a duration is judged by its position alone.
      for (const WatchEntry& w : library_->continueWatching(manifestId_)) {
        if (w.contentId != contentId_ || w.positionMs <= kMinResumeMs) continue;
        if (w.durationMs > 0 && double(w.positionMs) / double(w.durationMs) >= kFinishedShare)
          continue;
        resumePos_ = w.positionMs;
        resumeDur_ = w.durationMs;
        // Tells playTask that this position came from the library's list, so it may start there
        // when the history has no record.
        resumeFromHistory_ = true;
        break;
      }
    }
    redraw();
  } catch (...) {
    // Touches no member, so it holds even when the controller went away during the wait.
    logWarning(kTag, QStringLiteral("watch: ") + zeb::errorText(std::current_exception()));
  }
}

// --- actions -----------------------------------------------------------------

QCoro::Task<void> DetailsController::playTask(std::optional<qint64> season,
                                              std::optional<qint64> episode) {
  if (!item_) co_return;
  QPointer<DetailsController> self(this);
  const InstalledRepo r = repo();
  // A language in the repository's own configuration wins over the stored preference even when it
  // is empty; an empty one is then not passed to the player.
  const QString lang = r.userConfig.contains(QStringLiteral("preferred_language"))
                           ? r.userConfig.value(QStringLiteral("preferred_language"))
                           : (ctx_.prefs ? ctx_.prefs->preferredLanguage(manifestId_) : QString());

  // The list handed over is that of the season being played, loaded first
  // when its episodes are not known yet.
  std::optional<qint64> listSeason = season;
  QList<EpisodeInfo> list;
  if (!item_->seasons.isEmpty()) {
    const int c = clampedSeason();
    // Play without a season takes the selected one, for the episode list as well as for the
    // history lookup.
    if (!season) listSeason = item_->seasons[c].number;
    const qint64 n = *listSeason;
    // A number the item does not list is not requested; the player then gets an empty episode
    // list.
    if (seasonIndexOf(n) >= 0 && !seasonHasEpisodes(n)) {
      co_await ensureSeasonEpisodes(n);
      // The call above returns at once if another caller had already asked for this season. The
      // signal fires for any season, hence the loop: the end of season 1 does not release a wait
      // for season 2.
      while (self && seasonsInFlight_.contains(n)) {
        co_await signalOrGone(self, &DetailsController::seasonRequestEnded);
      }
      if (!self || !item_) co_return;
    }
    // Looked up again, as a reload during the wait can have replaced item_ and the order of its
    // seasons.
    const int i = seasonIndexOf(n);
    if (i >= 0) list = item_->seasons[i].episodes;
  }

  qint64 start = 0;
  const std::optional<QVariantMap> record = co_await DesktopPlayerController::loadHistorialEntry(
      contentId_, manifestId_, listSeason, episode);
  if (!self || !item_) co_return;
  if (record) {
    // A finished title starts from the beginning.
    try {
      // A field of the wrong type throws, and playback then starts from 0 instead of failing.
      const RecordPoint p = RecordPoint::of(*record);
      if (p.worthContinuing()) start = p.positionMs;
    } catch (...) {
    }
  } else if (!episode && resumeFromHistory_ && resumePos_) {
    // Only for play without an episode: the position was taken from the library's list without
    // noting an episode, so it must not be applied to a chosen one.
    start = *resumePos_;
  }

  PlayerArgs args;
  args.title = item_->title;
  if (season && episode)
    args.title +=
        QStringLiteral(" · T%1 E%2").arg(QString::number(*season), QString::number(*episode));
  args.repo = r;
  args.contentId = contentId_;
  args.poster = nonEmpty(item_->poster);
  args.backdrop = nonEmpty(item_->backdrop);
  args.logo = nonEmpty(item_->logo);
  args.type = item_->type;
  if (!lang.isEmpty()) args.preferredLanguage = lang;
  // For play without a season this is the selected season's number, while episode stays empty; for
  // a title without seasons both are empty.
  args.season = listSeason;
  args.episode = episode;
  args.episodes = list;
  args.listSeason = listSeason;
  args.positionMs = start;
  // The default opener completes when the player is gone. The position has probably moved by then,
  // so the watch state is read again for the label and the progress.
  co_await openPlayer_(args);
  if (!self) co_return;
  co_await loadWatchState();
}

QCoro::Task<void> DetailsController::toggleFavoriteTask() {
  if (!item_ || !library_) co_return;
  QPointer<DetailsController> self(this);
  // The library can go away during the save independently of this controller, so it is guarded
  // separately.
  QPointer<LibraryService> library = library_;
  // Flipped at once so that the button answers without delay. The value read back after the save
  // replaces it, so a failed save shows what the library really holds.
  favorite_ = !favorite_;
  notify();
  LibraryService::Favorite f;
  f.contentId = contentId_;
  f.poster = item_->poster;
  f.repoId = manifestId_;
  f.title = item_->title;
  f.type = item_->type;
  try {
    co_await library->toggleFavorite(f);
  } catch (...) {
    logWarning(kTag, QStringLiteral("favorite: ") + zeb::errorText(std::current_exception()));
  }
  if (!self || !library) co_return;
  favorite_ = library->isFavorite(manifestId_, contentId_);
  notify();
}

QCoro::Task<void> DetailsController::downloadTask(std::optional<qint64> season,
                                                  std::optional<qint64> episode,
                                                  std::optional<QString> episodeId,
                                                  std::optional<QString> episodeTitle) {
  if (!item_) co_return;
  DetailsDownloadRequest request;
  // A copy, so a reload that replaces item_ while the picker is open does not change the request.
  request.item = *item_;
  // The download is kept under the id the badges look for.
  request.item.id = contentId_;
  request.repo = repo();
  request.season = season;
  request.episode = episode;
  request.episodeId = std::move(episodeId);
  request.episodeTitle = std::move(episodeTitle);
  // Copied, so that setting another opener during the wait does not destroy the one that is
  // running.
  const DownloadOpener opener = downloadOpener();
  if (!opener) {
    logWarning(kTag, QStringLiteral("no download picker to open for ") + contentId_);
    co_return;
  }
  co_await opener(this, std::move(request));
}

void DetailsController::retry() { run(load()); }

void DetailsController::play() {
  // Needs both numbers to go back to an episode; otherwise playTask goes by the selected season,
  // or by the title alone.
  if (resumeSeason_ && resumeEpisode_)
    run(playTask(resumeSeason_, resumeEpisode_));
  else
    run(playTask(std::nullopt, std::nullopt));
}

void DetailsController::playEpisode(qint64 season, qint64 episode) {
  run(playTask(season, episode));
}

void DetailsController::toggleFavorite() { run(toggleFavoriteTask()); }

void DetailsController::downloadFilm() {
  // Only a transfer under way is turned away; a completed one passes on to the opener.
  if (filmDownload() == QLatin1String("progress")) return;
  run(downloadTask(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
}

void DetailsController::downloadEpisode(int row) {
  if (row < 0 || row >= episodeModel_.count()) return;
  // Refers to a row of the model. downloadTask takes its arguments by value, so a later redraw may
  // replace the rows.
  const DetailsEpisodeRow& e = episodeModel_.at(row);
  run(downloadTask(
      e.season, e.number, e.id,
      e.episodeTitle.isEmpty() ? std::nullopt : std::optional<QString>(e.episodeTitle)));
}

void DetailsController::openEpisodes() {
  if (!isSeries() || browsing_) return;
  browsing_ = true;
  notify();
}

void DetailsController::closeEpisodes() {
  if (!browsing_) return;
  browsing_ = false;
  notify();
}

void DetailsController::selectSeason(int index) {
  if (!item_ || index < 0 || index >= item_->seasons.size()) return;
  selectedSeason_ = index;
  // Switches the rows before the request, so the new season shows at once, if need be with an
  // empty list. For a season already loaded the request below ends without asking.
  redraw();
  run(ensureSeasonEpisodes(item_->seasons[index].number));
}

// The first call while the episode list is open closes it and refuses the pop; the next one lets
// the screen go.
bool DetailsController::mayPop() {
  if (!browsing()) return true;
  closeEpisodes();
  return false;
}

}  // namespace zeb
