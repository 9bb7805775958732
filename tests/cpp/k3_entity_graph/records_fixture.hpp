#pragma once
// Stage-k2 records and stop-time indexes built by hand for the tests of
// stages k3 to k5. Members that a record type does not keep are left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace k345_test {

using gtfs_pipeline::k2::EntityRecords;
using platform::SmallStr;

template <typename R>
void set_line(R& r, std::uint64_t line) {
  if constexpr (requires { r.line; }) r.line = static_cast<decltype(r.line)>(line);
}

template <typename P>
void set_shape_dist(P& p, double d) {
  if constexpr (requires { p.shape_dist_traveled; }) p.shape_dist_traveled = d;
}
template <typename P>
constexpr bool shape_points_keep_distances() {
  return requires(P p) { p.shape_dist_traveled; };
}
template <typename P>
constexpr bool shape_points_keep_lines() {
  return requires(P p) { p.line; };
}

// Adds a service that calendar_dates.txt names with one added date; false
// when the index keeps no services.
template <typename I>
bool add_calendar_date_service(I& index, std::string_view id, std::uint32_t date) {
  if constexpr (requires {
                  index.first_line;
                  index.added_dates;
                }) {
    index.first_line.emplace(SmallStr(id), 2);
    index.added_dates[SmallStr(id)].push_back(date);
    return true;
  } else {
    return false;
  }
}

// One stop_times row of a hand-made index.
struct StRow {
  std::string trip_id;
  std::string stop_id;  // empty: no stop
  std::uint32_t line = 0;
  std::optional<std::string> location_group_id{};
  std::optional<std::string> location_id{};
  bool window = false;
};

// Whether the index keeps flexible-service records.
template <typename I = gtfs_pipeline::k2::stop_times::StopTimesIndex>
constexpr bool index_keeps_flex() {
  return requires(I i) { i.flex.begin()->second.location_group_id; };
}

// Rows must come grouped by trip.
template <typename I = gtfs_pipeline::k2::stop_times::StopTimesIndex>
I make_index(const std::vector<StRow>& rows) {
  I idx;
  absl::flat_hash_map<std::string, std::uint32_t> stop_number;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const StRow& row = rows[r];
    gtfs_pipeline::k2::stop_times::CompactStopTime c;
    c.line = row.line;
    c.stop_sequence = r;
    if (!row.stop_id.empty()) {
      auto [it, inserted] = stop_number.try_emplace(row.stop_id, static_cast<std::uint32_t>(idx.stop_intern.size()));
      if (inserted) idx.stop_intern.emplace_back(row.stop_id);
      c.stop = it->second;
      if constexpr (requires { idx.stop_id_set; }) idx.stop_id_set.insert(SmallStr(row.stop_id));
      if constexpr (requires { idx.stop_first_line; }) idx.stop_first_line.try_emplace(SmallStr(row.stop_id), row.line);
      if constexpr (requires { idx.stop_index; }) idx.stop_index.try_emplace(SmallStr(row.stop_id), c.stop);
    }
    idx.rows.push_back(c);
    auto [range, fresh] = idx.trip_ranges.try_emplace(SmallStr(row.trip_id), r, r);
    range->second.second = r + 1;
    if (fresh) {
      if constexpr (requires { idx.trip_id_set; }) idx.trip_id_set.insert(SmallStr(row.trip_id));
      if constexpr (requires { idx.trip_first_line; }) idx.trip_first_line.emplace(SmallStr(row.trip_id), row.line);
      if constexpr (requires { idx.trip_order; }) idx.trip_order.emplace_back(row.trip_id);
    }
    if constexpr (index_keeps_flex<I>()) {
      if (row.location_group_id || row.location_id || row.window) {
        auto& f = idx.flex[row.line];
        if (row.location_group_id) f.location_group_id = SmallStr(*row.location_group_id);
        if (row.location_id) f.location_id = SmallStr(*row.location_id);
        if (row.window) f.start_pickup_drop_off_window.emplace();
      }
    }
  }
  idx.data_rows = rows.size();
  if constexpr (requires { idx.build_trip_stops(); }) idx.build_trip_stops();
  return idx;
}

// One line per notice with what the checks decide about it.
inline std::vector<std::string> describe(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::notice_texts(notices,
                                    "{id} {rule} id={entity_q} file={file_q} line={line} field={field_q} "
                                    "observed={observed_q} expected={expected_q} | {message}");
}

}  // namespace k345_test
