// For the player benchmarks only; inert unless ZEB_BENCH_WATCH_PLAYER is set.
#pragma once

class QQuickWindow;

namespace zeb {

// With ZEB_BENCH_WATCH_PLAYER=<object names, comma-separated>: writes to
// stderr, in CLOCK_MONOTONIC ms,
//   "bench item <name> <x> <y>"   when an item of that name shows, and again
//                                 whenever it moves (its centre, in window
//                                 coordinates);
//   "bench press <t>"             at every mouse press on the window;
//   "bench video frame <t>"       when the first frame that shows the player's
//                                 picture (after a press) has been swapped;
//   "bench swaps <n>"             every second: the frames swapped so far.
// It stops looking at the scene once that frame has been reported.
void benchWatchPlayerIfAsked(QQuickWindow* window);

}  // namespace zeb
