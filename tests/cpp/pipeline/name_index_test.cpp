/*
 * Builds feeds record by record and compares the lookup maps that build_name_index_impl makes from
 * them. With large unset, the trip maps cover every trip; with it set, they are limited to what
 * the notices refer to, while stop and route names stay complete. The Feed helper writes the
 * interned columns and stop time ranges in the form the builder reads, so ids must go through its
 * methods or follow the same index rules. The last test covers the limits on trips and shape
 * points that decide between the two.
 */
#include "pipeline/src/name_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/src/driver.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using gtfs_core::notice::Notice;
using gtfs_core::result::NameIndex;
using platform::SmallStr;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Marks a missing value in two places: a stop time without a stop and a shape point without a
// sequence.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Records as stage k2 hands them on, with interned trip columns.
struct Feed {
  k2::EntityRecords r;

  // Returns the index of a text, adding it if new. Index 0 is reserved for the empty text, which
  // is why the search starts at 1.
  static std::uint32_t intern(std::vector<SmallStr>& column, std::string_view v) {
    if (v.empty()) return 0;
    for (std::uint32_t i = 1; i < column.size(); ++i)
      if (column[i] == v) return i;
    column.emplace_back(v);
    return static_cast<std::uint32_t>(column.size() - 1);
  }
  void stop(std::string id, std::optional<std::string> name, std::optional<double> lat = std::nullopt,
            std::optional<double> lon = std::nullopt) {
    k2::stops::StopRecord rec;
    rec.stop_id = std::move(id);
    rec.stop_name = std::move(name);
    rec.stop_lat = lat;
    rec.stop_lon = lon;
    r.stops.push_back(std::move(rec));
  }
  void route(std::string id, std::optional<std::string> short_name, std::optional<std::string> long_name) {
    k2::routes::RouteRecord rec;
    rec.route_id = std::move(id);
    rec.route_short_name = std::move(short_name);
    rec.route_long_name = std::move(long_name);
    r.routes.push_back(std::move(rec));
  }
  void trip(std::string_view id, std::string_view route, std::string_view shape = "", std::string_view headsign = "",
            std::optional<std::uint32_t> direction = std::nullopt) {
    k2::trips::TripRecord t;
    t.trip_id = SmallStr(id);
    t.route_id = intern(r.trip_intern.route_id, route);
    t.shape_id = intern(r.trip_intern.shape_id, shape);
    t.trip_headsign = intern(r.trip_intern.trip_headsign, headsign);
    t.direction_id = direction;
    r.trips.push_back(t);
  }
  void point(std::string_view shape, std::uint32_t seq, double lat, double lon) {
    k2::shapes::ShapePointRecord p;
    p.shape_id = intern(r.shape_ids, shape);
    p.shape_pt_sequence = seq;
    p.shape_pt_lat = lat;
    p.shape_pt_lon = lon;
    r.shapes.push_back(p);
  }
  // Rows of one trip in stop_sequence order: (stop or "" for none, departure).
  void stop_times(std::string_view trip, std::vector<std::pair<std::string_view, std::uint32_t>> rows) {
    auto& st = r.stop_times_index;
    // All trips share one row array, and each trip owns the half-open range from first up to the
    // size after its rows are added. Rows must therefore be added one trip at a time.
    const auto first = static_cast<std::uint32_t>(st.rows.size());
    for (auto [stop, dep] : rows) {
      k2::stop_times::CompactStopTime row;
      row.stop = stop.empty() ? NONE : intern_stop(stop);
      row.departure = dep;
      st.rows.push_back(row);
    }
    st.trip_ranges[SmallStr(trip)] = {first, static_cast<std::uint32_t>(st.rows.size())};
  }
  std::uint32_t intern_stop(std::string_view s) {
    // Unlike intern, this table has no reserved entry: index 0 is a real stop, and a missing stop
    // is marked by NONE instead.
    auto& v = r.stop_times_index.stop_intern;
    for (std::uint32_t i = 0; i < v.size(); ++i)
      if (v[i] == s) return i;
    v.emplace_back(s);
    return static_cast<std::uint32_t>(v.size() - 1);
  }
  NameIndex build(std::vector<Notice> notices = {}, bool large = false) const {
    return gtfs_pipeline::build_name_index_impl(r, notices, large);
  }
};

std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s) { return h * 3600 + m * 60 + s; }

template <class M>
std::vector<std::string> keys(const M& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Coords = std::vector<NameIndex::Coord>;

TEST(NameIndex, FullRegimeMaps) {
  Feed f;
  f.stop("A", "Old name", 41.0, 29.0);
  // No name and only half a position, so B appears neither in stops nor in stop_coords.
  f.stop("B", std::nullopt, 41.5, std::nullopt);
  f.stop("A", "New name");  // later record wins the name; no coordinates to override
  // The short name is preferred over the long one: R12 becomes "12", RH falls back to "Harbour",
  // and RX, which has neither, gets no entry.
  f.route("R12", "12", "Harbour");
  f.route("RH", std::nullopt, "Harbour");
  f.route("RX", std::nullopt, std::nullopt);
  f.trip("T1", "R12", "S1", "Centre", 0);
  f.trip("T2", "R12", "S1", "", 1);
  f.trip("T3", "R12", "S1", "", std::nullopt);
  f.trip("T4", "", "S2", "", 7);
  f.trip("T5", "RH");
  // Each map treats the repeat on its own. The new route and headsign replace the old ones, but
  // the missing direction and shape leave the earlier "0" and "S1" in place.
  f.trip("T1", "RH", "", "Again");  // repeated id: the later record wins
  // Points are added out of order to show that they are sorted by sequence; the fourth is dropped
  // because its latitude is not a number.
  f.point("S1", 3, 3.0, 30.0);
  f.point("S1", 1, 1.0, 10.0);
  f.point("S1", 2, 2.0, 20.0);
  f.point("S1", 4, NaN, 40.0);
  f.point("", 9, 9.0, 90.0);
  f.point("S2", NONE, 5.0, 50.0);  // no sequence: read as 0
  f.point("S2", 1, 6.0, 60.0);
  // Repeated stops in a row collapse and the row without a stop is skipped: A, A, B, none, A
  // becomes A, B, A.
  f.stop_times("T1", {{"A", hms(24, 10, 0)}, {"A", 0}, {"B", 0}, {"", 0}, {"A", 0}});
  // Only the first row counts for the departure. It has no time, so T2 gets no entry even though
  // its second row leaves at 08:00.
  f.stop_times("T2", {{"B", k2::stop_times::NO_TIME}, {"A", hms(8, 0, 0)}});
  f.stop_times("ONLY_ST", {{"B", hms(25, 5, 59)}});
  f.stop_times("T4", {{"", k2::stop_times::BAD_TIME}});

  const auto ix = f.build();
  EXPECT_FALSE(ix.map_data_deferred);
  EXPECT_EQ(ix.stops, (NameIndex::Map<std::string>{{"A", "New name"}}));
  EXPECT_EQ(ix.routes, (NameIndex::Map<std::string>{{"R12", "12"}, {"RH", "Harbour"}}));
  EXPECT_EQ(ix.trips, (NameIndex::Map<std::string>{{"T1", "Again"}}));
  EXPECT_EQ(ix.trip_routes,
            (NameIndex::Map<std::string>{{"T1", "RH"}, {"T2", "R12"}, {"T3", "R12"}, {"T4", ""}, {"T5", "RH"}}));
  EXPECT_EQ(ix.trip_directions, (NameIndex::Map<std::string>{{"T1", "0"}, {"T2", "1"}, {"T4", "7"}}));
  EXPECT_EQ(ix.stop_coords, (NameIndex::Map<NameIndex::Coord>{{"A", {41.0, 29.0}}}));
  // Hours wrap at 24 and seconds are cut off: 24:10:00 becomes "00:10" and 25:05:59 becomes
  // "01:05".
  EXPECT_EQ(ix.trip_first_dep, (NameIndex::Map<std::string>{{"ONLY_ST", "01:05"}, {"T1", "00:10"}}));
  EXPECT_EQ(ix.shape_routes,
            (NameIndex::Map<Pairs>{{"S1", {{"R12", "Gidiş"}, {"R12", "Dönüş"}, {"R12", ""}}}, {"S2", {{"", ""}}}}));
  EXPECT_EQ(ix.shape_coords, (NameIndex::Map<Coords>{{"", {{9.0, 90.0}}},
                                                     {"S1", {{1.0, 10.0}, {2.0, 20.0}, {3.0, 30.0}}},
                                                     {"S2", {{5.0, 50.0}, {6.0, 60.0}}}}));
  // The later T1 has no shape, so it does not override the first.
  EXPECT_EQ(ix.trip_shapes, (NameIndex::Map<std::string>{{"T1", "S1"}, {"T2", "S1"}, {"T3", "S1"}, {"T4", "S2"}}));
  EXPECT_EQ(ix.trip_stops,
            (NameIndex::Map<Strings>{{"ONLY_ST", {"B"}}, {"T1", {"A", "B", "A"}}, {"T2", {"B", "A"}}, {"T4", {}}}));
  // A shape is represented by the first trip that uses it, so S1 keeps T1 although T2 and T3 share
  // it.
  EXPECT_EQ(ix.shape_trips, (NameIndex::Map<std::string>{{"S1", "T1"}, {"S2", "T4"}}));
  EXPECT_EQ(ix.route_shapes, (NameIndex::Map<Strings>{{"", {"S2"}}, {"R12", {"S1"}}}));
}

// The rule id plays no part in these cases; only the entity id and the details select anything.
Notice referencing(std::optional<std::string> entity, std::vector<std::pair<std::string, std::string>> details = {}) {
  Notice n;
  n.rule_id = "X_001";
  n.entity_id = std::move(entity);
  for (auto& [k, v] : details) n.set_detail(k, v);
  return n;
}

// A feed whose trips, shapes and routes the selection cases pick from.
Feed selection_feed() {
  Feed f;
  f.stop("A", "Stop A", 1.0, 2.0);
  f.route("R1", "1", std::nullopt);
  f.trip("T1", "R1", "SA");
  f.trip("T2", "R1", "SB");
  f.trip("T3", "R9", "SC");
  f.point("SA", 1, 1.0, 1.0);
  f.point("SZ", 1, 1.0, 1.0);
  f.stop_times("T1", {{"A", hms(6, 0, 0)}});
  f.stop_times("T3", {{"A", hms(7, 0, 0)}});
  return f;
}

TEST(NameIndex, SelectionRegime) {
  struct Case {
    const char* what;
    std::vector<Notice> notices;
    Strings trips;   // keys of trip_routes
    Strings shapes;  // keys of shape_routes
  };
  // In the example list, the text is split at commas, each part is trimmed and empty parts are
  // dropped, so " T1 ,T3\t, " names T1 and T3. Their shapes SA and SC come along even though SC
  // has no points.
  const Case cases[] = {
      {"no notices select nothing", {}, {}, {}},
      {"an example list selects trips and their shapes",
       {referencing(std::nullopt, {{"example_trips", " T1 ,T3\t, "}})},
       {"T1", "T3"},
       {"SA", "SC"}},
      {"a referenced shape selects its trips", {referencing("SB")}, {"T2"}, {"SB"}},
      {"an empty entity id references nothing here", {referencing("")}, {}, {}},
      {"texts are untyped: a stop id equal to a trip id", {referencing("T2", {{"stop_id", "A"}})}, {"T2"}, {"SB"}},
  };
  for (const auto& c : cases) {
    const auto ix = selection_feed().build(c.notices, true);
    EXPECT_TRUE(ix.map_data_deferred) << c.what;
    EXPECT_TRUE(ix.shape_coords.empty()) << c.what;
    EXPECT_EQ(keys(ix.trip_routes), c.trips) << c.what;
    EXPECT_EQ(keys(ix.shape_routes), c.shapes) << c.what;
    // Stop names, route names and coordinates are not cut down by the selection, not even when no
    // notice is given.
    EXPECT_EQ(ix.stops.size(), 1u) << c.what;
    EXPECT_EQ(ix.routes.size(), 1u) << c.what;
    EXPECT_EQ(ix.stop_coords.size(), 1u) << c.what;
  }
  const auto ix = selection_feed().build({referencing("T1")}, true);
  // T3 has stop times as well, but nothing refers to it, so it must be missing here.
  EXPECT_EQ(keys(ix.trip_first_dep), Strings{"T1"});
  EXPECT_EQ(keys(ix.trip_stops), Strings{"T1"});
  EXPECT_EQ(ix.shape_trips, (NameIndex::Map<std::string>{{"SA", "T1"}}));
}

TEST(NameIndex, SelectionTakesOnePassInFileOrder) {
  // X shares S with the referenced Y; S itself is not referenced.
  for (bool y_first : {false, true}) {
    Feed f;
    if (y_first) f.trip("Y", "R", "S");
    f.trip("X", "R", "S");
    if (!y_first) f.trip("Y", "R", "S");
    // Selecting Y also selects its shape S, and a later trip on S is then taken too. X follows Y
    // only in the first arrangement below; when X comes first, S is not yet selected as it passes,
    // and there is no second pass. The expected keys are in key order, not file order.
    const auto ix = f.build({referencing("Y")}, true);
    EXPECT_EQ(keys(ix.trip_shapes), (y_first ? Strings{"X", "Y"} : Strings{"Y"})) << y_first;
    EXPECT_EQ(keys(ix.shape_trips), Strings{"S"});
  }
}

TEST(NameIndex, ReferencedRouteBringsFourShapes) {
  Feed f;
  f.trip("T0", "R", "S0");  // selected on its own: does not use the quota
  // The route brings in S1 to S4 and then its quota is used up, so S5 and S6 are left out. S0
  // comes from the notice that names T0, which is why five shapes are expected in total.
  for (int i = 1; i <= 6; ++i) f.trip(fmt::format("T{}", i), "R", fmt::format("S{}", i));
  f.trip("T7", "R", "S2");
  const auto ix = f.build({referencing("R"), referencing("T0")}, true);
  EXPECT_EQ(ix.route_shapes, (NameIndex::Map<Strings>{{"R", {"S0", "S1", "S2", "S3", "S4"}}}));
  // Shapes reached through the route do not select their trips; T0 is present because it is named
  // itself.
  EXPECT_EQ(keys(ix.trip_shapes), Strings{"T0"});  // no trip through the route
  EXPECT_EQ(keys(ix.shape_trips), Strings{"S0"});
}

// Generated records at and beyond the two thresholds.
TEST(NameIndex, Thresholds) {
  struct Case {
    std::size_t trips;
    std::size_t points;
    bool deferred;
    std::size_t trip_entries;  // with one notice naming trip 0
  };
  // Both limits are exclusive: 60000 trips and 800000 points still give the full index. Passing
  // the trip limit defers the map data and cuts the trips to the one named, whereas passing the
  // point limit only defers the map data and keeps all 60000 trips.
  const Case cases[] = {
      {60'000, 10, false, 60'000},
      {60'001, 10, true, 1},
      {60'000, 800'000, false, 60'000},
      {60'000, 800'001, true, 60'000},
  };
  for (const auto& c : cases) {
    Feed f;
    f.r.trips.reserve(c.trips);
    // The new entry lands at index 1, after the reserved empty text, and the trips below refer to
    // it by that number.
    f.r.trip_intern.route_id.emplace_back("R");
    for (std::size_t i = 0; i < c.trips; ++i) {
      k2::trips::TripRecord t;
      t.trip_id = SmallStr(fmt::format("T{}", i));
      t.route_id = 1;
      f.r.trips.push_back(t);
    }
    f.r.shape_ids.emplace_back("S");
    k2::shapes::ShapePointRecord p;
    p.shape_id = 1;
    p.shape_pt_sequence = 1;
    p.shape_pt_lat = 1.0;
    p.shape_pt_lon = 2.0;
    // All points are identical, and the index must still keep every one of them: points with equal
    // sequences are not merged.
    f.r.shapes.assign(c.points, p);
    f.stop("A", "Stop", 1.0, 2.0);
    // The trip limit is applied here, by the caller, and passed in as a flag. The point limit is
    // applied inside the builder, as the last case shows: it is deferred although this flag is
    // false.
    const bool large = f.r.trips.size() > gtfs_pipeline::LARGE_FEED_TRIPS;
    const auto ix = f.build({referencing("T0")}, large);
    EXPECT_EQ(ix.map_data_deferred, c.deferred) << c.trips << " " << c.points;
    EXPECT_EQ(ix.trip_routes.size(), c.trip_entries) << c.trips << " " << c.points;
    EXPECT_EQ(ix.shape_coords.empty(), c.deferred) << c.trips << " " << c.points;
    if (!c.deferred) {
      EXPECT_EQ(ix.shape_coords.at("S").size(), c.points);
    }
    EXPECT_EQ(ix.stops.size(), 1u);
  }
}

}  // namespace
