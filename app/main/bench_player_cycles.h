// For the player-memory benchmark only; inert unless ZEB_BENCH_PLAYER_URL
// names a stream.
#pragma once

namespace zeb {

// With ZEB_BENCH_PLAYER_URL=<http address>: a second after the page stack is
// up, opens the on-demand player on that stream ZEB_BENCH_PLAYER_CYCLES times
// (30 by default), each time until it plays for a second, then closes it and
// writes to stderr, once its engines are gone:
//   "bench closed <n> <resident kB>"
// and at the end "bench cycles done" (or "bench open failed <n>").
void benchPlayerCyclesIfAsked();

}  // namespace zeb
