/*
 * Runs the analytics families over one feed and returns their notices together with the names of
 * the checks that could not run. The shared indexes are built first; the plan's constructor then
 * records skipped checks and queues a task for each family that is not held back by its files.
 * Tasks run in batches, each filling its own slot, so the merged order follows the queue and not
 * the threads, and a last pass numbers the ids by position. Tasks hold references to the inputs
 * and indexes, which must outlive the run, and the derived data must be complete before a task
 * that reads it starts.
 */
#include "pipeline/src/k6_analytics/analytics.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k6_analytics/calendar_analytics.hpp"
#include "pipeline/src/k6_analytics/calendar_override.hpp"
#include "pipeline/src/k6_analytics/data_quality.hpp"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/feed_validity.hpp"
#include "pipeline/src/k6_analytics/frequency_headway.hpp"
#include "pipeline/src/k6_analytics/geo_shape_trips.hpp"
#include "pipeline/src/k6_analytics/geo_shapes.hpp"
#include "pipeline/src/k6_analytics/geo_stops.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"
#include "pipeline/src/k6_analytics/linked_trips.hpp"
#include "pipeline/src/k6_analytics/operational_analytics.hpp"
#include "pipeline/src/k6_analytics/pathway_analytics.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics.hpp"
#include "pipeline/src/k6_analytics/route_headway.hpp"
#include "pipeline/src/k6_analytics/route_trip_quality.hpp"
#include "pipeline/src/k6_analytics/shapes_far_from_stops.hpp"
#include "pipeline/src/k6_analytics/speed_and_duration.hpp"
#include "pipeline/src/k6_analytics/stops_near_shape_sections.hpp"
#include "pipeline/src/k6_analytics/stoptimes_derived.hpp"
#include "pipeline/src/k6_analytics/vat_analytics.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "pipeline/src/support/parallel_moves.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::notice::Notice;
using timing::Timer;

namespace {

// The stop-time index rebuilt from the full stop_times records when the
// records' own index holds no rows. Kept in one place because the rebuild
// (StopTimesIndex::from_records) comes with the stop_times module; until it
// is there, there is nothing to rebuild from.
template <class Records>
auto rebuilt_stop_times_index(const Records& records)
    -> std::optional<std::remove_cvref_t<decltype(records.stop_times_index)>> {
  using Index = std::remove_cvref_t<decltype(records.stop_times_index)>;
  // Tests at compile time whether the index type offers a rebuild. The function is a template so
  // that this expression depends on its parameter; without such a member the branch is dropped and
  // the code still compiles.
  if constexpr (requires { Index::from_records(records.stop_times); }) {
    if (records.stop_times_index.rows.empty() && !records.stop_times.empty())
      return Index::from_records(records.stop_times);
  }
  // Also reached when the index already has rows or the feed has no stop times, so the caller uses
  // the records' own index.
  return std::nullopt;
}

// The frame of every task: its timer, its own notice list and counter.
template <class Family>
K6Task make_task(std::string_view label, Family family) {
  // The label is copied into a string because the task runs later, when the text behind the
  // caller's view may be gone.
  return [label = std::string(label), family = std::move(family)]() mutable {
    Timer timer = Timer::start(label);
    std::vector<Notice> out;
    // Each task counts from zero, so ids from different tasks can collide until renumber rewrites
    // them.
    std::uint32_t counter = 0;
    family(out, counter);
    return out;
  };
}

// Rethrows the stored fault to recover its type. InternalFault and bad_alloc pass through
// unchanged, while another std::exception with the text "x" becomes an InternalFault reading "K6:
// x". The bad_alloc handler must stay ahead of the std::exception one, which would catch it as
// well.
[[noreturn]] void raise_task_fault(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const gtfs_core::InternalFault&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw gtfs_core::InternalFault(fmt::format("K6: {}", e.what()));
  } catch (...) {
    throw gtfs_core::InternalFault("K6: analytics task failed");
  }
}

}  // namespace

// Names stay in the order of their first marking: a, b, a leaves a, b.
void mark_skipped_check(std::vector<std::string>& skipped, std::string_view name) {
  if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.emplace_back(name);
}

// The comparison is strict: 15,000,000 rows still run as one batch of all tasks, and one row more
// gives batches of three. The lower bound of 1 keeps the size above zero when there are no tasks.
std::size_t task_batch_size(std::uint64_t compact_rows, std::size_t n_tasks) {
  return compact_rows > BATCHED_ROWS_THRESHOLD ? LARGE_FEED_BATCH : std::max<std::size_t>(n_tasks, 1);
}

// The slots and faults are sized from the member `tasks_`, since the parameter has been moved from
// by then; this relies on `tasks_` being declared before them. A batch size of 0 is raised to 1,
// because otherwise `next_` would not advance and merged() would loop forever.
TaskBatches::TaskBatches(std::vector<K6Task> tasks, std::size_t batch_size)
    : tasks_(std::move(tasks)),
      batch_size_(std::max<std::size_t>(batch_size, 1)),
      slots_(tasks_.size()),
      faults_(tasks_.size()) {}

bool TaskBatches::run_next() {
  const std::size_t n = tasks_.size();
  if (next_ >= n) return false;
  // Seven tasks in batches of three run as [0, 3), [3, 6) and [6, 7); the last batch is cut at the
  // end of the list.
  const std::size_t first = next_, last = std::min(n, first + batch_size_);
  next_ = last;
  // Every job catches its own fault, so no job is cancelled and none can
  // end the process; the faults are raised once the batch has finished.
  tbb::task_group group;
  // Job i writes only slots_[i] and faults_[i], and neither vector changes size after
  // construction, so the jobs need no lock.
  for (std::size_t i = first; i < last; ++i)
    group.run([this, i] {
      try {
        slots_[i] = tasks_[i]();
      } catch (...) {
        faults_[i] = std::current_exception();
      }
    });
  group.wait();
  // Scanned in task order after the wait, so when several jobs fail, the fault raised does not
  // depend on which failed first in time.
  for (std::size_t i = first; i < last; ++i)
    if (faults_[i]) {
      // Set before raising, so that a caller who catches the fault and calls again gets false
      // instead of the next batch.
      next_ = n;
      raise_task_fault(faults_[i]);
    }
  return true;
}

// Moves the notices out of the slots, so it gives the full result only once. A fault in a
// remaining batch leaves through here before anything is merged.
std::vector<Notice> TaskBatches::merged(std::size_t extra) {
  while (run_next()) {
  }
  std::size_t total = 0;
  for (const auto& s : slots_) total += s.size();
  std::vector<Notice> merged;
  // A slot as large as the total means the others are empty, so its list is handed over whole:
  // sizes 0, 5, 0 return the second list as it is. `extra` has no effect on this path. When no
  // task raised a notice, the first slot is returned, empty.
  for (auto& s : slots_)
    if (s.size() == total) {
      merged.swap(s);
      return merged;
    }
  // A task that raised most of them grew its list with spare room, which
  // then takes the others in place; a fresh list gets room for `extra` more,
  // which takes no memory until it is written to.
  std::vector<std::vector<Notice>*> lists;
  lists.reserve(slots_.size());
  for (auto& s : slots_) lists.push_back(&s);
  merged = join_lists<Notice>(lists, total + extra);
  return merged;
}

// Takes the tasks out of the caller's vector, which is left empty.
std::vector<Notice> run_tasks(std::vector<K6Task>& tasks, std::size_t batch_size) {
  return TaskBatches(std::move(tasks), batch_size).merged();
}

// The position counts across all rules, not per rule: a notice of rule SHP_012 in third place
// becomes "k6/SHP_012#3". It therefore has to run after the merge, and again after any later
// reordering.
void renumber(std::vector<Notice>& notices) {
  // Each id depends on its position alone: the notices are numbered side by side.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      notices[i].id = fmt::format("k6/{}#{}", notices[i].rule_id, i + 1);
  });
}

K6Indexes build_indexes(const k2::EntityRecords& records) {
  K6Indexes out;
  std::optional<TextMap<std::string_view>> trip_shapes = trip_shape_map(records);
  // A rebuilt index is placed on the heap and owned by the result, so its address stays the same
  // when the result is moved and whatever refers to it remains valid.
  if (auto rebuilt = rebuilt_stop_times_index(records))
    out.rebuilt = std::make_unique<k2::stop_times::StopTimesIndex>(std::move(*rebuilt));
  const k2::stop_times::StopTimesIndex& source = out.rebuilt ? *out.rebuilt : records.stop_times_index;
  {
    Timer t = Timer::start("K6::idx::build");
    out.stop_times = StopTimesIndex::build(source, *trip_shapes, records.trips);
  }
  // The map is held in an optional just so that it can be freed here, before the next two indexes
  // claim memory.
  trip_shapes.reset();
  {
    Timer t = Timer::start("K6::shape_idx::build");
    out.shapes = ShapeIndex::build(records);
  }
  {
    Timer t = Timer::start("K6::rail_index::build");
    out.rail = RailIndex::build(records);
  }
  return out;
}

// The indexes are a temporary that lives until the inner call returns, which covers the whole run
// of the plan that refers to them.
K6Output analyze_with_files(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                            const gtfs_config::ValidatorConfig& settings, std::uint32_t today,
                            const FilesContext& files) {
  return analyze_with_files(records, derived, settings, today, files, build_indexes(records));
}

// Binds references to its arguments and copies none of them but `today`. The tasks made below
// capture `this`, so the plan cannot be moved to another address once built.
K6Plan::K6Plan(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
               const gtfs_config::ValidatorConfig& settings, std::uint32_t today, const FilesContext& files,
               const K6Indexes& indexes)
    : rec(records),
      der(derived),
      cfg(settings),
      today_(today),
      files_(files),
      st(indexes.stop_times),
      sh(indexes.shapes),
      ri(indexes.rail) {
  std::vector<std::string>& skipped = result_.skipped_checks;

  // 2. Checks of single rules that need a file that cannot be read.
  const auto usable = [&](std::string_view f) { return files.usable(f); };
  // Looks only at the list of unavailable files. Most families are gated by this test, while the
  // single checks go by files.usable.
  const auto listed = [&](std::string_view f) {
    return std::find(files.unavailable_files.begin(), files.unavailable_files.end(), f) !=
           files.unavailable_files.end();
  };
  const bool agency = usable("agency.txt"), routes = usable("routes.txt"), trips = usable("trips.txt"),
             stops = usable("stops.txt"), stop_times_file = usable("stop_times.txt"),
             feed_info = usable("feed_info.txt");
  // Either calendar file is enough; the calendar checks are held back only when both are unusable.
  const bool calendar = usable("calendar.txt") || usable("calendar_dates.txt");
  const auto mark = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) mark_skipped_check(skipped, n);
  };
  if (!stops && settings.stop_name_best_practices) mark({"K6::STP_040", "K6::STP_041"});
  // DQ_005 needs both trips and a calendar. This line covers a missing calendar alone, and the
  // next one covers missing trips whatever the calendar's state.
  if (trips && !calendar) mark({"K6::DQ_005"});
  if (!trips) mark({"K6::DQ_005", "K6::DQ_006", "K6::DQ_013"});
  if (!trips || !stop_times_file) mark({"K6::DQ_009"});
  if (!stops) mark({"K6::DQ_011", "K6::DQ_017", "K6::DQ_022"});
  if (!agency || !routes) mark({"K6::DQ_012", "K6::RTS_025"});
  if (!routes) mark({"K6::DQ_003", "K6::DQ_004"});
  // With `today` at 0 these five are not marked, even without feed_info.txt, while the two checks
  // after them are marked whatever the date.
  if (today != 0 && !feed_info)
    for (std::string_view rule : {"FIN_010", "FIN_016", "FIN_017", "FIN_018", "FIN_019"})
      mark_skipped_check(skipped, fmt::format("K6::{}", rule));
  if (!feed_info) mark({"K6::FIN_020", "K6::CAL_020"});
  // A reference date that is no calendar day is unknown to the feed-validity
  // checks, which then cannot run.
  if (today != 0 && !is_calendar_date(today)) {
    // Names that these lists share with the marks above are entered once, since mark_skipped_check
    // drops repeats.
    for (std::string_view rule : TODAY_FEED_VALIDITY_CHECKS) mark_skipped_check(skipped, fmt::format("K6::{}", rule));
    for (std::string_view rule : TODAY_CALENDAR_CHECKS) mark_skipped_check(skipped, fmt::format("K6::{}", rule));
    for (std::string_view rule : TODAY_OPERATIONAL_CHECKS) mark_skipped_check(skipped, fmt::format("K6::{}", rule));
  }

  // 3. The duplicate-key scan of each file that cannot be read.
  for (std::string_view f :
       {"stops.txt", "routes.txt", "trips.txt", "attributions.txt", "route_networks.txt", "fare_leg_rules.txt",
        "fare_leg_join_rules.txt", "fare_transfer_rules.txt", "location_groups.txt", "location_group_stops.txt",
        "stop_areas.txt", "fare_rules.txt", "calendar_dates.txt"})
    if (!usable(f)) mark_skipped_check(skipped, fmt::format("K6::DQ_021::{}", f));

  // 4. Recommended files that are in the archive but unreadable.
  if (files.availability != nullptr)
    for (std::string_view f : {"shapes.txt", "feed_info.txt"})
      if (recovery::present(files.availability, f) && listed(f))
        mark_skipped_check(skipped, fmt::format("K6::ARC_020::{}", f));

  // 5. One task per family whose files can be read, in family order.
  std::vector<K6Task> tasks;
  // `reads_k5`: the family reads stage k5's data.
  const auto add = [&](std::string_view label, bool skip, bool reads_k5, auto family) {
    // A skipped family leaves its label in the result and adds neither a task nor a flag.
    if (skip) {
      skipped.emplace_back(label);
      return;
    }
    tasks.push_back(make_task(label, std::move(family)));
    // Grows in step with `tasks`, so index i means the same family in both. The flag must be true
    // for a family whose lambda uses `der`, or run_first_batch_early could start it before that
    // data is ready.
    reads_derived_.push_back(reads_k5);
  };
  const auto any_listed = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), listed);
  };
  // The two calendar families use these flags because any_listed cannot express that one of two
  // files is enough.
  const bool no_calendar_family = !trips || !calendar;

  // The order of these calls sets the order of the notices and the make-up of the batches. In
  // batches of three, the first holds speed_and_duration, frequency_headway and route_headway,
  // none of which reads stage k5, so it can run early. If one of them is skipped, a later family
  // moves up; calendar_analytics, when queued, is next and reads k5, which rules the early run
  // out.
  add("K6::speed_and_duration", any_listed({"routes.txt", "trips.txt", "stop_times.txt", "stops.txt"}), false,
      [this](auto& out, auto& c) { check_speed_and_duration(rec, cfg, st, sh, out, c); });
  add("K6::frequency_headway", any_listed({"routes.txt", "trips.txt", "stop_times.txt", "frequencies.txt"}), false,
      [this](auto& out, auto& c) { check_frequency_headway(rec, cfg, out, c); });
  add("K6::route_headway", any_listed({"routes.txt", "trips.txt", "stop_times.txt"}), false,
      [this](auto& out, auto& c) { check_route_headway(rec, cfg, st, out, c); });
  add("K6::calendar_analytics", no_calendar_family, true,
      [this](auto& out, auto& c) { check_calendar_analytics(rec, der, cfg, today_, out, c); });
  add("K6::geo_stops", any_listed({"stops.txt"}), false,
      [this](auto& out, auto& c) { check_geo_stop_analytics(rec, cfg, out, c); });
  add("K6::geo_shapes", any_listed({"shapes.txt"}), true,
      [this](auto& out, auto& c) { check_geo_shapes(rec, der, cfg, ri, out, c); });
  add("K6::geo_shape_trips", any_listed({"stops.txt", "trips.txt", "stop_times.txt", "shapes.txt"}), false,
      [this](auto& out, auto& c) { check_geo_shape_trip_analytics(rec, cfg, ri, st, out, c); });
  add("K6::operational_analytics", any_listed({"stops.txt", "routes.txt", "trips.txt", "stop_times.txt"}), true,
      [this](auto& out, auto& c) { check_operational_analytics(rec, der, st, today_, out, c); });
  add("K6::stoptimes_derived", any_listed({"stop_times.txt"}), false,
      [this](auto& out, auto& c) { check_stoptimes_derived(st, out, c); });
  add("K6::route_trip_quality", any_listed({"routes.txt", "trips.txt", "stop_times.txt"}), true,
      [this](auto& out, auto& c) { check_route_trip_quality(rec, der, st, out, c); });
  // Queued whatever files are missing; it receives `files_` instead of being gated as a whole.
  // calendar_bitmap(der) is called inside the lambda, so the derived data is touched when the task
  // runs and not in this constructor.
  add("K6::data_quality", false, true,
      [this](auto& out, auto& c) { check_data_quality(rec, calendar_bitmap(der), cfg, today_, files_, out, c); });
  add("K6::remaining_analytics", any_listed({"stops.txt", "trips.txt", "stop_times.txt"}), true,
      [this](auto& out, auto& c) { check_remaining_analytics(rec, der, cfg, st, sh, ri.shapes, out, c); });
  add("K6::shp012", any_listed({"stops.txt", "trips.txt", "stop_times.txt"}), false,
      [this](auto& out, auto& c) { check_shp012(rec, cfg, st, sh, ri, out, c); });
  add("K6::shp022", any_listed({"stops.txt", "trips.txt", "shapes.txt"}), false,
      [this](auto& out, auto& c) { check_shp022(rec, st, sh, out, c); });
  add("K6::pathway_analytics", any_listed({"pathways.txt", "stops.txt"}), true,
      [this](auto& out, auto& c) { check_pathway_analytics(rec, der, out, c); });
  add("K6::calendar_override", no_calendar_family, true,
      [this](auto& out, auto& c) { check_calendar_override_analytics(rec, der, cfg, st, out, c); });
  add("K6::vat_analytics", any_listed({"routes.txt", "trips.txt", "stops.txt", "stop_times.txt"}), true,
      [this](auto& out, auto& c) { check_vat_analytics(rec, der, cfg, st, out, c); });
  add("K6::linked_trips", any_listed({"trips.txt", "stop_times.txt"}), true,
      [this](auto& out, auto& c) { check_linked_trip_continuations(rec, der, out, c); });
  // Built last because the batches need the finished task list, which is why the member is an
  // optional. The task count is read from `reads_derived_`, as `tasks` is handed over in the same
  // call.
  batches_.emplace(std::move(tasks), task_batch_size(records.stop_times_index.rows.size(), reads_derived_.size()));
}

void K6Plan::run_first_batch_early() {
  const std::size_t first = std::min(batches_->batch_size(), reads_derived_.size());
  if (first == 0 || ran_early_) return;
  // When one batch holds all tasks it includes data_quality, which reads stage k5, so the early
  // run happens only for feeds large enough to be split.
  if (std::any_of(reads_derived_.begin(), reads_derived_.begin() + static_cast<std::ptrdiff_t>(first),
                  [](bool reads) { return reads; }))
    return;
  // Makes a second call do nothing. Without it, that call would test the flags of the first batch
  // again and then run the second one.
  ran_early_ = true;
  batches_->run_next();
}

// Runs whatever batches are left, the first included if it did not run early. Call it once: the
// notices and the skipped names are moved out of the plan.
K6Output K6Plan::finish(std::size_t extra) {
  // 6-8. Run, merge in task order, number by position.
  result_.notices = batches_->merged(extra);
  renumber(result_.notices);
  // The explicit move is needed because a member, unlike a local variable, would be copied on
  // return.
  return std::move(result_);
}

K6Output analyze_with_files(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                            const gtfs_config::ValidatorConfig& settings, std::uint32_t today,
                            const FilesContext& files, const K6Indexes& indexes) {
  // No early run here: the derived data is expected to be complete at this point, and finish()
  // runs the batches from the first one.
  K6Plan plan(records, derived, settings, today, files, indexes);
  return plan.finish();
}

}  // namespace gtfs_pipeline::k6_analytics
