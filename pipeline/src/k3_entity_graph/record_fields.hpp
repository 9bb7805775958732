#pragma once
// Generic reads of record members that not every record type carries: a
// record without the member reads as having no value, so the later stages
// compile against records that are still gaining fields.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/strings/string_view.h"

namespace gtfs_pipeline::k3_entity_graph::fields {

// The record's file line; 0 when the record keeps none.
template <typename R>
std::uint64_t line(const R& r) {
  if constexpr (requires { r.line; })
    return static_cast<std::uint64_t>(r.line);
  else
    return 0;
}

// The raw cell of `column` as read; none when the row has no such column or
// the record keeps no raw row.
template <typename R>
std::optional<std::string_view> raw_cell(const R& r, std::string_view column) {
  if constexpr (requires { r.raw.get(column); }) {
    return r.raw.get(column);
  } else if constexpr (requires { r.raw.find(absl::string_view())->second; }) {
    const auto it = r.raw.find(absl::string_view(column.data(), column.size()));
    if (it == r.raw.end()) return std::nullopt;
    return std::string_view(it->second);
  } else if constexpr (requires { r.row_map.find(absl::string_view())->second; }) {
    const auto it = r.row_map.find(absl::string_view(column.data(), column.size()));
    if (it == r.row_map.end()) return std::nullopt;
    return std::string_view(it->second);
  } else {
    return std::nullopt;
  }
}

// The optional text member `network_id` of a route.
template <typename R>
std::optional<std::string_view> route_network_id(const R& r) {
  if constexpr (requires { r.network_id.has_value(); }) {
    if (r.network_id) return std::string_view(*r.network_id);
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

// A floating member of a shape point where NaN means absent.
inline std::optional<double> present(double v) {
  if (std::isnan(v)) return std::nullopt;
  return v;
}
template <typename P>
std::optional<double> shape_dist_traveled(const P& p) {
  if constexpr (requires { p.shape_dist_traveled; })
    return present(p.shape_dist_traveled);
  else
    return std::nullopt;
}

// Calls fn(service_id) for every service that calendar_dates.txt names.
template <typename I, typename Fn>
void for_each_calendar_date_service(const I& index, Fn&& fn) {
  if constexpr (requires { index.first_line.begin()->first; }) {
    for (const auto& [id, line] : index.first_line) fn(std::string_view(id));
  } else if constexpr (requires { index.added_dates.begin()->first; }) {
    for (const auto& [id, dates] : index.added_dates) fn(std::string_view(id));
    for (const auto& [id, dates] : index.removed_dates) fn(std::string_view(id));
  }
}

}  // namespace gtfs_pipeline::k3_entity_graph::fields
