#include "repo/player/player_episodes.h"

#include "core/async/detach.h"
#include "core/navigation/app_navigator.h"
#include "core/net/image_network.h"
#include "core/storage/key_value_store.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_progress.h"
#include "repo/player/player_session.h"
#include "repo/player/player_timings.h"

#include <cmath>

namespace zeb {

PlayerEpisodes::PlayerEpisodes(DesktopPlayerController& page, const PlayerPlayback& playback)
    : page_(page), playback_(playback) {
  sleepTimer_.setSingleShot(true);
  connect(&sleepTimer_, &QTimer::timeout, this, [this] {
    if (VideoEngine* p = page_.session().player()) detach(p->pause(), "Player");
    sleepMinutes_ = 0;
    emit sleepChanged();
    page_.commands().hud(QStringLiteral("bedtime"), QStringLiteral("Temporizador: en pausa"));
  });
}

void PlayerEpisodes::start() {
  nextDownload_ = computeNextDownloaded();
  emit episodesChanged();
}

void PlayerEpisodes::stop() { sleepTimer_.stop(); }

bool PlayerEpisodes::local() const {
  return !page_.args().localPath.value_or(QString()).trimmed().isEmpty();
}

std::optional<EpisodeInfo> PlayerEpisodes::nextEpisode() const {
  const PlayerArgs& args = page_.args();
  if (!args.episode || args.episodes.isEmpty()) return std::nullopt;
  for (const auto& e : args.episodes)
    if (e.number == *args.episode + 1) return e;
  return std::nullopt;
}

std::optional<EpisodeInfo> PlayerEpisodes::currentEpisodeInfo() const {
  const PlayerArgs& args = page_.args();
  if (!args.episode) return std::nullopt;
  for (const auto& e : args.episodes)
    if (e.number == *args.episode) return e;
  return std::nullopt;
}

bool PlayerEpisodes::hasNext() const {
  return local() ? nextDownload_.has_value() : hasNextEpisode();
}

std::optional<DownloadItem> PlayerEpisodes::computeNextDownloaded() const {
  const PlayerArgs& args = page_.args();
  const std::optional<qint64> season = args.listSeason ? args.listSeason : args.season;
  if (!local() || !season || !args.episode) return std::nullopt;
  std::optional<DownloadItem> best;
  for (const auto& d : page_.downloads()) {
    if (d.status != DownloadStatus::completed || d.repoId != args.repo.manifest.id) continue;
    if (d.contentId != args.contentId && !d.contentId.startsWith(args.contentId + QLatin1Char(':')))
      continue;
    if (d.season != season || !d.episode || *d.episode <= *args.episode) continue;
    if (!best || *d.episode < *best->episode) best = d;
  }
  return best;
}

void PlayerEpisodes::goNext() {
  if (!local()) {
    if (auto e = nextEpisode()) goToEpisode(*e);
  } else if (nextDownload_) {
    goToDownloaded(*nextDownload_);
  }
}

void PlayerEpisodes::chooseEpisode(int index) {
  if (index < 0 || index >= page_.args().episodes.size()) return;
  goToEpisode(page_.args().episodes[index]);
}

void PlayerEpisodes::goToEpisode(const EpisodeInfo& e) {
  const PlayerArgs& args = page_.args();
  if (args.episode && e.number == *args.episode) {
    page_.commands().closePanel();
    return;
  }
  page_.progress().saveProgressNow(page_.session().playedAtLeast(0.9));
  const std::optional<qint64> season = args.listSeason ? args.listSeason : args.season;
  PlayerArgs next = args;
  const QString base = args.title.section(QStringLiteral("·"), 0, 0).trimmed();
  next.title = season ? QStringLiteral("%1 · T%2 E%3").arg(base).arg(*season).arg(e.number)
                      : QStringLiteral("%1 · E%2").arg(base).arg(e.number);
  next.season = season;
  next.listSeason = season;
  next.episode = e.number;
  next.positionMs = 0;
  next.localPath.reset();
  replaceWith(std::move(next));
}

void PlayerEpisodes::goToDownloaded(const DownloadItem& d) {
  if (d.localPath.value_or(QString()).isEmpty()) return;
  // Finished only when most of it was seen, as for a streamed episode.
  page_.progress().saveProgressNow(page_.session().playedAtLeast(0.9));
  const PlayerArgs& args = page_.args();
  PlayerArgs next = args;
  next.title = d.displayTitle();
  next.contentId = d.contentId;
  next.type = d.type;
  next.season = d.season;
  next.episode = d.episode;
  next.localPath = d.localPath;
  next.poster = d.poster ? d.poster : args.poster;
  next.listSeason = d.season;
  next.positionMs = 0;
  replaceWith(std::move(next));
}

void PlayerEpisodes::replaceWith(PlayerArgs next) {
  replacing_ = true;
  page_.session().carryWindowMode();
  page_.replaceWith(std::move(next));
}

void PlayerEpisodes::onCompleted() {
  const qint64 duration = playback_.duration();
  if (duration >= 1000 && double(playback_.position()) < 0.8 * double(duration)) return;
  if (sleepMinutes_ == -1) {
    setSleep(0);
    page_.commands().hud(QStringLiteral("bedtime"),
                         QStringLiteral("Temporizador: reproducción detenida"));
    return;
  }
  if (hasNext() && autoNext_) goNext();
}

// --- skip segments -----------------------------------------------------------

void PlayerEpisodes::applySegments(const std::optional<StreamServer>& server) {
  introStart_.reset();
  introEnd_.reset();
  outroStart_.reset();
  outroEnd_.reset();
  introSkipped_ = false;
  if (skipMode_ != SkipMode::none) {
    skipMode_ = SkipMode::none;
    emit skipChanged();
  }
  if (!server || !server->segments) return;
  if (const auto& i = server->segments->intro) {
    introStart_ = double(i->start);
    introEnd_ = double(i->end);
  }
  if (const auto& o = server->segments->outro) {
    outroStart_ = double(o->start);
    outroEnd_ = double(o->end);
  }
}

void PlayerEpisodes::updateSkipFlags() {
  const double p = playback_.position() / 1000.0, d = playback_.duration() / 1000.0;
  SkipMode mode = SkipMode::none;
  if (!introSkipped_ && introStart_ && introEnd_ && *introStart_ <= p && p <= *introEnd_) {
    mode = SkipMode::intro;
  } else {
    const bool credits = outroStart_ && d > 0 && *outroStart_ >= 0.5 * d && *outroStart_ <= p &&
                         p <= outroEnd_.value_or(d);
    const bool nearEnd = hasNext() && d > 30 && p / d >= 0.92;
    if (hasNext() && (credits || nearEnd))
      mode = SkipMode::next;
    else if (credits)
      mode = SkipMode::outro;
  }
  if (mode != skipMode_) {
    skipMode_ = mode;
    emit skipChanged();
  }
}

void PlayerEpisodes::contextAction() {
  switch (skipMode_) {
    case SkipMode::intro:
      skipIntro();
      break;
    case SkipMode::outro:
      skipOutro();
      break;
    case SkipMode::next:
      goNext();
      break;
    case SkipMode::none:
      break;
  }
}

void PlayerEpisodes::skipIntro() {
  if (!introEnd_) return;
  const qint64 target = std::llround(*introEnd_ * 1000) + 300;
  if (VideoEngine* p = page_.session().player()) {
    page_.session().showPosition(target);
    detach(p->seek(target), "Player");
  }
  introSkipped_ = true;
  skipMode_ = SkipMode::none;
  emit skipChanged();
}

void PlayerEpisodes::skipOutro() {
  if (hasNext()) {
    goNext();
    return;
  }
  const qint64 duration = playback_.duration();
  if (VideoEngine* p = page_.session().player(); duration > 0 && p) {
    page_.session().showPosition(duration - 1000);
    detach(p->seek(duration - 1000), "Player");
  }
  skipMode_ = SkipMode::none;
  emit skipChanged();
}

// --- sleep timer and auto-next -----------------------------------------------

void PlayerEpisodes::setSleep(int minutes) {
  sleepTimer_.stop();
  sleepMinutes_ = minutes;
  emit sleepChanged();
  if (minutes > 0) {
    sleepTimer_.start(minutes * playerTimings().sleepMinuteMs);
    page_.commands().hud(QStringLiteral("bedtime"),
                         QStringLiteral("Se pausará en %1 min").arg(minutes));
  } else if (minutes == -1) {
    page_.commands().hud(QStringLiteral("bedtime"),
                         QStringLiteral("Se detendrá al terminar el episodio"));
  }
}

QString PlayerEpisodes::sleepText() const {
  if (sleepMinutes_ == 0) return {};
  if (sleepMinutes_ < 0) return QStringLiteral("Fin del episodio");
  return QString::number(sleepMinutes_) + QStringLiteral(" min");
}

QString PlayerEpisodes::sleepValue() const {
  return sleepMinutes_ == 0 ? QStringLiteral("Apagado") : sleepText();
}

void PlayerEpisodes::setAutoNext(bool on) {
  if (autoNext_ == on) return;
  autoNext_ = on;
  emit episodesChanged();
}

void PlayerEpisodes::toggleAutoNext() {
  autoNext_ = !autoNext_;
  emit episodesChanged();
  auto store = [](KeyValueStore* s, bool on) -> QCoro::Task<void> {
    try {
      co_await s->open();
      co_await s->setBool(QStringLiteral("player_autonext"), on);
    } catch (...) {
    }
  };
  if (page_.deps().store) detach(store(page_.deps().store, autoNext_), "Player");
}

// --- panel rows and the next card --------------------------------------------

QVariantList PlayerEpisodes::episodeRows() const {
  const PlayerArgs& args = page_.args();
  QVariantList rows;
  for (const auto& e : args.episodes) {
    const bool current = args.episode && e.number == *args.episode;
    const QString title = e.title.value_or(QString());
    const QString overview = e.overview.value_or(QString());
    rows << QVariantMap{
        {QStringLiteral("number"), e.number},
        {QStringLiteral("title"),
         title.isEmpty() ? QStringLiteral("Episodio %1").arg(e.number) : title},
        {QStringLiteral("subtitle"), current ? QStringLiteral("Reproduciendo ahora") : overview},
        {QStringLiteral("accent"), current},
        {QStringLiteral("selected"), current},
        {QStringLiteral("image"), webImageUrl(e.still.value_or(QString()))}};
  }
  return rows;
}

QVariantList PlayerEpisodes::sleepChips() const {
  QVariantList chips;
  auto chip = [&](const QString& label, int minutes) {
    chips << QVariantMap{{QStringLiteral("label"), label},
                         {QStringLiteral("value"), minutes},
                         {QStringLiteral("selected"), sleepMinutes_ == minutes}};
  };
  chip(QStringLiteral("Apagado"), 0);
  for (int m : {15, 30, 45, 60}) chip(QStringLiteral("%1 min").arg(m), m);
  if (page_.args().episode) chip(QStringLiteral("Fin del episodio"), -1);
  return chips;
}

QVariantMap PlayerEpisodes::nextCard() const {
  if (local() && nextDownload_) {
    return {{QStringLiteral("number"), nextDownload_->episode.value_or(0)},
            {QStringLiteral("title"), nextDownload_->displayTitle()},
            {QStringLiteral("image"), QString()}};
  }
  const auto e = nextEpisode();
  if (!e) return {};
  const QString title = e->title.value_or(QString());
  return {{QStringLiteral("number"), e->number},
          {QStringLiteral("title"),
           title.isEmpty() ? QStringLiteral("Episodio %1").arg(e->number) : title},
          {QStringLiteral("image"), webImageUrl(e->still.value_or(QString()))}};
}

}  // namespace zeb
