#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"
#include "pipeline/src/support/recovery.hpp"

namespace gtfs_pipeline::k6_analytics {

struct K6Output {
  std::vector<gtfs_core::notice::Notice> notices;
  std::vector<std::string> skipped_checks;  // "K6::..."
};

// One analytics family, ready to run once: it borrows its inputs and returns
// its notices.
using K6Task = std::move_only_function<std::vector<gtfs_core::notice::Notice>()>;

// Above this many compact stop-time rows the tasks run three at a time, which
// bounds the memory that concurrent families hold.
inline constexpr std::uint64_t BATCHED_ROWS_THRESHOLD = 15'000'000;
inline constexpr std::size_t LARGE_FEED_BATCH = 3;

// Stage k6: builds the k6 indexes, gates every family by the availability of
// its files, runs the families as tasks on the worker pool and returns their
// notices in family order, renumbered "k6/{rule}#{position}", with the names
// of the checks that could not run. Never fails on feed data; a broken
// invariant inside a task is raised on the calling thread as
// gtfs_core::InternalFault.
K6Output analyze_with_files(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                            const gtfs_config::ValidatorConfig& settings, std::uint32_t today,
                            const FilesContext& files);

// The indexes every family shares. They need nothing but the records, so
// a caller may build them while the stages before this one still run.
struct K6Indexes {
  std::unique_ptr<k2::stop_times::StopTimesIndex> rebuilt;  // what `stop_times` reads, when rebuilt
  StopTimesIndex stop_times;
  ShapeIndex shapes;
  RailIndex rail;
};
K6Indexes build_indexes(const k2::EntityRecords& records);

// As above, over indexes built from the same records.
K6Output analyze_with_files(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                            const gtfs_config::ValidatorConfig& settings, std::uint32_t today,
                            const FilesContext& files, const K6Indexes& indexes);

// Appends `name` unless an equal text is already in `skipped`.
void mark_skipped_check(std::vector<std::string>& skipped, std::string_view name);

// The number of tasks run at once for a feed of `compact_rows` stop-time rows.
std::size_t task_batch_size(std::uint64_t compact_rows, std::size_t n_tasks);

// Runs the tasks in consecutive batches of `batch_size`, each batch in one
// fork-join scope of the worker pool, and concatenates their notices in task
// order. When a task throws, the other tasks of its batch finish, later
// batches do not run, and the first fault in task order is raised here as
// gtfs_core::InternalFault (std::bad_alloc stays itself). The ids are left
// as the tasks made them.
std::vector<gtfs_core::notice::Notice> run_tasks(std::vector<K6Task>& tasks, std::size_t batch_size);

// The tasks of run_tasks, run one batch at a time.
class TaskBatches {
 public:
  TaskBatches(std::vector<K6Task> tasks, std::size_t batch_size);
  // Runs the next batch; false when none is left. A fault is raised as
  // run_tasks raises it, and no batch runs after it.
  bool run_next();
  // Runs the batches left and concatenates the notices in task order, into
  // a list with room for `extra` more when it has to make one.
  std::vector<gtfs_core::notice::Notice> merged(std::size_t extra = 0);
  std::size_t batch_size() const { return batch_size_; }

 private:
  std::vector<K6Task> tasks_;
  std::size_t batch_size_;
  std::vector<std::vector<gtfs_core::notice::Notice>> slots_;
  std::vector<std::exception_ptr> faults_;
  std::size_t next_ = 0;  // the first task of the next batch
};

// Stage k6 over built indexes, in two steps. The constructor names the
// checks that cannot run and makes the tasks; it reads nothing of stage k5,
// whose data the tasks read only when they run. When none of the families
// of the first batch reads that data, the batch may run while stages k4 and
// k5 still do. The plan must stay in place while it runs.
class K6Plan {
 public:
  K6Plan(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
         const gtfs_config::ValidatorConfig& settings, std::uint32_t today, const FilesContext& files,
         const K6Indexes& indexes);
  K6Plan(const K6Plan&) = delete;
  K6Plan& operator=(const K6Plan&) = delete;

  // Runs the first batch now, unless one of its families reads stage k5's data.
  void run_first_batch_early();
  // Runs the batches left; the stage's result. Its list has room for
  // `extra` more notices, so that the caller can join others to it in place.
  K6Output finish(std::size_t extra = 0);

 private:
  const k2::EntityRecords& rec;
  const k5_derived::DerivedData& der;
  const gtfs_config::ValidatorConfig& cfg;
  std::uint32_t today_;
  const FilesContext& files_;
  const StopTimesIndex& st;
  const ShapeIndex& sh;
  const RailIndex& ri;
  K6Output result_;
  std::vector<bool> reads_derived_;  // of each task
  std::optional<TaskBatches> batches_;
  bool ran_early_ = false;
};

// Sets every id to "k6/{rule}#{position}", counting from 1.
void renumber(std::vector<gtfs_core::notice::Notice>& notices);

}  // namespace gtfs_pipeline::k6_analytics
