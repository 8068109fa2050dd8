/*
 * Holds the playback times and flags, and derives the seek bar's values and clock texts from them.
 * Setters ignore an unchanged value. Position and buffered changes go through the announce
 * helpers, which emit at once or, while ticks are held, leave a mark for the release.
 */
#include "repo/player/player_playback.h"

#include <algorithm>
#include <utility>

namespace zeb {

double PlayerPlayback::seekMax() const { return duration_ < 1 ? 1 : double(duration_); }

double PlayerPlayback::seekValue() const { return std::clamp(double(position_), 0.0, seekMax()); }

// The position is the lower bound, so the loaded part is never drawn behind it. It can't exceed
// seekMax, which keeps the clamp's bounds in order.
double PlayerPlayback::seekBuffered() const {
  return std::clamp(double(buffered_), seekValue(), seekMax());
}

double PlayerPlayback::fraction() const {
  if (duration_ <= 0) return 0;
  return std::clamp(double(position_) / double(duration_), 0.0, 1.0);
}

void PlayerPlayback::setPlaying(bool v) {
  if (playing_ == v) return;
  playing_ = v;
  emit changed();
}

void PlayerPlayback::setBuffering(bool v) {
  if (buffering_ == v) return;
  buffering_ = v;
  emit changed();
}

void PlayerPlayback::setStarted(bool v) {
  if (started_ == v) return;
  started_ = v;
  emit changed();
}

void PlayerPlayback::setDuration(qint64 ms) {
  if (duration_ == ms) return;
  duration_ = ms;
  emit durationChanged();
  // The seek bar's values and the share are read against the duration.
  announcePosition();
  announceBuffered();
}

void PlayerPlayback::setPosition(qint64 ms) {
  if (position_ == ms) return;
  position_ = ms;
  announcePosition();
}

void PlayerPlayback::setBuffered(qint64 ms) {
  if (buffered_ == ms) return;
  buffered_ = ms;
  announceBuffered();
}

void PlayerPlayback::announcePosition() {
  if (held_)
    positionHeld_ = true;
  else
    emit positionChanged();
}

void PlayerPlayback::announceBuffered() {
  if (held_)
    bufferedHeld_ = true;
  else
    emit bufferedChanged();
}

void PlayerPlayback::holdTicks(bool hold) {
  if (held_ == hold) return;
  held_ = hold;
  if (hold) return;
  // Each mark is cleared before its signal goes out, and held_ is already false, so a change made
  // by a handler is announced directly.
  if (std::exchange(positionHeld_, false)) emit positionChanged();
  if (std::exchange(bufferedHeld_, false)) emit bufferedChanged();
}

QString PlayerPlayback::timeText(qint64 ms) {
  // 3723000 ms is 3723 s, shown as 1:02:03. Below an hour the minutes keep two digits, so 245000
  // gives 04:05.
  const qint64 total = std::max<qint64>(0, ms) / 1000;
  const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
  const QString mmss =
      QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  return h > 0 ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

}  // namespace zeb
