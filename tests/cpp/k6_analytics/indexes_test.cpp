/*
 * Tests the lookup structures that the K6 stage builds from a feed, along with coordinate
 * recovery, shape ordering and the notice builder. The index tests fill a Feed by hand, build from
 * it, and compare the result with literal values or with a slow, plain recomputation from the same
 * tables. Trip rows are views into the feed, so the Feed must live as long as the index.
 * sorted_trips fixes the order of the trips and trip_records takes a position in that order, so
 * the two belong together.
 */
#include "pipeline/src/k6_analytics/indexes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Call;
using k6_fixture::Feed;

// The result refers to rows held by f, so f must stay alive and its row table unchanged while the
// index is in use.
StopTimesIndex build_stop_times(const Feed& f) {
  return StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
}

TEST(K6StopTimesIndex, TripMapsFromTheSourceRows) {
  Feed f;
  f.trip("T1", "R", "S", "B");
  f.trip("T2", "R", "S", "A");
  f.trip("T3", "R", "S", "");
  f.trip("T4", "R", "S", "A");
  // The values of a call are stop, sequence, source line, departure and distance; NAN marks an
  // absent distance.
  f.stop_times("T1", {{"X", 1, 2, 100, 0.0f}, {"Y", 2, 3, 200, 1.0f}, {"Z", 3, 4, 300, NAN}});
  // The usable departure of 50 on the second row must not stand in for the unusable first one.
  f.stop_times("T2", {{"X", 1, 5, 0xFFFFFFFEu, 0.0f}, {"Y", 2, 6, 50, 1.0f}});
  f.stop_times("T3", {{"Z", 1, 7, 10}});
  f.stop_times("T4", {{"Y", 1, 8, 0xFFFFFFFDu}});
  const StopTimesIndex idx = build_stop_times(f);

  ASSERT_EQ(idx.trip_rows.size(), 4u);
  EXPECT_EQ(idx.trip_rows.at("T1").size(), 3u);
  EXPECT_EQ(idx.trip_rows.at("T1").data(), f.r.stop_times_index.rows.data());  // a view, not a copy
  EXPECT_FALSE(idx.trip_rows.contains("T5"));

  EXPECT_EQ(idx.first_departure.at("T1"), 100u);
  EXPECT_FALSE(idx.first_departure.contains("T2"));  // first row without a usable departure
  // One below T2's 0xFFFFFFFE still counts as a departure.
  EXPECT_EQ(idx.first_departure.at("T4"), 0xFFFFFFFDu);

  // Shapes of the calling trips, sorted and distinct; T3 has no shape.
  EXPECT_EQ(idx.stop_shapes.at("X"), (std::vector<std::string_view>{"A", "B"}));
  // T2 and T4 both bring shape A to Y, where it is kept once.
  EXPECT_EQ(idx.stop_shapes.at("Y"), (std::vector<std::string_view>{"A", "B"}));
  // T3 also calls at Z but has no shape, so B from T1 is the only entry.
  EXPECT_EQ(idx.stop_shapes.at("Z"), (std::vector<std::string_view>{"B"}));

  // The first row without a distance, only for trips with a shape.
  EXPECT_EQ(idx.first_missing_dist_line.at("T1"), 4u);
  EXPECT_FALSE(idx.first_missing_dist_line.contains("T2"));
  EXPECT_FALSE(idx.first_missing_dist_line.contains("T3"));
  EXPECT_EQ(idx.first_missing_dist_line.at("T4"), 8u);

  EXPECT_EQ(idx.stop_id_of(0), std::optional<std::string_view>("X"));
  // The marker for no stop and a number past the table look alike to the caller: nullopt here,
  // empty text from stop_text_of.
  EXPECT_EQ(idx.stop_id_of(0xFFFFFFFFu), std::nullopt);
  EXPECT_EQ(idx.stop_id_of(99), std::nullopt);
  EXPECT_EQ(idx.stop_text_of(99), "");

  const auto sorted = sorted_trips(idx);
  std::vector<std::string_view> ids;
  for (const auto& [id, rows] : sorted) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"T1", "T2", "T3", "T4"}));
}

// Each trip of the stop-time table gets every trips.txt record of its exact
// trip_id, in file order, over enough trips for the parallel parts to split.
TEST(K6StopTimesIndex, TripRecordsOfEachTripInFileOrder) {
  Feed f;
  f.trip("T1", "R", "S", "");
  f.trip("T2", "R", "S", "");
  f.trip("T1", "R2", "S", "");    // a repeated trip_id
  f.trip("T1 ", "R", "S", "");    // another text
  f.trip("Tonly", "R", "S", "");  // no stop times
  for (int k = 0; k < 20000; ++k) f.trip(fmt::format("N{}", k), "R", "S", "");
  f.stop_times("T1", {{"X", 1}});
  f.stop_times("T2", {{"X", 1}});
  f.stop_times("T9", {{"X", 1}});  // not in trips.txt
  // Runs from N19999 down to N1 in steps of 3, so 6667 of these trips have stop times, added in
  // the reverse of their trips.txt order, and the records between them must be passed over.
  for (int k = 19999; k >= 0; k -= 3) f.stop_times(fmt::format("N{}", k), {{"X", 1}});
  const StopTimesIndex idx = build_stop_times(f);

  const auto& sorted = sorted_trips(idx);
  ASSERT_EQ(idx.trip_record_start.size(), sorted.size() + 1);
  // The expected list comes from a full scan of the trips for each sorted trip, slow but
  // independent of the join under test.
  for (std::size_t t = 0; t < sorted.size(); ++t) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < f.r.trips.size(); ++i)
      if (f.r.trips[i].trip_id.view() == sorted[t].first) expected.push_back(i);
    const auto got = idx.trip_records(t);
    ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), expected) << sorted[t].first;
  }
  // Looks up an id's position in the sorted order; the id must be present, since a failed search
  // would give a position past the last trip.
  const auto at = [&](std::string_view id) {
    const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const auto& e) { return e.first == id; });
    const auto got = idx.trip_records(static_cast<std::size_t>(it - sorted.begin()));
    return std::vector<std::uint32_t>(got.begin(), got.end());
  };
  // Records 0 and 2 carry exactly T1; the id with the trailing space is record 3 and stays apart.
  EXPECT_EQ(at("T1"), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_TRUE(at("T9").empty());
}

// Ids that agree on their first eight bytes, differ only after a NUL, or
// carry bytes above 0x7F still come out in plain byte order and still find
// their own records.
TEST(K6StopTimesIndex, ByteOrderAcrossSharedPrefixes) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes: a plain literal converted to a string would end at the first
  // one, and several ids would collapse into T1.
  const std::vector<std::string> ids = {
      "trip_2024_0002", "trip_2024_0001", "trip_2024",      "trip_202", "T1",       "T1\0"s,   "T1\0\0"s,
      "T1\0a"s,         "\xC3\xA7T",      "\xFF",           "",         "abcdefgh", "abcdefg", "abcdefgh\0"s,
      "abcdefghi",      "\x7F\x80",       "trip_2024_0001x"};
  Feed f;
  // Records in reverse, each id twice, so the join has runs to find.
  for (std::size_t k = ids.size(); k-- > 0;) f.trip(ids[k], "R", "S", "");
  // With 17 ids, the id at position k has records 16 - k and 17 + k: side by side for the first
  // id, at 0 and 33 for the last.
  for (const auto& id : ids) f.trip(id, "R2", "S", "");
  // The empty id has two trip records but gets no stop times, so it must not show up among the
  // sorted trips.
  for (std::size_t k = 0; k < ids.size(); ++k)
    if (!ids[k].empty()) f.stop_times(ids[k], {{"X", 1}});
  const StopTimesIndex idx = build_stop_times(f);

  std::vector<std::string_view> expected;
  for (const auto& id : ids)
    if (!id.empty()) expected.push_back(id);
  // string_view compares chars as unsigned bytes, so the id 0xFF sorts last and not before the
  // ASCII ids.
  std::sort(expected.begin(), expected.end());
  const auto& sorted = sorted_trips(idx);
  std::vector<std::string_view> got;
  for (const auto& [id, rows] : sorted) got.push_back(id);
  ASSERT_EQ(got, expected);
  for (std::size_t t = 0; t < sorted.size(); ++t) {
    const auto records = idx.trip_records(t);
    ASSERT_EQ(records.size(), 2u) << t;
    EXPECT_LT(records[0], records[1]);
    for (const std::uint32_t r : records) EXPECT_EQ(f.r.trips[r].trip_id.view(), sorted[t].first);
  }
}

// One shape text held in two places is one shape at each stop.
TEST(K6StopTimesIndex, ShapeTextsHeldTwiceAreOneShape) {
  Feed f;
  f.stop_times("T1", {{"X", 1}, {"Y", 2}});
  f.stop_times("T2", {{"X", 1}});
  f.stop_times("T3", {{"Y", 1}});
  // Separate strings give equal text at different addresses, so an index that told shapes apart by
  // pointer would list A twice at X. The map below holds views, so these strings must outlive it.
  const std::string a1 = "A", a2 = "A", b = "B";
  TextMap<std::string_view> shapes;
  shapes.emplace("T1", a1);
  shapes.emplace("T2", a2);
  shapes.emplace("T3", b);
  const StopTimesIndex idx = StopTimesIndex::build(f.r.stop_times_index, shapes, f.r.trips);
  EXPECT_EQ(idx.stop_shapes.at("X"), (std::vector<std::string_view>{"A"}));
  EXPECT_EQ(idx.stop_shapes.at("Y"), (std::vector<std::string_view>{"A", "B"}));
  // The shape map passed in decides which trips have a shape, since the trips table is empty here;
  // all three trips lack distances.
  EXPECT_EQ(idx.first_missing_dist_line.size(), 3u);
}

// Each stop's shapes over many trips, shapes and stops (stop numbers across
// many words of a worker's bitmap, stops called twice, rows without a stop
// or with a number past the table), against a plain set per stop.
TEST(K6StopTimesIndex, StopShapesOverManyTrips) {
  Feed f;
  std::uint32_t state = 12345;
  const auto next = [&](std::uint32_t n) {
    // Unsigned arithmetic wraps at 2^32, and the fixed seed gives the same feed on each run. The
    // shift drops the low bits, which repeat with short periods in this kind of generator.
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int t = 0; t < 3000; ++t) {
    const std::string trip = fmt::format("T{}", t), shape = t % 7 == 0 ? "" : fmt::format("H{}", t % 97);
    f.trip(trip, "R", "S", shape);
    std::vector<Call> calls;
    // Gives 2 to 21 calls over 700 possible stops, so a stop can repeat within a trip, and T1 has
    // the two rows that are altered below.
    for (std::uint32_t k = 0, n = 2 + next(20); k < n; ++k) calls.push_back({fmt::format("P{}", next(700)), k + 1});
    f.stop_times(trip, calls);
  }
  f.stop_times("U", {{"P1", 1}});  // not in trips.txt: no shape
  auto& source = f.r.stop_times_index;
  // T1 has shape H1, so its two altered rows would reach the result if they were not skipped. The
  // edits come before both the expected sets and the build, so both read the same rows.
  const auto [first, last] = source.trip_ranges.at(platform::SmallStr("T1"));
  source.rows[first].stop = 0xFFFFFFFFu;
  source.rows[first + 1].stop = static_cast<std::uint32_t>(source.stop_intern.size() + 5);

  std::map<std::string, std::set<std::string>> expected;
  const auto trip_shapes = trip_shape_map(f.r);
  for (const auto& [id, range] : source.trip_ranges) {
    const auto shape = trip_shapes.find(id.view());
    if (shape == trip_shapes.end()) continue;
    for (std::uint32_t i = range.first; i < range.second; ++i)
      if (source.rows[i].stop < source.stop_intern.size())
        expected[std::string(source.stop_intern[source.rows[i].stop].view())].insert(std::string(shape->second));
  }
  const StopTimesIndex idx = build_stop_times(f);
  // Equal sizes rule out extra stops, such as those called only by trips without a shape; the loop
  // then checks each expected stop.
  ASSERT_EQ(idx.stop_shapes.size(), expected.size());
  for (const auto& [stop, shapes] : expected) {
    const auto& got = idx.stop_shapes.at(stop);
    ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()), std::vector<std::string>(shapes.begin(), shapes.end()))
        << stop;
  }
}

TEST(K6StopTimesIndex, NoShapesLeaveTheShapeMapsEmpty) {
  Feed f;
  f.trip("T1", "R", "S", "");
  f.stop_times("T1", {{"X", 1}, {"Y", 2}});
  const StopTimesIndex idx = build_stop_times(f);
  EXPECT_TRUE(idx.stop_shapes.empty());
  EXPECT_TRUE(idx.first_missing_dist_line.empty());
}

TEST(K6StopTimesIndex, RangeOutsideTheRowsIsAnInternalFault) {
  Feed f;
  f.stop_times("T1", {{"X", 1}});
  // The table has one row, so an end of 5 lies past it, and the build must throw instead of
  // reading on.
  f.r.stop_times_index.trip_ranges[platform::SmallStr("T2")] = {0, 5};
  EXPECT_THROW(build_stop_times(f), gtfs_core::InternalFault);
}

TEST(K6ShapeIndex, PointsBySequenceWithTheirBox) {
  Feed f;
  f.shape_point("S", 41.2, 29.2, 2);
  f.shape_point("S", NAN, 29.9, 1);  // no latitude: left out
  f.shape_point("S", 41.0, 29.5, 0xFFFFFFFFu);
  f.shape_point("S", 41.1, 29.1, 1);
  f.shape_point("S", 41.3, 28.9, 0xFFFFFFFFu);  // absent sequences first, in file order
  f.shape_point("N", 40.0, NAN, 1);             // no point with both coordinates
  const ShapeIndex idx = ShapeIndex::build(f.r);
  // An absent sequence is the largest 32-bit number, so plain numeric order would put those two
  // points last instead of first.
  EXPECT_EQ(idx.points.at("S"), (std::vector<LatLon>{{41.0, 29.5}, {41.3, 28.9}, {41.1, 29.1}, {41.2, 29.2}}));
  const Bbox& b = idx.bbox.at("S");
  EXPECT_EQ(b.min_lat, 41.0);
  EXPECT_EQ(b.max_lat, 41.3);
  EXPECT_EQ(b.min_lon, 28.9);
  // The point left out had longitude 29.9, so 29.5 shows that it does not widen the box either.
  EXPECT_EQ(b.max_lon, 29.5);
  EXPECT_FALSE(idx.points.contains("N"));
  EXPECT_FALSE(idx.bbox.contains("N"));
}

TEST(K6RailIndex, RailRouteTypes) {
  // Types 100 and 117 are accepted while 99 and 118 below are not, which fixes both ends of that
  // range.
  for (std::uint32_t t : {2u, 12u, 100u, 101u, 117u}) EXPECT_TRUE(is_rail_route_type(t)) << t;
  for (std::uint32_t t : {0u, 1u, 3u, 99u, 118u, 1100u}) EXPECT_FALSE(is_rail_route_type(t)) << t;

  Feed f;
  f.route("RAIL", 101);
  f.route("BUS", 3);
  f.route("NONE", std::nullopt);
  f.trip("T1", "RAIL", "S", "SH1");
  // A rail trip without a shape belongs in trips but must not add an empty text to shapes.
  f.trip("T2", "RAIL", "S", "");
  f.trip("T3", "BUS", "S", "SH2");
  f.trip("T4", "NONE", "S", "SH3");
  const RailIndex idx = RailIndex::build(f.r);
  EXPECT_EQ(idx.trips, (TextSet{"T1", "T2"}));
  EXPECT_EQ(idx.shapes, (TextSet{"SH1"}));
}

TEST(K6StopCoordinates, TypedOrBothRawCells) {
  Feed f;
  f.stop("TYPED", 41.0, 29.0);
  f.raw_stop("PADDED", " 41.5 ", "\t29.5");
  // The latitude is good, but a stop needs both halves and this longitude does not parse.
  f.raw_stop("HALF", "41.6", "abc", 41.6);
  f.raw_stop("MIXED", "41.7", "29.7", 40.0);  // typed latitude alone is not mixed with the raw longitude
  f.raw_stop("INF", "inf", "29.0");
  f.stop("NONE", std::nullopt, 29.0);

  // Positions follow the order of the calls above: 1 is PADDED, 2 HALF, 4 INF and 5 NONE.
  EXPECT_EQ(recoverable_stop_coord(f.r.stops[1], "stop_lat"), 41.5);
  EXPECT_EQ(recoverable_stop_coord(f.r.stops[1], "stop_lon"), 29.5);
  EXPECT_EQ(recoverable_stop_coord(f.r.stops[2], "stop_lon"), std::nullopt);
  EXPECT_EQ(recoverable_stop_coord(f.r.stops[4], "stop_lat"), std::nullopt);
  EXPECT_EQ(recoverable_stop_coord(f.r.stops[1], "stop_code"), std::nullopt);
  EXPECT_EQ(recoverable_stop_coord(f.r.stops[5], "stop_lat"), std::nullopt);  // no raw cells at all

  const auto coords = stop_coordinate_map(f.r.stops);
  EXPECT_EQ(coords.at("TYPED"), LatLon(41.0, 29.0));
  EXPECT_EQ(coords.at("PADDED"), LatLon(41.5, 29.5));
  // The raw 41.7 is used in place of the typed 40.0, so both halves come from the same source.
  EXPECT_EQ(coords.at("MIXED"), LatLon(41.7, 29.7));
  EXPECT_FALSE(coords.contains("HALF"));
  EXPECT_FALSE(coords.contains("INF"));
  EXPECT_FALSE(coords.contains("NONE"));
}

TEST(K6ShapeEntryOrder, ByShapeIdBytesStable) {
  // Bytes decide, not numbers: A10 sorts before A2 because the character 1 is less than 2, and A
  // comes before both.
  const std::vector<platform::SmallStr> ids{platform::SmallStr(), platform::SmallStr("A2"), platform::SmallStr("A10"),
                                            platform::SmallStr("A")};
  // The first member is a position in ids, and 9 lies outside it; the latitudes 1 to 6 only tag
  // the entries so that the final order can be read.
  std::vector<ShapeEntry> entries{{1, {1, 0}}, {2, {2, 0}}, {9, {3, 0}}, {3, {4, 0}}, {1, {5, 0}}, {0, {6, 0}}};
  // Stability keeps the points of one shape in input order, as with 1 and 5 for A2. The comparator
  // is given the address of ids, which must stay alive during the sort.
  std::stable_sort(entries.begin(), entries.end(), ShapeEntryOrder{&ids});
  std::vector<double> order;
  for (const auto& e : entries) order.push_back(e.second.first);
  // Outside the table and number 0 read as the empty text and come first.
  EXPECT_EQ(order, (std::vector<double>{3, 6, 4, 2, 1, 5}));
}

TEST(K6Notice, BuiltWithTheStagePrefixAndTheTaskCounter) {
  std::uint32_t counter = 4;
  const auto n = k6_notice(counter, {.rule_id = "SHP_012",
                                     .entity_type = gtfs_core::enums::EntityType::Shape,
                                     .entity_id = "S",
                                     .scope_key = "S",
                                     .file = "shapes.txt",
                                     .field = "shape_pt_lat",
                                     .observed_value = "1",
                                     .message = "m"});
  EXPECT_EQ(counter, 5u);
  // The counter goes up first and its new value forms the suffix: 4 becomes 5, then #5.
  EXPECT_EQ(n.id, "k6/SHP_012#5");
  EXPECT_EQ(n.file, std::optional<std::string>("shapes.txt"));
  EXPECT_EQ(n.remediation, "");
  EXPECT_FALSE(n.details.has_value());
  EXPECT_THROW(k6_notice(counter, {.rule_id = "XXX_999",
                                   .entity_type = gtfs_core::enums::EntityType::Feed,
                                   .file = "",
                                   .line = {},
                                   .field = {},
                                   .observed_value = {},
                                   .expected_value = {},
                                   .message = "m"}),
               gtfs_core::InternalFault);
}

}  // namespace
