// For the repository-home benchmark only; inert unless ZEB_BENCH_OPEN_REPO
// names an installed repository.
#pragma once

class QQuickWindow;

namespace zeb {

// With ZEB_BENCH_OPEN_REPO=<manifest id>: a second after the page stack is
// up, opens that repository and writes to stderr, in CLOCK_MONOTONIC ms:
//   "bench open <t>"                when the shell is pushed;
//   "bench frame <t> <cpu>"         at every UI-thread frame after it, with the
//                                   UI thread's CPU ms since the previous one;
//   "bench rows drawn <t>"          when a frame showing the home's last row
//                                   (its cards laid out) has been swapped.
void benchOpenRepoIfAsked(QQuickWindow* window);

}  // namespace zeb
