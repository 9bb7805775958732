#pragma once
// Reads of record members that the feed-file validators fill in as they
// grow. Each accessor compiles against the record as it stands and reads
// nothing while the member does not exist yet, so the attribution and the
// whitespace steps need no change when a validator starts to keep it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::record_fields {

// The raw cell of `column` in a record's row map (`raw` or `row_map`).
template <typename Record>
std::optional<std::string_view> raw_cell(const Record& r, std::string_view column) {
  const auto from_map = [&](const auto& m) -> std::optional<std::string_view> {
    if constexpr (requires { m.get(column); }) {
      return m.get(column);
    } else {
      auto it = m.find(std::string(column));
      if (it == m.end()) return std::nullopt;
      return std::string_view(it->second);
    }
  };
  if constexpr (requires { r.raw; }) {
    return from_map(r.raw);
  } else if constexpr (requires { r.row_map; }) {
    return from_map(r.row_map);
  } else {
    return std::nullopt;
  }
}

// fn(service_id, dates) for every service of calendar_dates.txt with rows of
// exception_type 1 (`added`) or 2.
template <typename Index, typename Fn>
void for_each_exception(const Index& index, bool added, Fn&& fn) {
  const auto walk = [&](const auto& map) {
    for (const auto& [id, dates] : map) fn(std::string_view(id), std::span<const std::uint32_t>(dates));
  };
  if constexpr (requires {
                  index.added_dates;
                  index.removed_dates;
                }) {
    walk(added ? index.added_dates : index.removed_dates);
  } else {
    (void)added;
    (void)fn;
  }
}

// fn(service_id) for every service that calendar_dates.txt names (once each,
// in no fixed order).
template <typename Index, typename Fn>
void for_each_calendar_dates_service(const Index& index, Fn&& fn) {
  if constexpr (requires { index.row_count.begin()->first; }) {
    for (const auto& [id, n] : index.row_count) fn(std::string_view(id));
  } else if constexpr (requires {
                         index.added_dates;
                         index.removed_dates;
                       }) {
    for (const auto& [id, dates] : index.added_dates) fn(std::string_view(id));
    for (const auto& [id, dates] : index.removed_dates)
      if (!index.added_dates.contains(id)) fn(std::string_view(id));
  } else {
    (void)fn;
  }
}

// fn(trip_id) / fn(stop_id) for the distinct ids of the stop-time index.
template <typename Index, typename Fn>
void for_each_stop_time_trip_id(const Index& index, Fn&& fn) {
  if constexpr (requires { index.trip_id_set; }) {
    for (const auto& id : index.trip_id_set) fn(std::string_view(id));
  } else {
    for (const auto& [id, range] : index.trip_ranges) fn(std::string_view(id));
  }
}
template <typename Index, typename Fn>
void for_each_stop_time_stop_id(const Index& index, Fn&& fn) {
  if constexpr (requires { index.stop_id_set; }) {
    for (const auto& id : index.stop_id_set) fn(std::string_view(id));
  } else {
    for (const auto& row : index.rows)
      if (row.stop < index.stop_intern.size()) fn(std::string_view(index.stop_intern[row.stop]));
  }
}

// trip_id / stop_id of a full stop-time record; none while it keeps neither.
template <typename R>
std::optional<std::string_view> stop_time_trip_id(const R& r) {
  if constexpr (requires { r.trip_id; }) return std::string_view(r.trip_id);
  return std::nullopt;
}
template <typename R>
std::optional<std::string_view> stop_time_stop_id(const R& r) {
  if constexpr (requires { r.stop_id; }) return std::string_view(r.stop_id);
  return std::nullopt;
}

// The location_group_id of a compact row's flexible-service data.
template <typename Index, typename Row>
std::optional<std::string_view> row_location_group(const Index& index, const Row& row) {
  if constexpr (requires { index.flex_of(row)->location_group_id; }) {
    const auto* flex = index.flex_of(row);
    if (!flex || !flex->location_group_id) return std::nullopt;
    return std::string_view(*flex->location_group_id);
  } else {
    return std::nullopt;
  }
}

}  // namespace gtfs_pipeline::record_fields
