#pragma once
// What the steps of the remaining analytics share: the inputs, the maps built
// once for all of them, and the pieces of text several of their messages use.
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

struct SharedMaps {
  TextMap<LatLon> stop_positions;
  TextMap<std::uint64_t> stop_lines;
  TextMap<std::string_view> stop_names;
  TextMap<std::uint32_t> route_types;
  // Each trip's first departure, of the stop-time index.
  const ShardedTextMap<std::uint32_t>* first_departure = nullptr;
  TextMap<std::string_view> route_labels;
  TextMap<std::optional<std::uint32_t>> shape_direction;
  TextMap<std::optional<std::string_view>> shape_route;
  TextMap<std::string_view> shape_route_label;
  TextMap<std::vector<std::string_view>> shape_route_label_lists;
};

using TripRows = std::pair<std::string_view, std::span<const CompactStopTime>>;

// What the steps share beyond their inputs: built before the first step,
// or left by one step for a later one. One per run, whatever the number of
// step contexts.
struct SharedState {
  SharedMaps maps;
  // The stop-time index's trips in byte order of trip_id, and for each of
  // them what its trips.txt records give (see prepare_trips).
  std::span<const TripRows> sorted_trips;
  // The shape number (into the trips' shape_id intern list) of the last
  // record naming a shape; 0 for none.
  std::vector<std::uint32_t> trip_shapes;
  // The route_id text of the last record, or the trip_id itself when the
  // trip has no record.
  std::vector<std::string_view> trip_routes;
  // The first row's departure, NO_DEPARTURE for a trip without rows or
  // without a time on its first row.
  std::vector<std::uint32_t> trip_departures;
  // For each trips.txt record, the entry of the sorted trips with its
  // trip_id; NO_TRIP for a trip without stop times.
  std::vector<std::uint32_t> trip_of_record;
  // Usage steps: the distinct stop_headsign texts written all in capitals and
  // all in lower case, each with its smallest stop_times line, in line order.
  std::vector<std::pair<std::uint64_t, std::string_view>> caps_headsigns{};
  std::vector<std::pair<std::uint64_t, std::string_view>> lower_headsigns{};
  // Whether any stop_times row gives shape_dist_traveled: read once, by the
  // first step that asks (any_row_distance).
  std::once_flag distance_once;
  bool any_distance = false;
};

struct Context {
  const k2::EntityRecords& records;
  const k5_derived::DerivedData& derived;
  const gtfs_config::ValidatorConfig& config;
  const StopTimesIndex& stop_times;
  const ShapeIndex& shapes;
  const TextSet& rail_shapes;
  std::vector<gtfs_core::notice::Notice>& out;
  std::uint32_t& counter;
  SharedState& state;
  SharedMaps& maps = state.maps;
  std::span<const TripRows>& sorted_trips = state.sorted_trips;
  std::vector<std::pair<std::uint64_t, std::string_view>>& caps_headsigns = state.caps_headsigns;
  std::vector<std::pair<std::uint64_t, std::string_view>>& lower_headsigns = state.lower_headsigns;
};

// The keys of a map in byte order, so that walks over it do not depend on
// hash order. Sorted side by side, as a map may hold every stop of the
// feed; isolated, so that while the sort waits this thread takes on no
// other step.
template <class V>
std::vector<std::string_view> sorted_keys(const TextMap<V>& map) {
  std::vector<std::string_view> keys;
  keys.reserve(map.size());
  for (const auto& [k, v] : map) keys.push_back(k);
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(keys.begin(), keys.end()); });
  return keys;
}

SharedMaps build_shared_maps(const k2::EntityRecords& records, const StopTimesIndex& stop_times);

// Whether any stop_times row gives shape_dist_traveled; several steps ask,
// the rows are read once.
bool any_row_distance(Context& ctx);

constexpr std::uint32_t NO_DEPARTURE = 0xFFFFFFFFu;
constexpr std::uint32_t NO_TRIP = 0xFFFFFFFFu;
// Fills the trip lists of the state from the stop-time index and trips.txt,
// side by side; before the first step.
void prepare_trips(Context& ctx);
// The shape_id text of entry t of the sorted trips; empty for none.
std::string_view trip_shape_of(const Context& ctx, std::size_t t);
// Stop positions by stop number, so that walks over the rows hash no texts:
// null for a stop without a position. Numbers outside the table read as the
// empty stop_id, which the last slot holds.
std::vector<const LatLon*> stop_position_table(const Context& ctx);
inline const LatLon* position_at(const std::vector<const LatLon*>& table, std::uint32_t stop) {
  return table[std::min<std::size_t>(stop, table.size() - 1)];
}

// The shape_id text of a shape point's number: empty for 0 and for a number
// past the table.
std::string_view shape_id_text(const k2::EntityRecords& records, std::uint32_t number);
// The trip's shape_id or route_id text from the intern tables; empty for none.
std::string_view trip_shape_text(const k2::EntityRecords& records, const k2::trips::TripRecord& trip);
std::string_view trip_route_text(const k2::EntityRecords& records, const k2::trips::TripRecord& trip);

// "[A, B] kodlu A ait hatlara " style prefix for a shape, or the empty text.
std::string route_prefix(const SharedMaps& maps, std::string_view shape_id);
// " HH:MM" for a trip with a first departure, or the empty text.
std::string departure_suffix(const SharedMaps& maps, std::string_view trip_id);
std::string_view display_name(const SharedMaps& maps, std::string_view stop_id);
// The route a trip of the stop-time index runs on (its last trips.txt record
// tells), or the trip_id itself for a trip without records or stop times.
std::string_view route_or_trip(const Context& ctx, std::string_view trip_id);
bool route_is_rail(const SharedMaps& maps, std::string_view route_id);

double haversine_m(double lat1, double lon1, double lat2, double lon2);

// A shape's segments in blocks, each with the box of its points, so that a
// stop's projection skips the blocks that cannot hold its nearest foot.
struct ArcBlocks {
  struct Box {
    double lat_lo, lat_hi, lon_lo, lon_hi;
    bool finite;  // a block with a point off the map is never skipped
  };
  std::vector<Box> boxes;
};
ArcBlocks arc_blocks(std::span<const LatLon> points);
// What project_arc_km gives, to the bit: the distance along the shape of
// the foot on the first nearest segment.
double project_arc_km_blocked(std::span<const LatLon> points, std::span<const double> cum_km, const ArcBlocks& blocks,
                              double lat, double lon);

// Each step appends its notices to ctx.out.
void step_shp_023(Context& ctx);
void step_stm_017(Context& ctx);
void step_shp_030(Context& ctx);
void step_geo_007(Context& ctx);
void step_geo_009_shp_013(Context& ctx);
void step_shp_024(Context& ctx);
void step_shp_025(Context& ctx);
void step_geo_012(Context& ctx);
void step_opr_005(Context& ctx);
void step_opr_013(Context& ctx);
void step_stp_020(Context& ctx);
// shp_016, then shp_017 on the shapes shp_016 leaves alone.
void step_shp_016_017(Context& ctx);
void step_shp_014(Context& ctx);
void step_stp_029(Context& ctx);
void step_stp_030(Context& ctx);
void step_dq_018(Context& ctx);
void step_dq_019(Context& ctx);
void step_dq_020(Context& ctx);
void step_opr_009(Context& ctx);
void step_opr_017(Context& ctx);
void step_opr_010(Context& ctx);
void step_opr_014(Context& ctx);
void step_trf_011(Context& ctx);
void step_shp_015(Context& ctx);
void step_shp_020(Context& ctx);
void step_shp_009(Context& ctx);

// Lists the stop_headsign texts that dq_018 and dq_019 report; run by stp_030.
void scan_stop_headsigns(Context& ctx);

}  // namespace gtfs_pipeline::k6_analytics::remaining
