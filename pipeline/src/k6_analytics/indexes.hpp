#pragma once
// The read-only indexes that stage k6 builds once and every task shares, and
// the small helpers that the families use alike.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/support/sharded_text_map.hpp"

namespace gtfs_pipeline::k6_analytics {

using k2::stop_times::CompactStopTime;

// Maps keyed by identifier texts borrowed from the records (or from the
// source stop-time index); they live as long as the stage.
template <class V>
using TextMap = absl::flat_hash_map<std::string_view, V>;
using TextSet = absl::flat_hash_set<std::string_view>;

// (latitude, longitude) in degrees.
using LatLon = std::pair<double, double>;

struct Bbox {
  double min_lat = 0;
  double max_lat = 0;
  double min_lon = 0;
  double max_lon = 0;
};

// trip_id -> shape_id text, for trips whose shape index names a shape.
TextMap<std::string_view> trip_shape_map(const k2::EntityRecords& records);

struct StopTimesIndex {
  // The maps with an entry for (nearly) every trip are sharded, so that they
  // are filled side by side; they serve lookups only (walks over all trips
  // take `trips_by_id`).
  ShardedTextMap<std::span<const CompactStopTime>> trip_rows;
  // Only trips whose first row has a departure.
  ShardedTextMap<std::uint32_t> first_departure;
  // The shape_ids of the trips that call at the stop, in byte order, distinct.
  TextMap<std::vector<std::string_view>> stop_shapes;
  // Line of the first row without shape_dist_traveled, for trips with a shape.
  ShardedTextMap<std::uint64_t> first_missing_dist_line;
  const k2::stop_times::StopTimesIndex* source = nullptr;
  // The entries of `trip_rows` by trip_id in byte order (see sorted_trips).
  std::vector<std::pair<std::string_view, std::span<const CompactStopTime>>> trips_by_id;
  // For each entry of `trips_by_id`, the positions in trips.txt of the
  // records with its trip_id, ascending, so that the many walks that join a
  // trip to its trips.txt record need no map of their own: those of entry t are
  // trip_record_list[trip_record_start[t] .. trip_record_start[t + 1]).
  std::vector<std::uint32_t> trip_record_start;
  std::vector<std::uint32_t> trip_record_list;

  // The first departure of entry t of `trips_by_id`, as `first_departure`
  // holds it for that trip: none when its first row has no usable one.
  std::optional<std::uint32_t> first_departure_of(std::size_t t) const;
  // The records of entry t of `trips_by_id`.
  std::span<const std::uint32_t> trip_records(std::size_t t) const {
    if (t + 1 >= trip_record_start.size()) return {};
    return std::span<const std::uint32_t>(trip_record_list.data() + trip_record_start[t],
                                          trip_record_start[t + 1] - trip_record_start[t]);
  }

  // Builds the maps over `source`, which must outlive the index. A trip range
  // outside the row list is an internal fault.
  // `trips` (trips.txt) gives each trip its records.
  static StopTimesIndex build(const k2::stop_times::StopTimesIndex& source,
                              const TextMap<std::string_view>& trip_shapes,
                              const std::vector<k2::trips::TripRecord>& trips);

  // The stop_id of a stop number; none for 0xFFFFFFFF or a number outside the table.
  std::optional<std::string_view> stop_id_of(std::uint32_t stop) const;
  // As stop_id_of, with the empty text for none.
  std::string_view stop_text_of(std::uint32_t stop) const { return stop_id_of(stop).value_or(std::string_view{}); }
};

// The entries of `trip_rows` sorted by trip_id in byte order, so that walks
// over all trips do not depend on hash order.
// Sorted once when the index is built: several families walk them.
const std::vector<std::pair<std::string_view, std::span<const CompactStopTime>>>& sorted_trips(
    const StopTimesIndex& index);

struct ShapeIndex {
  // The points with both coordinates, in shape_pt_sequence order (an absent
  // sequence counts as 0; equal keys keep file order).
  TextMap<std::vector<LatLon>> points;
  TextMap<Bbox> bbox;

  static ShapeIndex build(const k2::EntityRecords& records);
};

struct RailIndex {
  TextSet trips;   // trips of rail routes
  TextSet shapes;  // the non-empty shape_ids of those trips

  static RailIndex build(const k2::EntityRecords& records);
};

// route_type 2, 12 or 100 to 117.
constexpr bool is_rail_route_type(std::uint32_t t) { return t == 2 || t == 12 || (t >= 100 && t <= 117); }

// The coordinate read from the stop's raw cell ("stop_lat" or "stop_lon"),
// trimmed of white space; none when the cell is missing or not a finite number.
std::optional<double> recoverable_stop_coord(const k2::stops::StopRecord& stop, std::string_view column);

// A stop's position: the typed coordinates when both are present, else both
// raw cells when both yield a number; none otherwise.
std::optional<LatLon> stop_position(const k2::stops::StopRecord& stop);
// stop_position of every stop, in file order, read side by side.
std::vector<std::optional<LatLon>> stop_positions(const std::vector<k2::stops::StopRecord>& stops);

// stop_id -> stop_position, for the stops that have one; a later stop of the
// same id replaces an earlier one.
TextMap<LatLon> stop_coordinate_map(const std::vector<k2::stops::StopRecord>& stops);

// A shape number (index into the records' shape-id table) with a coordinate.
using ShapeEntry = std::pair<std::uint32_t, LatLon>;

// Orders entries by the shape_id text of their number, in byte order; a
// number outside the table reads as the empty text. Coordinates play no part,
// so a stable sort keeps entries of one shape in their order.
struct ShapeEntryOrder {
  const std::vector<k2::SmallStr>* shape_ids;
  bool operator()(const ShapeEntry& a, const ShapeEntry& b) const;
};

}  // namespace gtfs_pipeline::k6_analytics
