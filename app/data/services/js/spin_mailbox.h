// A queue from any thread to one receiving thread that waits awake for a
// short while before it lets its event loop sleep. On this kind of machine
// a system call costs over a microsecond, and waking a thread through its
// event loop takes several (a write, a poll, a read, a loop turn): an item
// posted while the receiver is awake reaches it with none of them. Only a
// receiver that has parked (its loop may block) has to be woken, and `post`
// says when.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <time.h>

namespace zeb::js {

// The monotonic clock, for the short waits awake on either side.
inline std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One turn of a wait awake.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// A stream of messages without a pause goes back to the event loop after
// this long, so the loop's timers, replies and input are not starved.
inline constexpr std::int64_t kServeBudgetNs = 2'000'000;

template <typename T>
class SpinMailbox {
 public:
  // Any thread. True when the receiver is parked: the caller wakes it.
  bool post(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
      posted_.fetch_add(1, std::memory_order_seq_cst);
    }
    return parked_.load(std::memory_order_seq_cst);
  }

  // The receiver only, from here on.
  bool hasMail() const { return posted_.load(std::memory_order_seq_cst) != taken_; }

  std::vector<T> takeAll() {
    std::vector<T> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(items_);
    taken_ = posted_.load(std::memory_order_relaxed);
    return out;
  }

  // Awake and looking: posters need not wake the receiver.
  void unpark() { parked_.store(false, std::memory_order_seq_cst); }

  // About to let the loop block. True when mail came meanwhile: the
  // receiver takes it before it sleeps. Together with `post`'s order (item,
  // then the flag) no item is left behind unwoken.
  bool park() {
    parked_.store(true, std::memory_order_seq_cst);
    return hasMail();
  }

 private:
  std::mutex mutex_;
  std::vector<T> items_;
  std::atomic<std::uint64_t> posted_{0};
  std::uint64_t taken_ = 0;
  std::atomic_bool parked_{true};
};

}  // namespace zeb::js
