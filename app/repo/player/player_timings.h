// How long the player's timers run; tests shorten them.
#pragma once

namespace zeb {

struct PlayerTimings {
  int hideMs = 3000, hudMs = 1300, progressMs = 15000, idleMs = 60000, wakeMs = 30000,
      volumeSaveMs = 500, resumeDelayMs = 600, doubleTapMs = 280, sleepMinuteMs = 60000,
      networkTimeoutS = 60;
};

// The timings every player page reads.
PlayerTimings& playerTimings();

}  // namespace zeb
