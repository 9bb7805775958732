#pragma once
// The stages' records of a large feed take a noticeable time to give back to
// the system (mostly the kernel unmapping their pages), time the caller would
// otherwise wait for after its result is ready. They are freed on a thread of
// their own instead; a call waits for the frees still under way before it
// starts, so that calls one after another never hold two feeds at once.
#include <atomic>
#include <cstddef>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/src/support/page_memory.hpp"

namespace gtfs_pipeline::deferred_release {

namespace detail {
// Frees still running. A forked child inherits the count but not the
// threads, so the count starts again at zero there.
std::atomic<int>& pending();
}  // namespace detail

// Blocks until every object handed to `release` has been freed.
void wait_idle();

// Runs `job` on a thread of its own, or here when no thread can be made;
// `wait_idle` waits for it as for a free.
template <class Job>
void run(Job job) {
  // Shared with the thread, so that a thread that cannot be made leaves the
  // job here to run.
  const auto held = std::make_shared<Job>(std::move(job));
  std::atomic<int>& pending = detail::pending();
  pending.fetch_add(1);
  try {
    std::thread([held, &pending] {
      (*held)();
      pending.fetch_sub(1);
      pending.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    pending.fetch_sub(1);
    pending.notify_all();
    (*held)();
  }
}

// Frees `object` on a thread of its own, or here when no thread can be made.
template <class T>
void release(std::unique_ptr<T> object) {
  if (!object) return;
  run([held = std::shared_ptr<T>(std::move(object))]() mutable { held.reset(); });
}

namespace detail {
// A list whose storage is given back a few megabytes at a time.
template <class T>
struct SteppedRelease {
  explicit SteppedRelease(std::vector<T>&& l) : list(std::move(l)) {}
  // Never copied: the copy would be made, and the original freed, on the
  // caller's thread.
  SteppedRelease(const SteppedRelease&) = delete;
  SteppedRelease& operator=(const SteppedRelease&) = delete;
  std::vector<T> list;
  ~SteppedRelease() {
    list.clear();
    discard_in_steps(list.data(), list.capacity() * sizeof(T));
  }
};
}  // namespace detail

// Empties `list`; storage of a megabyte and more is freed on a thread of its
// own, for the reason above.
template <class T>
void release_storage(std::vector<T>& list) {
  if (list.capacity() * sizeof(T) >= (std::size_t{1} << 20))
    release(std::make_unique<detail::SteppedRelease<T>>(std::move(list)));
  std::vector<T>().swap(list);
}

}  // namespace gtfs_pipeline::deferred_release
