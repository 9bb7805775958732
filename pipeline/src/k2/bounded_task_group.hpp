#pragma once
#include <tbb/task_group.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace gtfs_pipeline::k2 {

// Jobs on the worker pool with a bound on how many are queued or running:
// the chunks of a file being inflated hold their bytes until they are read.
class BoundedTaskGroup {
 public:
  // Runs `work` once fewer than `limit` jobs are in flight. Bytes waiting to
  // be read stay bounded when the workers fall behind: the calling thread
  // waits for a job to finish, and should none finish for a while, helps
  // with them until none is left.
  template <class F>
  void run(F work, std::size_t limit) {
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return in_flight_ < limit; })) {
        lock.unlock();
        group_.wait();
        lock.lock();
      }
      ++in_flight_;
    }
    group_.run([this, work] {
      work();
      {
        std::lock_guard lock(mutex_);
        --in_flight_;
      }
      cv_.notify_one();
    });
  }
  void wait() { group_.wait(); }

 private:
  tbb::task_group group_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t in_flight_ = 0;
};

}  // namespace gtfs_pipeline::k2
