/*
 * Builds small feeds in memory for the analytics tests and turns the resulting notices into text
 * that can be compared. A test fills one Feed through its adders, which append records to r and
 * intern ids into the tables those records refer to by number. remaining_notices derives the stop
 * time, shape and rail indexes from that feed and runs the checks over them, and the render
 * functions write one line per notice. Records have to be in place before the indexes are built,
 * because these are computed from the feed as it stands then.
 */
#pragma once
// Stage-k2 records written directly, so that the analytics can be tested
// without the readers of the feed files, and one text line per notice.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace k6_fixture {

namespace k2 = gtfs_pipeline::k2;
using platform::SmallStr;
using test_support::intern;

inline constexpr std::uint32_t NO_SEQ = 0xFFFFFFFFu;
inline constexpr double BASE_LAT = 41.0;
inline constexpr double BASE_LON = 29.0;

// Degrees of latitude and longitude for kilometres north and east of the
// base point, on the haversine sphere.
inline double dlat_km(double km) { return km / (12742.0 / 2 * 0.017453292519943295); }
// A degree of longitude shrinks with the cosine of the latitude, so the same distance takes more
// degrees here than in dlat_km. At 41 degrees north, 1 km is about 0.0090 degrees of latitude but
// 0.0119 of longitude.
inline double dlon_km(double km, double lat = BASE_LAT) {
  return km / (12742.0 / 2 * 0.017453292519943295 * std::cos(lat * 0.017453292519943295));
}

struct Call {
  std::string stop_id;
  std::uint32_t seq = NO_SEQ;
  // Zero asks stop_times to derive the line from the row's position.
  std::uint32_t line = 0;
  std::uint32_t departure = 0xFFFFFFFFu;
  float dist = std::nanf("");
};

struct Feed {
  k2::EntityRecords r;
  // Maps a stop_id to its position in stop_intern. Both must grow together, so new ids go in
  // through stop_number.
  absl::flat_hash_map<std::string, std::uint32_t> stop_numbers;

  void stop(std::string id, std::optional<double> lat, std::optional<double> lon,
            std::optional<std::string> name = std::nullopt) {
    k2::stops::StopRecord s;
    s.stop_id = std::move(id);
    s.stop_lat = lat;
    s.stop_lon = lon;
    s.stop_name = std::move(name);
    s.line = r.stops.size() + 2;
    r.stops.push_back(std::move(s));
  }
  // A stop whose typed coordinates are missing, with raw cells.
  void raw_stop(std::string id, std::string lat_cell, std::string lon_cell, std::optional<double> typed_lat = {}) {
    k2::stops::StopRecord s;
    // Copied rather than moved, because the id is needed again for the raw cells below.
    s.stop_id = id;
    s.stop_lat = typed_lat;
    const std::vector<std::string> header{"stop_id", "stop_lat", "stop_lon"};
    s.raw.columns = k2::row_access::ColumnTable::from_header(header);
    // The cells follow the order of the header above, since a cell is matched to its column by
    // position.
    s.raw.cells = {SmallStr(id), SmallStr(lat_cell), SmallStr(lon_cell)};
    s.line = r.stops.size() + 2;
    r.stops.push_back(std::move(s));
  }
  void route(std::string id, std::optional<std::uint32_t> type) {
    k2::routes::RouteRecord rt;
    rt.route_id = std::move(id);
    rt.route_type = type;
    r.routes.push_back(std::move(rt));
  }
  // Route, service and shape are stored as intern numbers, so trips that name the same route share
  // one number. The record's line is not set here; a test that checks trip lines has to set it
  // itself.
  void trip(std::string_view id, std::string_view route, std::string_view service, std::string_view shape) {
    k2::trips::TripRecord t;
    t.trip_id = SmallStr(id);
    t.route_id = intern(r.trip_intern.route_id, route);
    t.service_id = intern(r.trip_intern.service_id, service);
    t.shape_id = intern(r.trip_intern.shape_id, shape);
    r.trips.push_back(std::move(t));
  }
  std::uint32_t shape_number(std::string_view id) { return intern(r.shape_ids, id); }
  void shape_point(std::string_view id, double lat, double lon, std::uint32_t seq) {
    k2::shapes::ShapePointRecord p;
    p.shape_id = shape_number(id);
    p.shape_pt_lat = lat;
    p.shape_pt_lon = lon;
    p.shape_pt_sequence = seq;
    r.shapes.push_back(p);
  }
  // Points given as kilometres (north, east) of the base point.
  void shape_km(std::string_view id, const std::vector<std::pair<double, double>>& km) {
    std::uint32_t seq = 1;
    // East offsets are scaled at BASE_LAT whatever the north offset, so points with the same e get
    // exactly the same longitude. Sequence numbers run 1, 2, 3 in list order.
    for (const auto& [n, e] : km) shape_point(id, BASE_LAT + dlat_km(n), BASE_LON + dlon_km(e), seq++);
  }
  void stop_km(std::string id, double north, double east, std::optional<std::string> name = std::nullopt) {
    stop(std::move(id), BASE_LAT + dlat_km(north), BASE_LON + dlon_km(east), std::move(name));
  }
  std::uint32_t stop_number(const std::string& id) {
    // An empty id gets the all-ones number and is not interned, which gives a row that refers to
    // no stop.
    if (id.empty()) return 0xFFFFFFFFu;
    // The number offered is the current size of stop_intern, the position the id takes if it is
    // new. For a known id try_emplace changes nothing and the earlier number is returned.
    auto [it, fresh] = stop_numbers.try_emplace(id, static_cast<std::uint32_t>(r.stop_times_index.stop_intern.size()));
    if (fresh) r.stop_times_index.stop_intern.emplace_back(id);
    return it->second;
  }
  // Appends the rows of one trip side by side and records them as the half-open range [first,
  // end). The trip needs no record in r.trips. A second call for the same trip_id points the range
  // at the new rows, while the old ones stay in idx.rows.
  void stop_times(std::string_view trip_id, const std::vector<Call>& calls) {
    auto& idx = r.stop_times_index;
    const auto first = static_cast<std::uint32_t>(idx.rows.size());
    for (const Call& c : calls) {
      k2::stop_times::CompactStopTime row;
      row.stop = stop_number(c.stop_id);
      row.stop_sequence = c.seq;
      row.line = c.line != 0 ? c.line : static_cast<std::uint32_t>(idx.rows.size() + 2);
      row.departure = c.departure;
      row.shape_dist_traveled = c.dist;
      idx.rows.push_back(row);
    }
    idx.trip_ranges[SmallStr(trip_id)] = {first, static_cast<std::uint32_t>(idx.rows.size())};
  }
  // Calls at the stops in order, without stop_sequence.
  void unsequenced(std::string_view trip_id, const std::vector<std::string>& stops) {
    std::vector<Call> calls;
    // Only stop_id is given, so seq keeps its default NO_SEQ.
    for (const auto& s : stops) calls.push_back({s});
    stop_times(trip_id, calls);
  }
  void sequenced(std::string_view trip_id, const std::vector<std::string>& stops) {
    std::vector<Call> calls;
    std::uint32_t seq = 1;
    for (const auto& s : stops) calls.push_back({s, seq++});
    stop_times(trip_id, calls);
  }
  void transfer(std::optional<std::string> from, std::optional<std::string> to, std::optional<std::uint32_t> type,
                std::uint64_t line) {
    k2::transfers::TransferRecord t;
    t.from_trip_id = std::move(from);
    t.to_trip_id = std::move(to);
    t.transfer_type = type;
    t.line = line;
    r.transfers.push_back(std::move(t));
  }
};

// Works for a plain ordered set of dates and for a set built from sorted date
// lists.
template <class Set>
void fill_dates(Set& set, std::vector<std::uint32_t> ds) {
  // The requires expression is checked at compile time and never evaluated, so an empty ds does no
  // harm here.
  if constexpr (requires { set.insert(ds[0]); }) {
    for (auto d : ds) set.insert(d);
  } else {
    std::sort(ds.begin(), ds.end());
    // unique drops only neighbouring duplicates, hence the sort before it. add_dates is then given
    // ascending dates without repeats.
    ds.erase(std::unique(ds.begin(), ds.end()), ds.end());
    set.add_dates(ds);
    set.finish();
  }
}

// "id|RULE|entity|line|field|observed|message" and "|key=value" per details entry.
inline constexpr std::string_view RENDER = "{id}|{rule}|{entity}|{line}|{field}|{observed}|{message}{details}";
inline std::string render(const gtfs_core::notice::Notice& n) {
  return test_support::notice_text(n, RENDER, test_support::BAR_EACH);
}
inline std::vector<std::string> render_all(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::notice_texts(notices, RENDER, test_support::BAR_EACH);
}

// The whole remaining-analytics family over the feed, with its own indexes.
inline std::vector<gtfs_core::notice::Notice> remaining_notices(const Feed& f,
                                                                const gtfs_config::ValidatorConfig& config = {}) {
  namespace k6 = gtfs_pipeline::k6_analytics;
  // The last argument makes setenv replace a value that is already set.
  setenv("GTFS_QUIET", "1", 1);
  const k6::StopTimesIndex st = k6::StopTimesIndex::build(f.r.stop_times_index, k6::trip_shape_map(f.r), f.r.trips);
  const k6::ShapeIndex shapes = k6::ShapeIndex::build(f.r);
  const k6::RailIndex rail = k6::RailIndex::build(f.r);
  // Left empty, so these checks run without any service calendar.
  const gtfs_pipeline::k5_derived::DerivedData derived;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  k6::check_remaining_analytics(f.r, derived, config, st, shapes, rail.shapes, out, counter);
  return out;
}

// Only the notices of `rules`, rendered and numbered among themselves: the
// family's other steps have their own findings on small feeds.
inline std::vector<std::string> render_only(std::vector<gtfs_core::notice::Notice> notices,
                                            std::initializer_list<std::string_view> rules) {
  // Works on the by-value copy, so the caller's list keeps its notices and ids.
  std::erase_if(notices,
                [&](const auto& n) { return std::find(rules.begin(), rules.end(), n.rule_id) == rules.end(); });
  std::uint32_t number = 0;
  // One count runs across all kept rules instead of one per rule: if the third and fifth notices
  // remain, they become #1 and #2.
  for (auto& n : notices) n.id = fmt::format("k6/{}#{}", n.rule_id, ++number);
  return render_all(notices);
}

}  // namespace k6_fixture
