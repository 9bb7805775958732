#include "pipeline/src/k6_analytics/indexes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k2/common.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace {
constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;
constexpr std::uint32_t LAST_TIME = 0xFFFFFFFDu;

std::string_view shape_text(const std::vector<k2::SmallStr>& table, std::uint32_t index) {
  return index < table.size() ? table[index].view() : std::string_view{};
}
}  // namespace

TextMap<std::string_view> trip_shape_map(const k2::EntityRecords& records) {
  TextMap<std::string_view> out;
  const auto& shapes = records.trip_intern.shape_id;
  for (const auto& trip : records.trips) {
    if (trip.shape_id == 0 || trip.shape_id >= shapes.size()) continue;
    out.insert_or_assign(trip.trip_id.view(), shapes[trip.shape_id].view());
  }
  return out;
}

StopTimesIndex StopTimesIndex::build(const k2::stop_times::StopTimesIndex& source,
                                     const TextMap<std::string_view>& trip_shapes) {
  StopTimesIndex idx;
  idx.source = &source;
  const std::size_t n_rows = source.rows.size();
  idx.trip_rows.reserve(source.trip_ranges.size());
  for (const auto& [trip_id, range] : source.trip_ranges) {
    const auto [first, last] = range;
    if (first > last || last > n_rows)
      throw gtfs_core::InternalFault(
          fmt::format("K6: trip range [{}, {}) of '{}' outside {} rows", first, last, trip_id.view(), n_rows));
    idx.trip_rows.emplace(trip_id.view(), std::span<const CompactStopTime>(source.rows.data() + first, last - first));
  }

  if (!trip_shapes.empty()) {
    const auto& intern = source.stop_intern;
    for (const auto& [trip_id, rows] : idx.trip_rows) {
      const auto shape = trip_shapes.find(trip_id);
      if (shape == trip_shapes.end()) continue;
      for (const auto& row : rows)
        if (row.stop != NO_STOP && row.stop < intern.size())
          idx.stop_shapes[intern[row.stop].view()].push_back(shape->second);
      for (const auto& row : rows)
        if (std::isnan(row.shape_dist_traveled)) {
          idx.first_missing_dist_line.emplace(trip_id, row.line);
          break;
        }
    }
    for (auto& [stop, list] : idx.stop_shapes) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }

  for (const auto& [trip_id, rows] : idx.trip_rows)
    if (!rows.empty() && rows.front().departure <= LAST_TIME)
      idx.first_departure.emplace(trip_id, rows.front().departure);
  return idx;
}

std::optional<std::string_view> StopTimesIndex::stop_id_of(std::uint32_t stop) const {
  if (source == nullptr || stop == NO_STOP || stop >= source->stop_intern.size()) return std::nullopt;
  return source->stop_intern[stop].view();
}

std::vector<std::pair<std::string_view, std::span<const CompactStopTime>>> sorted_trips(const StopTimesIndex& index) {
  std::vector<std::pair<std::string_view, std::span<const CompactStopTime>>> out(index.trip_rows.begin(),
                                                                                 index.trip_rows.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

ShapeIndex ShapeIndex::build(const k2::EntityRecords& records) {
  // Groups of record numbers by shape_id, in first-seen order.
  TextMap<std::uint32_t> group_of;
  std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> groups;
  const auto& pts = records.shapes;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[i];
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
    const std::string_view id = shape_text(records.shape_ids, p.shape_id);
    const auto [it, fresh] = group_of.try_emplace(id, static_cast<std::uint32_t>(groups.size()));
    if (fresh) groups.emplace_back(id, std::vector<std::uint32_t>{});
    groups[it->second].second.push_back(static_cast<std::uint32_t>(i));
  }

  ShapeIndex idx;
  idx.points.reserve(groups.size());
  idx.bbox.reserve(groups.size());
  const auto seq = [&](std::uint32_t i) {
    const std::uint32_t s = pts[i].shape_pt_sequence;
    return s == 0xFFFFFFFFu ? 0u : s;
  };
  for (auto& [id, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [&](std::uint32_t a, std::uint32_t b) { return seq(a) < seq(b); });
    std::vector<LatLon> list;
    list.reserve(members.size());
    for (std::uint32_t i : members) list.emplace_back(pts[i].shape_pt_lat, pts[i].shape_pt_lon);
    Bbox box{list.front().first, list.front().first, list.front().second, list.front().second};
    for (const auto& [lat, lon] : list) {
      box.min_lat = std::min(box.min_lat, lat);
      box.max_lat = std::max(box.max_lat, lat);
      box.min_lon = std::min(box.min_lon, lon);
      box.max_lon = std::max(box.max_lon, lon);
    }
    idx.points.emplace(id, std::move(list));
    idx.bbox.emplace(id, box);
  }
  return idx;
}

RailIndex RailIndex::build(const k2::EntityRecords& records) {
  RailIndex idx;
  TextSet rail_routes;
  for (const auto& r : records.routes)
    if (r.route_type && is_rail_route_type(*r.route_type)) rail_routes.insert(r.route_id);
  if (rail_routes.empty() || records.trips.empty()) return idx;
  const auto& intern = records.trip_intern;
  for (const auto& trip : records.trips) {
    if (!rail_routes.contains(k2::trips::TripInternTable::at(intern.route_id, trip.route_id))) continue;
    idx.trips.insert(trip.trip_id.view());
    if (trip.shape_id != 0 && trip.shape_id < intern.shape_id.size() && !intern.shape_id[trip.shape_id].empty())
      idx.shapes.insert(intern.shape_id[trip.shape_id].view());
  }
  return idx;
}

std::optional<double> recoverable_stop_coord(const k2::stops::StopRecord& stop, std::string_view column) {
  if (!stop.raw.columns || stop.raw.cells.empty()) return std::nullopt;
  const auto cell = stop.raw.get(column);
  if (!cell) return std::nullopt;
  const auto value = k2::common::parse_decimal(platform::unicode::trim_white_space(*cell));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

TextMap<LatLon> stop_coordinate_map(const std::vector<k2::stops::StopRecord>& stops) {
  TextMap<LatLon> out;
  out.reserve(stops.size());
  for (const auto& s : stops) {
    if (s.stop_lat && s.stop_lon) {
      out.insert_or_assign(s.stop_id, LatLon{*s.stop_lat, *s.stop_lon});
      continue;
    }
    const auto lat = recoverable_stop_coord(s, "stop_lat");
    const auto lon = recoverable_stop_coord(s, "stop_lon");
    if (lat && lon) out.insert_or_assign(s.stop_id, LatLon{*lat, *lon});
  }
  return out;
}

bool ShapeEntryOrder::operator()(const ShapeEntry& a, const ShapeEntry& b) const {
  return shape_text(*shape_ids, a.first) < shape_text(*shape_ids, b.first);
}

}  // namespace gtfs_pipeline::k6_analytics
