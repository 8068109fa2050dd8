// The threads that run the repositories' scripts: a few, however many
// repositories there are. Each repository has a lane (its worker and the
// mailbox of its operations); a lane lives on one pool thread at a time,
// several lanes on each thread, and a thread runs its lanes' operations in
// the order each lane got them.
//
// A script that spins holds its thread until its entry bound: the lanes
// beside it must not wait for that. So when one entry into a runtime has
// run past a short slice, the interrupt handler of that runtime, on that
// thread, moves every other lane living there to a thread that is not stuck
// (a new one, while fewer than the cap are free). Only the thread an object
// lives on can move it, and the handler runs exactly there, often. A stuck
// thread does not count against the cap; once its entry ends it takes lanes
// again.
#pragma once

#include "data/services/js/quickjs_binding.h"
#include "data/services/js/spin_mailbox.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zeb::js {

using LaneJob = std::function<void()>;
class PoolThread;

// One repository's place in the pool.
struct Lane {
  QString id;
  // Its `stop` interrupts a running script at once instead of at its entry bound.
  Interrupts interrupts;
  SpinMailbox<LaneJob> inbox;
  // Lives on `home`'s thread and is deleted there.
  QObject* worker = nullptr;
  // Changed only by the thread it names.
  std::atomic<PoolThread*> home{nullptr};

  // Any thread. A parked lane's thread is woken by a post it serves the
  // mailboxes from; one that is awake takes the job without it.
  void post(LaneJob job);
};

class LanePool : public QObject {
  Q_OBJECT
 public:
  // At most `cap` threads that are not stuck; an entry past `sliceMs`
  // makes its thread stuck.
  LanePool(int cap, int sliceMs, size_t stackBytes, QObject* parent = nullptr);
  // After stop().
  ~LanePool() override;

  // The lane's worker, without a parent, lives on the caller's thread; it
  // moves to the least loaded free thread (a new one while fewer than the
  // cap are free). Its interrupts get the slice hook.
  void place(const std::shared_ptr<Lane>& lane);
  // On the lane's thread, after what it runs now: its worker is deleted,
  // its jobs never run are dropped, then `laneEnded` is emitted on the
  // pool's thread. Set its `stop` first to end a running script.
  void end(const std::shared_ptr<Lane>& lane);
  // Quits every thread; each deletes the workers still on it. False when a
  // thread was still running at `deadline` (then this pool must never be
  // freed: that thread still uses it).
  bool stop(QDeadlineTimer deadline);
  int threadCount() const;

 signals:
  void laneEnded(js::Lane* lane);

 private:
  friend class PoolThread;
  void entryRunsLong(Lane* running, bool on);
  PoolThread* pickLocked(PoolThread* except);
  void removeLocked(PoolThread* from, Lane* lane);

  const int cap_;
  const int sliceMs_;
  const size_t stackBytes_;
  mutable std::mutex lock_;
  std::vector<PoolThread*> threads_;
};

}  // namespace zeb::js
