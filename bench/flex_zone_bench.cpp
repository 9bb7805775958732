// The overlapping-zones section of stage k4 on generated flexible service:
// QV_BENCH_ZONES zones (default 1,000), 64-gons of radius 0.01° whose centres
// lie 0.00001° apart, so that every two of them overlap with crossing edges;
// QV_BENCH_FLEX_ROWS flexible stop_times rows (default 100,000) in trips of
// ten rows on ten different zones. Within a trip only the last two windows
// overlap, so each trip tests all its pairs and sends one pair of zones to
// the geometry test. Prints the section's time and the notices it gave.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/flex_zone_overlap.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::SmallStr;
namespace k2 = gtfs_pipeline::k2;
namespace k4 = gtfs_pipeline::k4_cross_ref;

std::size_t env_or(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

gtfs_pipeline::k1_parse::LocationGeometry circle(double cx, double cy, double r) {
  gtfs_pipeline::k1_parse::LocationGeometry g;
  auto& ring = g.polygons.emplace_back();
  for (int k = 0; k <= 64; ++k) {
    const double a = 2 * M_PI * (k % 64) / 64;
    ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  g.holes.emplace_back();
  for (const auto& [x, y] : ring) {
    g.min_lon = std::min(g.min_lon, x);
    g.max_lon = std::max(g.max_lon, x);
    g.min_lat = std::min(g.min_lat, y);
    g.max_lat = std::max(g.max_lat, y);
  }
  return g;
}

template <typename I>
int run() {
  if constexpr (!requires(I i) { i.flex.begin()->second.start_pickup_drop_off_window; }) {
    std::puts("flex_zone_bench: the stop-time index keeps no flexible-service records; nothing to measure");
    return 0;
  } else {
    const std::size_t zones = env_or("QV_BENCH_ZONES", 1000);
    const std::size_t rows = env_or("QV_BENCH_FLEX_ROWS", 100000);
    constexpr std::size_t per_trip = 10;

    k2::EntityRecords records;
    I& idx = records.stop_times_index;
    std::uint32_t line = 2;
    for (std::size_t t = 0; t * per_trip < rows; ++t) {
      const auto first = static_cast<std::uint32_t>(idx.rows.size());
      for (std::size_t k = 0; k < per_trip && idx.rows.size() < rows; ++k) {
        k2::stop_times::CompactStopTime row;
        row.line = line++;
        idx.rows.push_back(row);
        auto& f = idx.flex[row.line];
        f.location_id = SmallStr(fmt::format("Z{}", (t * 7 + k * 13) % zones));
        // Hour-long windows one after the other; the last overlaps the one before.
        const std::uint32_t h = static_cast<std::uint32_t>(k);
        f.start_pickup_drop_off_window =
            k + 1 == per_trip ? k2::common::GtfsTime{h - 1, 30, 0} : k2::common::GtfsTime{h, 0, 0};
        f.end_pickup_drop_off_window = {h + 1, 0, 0};
      }
      idx.trip_ranges[SmallStr(fmt::format("T{}", t))] = {first, static_cast<std::uint32_t>(idx.rows.size())};
    }

    auto k3 = gtfs_pipeline::k3_entity_graph::build(records);
    for (std::size_t z = 0; z < zones; ++z) {
      const std::string id = fmt::format("Z{}", z);
      k3.entity_map.geojson_location_ids.insert(id);
      k3.entity_map.locations.emplace(id, circle(29.0 + z * 0.00001, 41.0, 0.01));
    }

    gtfs_pipeline::FilesContext files{{}, nullptr};
    const k2::WhitespaceRoots roots;
    const k4::StopTimeTables tables;
    std::vector<gtfs_core::notice::Notice> notices;
    std::vector<std::string> skipped;
    gtfs_pipeline::whitespace_suppression::WhitespaceSuppressions suppressions;
    std::uint32_t counter = 0;
    k4::SectionContext ctx{records, k3.entity_map, 0, files, roots, tables, notices, counter, suppressions, skipped};
    const auto t0 = Clock::now();
    k4::check_flex_zone_overlap(ctx);
    const double ms = ms_since(t0);
    std::printf("flex_zone_overlap: %zu zones, %zu flexible rows, %zu trips: %.1f ms, %zu STM_060\n", zones,
                idx.rows.size(), idx.trip_ranges.size(), ms, notices.size());
    return 0;
  }
}

}  // namespace

int main() { return run<k2::stop_times::StopTimesIndex>(); }
