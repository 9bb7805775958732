#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k2 {

// The hand-over between a reading thread and the thread that inflates ahead
// of it. A piece takes tens of microseconds to inflate or hand over, less
// than a thread wake-up costs here: a side with nothing to do spins briefly
// before it sleeps. The conditions are atomics the other side stores before
// it calls wake().
class Handoff {
 public:
  template <typename Ready>
  void await(Ready ready) {
    for (int i = 0; i < SPINS; ++i) {
      if (ready()) return;
#if defined(__SSE2__)
      _mm_pause();
#endif
    }
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1);
    cv_.wait(lock, ready);
    sleepers_.fetch_sub(1);
  }

  // Wakes a sleeping side, if there is one.
  void wake() {
    if (sleepers_.load() == 0) return;
    wake_all();
  }

  // Wakes every sleeping side: for the stop.
  void wake_all() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }

 private:
  static constexpr int SPINS = 4000;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<int> sleepers_{0};
};

}  // namespace gtfs_pipeline::k2
