#pragma once
// The working structures that the network-structure steps and the
// trip-duration steps of the route-set family share. Routes and stops are
// numbered in byte order of their ids, so every walk over them is a sorted
// walk and no result depends on the order of a hash map.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics::vat {

inline constexpr std::uint32_t NONE = 0xFFFFFFFFu;

struct Frame {
  const k2::EntityRecords& records;
  const k5_derived::DerivedData& derived;
  const gtfs_config::ValidatorConfig& config;
  const StopTimesIndex& stop_times;

  // Every route_id that trips.txt names (the empty one included), in byte
  // order; a route number indexes the per-route lists below.
  std::vector<std::string_view> route_ids{};
  TextMap<std::uint32_t> route_number{};
  // route_short_name when given and not empty, else the route_id; a route
  // that routes.txt lacks is its own label.
  std::vector<std::string_view> route_labels{};
  // route_id -> route_type, for the routes.txt rows that give one.
  TextMap<std::uint32_t> route_types{};
  // The route number of each trip of sorted_trips(stop_times); NONE when
  // trips.txt lacks the trip.
  std::vector<std::uint32_t> sorted_trip_routes{};
  // stop_id -> stop_name, for the stops that have a name.
  TextMap<std::string_view> stop_names{};

  // Every stop_id text of the stop-time table, in byte order.
  std::vector<std::string_view> stop_ids{};
  TextMap<std::uint32_t> stop_number{};
  // Stop number of each interned stop index; NONE when it has no text.
  std::vector<std::uint32_t> stop_of_index{};

  // Over the trips of the stop-time index that trips.txt knows.
  std::vector<std::uint32_t> route_trip_counts{};  // per route number
  // These two are filled by a walk over every row that runs beside the
  // steps that do not read them.
  std::vector<std::vector<std::uint32_t>> route_stops{};  // stop numbers, ascending
  std::vector<std::vector<std::uint32_t>> stop_routes{};  // route numbers, ascending

  TextSet transfer_stops{};

  // The stop number of a stop-time row; NONE when the row has no stop_id.
  std::uint32_t stop_of(const CompactStopTime& row) const {
    return row.stop < stop_of_index.size() ? stop_of_index[row.stop] : NONE;
  }
  std::string_view display_name(std::string_view stop_id) const {
    const auto it = stop_names.find(stop_id);
    return it == stop_names.end() ? stop_id : it->second;
  }
};

// Where one step puts its notices: a list and a counter of its own, so that
// steps run side by side and are joined in the family's order afterwards.
struct Sink {
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
};

// A trip's place among the timetable groups of the duration test.
struct DurationKey {
  std::uint64_t group;  // NO_GROUP when the trip is not timed
  std::uint64_t digest;
  std::uint32_t duration;
  std::uint32_t start;
};
inline constexpr std::uint64_t NO_GROUP = ~std::uint64_t{0};

// What the steps that read every row need of them, found in one walk so the
// rows are read once for all of them.
struct TripWalk {
  std::unique_ptr<DurationKey[]> keys;  // per entry of sorted_trips
  // Over the trips whose departures span a time.
  std::uint64_t span_seconds = 0;
  std::uint64_t spans = 0;
};

// Fills `walk` over the trips of sorted_trips, side by side, and calls
// visit(t, rows) for every entry t there, so that other steps take what they
// need of the rows in the same walk; `visit` must be safe to call from
// several threads at once.
void walk_trips(const Frame& f, TripWalk& walk,
                absl::FunctionRef<void(std::size_t, std::span<const CompactStopTime>)> visit);

// The trip-duration and route-share steps, in the order the family runs them.
void check_vat_003(const Frame& f, const TripWalk& walk, Sink& sink);
void check_vat_006(const Frame& f, Sink& sink);
void check_opr_024(const Frame& f, Sink& sink);
void check_opr_025(const TripWalk& walk, Sink& sink);
void check_vat_008(const Frame& f, Sink& sink);

}  // namespace gtfs_pipeline::k6_analytics::vat
