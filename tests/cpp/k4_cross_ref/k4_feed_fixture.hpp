/*
 * Turns short CSV snippets and plain trip lists into the records that cross-reference tests run
 * on. A test passes a reader and its text to read(), stores the result in an EntityRecords, and
 * appends trips with add_trips.
 */
#pragma once
// Stage-k4 inputs from CSV text: the per-file readers of stage k2 build the
// records, stage k3 the entity map; trips and stop times are set by hand.
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/stop_times_refs.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"
#include "tests/cpp/support/records.hpp"

namespace k4_fixture {

using gtfs_pipeline::k2::EntityRecords;

// Accepts readers that return records directly or wrapped in a result with a records member. In
// the wrapped form only the records survive; anything else the reader reported is dropped.
template <typename Validate>
auto read(Validate&& validate, std::string name, std::string_view csv) {
  auto out = validate(k2_fixture::raw_file(std::move(name), csv));
  if constexpr (requires { out.records; })
    return std::move(out.records);
  else
    return out;
}

using test_support::intern;

// Ids are plain text here; add_trips turns all but trip_id into pool indexes.
struct Trip {
  std::string trip_id;
  std::string route_id;
  std::string service_id{};
  std::string shape_id{};
  std::string headsign{};
  std::optional<std::uint32_t> direction_id{};
};

inline void add_trips(EntityRecords& r, const std::vector<Trip>& trips) {
  std::uint64_t line = r.trips.size() + 2;
  for (const Trip& t : trips) {
    gtfs_pipeline::k2::trips::TripRecord rec;
    rec.trip_id = platform::SmallStr(t.trip_id);
    rec.route_id = intern(r.trip_intern.route_id, t.route_id);
    rec.service_id = intern(r.trip_intern.service_id, t.service_id);
    rec.shape_id = intern(r.trip_intern.shape_id, t.shape_id);
    rec.trip_headsign = intern(r.trip_intern.trip_headsign, t.headsign);
    rec.direction_id = t.direction_id;
    rec.line = line++;
    r.trips.push_back(rec);
  }
}

}  // namespace k4_fixture
