#include "repo/player/player_commands.h"

#include "core/async/detach.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/storage/key_value_store.h"
#include "platform/video/video_engine.h"
#include "platform/video/video_surface.h"
#include "repo/player/player_episodes.h"
#include "repo/player/player_session.h"
#include "repo/player/player_timings.h"

#include <QPointer>

#include <cmath>

namespace zeb {

namespace {

const char* const kTag = "Player";
constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
const char* const kFitLabels[] = {"Original", "Rellenar", "Estirar", "16:9", "21:9", "4:3"};
const char* const kFitIcons[] = {"fit_screen", "zoom_out_map",   "open_in_full",
                                 "crop_16_9",  "crop_landscape", "crop_portrait"};

}  // namespace

PlayerCommands::PlayerCommands(DesktopPlayerController& page, const PlayerPlayback& playback)
    : page_(page), playback_(playback) {
  groups_.add(
      [this] {
        return QVariantList{showControls(), idle(), chromeVisible()};
      },
      this, &PlayerCommands::chromeChanged);
  groups_.add(
      [this] {
        return QVariantList{int(panel()), showHelp(), episodesScroll()};
      },
      this, &PlayerCommands::panelChanged);
  groups_.add([this] { return QVariantList{dragging()}; }, this, &PlayerCommands::draggingChanged);
  // chromeVisible reads the window too.
  connect(&page_.session(), &PlayerSession::windowChanged, this, &PlayerCommands::notify);
  for (QTimer* t : {&hideTimer_, &hudTimer_, &idleTimer_, &volumeSaveTimer_})
    t->setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    VideoEngine* player = page_.session().player();
    if (panel_ == Panel::none && player && player->playing() && showControls_) {
      showControls_ = false;
      notify();
    }
  });
  connect(&hudTimer_, &QTimer::timeout, this, [this] {
    hudVisible_ = false;
    emit hudChanged();
  });
  connect(&idleTimer_, &QTimer::timeout, this, [this] {
    if (playback_.playing()) return;
    idle_ = true;
    showControls_ = false;
    panel_ = Panel::none;
    notify();
  });
  connect(&volumeSaveTimer_, &QTimer::timeout, this, [this] {
    if (KeyValueStore* store = page_.deps().store)
      detach(store->setDouble(QStringLiteral("player_volume"), volume_), "Player");
  });
}

void PlayerCommands::restore(KeyValueStore& store) {
  if (auto v = store.getDouble(QStringLiteral("player_volume"))) {
    volume_ = std::clamp(*v, 0.0, 100.0);
    if (volume_ > 0) lastVolume_ = volume_;
    emit volumeChanged();
  }
}

void PlayerCommands::stop() {
  for (QTimer* t : {&hideTimer_, &hudTimer_, &idleTimer_, &volumeSaveTimer_}) t->stop();
}

// --- keys and taps -----------------------------------------------------------

bool PlayerCommands::onKey(const QKeyEvent& e) {
  if (e.type() != QEvent::KeyPress) return false;
  const int key = e.key();
  const bool repeat = e.isAutoRepeat();
  const QString ch = e.text();
  PlayerSession& session = page_.session();
  if (key == Qt::Key_Escape) {
    if (repeat) return true;
    if (showHelp_) {
      showHelp_ = false;
      notify();
    } else if (panel_ != Panel::none) {
      closePanel();
    } else if (session.fullscreen()) {
      session.toggleFullscreen();
    } else if (session.pip()) {
      detach(session.exitPip(), "Player");
    } else {
      page_.exit();
    }
    return true;
  }
  if (showHelp_) {
    showHelp_ = false;
    notify();
    return true;
  }
  if (!repeat) {
    switch (key) {
      case Qt::Key_C:
        openPanel(Panel::tracks);
        return true;
      case Qt::Key_E:
        if (page_.args().episodes.isEmpty()) return false;
        openPanel(Panel::episodes);
        return true;
      case Qt::Key_V:
        openPanel(Panel::servers);
        return true;
      case Qt::Key_S:
        openPanel(Panel::settings);
        return true;
      default:
        break;
    }
  }
  if (panel_ != Panel::none) return false;
  const bool shift = e.modifiers() & Qt::ShiftModifier;
  switch (key) {
    case Qt::Key_Left:
      seekBy(shift ? -30000 : -10000);
      return true;
    case Qt::Key_Right:
      seekBy(shift ? 30000 : 10000);
      return true;
    case Qt::Key_Up:
      setVolume(volume_ + 5);
      return true;
    case Qt::Key_Down:
      setVolume(volume_ - 5);
      return true;
    default:
      break;
  }
  auto act = [&](auto&& f) {
    if (!repeat) {
      f();
      onUserActivity();
    }
    return true;
  };
  PlayerEpisodes& episodes = page_.episodes();
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_K:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return act([&] { togglePlay(); });
    case Qt::Key_M:
      return act([&] { toggleMute(); });
    case Qt::Key_F:
      return act([&] { session.toggleFullscreen(); });
    case Qt::Key_N:
      return act([&] {
        if (episodes.hasNext()) episodes.goNext();
      });
    case Qt::Key_I:
      return act([&] { episodes.contextAction(); });
    case Qt::Key_A:
      return act([&] { cycleFit(); });
    case Qt::Key_H:
      return act([&] { showHelpNow(); });
    case Qt::Key_Home:
      return act([&] { seekToFrac(0); });
    default:
      break;
  }
  if (ch == QLatin1String("?")) return act([&] { showHelpNow(); });
  if (ch == QLatin1String("<") || ch == QLatin1String(",")) return act([&] { stepSpeed(-1); });
  if (ch == QLatin1String(">") || ch == QLatin1String(".")) return act([&] { stepSpeed(1); });
  if (ch.size() == 1 && ch[0].isDigit() && ch[0].unicode() < 128) {
    const int d = ch[0].digitValue();
    return act([&] { seekToFrac(d / 10.0); });
  }
  return false;
}

void PlayerCommands::handleVideoTap(double x, double width) {
  if (idle_) {
    idle_ = false;
    showControls_ = true;
    notify();
    armHideTimer();
    return;
  }
  if (panel_ != Panel::none) {
    closePanel();
    return;
  }
  if (lastTap_.isValid() && lastTap_.elapsed() < playerTimings().doubleTapMs) {
    lastTap_.invalidate();
    if (VideoEngine* p = page_.session().player())
      detach(p->playing() ? p->pause() : p->play(), "Player");
    const double frac = width > 0 ? x / width : 0.5;
    if (frac < 0.33)
      seekBy(-10000);
    else if (frac > 0.67)
      seekBy(10000);
    else
      page_.session().toggleFullscreen();
    return;
  }
  lastTap_.start();
  togglePlay();
}

void PlayerCommands::wheel(double dy) {
  if (panel_ != Panel::none || page_.session().pip()) return;
  setVolume(volume_ + (dy >= 0 ? -5 : 5));
}

// --- playback ----------------------------------------------------------------

void PlayerCommands::togglePlay() {
  VideoEngine* p = page_.session().player();
  if (!p) return;
  flash(playback_.playing() ? QStringLiteral("pause") : QStringLiteral("play_arrow"));
  detach(p->playing() ? p->pause() : p->play(), "Player");
  onUserActivity();
}

void PlayerCommands::seekBy(qint64 stepMs) {
  PlayerSession& session = page_.session();
  VideoEngine* p = session.player();
  if (!p) return;
  qint64 target = std::max<qint64>(0, playback_.position() + stepMs);
  if (playback_.duration() > 0) target = std::min(target, playback_.duration());
  session.showPosition(target);
  detach(p->seek(target), "Player");
  hud(stepMs < 0 ? QStringLiteral("fast_rewind") : QStringLiteral("fast_forward"),
      (stepMs < 0 ? QStringLiteral("−") : QStringLiteral("+")) +
          QString::number(std::abs(stepMs) / 1000) + QStringLiteral(" s  ·  ") +
          PlayerPlayback::timeText(target));
  onUserActivity();
}

void PlayerCommands::seekToFrac(double frac) {
  PlayerSession& session = page_.session();
  VideoEngine* p = session.player();
  if (!p || playback_.duration() <= 0) return;
  const double f = std::clamp(frac, 0.0, 1.0);
  const qint64 target = std::llround(playback_.duration() * f);
  session.showPosition(target);
  detach(p->seek(target), "Player");
  hud(QStringLiteral("gps_fixed"), QString::number(std::llround(f * 100)) +
                                       QStringLiteral("%  ·  ") + PlayerPlayback::timeText(target));
  onUserActivity();
}

void PlayerCommands::setVolume(double v, bool showHud) {
  const double vol = std::clamp(v, 0.0, 100.0);
  if (vol > 0) lastVolume_ = vol;
  volume_ = vol;
  emit volumeChanged();
  if (VideoEngine* p = page_.session().player()) detach(p->setVolume(vol), "Player");
  volumeSaveTimer_.start(playerTimings().volumeSaveMs);
  if (showHud) {
    hud(volumeIcon(),
        vol == 0 ? QStringLiteral("Silencio")
                 : QString::number(std::llround(vol)) + QStringLiteral("%"),
        vol / 100.0);
  }
  onUserActivity();
}

void PlayerCommands::toggleMute() {
  if (volume_ == 0)
    setVolume(lastVolume_ > 0 ? lastVolume_ : 50);
  else
    setVolume(0);
}

void PlayerCommands::stepSpeed(int dir) {
  int current = 2;
  for (int i = 0; i < 7; ++i)
    if (std::abs(kSpeeds[i] - speed_) <= 0.01) current = i;
  setSpeed(kSpeeds[std::clamp(current + dir, 0, 6)]);
}

void PlayerCommands::setSpeed(double rate) {
  speed_ = rate;
  emit speedChanged();
  if (VideoEngine* player = page_.session().player()) {
    auto set = [](QPointer<VideoEngine> p, double r) -> QCoro::Task<void> {
      try {
        if (p) co_await p->setRate(r);
      } catch (...) {
      }
    };
    detach(set(player, rate), "Player");
  }
  const QString text =
      rate == std::floor(rate) ? QString::number(rate, 'f', 1) : QString::number(rate);
  hud(QStringLiteral("speed"), QStringLiteral("Velocidad ") + text + QStringLiteral("x"));
}

void PlayerCommands::cycleFit() { setFit(Fit((int(fit_) + 1) % 6)); }

void PlayerCommands::setFit(Fit f) {
  fit_ = f;
  emit fitChanged();
  hud(fitIcon(), QStringLiteral("Imagen: ") + fitLabel());
}

// --- texts and chips ---------------------------------------------------------

QString PlayerCommands::speedLabel(double rate) {
  QString n = QString::number(rate, 'g', 6);
  if (!n.contains(QLatin1Char('.'))) n += QStringLiteral(".0");
  return n + QLatin1Char('x');
}

QString PlayerCommands::fitLabel() const { return QString::fromUtf8(kFitLabels[int(fit_)]); }
QString PlayerCommands::fitIcon() const { return QString::fromLatin1(kFitIcons[int(fit_)]); }

int PlayerCommands::surfaceFit() const {
  switch (fit_) {
    case Fit::original:
      return VideoSurface::FitInside;
    case Fit::cover:
      return VideoSurface::Fill;
    default:
      return VideoSurface::Stretch;
  }
}

QRectF PlayerCommands::fitBox(Fit fit, double w, double h) {
  if (w <= 0 || h <= 0) return {};
  double r = 0;
  switch (fit) {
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
  const QSizeF box = r < w / h ? QSizeF(r * h, h) : QSizeF(w, w / r);
  return QRectF((w - box.width()) / 2, (h - box.height()) / 2, box.width(), box.height());
}

QString PlayerCommands::volumeIcon() const {
  return volume_ == 0   ? QStringLiteral("volume_off")
         : volume_ < 50 ? QStringLiteral("volume_down")
                        : QStringLiteral("volume_up");
}

QVariantList PlayerCommands::speedChips() const {
  QVariantList chips;
  for (double s : kSpeeds)
    chips << QVariantMap{{QStringLiteral("label"), speedLabel(s)},
                         {QStringLiteral("value"), s},
                         {QStringLiteral("selected"), std::abs(s - speed_) < 0.01}};
  return chips;
}

QVariantList PlayerCommands::fitChips() const {
  QVariantList chips;
  for (int i = 0; i < 6; ++i)
    chips << QVariantMap{{QStringLiteral("label"), QString::fromUtf8(kFitLabels[i])},
                         {QStringLiteral("icon"), QString::fromLatin1(kFitIcons[i])},
                         {QStringLiteral("value"), i},
                         {QStringLiteral("selected"), int(fit_) == i}};
  return chips;
}

// --- the notice and the controls ---------------------------------------------

void PlayerCommands::hud(const QString& icon, const QString& text, std::optional<double> value) {
  hudTimer_.stop();
  hudIcon_ = icon;
  hudText_ = text;
  hudValue_ = value;
  hudVisible_ = true;
  emit hudChanged();
  hudTimer_.start(playerTimings().hudMs);
}

void PlayerCommands::flash(const QString& icon) {
  flashIcon_ = icon;
  ++flashTick_;
  emit flashChanged();
}

void PlayerCommands::armHideTimer() {
  hideTimer_.stop();
  if (panel_ == Panel::none && playback_.playing() && playback_.started() && !dragging_)
    hideTimer_.start(playerTimings().hideMs);
}

void PlayerCommands::onUserActivity() {
  if (!showControls_) {
    showControls_ = true;
    notify();
  }
  armHideTimer();
}

void PlayerCommands::onPlayingChanged(bool playing) {
  idleTimer_.stop();
  if (playing) {
    if (idle_) {
      idle_ = false;
      notify();
    }
    armHideTimer();
    return;
  }
  hideTimer_.stop();
  if (!showControls_) {
    showControls_ = true;
    notify();
  }
  idleTimer_.start(playerTimings().idleMs);
}

void PlayerCommands::pointerMoved(double x, double y) {
  const QPointF at(x, y);
  if (at == lastPointer_) return;
  lastPointer_ = at;
  onUserActivity();
}

void PlayerCommands::dismissIdleScreen() {
  if (!idle_) return;
  idle_ = false;
  showControls_ = true;
  notify();
  armHideTimer();
}

void PlayerCommands::openPanel(Panel p) {
  if (p == panel_) {
    closePanel();
    return;
  }
  if (p == Panel::episodes) {
    const PlayerArgs& args = page_.args();
    int at = -1;
    for (int i = 0; i < args.episodes.size(); ++i)
      if (args.episode && args.episodes[i].number == *args.episode) {
        at = i;
        break;
      }
    episodesScroll_ = at < 3 ? 0 : (at - 2) * 82;
  }
  panel_ = p;
  showControls_ = true;
  notify();
  hideTimer_.stop();
}

void PlayerCommands::closePanel() {
  if (panel_ == Panel::none) return;
  panel_ = Panel::none;
  notify();
  armHideTimer();
}

void PlayerCommands::showHelpNow() {
  showHelp_ = true;
  notify();
}

void PlayerCommands::hideHelp() {
  if (!showHelp_) return;
  showHelp_ = false;
  notify();
}

void PlayerCommands::openHelpFromPanel() {
  closePanel();
  showHelpNow();
}

// --- the seek bar ------------------------------------------------------------

void PlayerCommands::setDragging(bool d) {
  if (dragging_ == d) return;
  dragging_ = d;
  notify();
  armHideTimer();
}

void PlayerCommands::beginSeekDrag() {
  hideTimer_.stop();
  if (dragging_) return;
  dragging_ = true;
  notify();
}

void PlayerCommands::dragSeekTo(double ms) {
  page_.session().showPosition(qint64(std::llround(std::clamp(ms, 0.0, playback_.seekMax()))));
}

void PlayerCommands::endSeekDrag(double ms) {
  detach(endSeekDragTask(qint64(std::llround(std::clamp(ms, 0.0, playback_.seekMax())))), "Player");
}

QCoro::Task<void> PlayerCommands::endSeekDragTask(qint64 ms) {
  QPointer<PlayerCommands> self(this);
  page_.session().showPosition(ms);
  if (QPointer<VideoEngine> p = page_.session().player()) {
    try {
      co_await p->seek(ms);
    } catch (...) {
      logWarning(kTag, QStringLiteral("seek: ") + zeb::errorText(std::current_exception()));
    }
    if (!self) co_return;
  }
  dragging_ = false;
  notify();
  armHideTimer();
}

bool PlayerCommands::chromeVisible() const {
  return showControls_ && !page_.session().pip() && !idle_;
}

bool PlayerCommands::handleKey(int key, int modifiers, const QString& text, bool autoRepeat) {
  const QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text, autoRepeat);
  return onKey(e);
}

QString PlayerCommands::hoverText() const {
  if (!hoverFrac_) return {};
  return PlayerPlayback::timeText(std::llround(double(playback_.duration()) * *hoverFrac_));
}

double PlayerCommands::hoverLabelX(double barWidth) const {
  return std::clamp(hoverFrac_.value_or(0) * barWidth - 30, 0.0, std::max(barWidth - 60, 0.0));
}

void PlayerCommands::setHover(double x, double barWidth) {
  if (playback_.duration() <= 0 || barWidth <= 0) {
    clearHover();
    return;
  }
  hoverFrac_ = std::clamp(x / barWidth, 0.0, 1.0);
  emit hoverChanged();
}

void PlayerCommands::clearHover() {
  if (!hoverFrac_) return;
  hoverFrac_.reset();
  emit hoverChanged();
}

}  // namespace zeb
