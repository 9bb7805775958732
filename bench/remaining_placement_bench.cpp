// The stop-cluster search of the remaining analytics over QV_BENCH_STOPS
// stops (default 100,000) in one grid cell of a metropolitan area; every
// 20th stop has two companions within a few metres. Prints the step's time
// and the number of notices.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k6 = gtfs_pipeline::k6_analytics;

using bench::env_or;

using bench::Rng;

}  // namespace

int main() {
  setenv("GTFS_QUIET", "1", 1);
  const std::uint64_t n = env_or("QV_BENCH_STOPS", 100'000);
  Rng rng{7};
  k2::EntityRecords r;
  r.stops.reserve(n);
  const auto add = [&](double lat, double lon) {
    k2::stops::StopRecord s;
    s.stop_id = fmt::format("S{:07}", r.stops.size());
    s.stop_name = "Durak";
    s.stop_lat = lat;
    s.stop_lon = lon;
    s.line = r.stops.size() + 2;
    r.stops.push_back(std::move(s));
  };
  // QV_BENCH_PILE stops share one position, as a feed with a placeholder
  // coordinate has them.
  const std::uint64_t pile = std::min(env_or("QV_BENCH_PILE", 0), n);
  for (std::uint64_t i = 0; i < pile; ++i) add(41.25, 29.25);
  while (r.stops.size() < n) {
    const double lat = 41.0 + 0.4999 * rng.unit01(), lon = 29.0 + 0.4999 * rng.unit01();
    add(lat, lon);
    if (r.stops.size() % 20 == 0)
      for (int k = 1; k <= 2 && r.stops.size() < n; ++k) add(lat + k * 0.00001, lon);
  }
  gtfs_pipeline::k5_derived::DerivedData derived;
  gtfs_pipeline::k5_derived::build_spatial_index(r, derived);
  const gtfs_config::ValidatorConfig config;
  const k6::StopTimesIndex st = k6::StopTimesIndex::build(r.stop_times_index, {}, r.trips);
  const k6::ShapeIndex shapes;
  const k6::TextSet rail;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  k6::remaining::SharedState state;
  k6::remaining::Context ctx{r, derived, config, st, shapes, rail, out, counter, state};
  ctx.maps = k6::remaining::build_shared_maps(r, st);
  const auto start = std::chrono::steady_clock::now();
  k6::remaining::step_geo_012(ctx);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  fmt::print("geo_012: {} stops in {} cell(s), {:.1f} ms, {} notices\n", n, derived.spatial_grid.size(), ms,
             out.size());
}
