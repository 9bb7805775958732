#pragma once
// Stage-k4 inputs from CSV text: the per-file readers of stage k2 build the
// records, stage k3 the entity map; trips and stop times are set by hand.
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/stop_times_refs.hpp"
#include "tests/cpp/k2/whole_file_fixture.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"

namespace k4_fixture {

using gtfs_pipeline::k2::EntityRecords;

template <typename Validate>
auto read(Validate&& validate, std::string name, std::string_view csv) {
  auto out = validate(k2_fixture::raw_file(std::move(name), csv));
  if constexpr (requires { out.records; })
    return std::move(out.records);
  else
    return out;
}

inline std::uint32_t intern(std::vector<platform::SmallStr>& column, std::string_view text) {
  if (text.empty()) return 0;
  for (std::uint32_t i = 1; i < column.size(); ++i)
    if (column[i].view() == text) return i;
  column.emplace_back(text);
  return static_cast<std::uint32_t>(column.size() - 1);
}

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

// The notices of one check, one text each (see k2_fixture::render).
inline std::vector<std::string> render(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(k2_fixture::render(n));
  return out;
}

}  // namespace k4_fixture
