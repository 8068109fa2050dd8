/*
 * Opens one repository's home and prints the UI thread's CPU time for each frame until the last
 * row has been drawn. A timer polls until the navigator has a context, then openAndWatch() pushes
 * the shell and connects to the window's frames. The order of those connections matters: first the
 * frame is reported, then the scene is checked, and last the new CPU base is taken, which keeps
 * the check's own cost out of the figures.
 */
#include "main/bench_repo_rows.h"

#include "core/test_hooks.h"
// Benchmarks only: the installed program carries none of it.
#if ZEB_HOOKS

#include "core/navigation/app_navigator.h"
#include "core/ui/drawn_frame.h"
#include "repo/repo_main_home.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace zeb {

namespace {

// Serves both wall time and thread CPU time, by the clock given: 12 s and 345000000 ns give 12345
// ms.
double clockMs(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A negative extra means there is no second number; a CPU difference of 0 is still printed.
void say(const char* what, double t, double extra = -1) {
  if (extra >= 0)
    std::fprintf(stderr, "bench %s %.3f %.3f\n", what, t, extra);
  else
    std::fprintf(stderr, "bench %s %.3f\n", what, t);
  std::fflush(stderr);
}

// Returns hidden items and items without a size too, so lastRowLaidOut() checks the row it gets.
QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// A list of cards counts as laid out once it has delegates.
bool hasDelegates(QQuickItem* list) {
  // The count speaks for the model only; a view can have entries before it has made any delegate.
  if (list->property("count").toInt() <= 0) return false;
  auto* content = list->property("contentItem").value<QQuickItem*>();
  return content && !content->childItems().isEmpty();
}

// The home has revealed every row and the last one stands in the scene.
bool lastRowLaidOut(RepoHomeController* home, QQuickItem* root) {
  if (home->loading() || home->revealing() || home->rows().isEmpty()) return false;
  const QString id = home->rows().last().id;
  // A row's item is named by its kind and id: for the id "x7" this tries homeRow_x7, then
  // homeHero_x7 and so on. A kind that is absent, hidden or without a size is passed over.
  for (const char* prefix : {"homeRow_", "homeHero_", "homeBanner_", "homeCatalog_"}) {
    QQuickItem* row = findNamed(root, QString::fromLatin1(prefix) + id);
    if (!row || !row->isVisible() || row->width() <= 0 || row->height() <= 0) continue;
    if (QQuickItem* cards = findNamed(row, QStringLiteral("hscrollerList")))
      return hasDelegates(cards);
    // A hero without an inner list is asked for delegates itself; the other kinds count as laid
    // out once they have a size.
    return prefix != QLatin1String("homeHero_") || hasDelegates(row);
  }
  return false;
}

// Shared by the callbacks below, which keep it alive. The shell is held weakly, as its page can
// close before the last row is drawn.
struct Watch {
  QPointer<RepoMainHomeController> shell;
  double lastCpu = 0;
  std::atomic<bool> done{false};
};

void openAndWatch(QQuickWindow* window, const QString& manifestId) {
  auto watch = std::make_shared<Watch>();
  // Taken before the open, so the first frame line includes the cost of opening: a clock at 500
  // here and 540 at that frame prints 40.
  watch->lastCpu = clockMs(CLOCK_THREAD_CPUTIME_ID);
  say("open", clockMs(CLOCK_MONOTONIC));
  watch->shell = RepoMainHomeController::open(manifestId);
  if (!watch->shell || !watch->shell->home()) {
    std::fputs("bench open failed\n", stderr);
    std::fflush(stderr);
    return;
  }
  QObject::connect(window, &QQuickWindow::afterAnimating, watch->shell, [watch]() {
    if (watch->done) return;
    say("frame", clockMs(CLOCK_MONOTONIC), clockMs(CLOCK_THREAD_CPUTIME_ID) - watch->lastCpu);
  });
  whenFirstDrawn(
      window, watch->shell,
      [window, watch]() {
        return watch->shell && lastRowLaidOut(watch->shell->home(), window->contentItem());
      },
      [watch]() {
        watch->done = true;
        say("rows drawn", clockMs(CLOCK_MONOTONIC));
      });
  // Connected last: what this frame spent on the check above is not the page's.
  QObject::connect(window, &QQuickWindow::afterAnimating, watch->shell,
                   [watch]() { watch->lastCpu = clockMs(CLOCK_THREAD_CPUTIME_ID); });
}

}  // namespace

void benchOpenRepoIfAsked(QQuickWindow* window) {
  const QString manifestId = qEnvironmentVariable("ZEB_BENCH_OPEN_REPO");
  if (manifestId.isEmpty() || !window) return;
  auto* poll = new QTimer(window);
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, window, [poll, window, manifestId]() {
    if (!AppNavigator::instance().hasContext()) return;
    // Deletion waits for the event loop, so this lambda and its captures last until it returns.
    // The single shot is tied to the window and won't fire once that is gone.
    poll->deleteLater();
    // Start-up's own work settles first.
    QTimer::singleShot(1000, window, [window, manifestId]() { openAndWatch(window, manifestId); });
  });
  poll->start();
}

}  // namespace zeb

#endif  // ZEB_HOOKS
