/*
 * Holds the viewer's subtitle, audio, colour and loop settings and turns them into libmpv property
 * writes. An adjusting method changes its field first, then calls notify(), then sends the value
 * to the session's current player, if there is one. The fields outlive an engine, so applyTweaks()
 * can bring a new one to the same state. The subtitle margin takes its own path: it is computed
 * from the user's base and the dock's overlap, and written only when the result or the engine
 * differs from last time.
 */
#include "repo/player/player_adjustments.h"

#include "core/async/detach.h"
#include "core/storage/key_value_store.h"
#include "repo/player/player_commands.h"
#include "repo/player/player_session.h"

#include <vector>

namespace zeb {

namespace {

// One list for the whole process, built on first use; applyTweaks() starts from a copy of it, so
// these entries go out before the viewer's settings.
QList<QPair<QString, QString>>& testProps() {
  static QList<QPair<QString, QString>> props;
  return props;
}

// A property write nobody waits for; a failure leaves the old value.
void writeLater(QPointer<VideoEngine> engine, const QString& name, const QString& value) {
  // A coroutine with no captures and by-value parameters: its frame owns copies of the strings,
  // which must last after writeLater() has returned.
  auto write = [](QPointer<VideoEngine> p, QString n, QString v) -> QCoro::Task<void> {
    try {
      if (p) co_await p->writeProperty(n, v);
    } catch (...) {
    }
  };
  detach(write(engine, name, value), "Player");
}

QString twoDecimals(double v) { return QString::number(v, 'f', 2); }
QString whole(double v) { return QString::number(std::llround(v)); }

}  // namespace

// The session, commands and playback are kept as references, so they must outlive this object.
PlayerAdjustments::PlayerAdjustments(const PlayerSession& session, PlayerCommands& commands,
                                     const PlayerPlayback& playback)
    : session_(session), commands_(commands), playback_(playback) {
  groups_.add(
      [this] {
        return QVariantList{subDelay(), subDelayText(), subScale(), subScaleText()};
      },
      this, &PlayerAdjustments::subtitlesChanged);
  groups_.add(
      [this] {
        return QVariantList{audioDelay(), audioDelayText()};
      },
      this, &PlayerAdjustments::audioChanged);
  groups_.add(
      [this] {
        return QVariantList{brightness(), contrast(), saturation()};
      },
      this, &PlayerAdjustments::colorChanged);
  // Derived from the same fields as the groups above, but changes less often: a delay going from
  // 0.1 to 0.2 leaves the text at "Modificado".
  groups_.add(
      [this] {
        return QVariantList{subsGroupValue(), colorGroupValue()};
      },
      this, &PlayerAdjustments::summaryChanged);
  groups_.add([this] { return QVariantList{loop()}; }, this, &PlayerAdjustments::loopChanged);
  // The five open flags are all read from this one list.
  groups_.add([this] { return QVariantList{openGroups_}; }, this,
              &PlayerAdjustments::groupsChanged);
}

#if ZEB_HOOKS
void PlayerAdjustments::setEnginePropsForTesting(QList<QPair<QString, QString>> props) {
  testProps() = std::move(props);
}
#endif

// Without a stored value the present base stays. Nothing is written to an engine here; the base
// counts from the next updateSubtitleMargin().
void PlayerAdjustments::restore(KeyValueStore& store) {
  subMarginBase_ = double(
      std::llround(store.getDouble(QStringLiteral("sub_margin_y")).value_or(subMarginBase_)));
}

QString PlayerAdjustments::signedSeconds(double s) {
  const double r = round1(s);
  QString n = QString::number(r, 'f', 1);
  // A small negative such as -0.04 rounds to minus zero, which would print as "-0.0".
  if (n == QLatin1String("-0.0")) n = QStringLiteral("0.0");
  return (r > 0 ? QStringLiteral("+") : QString()) + n + QStringLiteral(" s");
}

// The audio delay counts here too, as resetSubAudio() clears all three. Exact comparison works
// because the adjusting methods round to tenths, so stepping back lands on 0 or 1 exactly.
QString PlayerAdjustments::subsGroupValue() const {
  return subDelay_ != 0 || subScale_ != 1 || audioDelay_ != 0 ? QStringLiteral("Modificado")
                                                              : QString();
}

QString PlayerAdjustments::colorGroupValue() const {
  return brightness_ != 0 || contrast_ != 0 || saturation_ != 0 ? QStringLiteral("Modificado")
                                                                : QString();
}

QString PlayerAdjustments::subScaleText() const {
  return QString::number(std::llround(subScale_ * 100)) + QLatin1Char('%');
}

QCoro::Task<void> PlayerAdjustments::applyTweaks(VideoEngine* p) {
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
  // Sent in order without a round trip between two (libmpv takes requests
  // in order), then awaited; a failed write is ignored.
  if (!engine) co_return;
  // QCoro tasks start running when called, so this loop issues each write before the first one is
  // awaited.
  std::vector<QCoro::Task<void>> sent;
  for (const auto& [name, value] : writes) sent.push_back(engine->writeProperty(name, value));
  for (auto& write : sent) {
    // Caught per write, so that one failure does not stop the waiting for the others.
    try {
      co_await std::move(write);
    } catch (...) {
    }
  }
}

void PlayerAdjustments::setSubtitleArea(double surfaceHeight, double dockOverlap) {
  surfaceHeight_ = std::max(0.0, surfaceHeight);
  dockOverlap_ = std::max(0.0, dockOverlap);
  updateSubtitleMargin();
}

int PlayerAdjustments::subtitleMargin() const {
  // The height check also keeps the division below from dividing by zero. With a base of 18 and a
  // dock covering 150 of 1080, the lift is 150 * 720 / 1080 = 100 and the margin 118.
  const bool lifted = commands_.chromeVisible() && playback_.started() && surfaceHeight_ > 0;
  // libmpv's margin is in pixels of a 720 px high picture area.
  return int(std::llround(subMarginBase_ + (lifted ? dockOverlap_ * 720.0 / surfaceHeight_ : 0)));
}

void PlayerAdjustments::updateSubtitleMargin() {
  // The surface's engine stands in while the session has no player.
  VideoEngine* engine = session_.player() ? session_.player() : session_.surfaceEngine();
  if (!engine) return;
  const int margin = subtitleMargin();
  // Both must match: a new engine needs the write even when the margin is unchanged.
  if (engine == subMarginEngine_ && margin == subMarginApplied_) return;
  subMarginEngine_ = engine;
  subMarginApplied_ = margin;
  writeLater(engine, QStringLiteral("sub-margin-y"), QString::number(margin));
}

// Without a player the value just stays in its field until applyTweaks() sends it.
void PlayerAdjustments::setProp(const QString& name, const QString& value) {
  if (VideoEngine* p = session_.player()) writeLater(p, name, value);
}

void PlayerAdjustments::adjSubDelay(double step) {
  // Rounding stops floating-point drift from building up: 0.2 + 0.1 becomes 0.3 again.
  subDelay_ = round1(std::clamp(subDelay_ + step, -10.0, 10.0));
  notify();
  setProp(QStringLiteral("sub-delay"), twoDecimals(subDelay_));
}

void PlayerAdjustments::adjSubScale(double step) {
  subScale_ = round1(std::clamp(subScale_ + step, 0.5, 2.5));
  notify();
  setProp(QStringLiteral("sub-scale"), twoDecimals(subScale_));
}

void PlayerAdjustments::adjAudioDelay(double step) {
  audioDelay_ = round1(std::clamp(audioDelay_ + step, -5.0, 5.0));
  notify();
  setProp(QStringLiteral("audio-delay"), twoDecimals(audioDelay_));
}

void PlayerAdjustments::adjColor(const QString& prop, int step) {
  double* v = prop == QLatin1String("brightness")   ? &brightness_
              : prop == QLatin1String("contrast")   ? &contrast_
              : prop == QLatin1String("saturation") ? &saturation_
                                                    : nullptr;
  // An unknown name changes nothing and is not passed on to the engine.
  if (!v) return;
  *v = std::clamp(*v + step, -100.0, 100.0);
  notify();
  setProp(prop, whole(*v));
}

void PlayerAdjustments::resetColor() {
  brightness_ = contrast_ = saturation_ = 0;
  notify();
  // Zeros are written out because the running engine still holds the old values.
  for (const char* name : {"brightness", "contrast", "saturation"})
    setProp(QString::fromLatin1(name), QStringLiteral("0"));
}

void PlayerAdjustments::resetSubAudio() {
  subDelay_ = 0;
  subScale_ = 1;
  audioDelay_ = 0;
  notify();
  setProp(QStringLiteral("sub-delay"), QStringLiteral("0"));
  setProp(QStringLiteral("sub-scale"), QStringLiteral("1"));
  setProp(QStringLiteral("audio-delay"), QStringLiteral("0"));
}

void PlayerAdjustments::toggleLoop() {
  loop_ = !loop_;
  notify();
  setProp(QStringLiteral("loop-file"), loop_ ? QStringLiteral("yes") : QStringLiteral("no"));
  setProp(QStringLiteral("loop-playlist"), QStringLiteral("no"));
  commands_.hud(QStringLiteral("repeat_one"), loop_ ? QStringLiteral("Repetir: activado")
                                                    : QStringLiteral("Repetir: desactivado"));
}

void PlayerAdjustments::toggleGroup(const QString& key) {
  // removeOne() returns false when the key is absent, so one call both tests and closes; several
  // groups can be open together.
  if (!openGroups_.removeOne(key)) openGroups_ << key;
  notify();
}

}  // namespace zeb
