#include "data/services/js/lane_pool.h"

#include <QAbstractEventDispatcher>
#include <QSemaphore>
#include <QThread>

#include <algorithm>

namespace zeb::js {

namespace {

// Waking a thread that sleeps in its event loop costs system calls and
// context switches, more than a short call itself. Right after one job the
// next message is usually microseconds away: the thread waits that long
// awake, looking at its lanes' mailboxes. Beyond the window nothing spins,
// so idle lanes cost nothing.
constexpr qint64 kWorkerSpinNs = 60'000;

}  // namespace

class PoolThread : public QThread {
 public:
  PoolThread(LanePool* pool, size_t stackBytes) : pool_(pool) {
    setObjectName(QStringLiteral("zeb-js"));
    setStackSize(uint(stackBytes));
  }

  static PoolThread* current() { return current_; }

  // Under the pool's lock.
  std::vector<std::shared_ptr<Lane>> lanes;
  bool stuck = false;
  // Read without the lock by the slice hook.
  std::atomic_int laneCount{0};
  QSemaphore ready;
  qint64 lastRanNs = 0;  // this thread only

  std::vector<std::shared_ptr<Lane>> snapshot() {
    std::lock_guard<std::mutex> locked(pool_->lock_);
    return lanes;
  }

  // Each time the loop would block (and when woken): runs what came to the
  // lanes living here, waits awake for more while the last job is recent,
  // then parks them so that the next post wakes the loop.
  void serve() {
    const qint64 began = nowNs();
    const std::vector<std::shared_ptr<Lane>> mine = snapshot();
    auto here = [this](const std::shared_ptr<Lane>& l) {
      return l->home.load(std::memory_order_relaxed) == this;
    };
    for (const auto& l : mine)
      if (here(l)) l->inbox.unpark();
    auto parkAll = [&]() {
      bool mail = false;
      for (const auto& l : mine)
        if (here(l)) mail = l->inbox.park() || mail;
      return mail;
    };
    for (;;) {
      bool ran = false;
      for (const auto& l : mine) {
        // A lane moved away meanwhile is its new thread's to serve.
        if (!here(l) || !l->inbox.hasMail()) continue;
        std::vector<LaneJob> jobs = l->inbox.takeAll();
        for (LaneJob& job : jobs) {
          if (l->interrupts.stop.load(std::memory_order_relaxed)) break;
          LaneJob(std::move(job))();  // what it holds goes as soon as it has run
        }
        ran = true;
      }
      if (ran) {
        lastRanNs = nowNs();
        if (lastRanNs - began > kServeBudgetNs) {
          // The loop's own events first; the mail left must not wait for a post.
          if (parkAll()) QAbstractEventDispatcher::instance()->wakeUp();
          return;
        }
        continue;
      }
      if (nowNs() >= lastRanNs + kWorkerSpinNs) {
        if (!parkAll()) return;
        for (const auto& l : mine)
          if (here(l)) l->inbox.unpark();
        continue;
      }
      relax();
    }
  }

 protected:
  void run() override {
    current_ = this;
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
      QObject::connect(
          d, &QAbstractEventDispatcher::aboutToBlock, d, [this]() { serve(); },
          Qt::DirectConnection);
    ready.release();
    exec();
    // The lanes still here end with the thread: their workers, then the
    // jobs never run (which hold nothing of them).
    std::vector<std::shared_ptr<Lane>> left;
    {
      std::lock_guard<std::mutex> locked(pool_->lock_);
      left.swap(lanes);
      laneCount = 0;
    }
    for (const auto& l : left) {
      delete l->worker;
      l->worker = nullptr;
      l->inbox.takeAll();
    }
  }

 private:
  LanePool* pool_;
  static thread_local PoolThread* current_;
};

thread_local PoolThread* PoolThread::current_ = nullptr;

void Lane::post(LaneJob job) {
  if (!inbox.post(std::move(job))) return;
  QMetaObject::invokeMethod(
      worker,
      []() {
        if (PoolThread* t = PoolThread::current()) t->serve();
      },
      Qt::QueuedConnection);
}

LanePool::LanePool(int cap, int sliceMs, size_t stackBytes, QObject* parent)
    : QObject(parent), cap_(std::max(1, cap)), sliceMs_(sliceMs), stackBytes_(stackBytes) {}

LanePool::~LanePool() {
  for (PoolThread* t : threads_) delete t;
}

int LanePool::threadCount() const {
  std::lock_guard<std::mutex> locked(lock_);
  return int(threads_.size());
}

PoolThread* LanePool::pickLocked(PoolThread* except) {
  PoolThread* best = nullptr;
  int free = 0;
  for (PoolThread* t : threads_) {
    if (t->stuck || t == except) continue;
    ++free;
    if (!best || t->laneCount < best->laneCount) best = t;
  }
  if (best && (best->laneCount == 0 || free >= cap_)) return best;
  auto* t = new PoolThread(this, stackBytes_);
  t->start();
  t->ready.acquire();
  threads_.push_back(t);
  return t;
}

void LanePool::removeLocked(PoolThread* from, Lane* lane) {
  auto& v = from->lanes;
  auto it = std::find_if(v.begin(), v.end(), [lane](const auto& l) { return l.get() == lane; });
  if (it == v.end()) return;
  v.erase(it);
  --from->laneCount;
}

void LanePool::place(const std::shared_ptr<Lane>& lane) {
  Lane* raw = lane.get();
  lane->interrupts.sliceMs = sliceMs_;
  lane->interrupts.longEntry = [this, raw](bool on) { entryRunsLong(raw, on); };
  PoolThread* to = nullptr;
  {
    std::lock_guard<std::mutex> locked(lock_);
    to = pickLocked(nullptr);
  }
  // Moved before its thread can see it: that thread only serves lanes
  // whose worker lives there.
  lane->worker->moveToThread(to);
  std::lock_guard<std::mutex> locked(lock_);
  to->lanes.push_back(lane);
  ++to->laneCount;
  lane->home = to;
}

void LanePool::end(const std::shared_ptr<Lane>& lane) {
  QMetaObject::invokeMethod(
      lane->worker,
      [this, lane]() {
        PoolThread* t = PoolThread::current();
        delete lane->worker;
        lane->worker = nullptr;
        {
          std::lock_guard<std::mutex> locked(lock_);
          removeLocked(t, lane.get());
        }
        lane->inbox.takeAll();
        // Told on the pool's own thread.
        QMetaObject::invokeMethod(
            this, [this, raw = lane.get()]() { emit laneEnded(raw); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void LanePool::entryRunsLong(Lane* running, bool on) {
  PoolThread* here = PoolThread::current();
  if (!here) return;
  if (!on) {
    std::lock_guard<std::mutex> locked(lock_);
    here->stuck = false;
    return;
  }
  if (here->laneCount.load(std::memory_order_relaxed) <= 1 && here->stuck) return;
  std::vector<std::shared_ptr<Lane>> others;
  {
    std::lock_guard<std::mutex> locked(lock_);
    here->stuck = true;
    for (const auto& l : here->lanes)
      if (l.get() != running) others.push_back(l);
  }
  for (const auto& l : others) {
    if (!l->worker) continue;
    PoolThread* to = nullptr;
    {
      std::lock_guard<std::mutex> locked(lock_);
      to = pickLocked(here);
    }
    // Parked first: a post from now on wakes the worker, and that wake-up
    // event moves with it.
    l->inbox.park();
    l->worker->moveToThread(to);
    {
      std::lock_guard<std::mutex> locked(lock_);
      removeLocked(here, l.get());
      to->lanes.push_back(l);
      ++to->laneCount;
      l->home = to;
    }
    // Mail that came before the park is served there too.
    QMetaObject::invokeMethod(
        l->worker,
        []() {
          if (PoolThread* t = PoolThread::current()) t->serve();
        },
        Qt::QueuedConnection);
  }
}

bool LanePool::stop(QDeadlineTimer deadline) {
  std::vector<PoolThread*> threads;
  {
    std::lock_guard<std::mutex> locked(lock_);
    threads = threads_;
  }
  for (PoolThread* t : threads) t->quit();
  bool all = true;
  for (PoolThread* t : threads) all = t->wait(deadline) && all;
  return all;
}

}  // namespace zeb::js
