/*
 * Turns the time since a timer's start into one labelled line on standard error when the timer is
 * destroyed, unless it was moved from or the environment silences it.
 */
#include "pipeline/src/support/timing.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

namespace gtfs_pipeline::timing {

std::string timing_line(const std::string& label, unsigned long long ms) {
  return fmt::format("[timing] {}: {}ms\n", label, ms);
}

Timer::~Timer() {
  if (!active_) return;
  if (std::getenv("GTFS_QUIET") != nullptr) return;
  if (fine_ && std::getenv("QV_BENCH_TIMINGS") == nullptr) return;
  auto now = std::chrono::steady_clock::now();
  unsigned long long ms = 0;
  // A reading equal to the start leaves 0; fractions are cut off, so 1.9 ms is reported as 1.
  if (now > start_)
    ms = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
  std::string line = timing_line(label_, ms);
  // One write, so lines of parallel tasks never interleave within a line.
  ssize_t rc = ::write(STDERR_FILENO, line.data(), line.size());
  (void)rc;
}

}  // namespace gtfs_pipeline::timing
