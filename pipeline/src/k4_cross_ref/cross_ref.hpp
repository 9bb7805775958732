#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/support/recovery.hpp"
#include "pipeline/src/whitespace_suppression.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k4_cross_ref {

using gtfs_core::notice::Notice;
using TextSet = absl::flat_hash_set<std::string_view>;

struct K4Output {
  std::vector<Notice> notices;
  std::vector<std::string> skipped_checks;  // "K4::" and a section name
  whitespace_suppression::WhitespaceSuppressions whitespace_suppressions;
};

// The trips stop_times.txt names and their row counts, looked up in the
// stop-time index itself rather than in tables copied from it.
class StopTimeTrips {
 public:
  StopTimeTrips() = default;
  explicit StopTimeTrips(const k2::stop_times::TripRanges& ranges) : ranges_(&ranges) {}
  bool contains(std::string_view trip_id) const { return ranges_ != nullptr && ranges_->contains(trip_id); }
  // The trip's row count; none for a trip the file does not name.
  std::optional<std::uint32_t> rows(std::string_view trip_id) const {
    if (ranges_ == nullptr) return std::nullopt;
    const auto it = ranges_->find(trip_id);
    if (it == ranges_->end()) return std::nullopt;
    return it->second.second - it->second.first;
  }

 private:
  const k2::stop_times::TripRanges* ranges_ = nullptr;
};

// What the stop_times section learns from the stop-time index for the later
// sections; the texts borrow the index's. All empty when the section is skipped.
struct StopTimeTables {
  TextSet stop_time_stop_ids;
  // Trips with a row whose continuous_pickup or continuous_drop_off is 0, 2 or 3.
  TextSet continuous_stop_time_trip_ids;
  StopTimeTrips stop_time_trips;
  // Trips with a row whose flexible-service record has a pickup/drop-off window.
  TextSet flex_window_trip_ids;
};

// The stop-time index map the transfer checks read: stop_id -> its stop
// number.
using StopNumbers = absl::flat_hash_map<platform::SmallStr, std::uint32_t>;

// Everything a stage-k4 section reads and where it writes: one notice list
// and one counter for the whole stage.
struct SectionContext {
  const k2::EntityRecords& records;
  const k3_entity_graph::EntityMap& entity_map;
  std::uint32_t today;  // YYYYMMDD, 0 = unknown
  const FilesContext& files;
  const k2::WhitespaceRoots& whitespace_roots;
  const StopTimeTables& tables;
  std::vector<Notice>& notices;
  std::uint32_t& counter;
  whitespace_suppression::WhitespaceSuppressions& whitespace_suppressions;
  // Labels of skipped checks; a section adds "K4::<section>::<rule>" for a
  // check whose referenced file is unavailable.
  std::vector<std::string>& skipped;
};

// A file is unavailable when the list names it exactly.
bool unavailable(const FilesContext& files, std::string_view file);
bool any_unavailable(const FilesContext& files, std::initializer_list<std::string_view> names);
bool all_unavailable(const FilesContext& files, std::initializer_list<std::string_view> names);

// Stage k4: references between files, in a fixed order of sections; a
// section whose files are unavailable is skipped and its label recorded.
// Never fails.
K4Output check_with_files_and_whitespace_roots(const k2::EntityRecords& records,
                                               const k3_entity_graph::EntityMap& entity_map, std::uint32_t today,
                                               const FilesContext& files, const k2::WhitespaceRoots& whitespace_roots);

}  // namespace gtfs_pipeline::k4_cross_ref
