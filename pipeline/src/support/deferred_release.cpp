/*
 * Holds the process-wide count of running jobs and lets a caller sleep until it reaches zero.
 */
#include "pipeline/src/support/deferred_release.hpp"

#include <pthread.h>

namespace gtfs_pipeline::deferred_release {

namespace detail {

std::atomic<int>& pending() {
  static std::atomic<int> count{0};
  static const bool registered = [] { return pthread_atfork(nullptr, nullptr, [] { count.store(0); }) == 0; }();
  (void)registered;
  return count;
}

}  // namespace detail

void wait_idle() {
  std::atomic<int>& pending = detail::pending();
  // A wake-up may come while other jobs still run, hence the loop.
  for (int n = pending.load(); n != 0; n = pending.load()) pending.wait(n);
}

}  // namespace gtfs_pipeline::deferred_release
