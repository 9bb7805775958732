/*
 * Checks that the trips, stops, location groups and GeoJSON locations in the stop_times index
 * exist in the entity map, then condenses the index into lookup tables. Unknown trips and stops
 * are collected first and sorted by line before they become notices; flexible rows are reported as
 * they are met. The helpers are templates that choose at compile time between the members an index
 * type may have. Parallel sections write only to storage of their own, while the notice list, the
 * counter and the skip labels are touched by the calling thread alone.
 */
#include "pipeline/src/k4_cross_ref/stop_times_refs.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/support/prefetched_fill.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::stop_times::StopTimesIndex;

// The index reads below take whichever members the index keeps: the distinct
// id sets and first lines when it has them, else what the rows and trip
// ranges give (templates, so that a member the index lacks is never named).

template <typename I, typename Fn>
void for_each_trip_id(const I& index, Fn&& fn) {
  // The expression inside `requires` is never evaluated, so an empty set is no problem. The branch
  // not chosen is discarded at compile time because `I` is a template parameter; in a plain
  // function both would have to compile.
  if constexpr (requires { index.trip_id_set.begin()->view(); }) {
    for (const auto& id : index.trip_id_set) fn(id.view());
  } else {
    // The ranges are keyed by trip id, so each id is passed on once here too.
    for (const auto& [id, range] : index.trip_ranges) fn(id.view());
  }
}

// The callback receives a view of text held by the index. Callers store these views, so the index
// must stay alive and unchanged until their notices are built.
template <typename I, typename Fn>
void for_each_stop_id(const I& index, Fn&& fn) {
  if constexpr (requires { index.stop_id_set.begin()->view(); }) {
    for (const auto& id : index.stop_id_set) fn(id.view());
  } else {
    // An empty interned id names no stop; passing it on would report a missing stop with no name.
    for (const auto& id : index.stop_intern)
      if (!id.empty()) fn(id.view());
  }
}

template <typename I>
std::optional<std::uint64_t> trip_line(const I& index, std::string_view trip_id) {
  // Prefers the recorded first line. Without it, the line of the first row in the trip's range is
  // used.
  if constexpr (requires { index.trip_first_line.find(trip_id); }) {
    const auto it = index.trip_first_line.find(trip_id);
    if (it != index.trip_first_line.end()) return it->second;
    return std::nullopt;
  } else {
    const auto it = index.trip_ranges.find(trip_id);
    // The ranges are validated only later, in build_tables, so this read has to guard itself: an
    // unknown trip, an empty range or a start beyond the rows gives no line instead of a bad
    // access.
    if (it == index.trip_ranges.end() || it->second.first >= it->second.second || it->second.first >= index.rows.size())
      return std::nullopt;
    return index.rows[it->second.first].line;
  }
}

// Lines of stops, for the few stops that are reported.
template <typename I>
class StopLines {
 public:
  // Keeps a reference, so the index must outlive this object.
  explicit StopLines(const I& index) : index_(index) {}
  std::optional<std::uint64_t> operator()(std::string_view stop_id) {
    if constexpr (requires { index_.stop_first_line.find(stop_id); }) {
      const auto it = index_.stop_first_line.find(stop_id);
      if (it != index_.stop_first_line.end()) return it->second;
      return std::nullopt;
    } else {
      // Built on the first lookup, so a feed without unknown stops never pays for this pass over
      // the rows. Later lookups reuse the result.
      if (!built_) {
        built_ = true;
        // Maps each interned id to its position, the number that rows carry in `stop`. The keys
        // are views into the index.
        for (std::uint32_t n = 0; n < index_.stop_intern.size(); ++n) number_.try_emplace(index_.stop_intern[n], n);
        first_.assign(index_.stop_intern.size(), 0);
        for (const auto& row : index_.rows)
          if (row.stop < first_.size() && first_[row.stop] == 0) first_[row.stop] = row.line;
      }
      const auto it = number_.find(stop_id);
      // An id that is not interned, or that no row uses, has no line and will sort last.
      if (it == number_.end() || first_[it->second] == 0) return std::nullopt;
      return first_[it->second];
    }
  }

 private:
  const I& index_;
  bool built_ = false;
  absl::flat_hash_map<std::string_view, std::uint32_t> number_;
  std::vector<std::uint64_t> first_;
};

using Missing = std::pair<std::optional<std::uint64_t>, std::string_view>;

// File order: by line (unknown lines last), then by the id's bytes.
void sort_missing(std::vector<Missing>& missing) {
  // std::sort is not stable, so the id must break ties for the order to be repeatable. For
  // example, (7, B), (none, A), (7, A) becomes (7, A), (7, B), (none, A).
  std::sort(missing.begin(), missing.end(), [](const Missing& a, const Missing& b) {
    const std::uint64_t la = a.first.value_or(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t lb = b.first.value_or(std::numeric_limits<std::uint64_t>::max());
    return la != lb ? la < lb : a.second < b.second;
  });
}

// One notice per missing id, in file order; `fields.message` names the id
// with "{}".
void emit_missing(std::vector<Missing>& missing, const notice_factory::Fields& fields, std::vector<Notice>& notices,
                  std::uint32_t& counter) {
  sort_missing(missing);
  for (const auto& [line, id] : missing) {
    // A fresh copy for each id, so the shared template in `fields` keeps its "{}" for the next
    // one.
    notice_factory::Fields each = fields;
    each.entity_id = id;
    each.scope_key = id;
    each.file = "stop_times.txt";
    each.line = line;
    each.observed_value = id;
    // fmt::runtime is needed because the pattern is not a compile-time constant. Any other brace
    // in the message would be read as format syntax.
    each.message = fmt::format(fmt::runtime(fields.message), id);
    notices.push_back(notice(counter, std::move(each)));
  }
}

template <typename I>
void check_flex_references(const I& index, const k3_entity_graph::EntityMap& entity_map, const FilesContext& files,
                           std::vector<Notice>& notices, std::uint32_t& counter, std::vector<std::string>& skipped) {
  // For an index whose flex entries lack location_group_id, the whole body drops out and the call
  // does nothing. The front() call sits in an unevaluated expression, so it is not run on empty
  // rows.
  if constexpr (requires { index.flex.find(index.rows.front().line)->second.location_group_id; }) {
    if (index.rows.empty() || index.flex.empty()) return;
    const bool groups_off = unavailable(files, "location_groups.txt");
    const bool locations_off = unavailable(files, "locations.geojson");
    bool labelled = false;
    TextSet reported_groups;
    TextSet reported_locations;
    for (const auto& row : index.rows) {
      // Flex entries are keyed by line number, not by row position; a row without an entry is an
      // ordinary one.
      const auto it = index.flex.find(row.line);
      if (it == index.flex.end()) continue;
      // Each label once, however many flexible rows the file has.
      if (!labelled) {
        // Recorded only once a flexible row turns up, so a feed without any gets no skip label.
        // With both files unavailable nothing is left to check and the scan ends.
        labelled = true;
        if (groups_off) skipped.emplace_back("K4::stop_times::location_group_cross_reference");
        if (locations_off) skipped.emplace_back("K4::stop_times::geojson_location_cross_reference");
        if (groups_off && locations_off) return;
      }
      const auto& flex = it->second;
      if (!groups_off && flex.location_group_id && !flex.location_group_id->empty()) {
        const std::string_view id = flex.location_group_id->view();
        if (!entity_map.location_group_ids.contains(id) && reported_groups.insert(id).second)
          notices.push_back(notice(
              counter, {.rule_id = "XFL_024",
                        .entity_type = EntityType::Row,
                        .entity_id = std::string(id),
                        .scope_key = std::string(id),
                        .file = "stop_times.txt",
                        .line = row.line,
                        .field = "location_group_id",
                        .observed_value = std::string(id),
                        .message = fmt::format("'{}' konum grubu location_groups.txt'te tanimli degil.", id),
                        .remediation = "Gecerli bir location_group_id kullanin veya grubu location_groups.txt'te "
                                       "tanimlayin."}));
      }
      if (!locations_off && flex.location_id && !flex.location_id->empty()) {
        const std::string_view id = flex.location_id->view();
        // absl::string_view can be a type of its own rather than std's, hence the explicit
        // conversion for this set. Repeats are suppressed as for groups, but in a separate set,
        // since a group and a location may share an id.
        if (!entity_map.geojson_location_ids.contains(absl::string_view(id.data(), id.size())) &&
            reported_locations.insert(id).second)
          notices.push_back(notice(
              counter, {.rule_id = "XFL_025",
                        .entity_type = EntityType::Row,
                        .entity_id = std::string(id),
                        .scope_key = std::string(id),
                        .file = "stop_times.txt",
                        .line = row.line,
                        .field = "location_id",
                        .observed_value = std::string(id),
                        .message = fmt::format("'{}' konum locations.geojson'da tanimli degil.", id),
                        .remediation = "Gecerli bir location_id kullanin veya konumu locations.geojson'a ekleyin."}));
      }
    }
  }
}

template <typename I>
StopTimeTables build_tables(const I& index) {
  StopTimeTables t;
  // The tables are independent and built side by side.
  std::exception_ptr fault;
  // The first task fills two sets of `t`; the second only reads the ranges and may set `fault`.
  // They share no written data, so no lock is needed. Any further task must keep to that.
  tbb::parallel_invoke(
      [&] {
        for_each_stop_id(index, [&](std::string_view id) { t.stop_time_stop_ids.insert(id); });
        if constexpr (requires { index.continuous.begin()->view(); })
          for (const auto& id : index.continuous) t.continuous_stop_time_trip_ids.insert(id.view());
      },
      [&] {
        try {
          for (const auto& [id, range] : index.trip_ranges) {
            const auto [first, end] = range;
            // Ranges are half-open. With 6 rows, [3, 6) and the empty [6, 6) pass, while [3, 7) is
            // a fault.
            if (first > end || end > index.rows.size())
              throw gtfs_core::InternalFault(fmt::format("K4: trip range [{}, {}) of '{}' outside {} rows", first, end,
                                                         id.view(), index.rows.size()));
          }
        } catch (...) {
          // Held back so that the fault leaves from the calling thread once both tasks have ended.
          fault = std::current_exception();
        }
      });
  t.stop_time_trips = StopTimeTrips(index.trip_ranges);
  // Must stay ahead of the flex loop, which indexes the rows by these ranges without checks of its
  // own.
  if (fault) std::rethrow_exception(fault);
  if constexpr (requires { index.flex.find(index.rows.front().line)->second.start_pickup_drop_off_window; }) {
    if (!index.flex.empty()) {
      for (const auto& [id, range] : index.trip_ranges) {
        for (std::uint32_t r = range.first; r < range.second; ++r) {
          const auto it = index.flex.find(index.rows[r].line);
          // Either end of the window is enough to mark the trip, and the first such row settles
          // it, so the rest of the range is skipped.
          if (it != index.flex.end() &&
              (it->second.start_pickup_drop_off_window || it->second.end_pickup_drop_off_window)) {
            t.flex_window_trip_ids.insert(id.view());
            break;
          }
        }
      }
    }
  }
  return t;
}

// The result refers either to the index or to `scratch`, so the caller must keep both alive while
// using it.
template <typename I>
const StopNumbers& stop_numbers_of(const I& index, StopNumbers& scratch) {
  if constexpr (requires { static_cast<const StopNumbers&>(index.stop_index); }) {
    return index.stop_index;
  } else {
    // Cleared first, since try_emplace would otherwise keep numbers left over from another index.
    scratch.clear();
    for (std::uint32_t n = 0; n < index.stop_intern.size(); ++n) scratch.try_emplace(index.stop_intern[n], n);
    return scratch;
  }
}

}  // namespace

StopTimeTables build_stop_time_tables(const StopTimesIndex& index) { return build_tables(index); }

const StopNumbers& stop_numbers(const StopTimesIndex& index, StopNumbers& scratch) {
  return stop_numbers_of(index, scratch);
}

// The checks run one after another on the same counter and list, so the order trips, stops,
// flexible rows is part of the output.
StopTimeTables check_stop_times_references(const k2::EntityRecords& records,
                                           const k3_entity_graph::EntityMap& entity_map, const FilesContext& files,
                                           std::vector<Notice>& notices, std::uint32_t& counter,
                                           std::vector<std::string>& skipped) {
  const StopTimesIndex& index = records.stop_times_index;

  // Sets iterate in hash order; sorting the findings keeps two runs of one
  // feed byte-identical.
  if (unavailable(files, "trips.txt")) {
    skipped.emplace_back("K4::stop_times::trip_cross_reference");
  } else {
    // The trips looked up side by side; the findings are sorted below.
    std::vector<std::string_view> ids;
    // Only a size hint: the ids may come from trip_id_set instead of the ranges.
    ids.reserve(index.trip_ranges.size());
    for_each_trip_id(index, [&](std::string_view id) { ids.push_back(id); });
    // Deliberately char and not bool: std::vector<bool> packs its elements into shared words, so
    // threads writing neighbouring elements would race. Each char is a memory location of its own.
    std::vector<char> known(ids.size(), 1);
    // The workers only read the map and write disjoint elements of `known`. The grain of 2048
    // keeps small feeds from being split into tiny tasks.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 2048), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) known[i] = entity_map.trip_by_id.contains(ids[i]);
    });
    std::vector<Missing> missing;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (!known[i]) missing.emplace_back(trip_line(index, ids[i]), ids[i]);
    emit_missing(missing,
                 {.rule_id = "STM_001",
                  .entity_type = EntityType::Trip,
                  .field = "trip_id",
                  .message = "'{}' sefer kodu trips.txt'te tanımlı değil.",
                  .remediation = "Geçerli bir trip_id kullanın."},
                 notices, counter);
  }

  if (unavailable(files, "stops.txt")) {
    skipped.emplace_back("K4::stop_times::stop_cross_reference");
  } else {
    std::vector<Missing> missing;
    StopLines<StopTimesIndex> lines(index);
    for_each_stop_id(index, [&](std::string_view id) {
      // The line is left open here and filled in below, so the lookup runs for the unknown stops
      // only.
      if (!entity_map.stop_by_id.contains(id)) missing.emplace_back(std::nullopt, id);
    });
    for (auto& m : missing) m.first = lines(m.second);
    emit_missing(missing,
                 {.rule_id = "STM_002",
                  .entity_type = EntityType::Stop,
                  .field = "stop_id",
                  .message = "'{}' durağı stops.txt'te tanımlı değil.",
                  .remediation = "Geçerli bir stop_id kullanın."},
                 notices, counter);
  }

  check_flex_references(index, entity_map, files, notices, counter, skipped);
  // Reached even when checks were skipped, so later sections still get their tables. A bad trip
  // range throws from here, after the notices above were already added.
  return build_tables(index);
}

}  // namespace gtfs_pipeline::k4_cross_ref
