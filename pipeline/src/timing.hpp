#pragma once
#include <chrono>
#include <string>

namespace gtfs_pipeline::timing {

// Labelled stage timer: when it ends it writes "[timing] {label}: {ms}ms" to
// standard error in one write, unless "GTFS_QUIET" is set at that moment.
class Timer {
 public:
  static Timer start(std::string label) { return Timer(std::move(label)); }
  explicit Timer(std::string label) : label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& o) noexcept : label_(std::move(o.label_)), start_(o.start_), active_(o.active_) { o.active_ = false; }
  Timer& operator=(Timer&&) = delete;
  ~Timer();

 private:
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  bool active_ = true;
};

// The line a timer writes for a label and elapsed milliseconds.
std::string timing_line(const std::string& label, unsigned long long ms);

}  // namespace gtfs_pipeline::timing
