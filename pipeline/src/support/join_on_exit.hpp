#pragma once
#include <tbb/task_group.h>

#include <atomic>

namespace gtfs_pipeline {

// Waits for a task group when its scope ends, an early return or an error
// included, since its tasks borrow the scope's locals. `stop`, when given, is
// set first, for tasks that can end early. A task's own error is dropped
// there: the scope already ends with a result or an error of its own.
struct JoinOnExit {
  tbb::task_group& group;
  std::atomic<bool>* stop;
  explicit JoinOnExit(tbb::task_group& g, std::atomic<bool>* s = nullptr) : group(g), stop(s) {}
  JoinOnExit(const JoinOnExit&) = delete;
  JoinOnExit& operator=(const JoinOnExit&) = delete;
  ~JoinOnExit() {
    if (stop != nullptr) stop->store(true);
    try {
      group.wait();
    } catch (...) {
    }
  }
};

}  // namespace gtfs_pipeline
