#pragma once
#include <chrono>
#include <string>

namespace gtfs_pipeline::timing {

// Labelled stage timer: when it ends it writes "[timing] {label}: {ms}ms" to
// standard error in one write, unless "GTFS_QUIET" is set at that moment.
class Timer {
 public:
  static Timer start(std::string label) { return Timer(std::move(label)); }
  // A step finer than the stages' own labels, timed for the benchmarks: it
  // writes its line only when "QV_BENCH_TIMINGS" is set as well.
  static Timer fine(std::string label) {
    Timer t(std::move(label));
    t.fine_ = true;
    return t;
  }
  explicit Timer(std::string label) : label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& o) noexcept : label_(std::move(o.label_)), start_(o.start_), active_(o.active_), fine_(o.fine_) {
    o.active_ = false;
  }
  Timer& operator=(Timer&&) = delete;
  ~Timer();

 private:
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  bool active_ = true;
  bool fine_ = false;
};

// The line a timer writes for a label and elapsed milliseconds.
std::string timing_line(const std::string& label, unsigned long long ms);

}  // namespace gtfs_pipeline::timing
