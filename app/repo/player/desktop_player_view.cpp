// The player page's values for its screen (texts, rows, chips, the seek bar
// and the picture box) and the actions of its side panels and adjustments.
#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/image_network.h"
#include "core/storage/key_value_store.h"
#include "repo/player/create_room_opener.h"
#include "platform/video/video_engine.h"
#include "platform/video/video_surface.h"
#include "repo/player/desktop_player_page.h"

#include <QPointer>
#include <QQuickItem>
#include <QTime>

namespace zeb {

namespace {

const char* const kTag = "Player";
constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
// The order must match the values of Fit, because fitLabel, fitIcon and fitChips use int(fit_) or
// the loop counter as the index. A new shape needs an entry in both arrays and a higher loop bound
// in fitChips.
const char* const kFitLabels[] = {"Original", "Rellenar", "Estirar", "16:9", "21:9", "4:3"};
const char* const kFitIcons[] = {"fit_screen", "zoom_out_map",   "open_in_full",
                                 "crop_16_9",  "crop_landscape", "crop_portrait"};

// Holds the one replaceable time source. endTimeText reads the time through it, so a fixed
// function gives a predictable text.
std::function<QDateTime()>& nowFn() {
  static std::function<QDateTime()> f = [] { return QDateTime::currentDateTime(); };
  return f;
}

// Extra engine properties that applyTweaks puts ahead of the user's own adjustments, so a later
// write of the same name wins.
QList<QPair<QString, QString>>& testProps() {
  static QList<QPair<QString, QString>> props;
  return props;
}

// A property write nobody waits for; a failure leaves the old value.
void writeLater(QPointer<VideoEngine> engine, const QString& name, const QString& value) {
  // The lambda captures nothing and takes its values as parameters, because a coroutine keeps its
  // parameters in its own frame while captures would die with the lambda object. The QPointer
  // turns null if the engine is deleted first.
  auto write = [](QPointer<VideoEngine> p, QString n, QString v) -> QCoro::Task<void> {
    try {
      if (p) co_await p->writeProperty(n, v);
    } catch (...) {
    }
  };
  detach(write(engine, name, value), "Player");
}

// Fixed notation always uses a point and never an exponent, so 0.1 becomes "0.10" whatever the
// user's locale.
QString twoDecimals(double v) { return QString::number(v, 'f', 2); }
QString whole(double v) { return QString::number(std::llround(v)); }

}  // namespace

// Looks for the markers anywhere in the lower-cased address, query included, so both
// "/a/live.TS?x=1" and "/play?format=ts" match.
bool isTsUrl(const QString& url) {
  const QString u = url.toLower();
  return u.contains(QLatin1String(".ts")) || u.contains(QLatin1String("mpegts")) ||
         u.contains(QLatin1String("mpeg-ts")) || u.contains(QLatin1String("format=ts"));
}

void DesktopPlayerPage::setNowForTesting(std::function<QDateTime()> now) {
  // An empty function puts the system clock back.
  nowFn() = now ? std::move(now) : [] { return QDateTime::currentDateTime(); };
}

void DesktopPlayerPage::setEnginePropsForTesting(QList<QPair<QString, QString>> props) {
  testProps() = std::move(props);
}

void DesktopPlayerPage::setViewWidth(double w) {
  // Skipping an equal width keeps layout passes from emitting changed for nothing. The width
  // matters to endTimeText, which hides its text on narrow views.
  if (w == viewWidth_) return;
  viewWidth_ = w;
  emit changed();
}

// --- texts -------------------------------------------------------------------

QString DesktopPlayerPage::displayTitle() const {
  // Keeps what stands before the first "·", so "Canal 5 · Noticias" gives "Canal 5". A title
  // without the sign comes back whole, only trimmed.
  return args_.title.section(QStringLiteral("·"), 0, 0).trimmed();
}

// Searches by episode number and not by list position, since a list may start late or have gaps.
// Empty when no episode is playing or the list lacks it.
std::optional<EpisodeInfo> DesktopPlayerPage::currentEpisodeInfo() const {
  if (!args_.episode) return std::nullopt;
  for (const auto& e : args_.episodes)
    if (e.number == *args_.episode) return e;
  return std::nullopt;
}

QString DesktopPlayerPage::episodeLabel() const {
  // The season being played wins over the season of the episode list. Without a season or an
  // episode number there is no label at all; with season 2, episode 5 and a title it reads
  // "Temporada 2 · Episodio 5 — title".
  const std::optional<qint64> season = args_.season ? args_.season : args_.listSeason;
  if (!season || !args_.episode) return {};
  QString label = QStringLiteral("Temporada %1 · Episodio %2").arg(*season).arg(*args_.episode);
  if (const auto e = currentEpisodeInfo(); e && !e->title.value_or(QString()).isEmpty())
    label += QStringLiteral(" — ") + *e->title;
  return label;
}

QString DesktopPlayerPage::logoUrl() const { return webImageUrl(args_.logo.value_or(QString())); }

// Tests the result of webImageUrl and not the raw argument, so a backdrop that yields no usable
// address also falls back to the poster.
QString DesktopPlayerPage::backdropUrl() const {
  const QString b = webImageUrl(args_.backdrop.value_or(QString()));
  return b.isEmpty() ? webImageUrl(args_.poster.value_or(QString())) : b;
}

// The 'g' format drops trailing zeros, so 1.25 stays "1.25x" but 1.0 comes out as "1" and needs
// the ".0" added to read "1.0x".
QString DesktopPlayerPage::speedLabel(double rate) {
  QString n = QString::number(rate, 'g', 6);
  if (!n.contains(QLatin1Char('.'))) n += QStringLiteral(".0");
  return n + QLatin1Char('x');
}

QString DesktopPlayerPage::signedSeconds(double s) {
  const double r = round1(s);
  QString n = QString::number(r, 'f', 1);
  // A small negative value can round to negative zero, which prints as "-0.0". It is shown as
  // plain zero, without a sign.
  if (n == QLatin1String("-0.0")) n = QStringLiteral("0.0");
  return (r > 0 ? QStringLiteral("+") : QString()) + n + QStringLiteral(" s");
}

// sleepMinutes_ carries three meanings: 0 is off, a negative value waits for the end of the
// episode, and a positive one is a number of minutes. sleepChips offers values in the same coding.
QString DesktopPlayerPage::sleepText() const {
  if (sleepMinutes_ == 0) return {};
  if (sleepMinutes_ < 0) return QStringLiteral("Fin del episodio");
  return QString::number(sleepMinutes_) + QStringLiteral(" min");
}

QString DesktopPlayerPage::sleepValue() const {
  return sleepMinutes_ == 0 ? QStringLiteral("Apagado") : sleepText();
}

QString DesktopPlayerPage::fitLabel() const { return QString::fromUtf8(kFitLabels[int(fit_)]); }
QString DesktopPlayerPage::fitIcon() const { return QString::fromLatin1(kFitIcons[int(fit_)]); }

// Works together with fitBox. For the fixed ratios the box already has the wanted shape, so the
// picture only has to stretch to its edges; keeping the picture's own ratio here would undo the
// choice.
int DesktopPlayerPage::surfaceFit() const {
  switch (fit_) {
    case Fit::original:
      return VideoSurface::FitInside;
    case Fit::cover:
      return VideoSurface::Fill;
    default:
      return VideoSurface::Stretch;
  }
}

// Gives the largest centred box of the chosen ratio within w by h, or the whole area when the
// shape has no fixed ratio. A missing size gives an empty box and also keeps the divisions below
// away from zero.
QRectF DesktopPlayerPage::fitBox(double w, double h) const {
  if (w <= 0 || h <= 0) return {};
  double r = 0;
  switch (fit_) {
    case Fit::r16_9:
      r = 16.0 / 9.0;
      break;
    case Fit::r21_9:
      r = 21.0 / 9.0;
      break;
    case Fit::r4_3:
      r = 4.0 / 3.0;
      break;
    default:
      return QRectF(0, 0, w, h);
  }
  // A ratio narrower than the area is limited by the height, any other by the width. In 1600 x
  // 900, 4:3 gives 1200 x 900 with 200 free on each side; in 1600 x 1200, 16:9 gives 1600 x 900
  // with 150 above and below.
  const QSizeF box = r < w / h ? QSizeF(r * h, h) : QSizeF(w, w / r);
  return QRectF((w - box.width()) / 2, (h - box.height()) / 2, box.width(), box.height());
}

QString DesktopPlayerPage::volumeIcon() const {
  return volume_ == 0   ? QStringLiteral("volume_off")
         : volume_ < 50 ? QStringLiteral("volume_down")
                        : QStringLiteral("volume_up");
}

// The buffered mark is never drawn behind the play position or past the end. std::clamp requires
// its lower bound not to exceed the upper one, so seekValue() has to stay within seekMax().
double DesktopPlayerPage::seekBuffered() const {
  return std::clamp(double(buffered_), seekValue(), seekMax());
}

QString DesktopPlayerPage::endTimeText() const {
  // Nothing is shown before playback has started, while the length is unknown, or when the view is
  // 640 wide or less.
  if (!started_ || duration_ <= 0 || viewWidth_ <= 640) return {};
  const qint64 left = std::max<qint64>(0, duration_ - position_);
  // Adding to a full date and time lets the result pass midnight: at 23:50 with 20 minutes left
  // the text ends in 00:10.
  const QTime t = nowFn()().addMSecs(left).time();
  return QStringLiteral("Termina a las %1:%2")
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString DesktopPlayerPage::hoverText() const {
  if (!hoverFrac_) return {};
  // The pointer's share of the bar becomes a time: 0.25 of a 3,600,000 ms video is 900,000 ms,
  // which fmt turns into text.
  return fmt(std::llround(double(duration_) * *hoverFrac_));
}

// Taking off 30 centres a label 60 wide on the pointer, and the clamp keeps it within the bar. On
// a bar of 400, a share of 0.5 gives 170, 0.05 gives 0 and 1 gives 340. The inner max keeps the
// upper bound valid on bars narrower than 60.
double DesktopPlayerPage::hoverLabelX(double barWidth) const {
  return std::clamp(hoverFrac_.value_or(0) * barWidth - 30, 0.0, std::max(barWidth - 60, 0.0));
}

// An empty map means there is no next card. While a local file plays, the next download comes
// first, with no image; otherwise nextEpisode() decides, and an untitled episode is named by its
// number.
QVariantMap DesktopPlayerPage::nextCard() const {
  const bool local = !args_.localPath.value_or(QString()).trimmed().isEmpty();
  if (local && nextDownload_) {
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

// The exact comparisons fit the defaults that resetSubAudio assigns: 0, 1 and 0. A changed default
// must be changed here, there and in applyTweaks.
QString DesktopPlayerPage::subsGroupValue() const {
  return subDelay_ != 0 || subScale_ != 1 || audioDelay_ != 0 ? QStringLiteral("Modificado")
                                                              : QString();
}

QString DesktopPlayerPage::colorGroupValue() const {
  return brightness_ != 0 || contrast_ != 0 || saturation_ != 0 ? QStringLiteral("Modificado")
                                                                : QString();
}

QString DesktopPlayerPage::subScaleText() const {
  // Rounding is needed because a product such as 1.1 * 100 is not exactly 110 in floating point.
  return QString::number(std::llround(subScale_ * 100)) + QLatin1Char('%');
}

// --- panel rows --------------------------------------------------------------

QVariantList DesktopPlayerPage::serverRows() const {
  QVariantList rows;
  for (int i = 0; i < servers_.size(); ++i) {
    const StreamServer& s = servers_[i];
    const QString quality = s.quality.value_or(QString());
    // The title falls back from the name to the quality and then to a number counted from 1, so
    // the first nameless server is "Servidor 1".
    QString title = s.name;
    if (title.isEmpty()) title = quality;
    if (title.isEmpty()) title = QStringLiteral("Servidor %1").arg(i + 1);
    QStringList second;
    if (!s.language.value_or(QString()).isEmpty()) second << *s.language;
    if (!quality.isEmpty()) second << quality;
    // HLS is tested first, so an address that passes both tests gets only the HLS mark.
    if (isHlsUrl(s.url, s.isHls))
      second << QStringLiteral("HLS");
    else if (isTsUrl(s.url))
      second << QStringLiteral("TS");
    // The address identifies the running server, the same comparison chooseServer uses to decide
    // whether anything has to be opened.
    rows << QVariantMap{{QStringLiteral("title"), title},
                        {QStringLiteral("subtitle"), second.join(QStringLiteral(" · "))},
                        {QStringLiteral("selected"), server_ && server_->url == s.url}};
  }
  return rows;
}

// Rows keep the order of args_.episodes because chooseEpisode takes a position in that list. The
// playing episode shows "Reproduciendo ahora" in place of its overview.
QVariantList DesktopPlayerPage::episodeRows() const {
  QVariantList rows;
  for (const auto& e : args_.episodes) {
    const bool current = args_.episode && e.number == *args_.episode;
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

namespace {
// The language comes first, then the track's title; the id is the last resort for a track that has
// neither.
QString trackTitle(const VideoTrack& t) {
  if (!t.language.isEmpty()) return t.language;
  if (!t.title.isEmpty()) return t.title;
  return t.id;
}
}  // namespace

QVariantList DesktopPlayerPage::audioRows() const {
  QVariantList rows;
  for (const auto& t : audioTracks_)
    rows << QVariantMap{{QStringLiteral("id"), t.id},
                        {QStringLiteral("title"), trackTitle(t)},
                        {QStringLiteral("selected"), t.id == audioTrack_.id}};
  return rows;
}

// The "Subtítulos" section: the off row, the video's tracks, then the files.
QVariantList DesktopPlayerPage::subtitleRows() const {
  QVariantList rows;
  // With nothing to choose from, even the off row is left out, so an empty list means the whole
  // section has no content.
  if (subtitleTracks_.isEmpty() && externalSubs_.isEmpty()) return rows;
  // A chosen file outranks the video's tracks: while externalSubUrl_ is set, neither the off row
  // nor a track row can be selected. The "index" of a file row is its position in externalSubs_,
  // as chooseExternal expects.
  const bool external = externalSubUrl_.has_value();
  rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("off")},
                      {QStringLiteral("title"), QStringLiteral("Desactivados")},
                      {QStringLiteral("subtitle"), QString()},
                      {QStringLiteral("selected"), subtitleTrack_.id.isEmpty() && !external}};
  for (const auto& t : subtitleTracks_)
    rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("track")},
                        {QStringLiteral("id"), t.id},
                        {QStringLiteral("title"), trackTitle(t)},
                        {QStringLiteral("subtitle"), QStringLiteral("Pista del vídeo")},
                        {QStringLiteral("selected"), !external && t.id == subtitleTrack_.id}};
  for (int i = 0; i < externalSubs_.size(); ++i) {
    const ExternalSubtitle& s = externalSubs_[i];
    rows << QVariantMap{{QStringLiteral("kind"), QStringLiteral("external")},
                        {QStringLiteral("index"), i},
                        {QStringLiteral("title"), s.label},
                        {QStringLiteral("subtitle"), s.lang},
                        {QStringLiteral("selected"), external && *externalSubUrl_ == s.url}};
  }
  return rows;
}

QVariantList DesktopPlayerPage::speedChips() const {
  QVariantList chips;
  // Speeds are compared with a tolerance of 0.01 since they are floating point. The steps lie 0.25
  // apart, so two chips cannot be selected at once.
  for (double s : kSpeeds)
    chips << QVariantMap{{QStringLiteral("label"), speedLabel(s)},
                         {QStringLiteral("value"), s},
                         {QStringLiteral("selected"), std::abs(s - speed_) < 0.01}};
  return chips;
}

QVariantList DesktopPlayerPage::fitChips() const {
  QVariantList chips;
  // The bound 6 is the length of kFitLabels and kFitIcons, and the counter doubles as the number
  // of the Fit value.
  for (int i = 0; i < 6; ++i)
    chips << QVariantMap{{QStringLiteral("label"), QString::fromUtf8(kFitLabels[i])},
                         {QStringLiteral("icon"), QString::fromLatin1(kFitIcons[i])},
                         {QStringLiteral("value"), i},
                         {QStringLiteral("selected"), int(fit_) == i}};
  return chips;
}

QVariantList DesktopPlayerPage::sleepChips() const {
  QVariantList chips;
  auto chip = [&](const QString& label, int minutes) {
    chips << QVariantMap{{QStringLiteral("label"), label},
                         {QStringLiteral("value"), minutes},
                         {QStringLiteral("selected"), sleepMinutes_ == minutes}};
  };
  chip(QStringLiteral("Apagado"), 0);
  for (int m : {15, 30, 45, 60}) chip(QStringLiteral("%1 min").arg(m), m);
  // Stopping at the end of the episode is offered only when an episode is playing; -1 is the
  // negative value sleepText reads that way.
  if (args_.episode) chip(QStringLiteral("Fin del episodio"), -1);
  return chips;
}

// --- screen actions ----------------------------------------------------------

void DesktopPlayerPage::retry() {
  // Repeats the step that fits what is known: a local file is opened again, a missing server or an
  // empty list asks for the streams anew, and otherwise the same server is reopened.
  const QString local = args_.localPath.value_or(QString()).trimmed();
  if (!local.isEmpty())
    detach(openLocal(local), "Player");
  else if (!server_ || servers_.isEmpty())
    detach(loadStreams(), "Player");
  else
    detach(openServer(*server_), "Player");
}

void DesktopPlayerPage::dismissIdleScreen() {
  if (!idle_) return;
  idle_ = false;
  showControls_ = true;
  emit changed();
  armHideTimer();
}

void DesktopPlayerPage::wheel(double dy) {
  // An open panel or picture-in-picture mode leaves the volume alone. Otherwise a positive dy
  // lowers it by 5 and a negative one raises it by 5.
  if (panel_ != Panel::none || pip_) return;
  setVolume(volume_ + (dy >= 0 ? -5 : 5));
}

void DesktopPlayerPage::hideHelp() {
  if (!showHelp_) return;
  showHelp_ = false;
  emit changed();
}

void DesktopPlayerPage::openHelpFromPanel() {
  closePanel();
  showHelp_ = true;
  emit changed();
}

// Only announces the wish. Opening the dialog needs an item of the screen, which openCreateRoom
// receives as its argument.
void DesktopPlayerPage::requestCreateRoom() {
  closePanel();
  emit createRoomRequested();
}

void DesktopPlayerPage::openCreateRoom(QQuickItem* page) {
  if (!page) return;
  CreateRoomOpener open = createRoomOpener();
  if (!open) {
    logLine(kTag, QStringLiteral("create room: no dialog to open"));
    return;
  }
  // The coroutine gets its own copy of the arguments and a QPointer to the item, so it reads
  // nothing from this page while the dialog is open.
  detach(
      [](QPointer<QQuickItem> item, PlayerArgs args, CreateRoomOpener open) -> QCoro::Task<void> {
        if (!item) co_return;
        co_await open(item, std::move(args));
      }(page, args_, std::move(open)),
      "CreateRoom");
}

// Stores a share of the bar and not a time, so hoverText and hoverLabelX can both derive from it.
// An x of 150 on a bar of 600 gives 0.25, and positions beyond the edges count as 0 or 1. Without
// a length or a bar there is nothing to point at.
void DesktopPlayerPage::setHover(double x, double barWidth) {
  if (duration_ <= 0 || barWidth <= 0) {
    clearHover();
    return;
  }
  hoverFrac_ = std::clamp(x / barWidth, 0.0, 1.0);
  emit hoverChanged();
}

void DesktopPlayerPage::clearHover() {
  if (!hoverFrac_) return;
  hoverFrac_.reset();
  emit hoverChanged();
}

void DesktopPlayerPage::beginSeekDrag() {
  // Stopping the timer before the check makes repeated calls hold the controls on screen too.
  // endSeekDragTask arms it again.
  hideTimer_.stop();
  if (dragging_) return;
  dragging_ = true;
  emit changed();
}

// Moves only the shown position while the finger or pointer is down. The engine is asked to seek
// once, in endSeekDrag.
void DesktopPlayerPage::dragSeekTo(double ms) {
  position_ = qint64(std::llround(std::clamp(ms, 0.0, seekMax())));
  emit positionChanged();
}

void DesktopPlayerPage::endSeekDrag(double ms) {
  detach(endSeekDragTask(qint64(std::llround(std::clamp(ms, 0.0, seekMax())))), "Player");
}

// Shows the target at once, then seeks. dragging_ stays set until the engine has answered, and a
// failed seek is logged but still ends the drag, so the bar cannot stay stuck in its dragging
// state.
QCoro::Task<void> DesktopPlayerPage::endSeekDragTask(qint64 ms) {
  QPointer<DesktopPlayerPage> self(this);
  position_ = ms;
  emit positionChanged();
  if (QPointer<VideoEngine> p = player_) {
    try {
      co_await p->seek(ms);
    } catch (...) {
      logLine(kTag, QStringLiteral("seek: ") + zeb::errorText(std::current_exception()));
    }
    // The page may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
  }
  dragging_ = false;
  emit changed();
  armHideTimer();
}

// --- adjustments -------------------------------------------------------------

QCoro::Task<void> DesktopPlayerPage::applyTweaks(VideoEngine* p) {
  // Collects the values first and writes them afterwards one by one, so no member is read once the
  // waiting begins. Defaults are skipped, which means this does not reset an engine that already
  // holds other values.
  QPointer<VideoEngine> engine(p);
  QList<QPair<QString, QString>> writes = testProps();
  if (subDelay_ != 0) writes << qMakePair(QStringLiteral("sub-delay"), twoDecimals(subDelay_));
  if (subScale_ != 1) writes << qMakePair(QStringLiteral("sub-scale"), twoDecimals(subScale_));
  if (audioDelay_ != 0)
    writes << qMakePair(QStringLiteral("audio-delay"), twoDecimals(audioDelay_));
  if (brightness_ != 0) writes << qMakePair(QStringLiteral("brightness"), whole(brightness_));
  if (contrast_ != 0) writes << qMakePair(QStringLiteral("contrast"), whole(contrast_));
  if (saturation_ != 0) writes << qMakePair(QStringLiteral("saturation"), whole(saturation_));
  if (loop_)
    writes << qMakePair(QStringLiteral("loop-file"), QStringLiteral("yes"))
           << qMakePair(QStringLiteral("loop-playlist"), QStringLiteral("no"));
  for (const auto& [name, value] : writes) {
    // Checked before each write because the engine can disappear during the previous one. A
    // property that fails does not stop the rest.
    if (!engine) co_return;
    try {
      co_await engine->writeProperty(name, value);
    } catch (...) {
    }
  }
}

void DesktopPlayerPage::setSubtitleArea(double surfaceHeight, double dockOverlap) {
  surfaceHeight_ = std::max(0.0, surfaceHeight);
  dockOverlap_ = std::max(0.0, dockOverlap);
  updateSubtitleMargin();
}

// While the controls are visible, the part of the picture they cover is added to the base margin.
// An overlap of 150 on a surface 1080 high adds 150 * 720 / 1080 = 100. The test for a positive
// height also guards the division.
int DesktopPlayerPage::subtitleMargin() const {
  const bool lifted = chromeVisible() && started_ && surfaceHeight_ > 0;
  // libmpv's margin is in pixels of a 720 px high picture area.
  return int(std::llround(subMarginBase_ + (lifted ? dockOverlap_ * 720.0 / surfaceHeight_ : 0)));
}

void DesktopPlayerPage::updateSubtitleMargin() {
  VideoEngine* engine = player_ ? player_.data() : surfaceEngine_.data();
  if (!engine) return;
  const int margin = subtitleMargin();
  // Both the engine and the margin are compared, so a new engine receives the margin even when the
  // number has not changed, while repeated calls during layout write nothing.
  if (engine == subMarginEngine_ && margin == subMarginApplied_) return;
  subMarginEngine_ = engine;
  subMarginApplied_ = margin;
  writeLater(engine, QStringLiteral("sub-margin-y"), QString::number(margin));
}

// Without a player the value just stays in its member, and applyTweaks writes it to an engine
// later if it differs from the default.
void DesktopPlayerPage::setProp(const QString& name, const QString& value) {
  if (player_) writeLater(player_, name, value);
}

void DesktopPlayerPage::adjSubDelay(double step) {
  // Limits the delay to 10 seconds either way. The member and the screen change first; the engine
  // follows without being waited for, as in the other adjustments.
  subDelay_ = round1(std::clamp(subDelay_ + step, -10.0, 10.0));
  emit changed();
  setProp(QStringLiteral("sub-delay"), twoDecimals(subDelay_));
}

void DesktopPlayerPage::adjSubScale(double step) {
  // The range 0.5 to 2.5 appears on screen as 50% to 250%.
  subScale_ = round1(std::clamp(subScale_ + step, 0.5, 2.5));
  emit changed();
  setProp(QStringLiteral("sub-scale"), twoDecimals(subScale_));
}

void DesktopPlayerPage::adjAudioDelay(double step) {
  audioDelay_ = round1(std::clamp(audioDelay_ + step, -5.0, 5.0));
  emit changed();
  setProp(QStringLiteral("audio-delay"), twoDecimals(audioDelay_));
}

// The property name selects the member to change, and an unknown name does nothing, so only these
// three properties reach the engine from here. Values stay between -100 and 100.
void DesktopPlayerPage::adjColor(const QString& prop, int step) {
  double* v = prop == QLatin1String("brightness")   ? &brightness_
              : prop == QLatin1String("contrast")   ? &contrast_
              : prop == QLatin1String("saturation") ? &saturation_
                                                    : nullptr;
  if (!v) return;
  *v = std::clamp(*v + step, -100.0, 100.0);
  emit changed();
  setProp(prop, whole(*v));
}

void DesktopPlayerPage::resetColor() {
  brightness_ = contrast_ = saturation_ = 0;
  emit changed();
  // The zeros are written explicitly: clearing the members alone would leave the running engine
  // with its old colours.
  for (const char* name : {"brightness", "contrast", "saturation"})
    setProp(QString::fromLatin1(name), QStringLiteral("0"));
}

void DesktopPlayerPage::resetSubAudio() {
  subDelay_ = 0;
  subScale_ = 1;
  audioDelay_ = 0;
  emit changed();
  setProp(QStringLiteral("sub-delay"), QStringLiteral("0"));
  setProp(QStringLiteral("sub-scale"), QStringLiteral("1"));
  setProp(QStringLiteral("audio-delay"), QStringLiteral("0"));
}

void DesktopPlayerPage::toggleLoop() {
  loop_ = !loop_;
  emit changed();
  setProp(QStringLiteral("loop-file"), loop_ ? QStringLiteral("yes") : QStringLiteral("no"));
  // Playlist looping is off in both states, so repeating concerns only the current file.
  setProp(QStringLiteral("loop-playlist"), QStringLiteral("no"));
  hud(QStringLiteral("repeat_one"),
      loop_ ? QStringLiteral("Repetir: activado") : QStringLiteral("Repetir: desactivado"));
}

void DesktopPlayerPage::toggleAutoNext() {
  autoNext_ = !autoNext_;
  emit changed();
  // The switch takes effect in memory at once and is stored in the background. If storing fails,
  // the choice still holds for this page.
  auto store = [](bool on) -> QCoro::Task<void> {
    try {
      KeyValueStore& s = KeyValueStore::instance();
      co_await s.open();
      co_await s.setBool(QStringLiteral("player_autonext"), on);
    } catch (...) {
    }
  };
  detach(store(autoNext_), "Player");
}

void DesktopPlayerPage::toggleGroup(const QString& key) {
  // removeOne reports whether the key was there, so one call either closes an open group or shows
  // that it must be opened.
  if (!openGroups_.removeOne(key)) openGroups_ << key;
  emit changed();
}

// --- panel actions -----------------------------------------------------------

void DesktopPlayerPage::chooseServer(int index) {
  if (index < 0 || index >= servers_.size()) return;
  // A copy, so the chosen server stays valid whatever happens to servers_ later. Choosing the
  // running server only closes the panel.
  const StreamServer s = servers_[index];
  closePanel();
  if (server_ && server_->url == s.url) return;
  detach(openServer(s), "Player");
}

void DesktopPlayerPage::chooseEpisode(int index) {
  if (index < 0 || index >= args_.episodes.size()) return;
  goToEpisode(args_.episodes[index]);
}

void DesktopPlayerPage::chooseAudio(const QString& id) { detach(chooseAudioTask(id), "Player"); }
void DesktopPlayerPage::chooseSubtitle(const QString& id) {
  detach(chooseSubtitleTask(id), "Player");
}
void DesktopPlayerPage::subtitlesOff() { detach(subtitlesOffTask(), "Player"); }
void DesktopPlayerPage::chooseExternal(int index) {
  if (index < 0 || index >= externalSubs_.size()) return;
  detach(chooseExternalTask(externalSubs_[index]), "Player");
}

// The selection is recorded after the engine has switched. If the engine throws, the members keep
// the old track and the panel goes on showing it.
QCoro::Task<void> DesktopPlayerPage::chooseAudioTask(QString id) {
  QPointer<DesktopPlayerPage> self(this);
  if (QPointer<VideoEngine> p = player_) {
    co_await p->selectAudioTrack(id);
    if (!self) co_return;
  }
  for (const auto& t : std::as_const(audioTracks_))
    if (t.id == id) audioTrack_ = t;
  emit changed();
}

QCoro::Task<void> DesktopPlayerPage::chooseSubtitleTask(QString id) {
  QPointer<DesktopPlayerPage> self(this);
  if (QPointer<VideoEngine> p = player_) {
    co_await p->selectSubtitleTrack(id);
    if (!self) co_return;
  }
  for (const auto& t : std::as_const(subtitleTracks_))
    if (t.id == id) subtitleTrack_ = t;
  // A video track and a subtitle file exclude each other. Leaving the address set would make
  // subtitleRows mark the file instead of the track.
  externalSubUrl_.reset();
  emit changed();
}

QCoro::Task<void> DesktopPlayerPage::subtitlesOffTask() {
  QPointer<DesktopPlayerPage> self(this);
  if (QPointer<VideoEngine> p = player_) {
    co_await p->disableSubtitles();
    if (!self) co_return;
  }
  // An empty track id together with no file address is the state subtitleRows shows as
  // "Desactivados".
  subtitleTrack_ = {};
  externalSubUrl_.reset();
  emit changed();
}

QCoro::Task<void> DesktopPlayerPage::chooseExternalTask(ExternalSubtitle sub) {
  QPointer<DesktopPlayerPage> self(this);
  if (QPointer<VideoEngine> p = player_) {
    try {
      co_await p->addSubtitle(sub.url, sub.label, sub.lang);
    } catch (...) {
      logLine(kTag, QStringLiteral("external sub: ") + zeb::errorText(std::current_exception()));
      // Leaves before any member changes, so the earlier subtitle choice stays marked when the
      // file cannot be added.
      co_return;
    }
    if (!self) co_return;
  }
  externalSubUrl_ = sub.url;
  subtitleTrack_ = {};
  emit changed();
}

}  // namespace zeb
