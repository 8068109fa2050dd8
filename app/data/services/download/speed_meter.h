// A download's speed: bytes over time, smoothed.
#pragma once

#include <QtGlobal>

namespace zeb {

class SpeedMeter {
 public:
  // `bytes` in so far at `nowMs`; samples closer than 350 ms are skipped.
  void record(qint64 nowMs, qint64 bytes) {
    if (!started_) {
      started_ = true;
      timeMs_ = nowMs;
      bytes_ = bytes;
      return;
    }
    const double elapsed = double(nowMs - timeMs_) / 1000.0;
    if (elapsed < 0.35) return;
    const double fresh = bytes - bytes_ > 0 ? double(bytes - bytes_) / elapsed : 0;
    bps_ = bps_ > 0 ? 0.55 * bps_ + 0.45 * fresh : fresh;
    timeMs_ = nowMs;
    bytes_ = bytes;
  }
  double bps() const { return bps_; }

 private:
  bool started_ = false;
  qint64 timeMs_ = 0;
  qint64 bytes_ = 0;
  double bps_ = 0;
};

}  // namespace zeb
