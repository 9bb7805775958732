#include "pipeline/src/k6_analytics/remaining_analytics.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/numbered_groups.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace remaining {

std::string_view shape_id_text(const k2::EntityRecords& records, std::uint32_t number) {
  if (number == 0 || number >= records.shape_ids.size()) return {};
  return records.shape_ids[number].view();
}

std::string_view trip_shape_text(const k2::EntityRecords& records, const k2::trips::TripRecord& trip) {
  const auto& table = records.trip_intern.shape_id;
  if (trip.shape_id == 0 || trip.shape_id >= table.size()) return {};
  return table[trip.shape_id].view();
}

std::string_view trip_route_text(const k2::EntityRecords& records, const k2::trips::TripRecord& trip) {
  const auto& table = records.trip_intern.route_id;
  if (trip.route_id == 0 || trip.route_id >= table.size()) return {};
  return table[trip.route_id].view();
}

namespace {

void build_route_and_shape_maps(const k2::EntityRecords& records, SharedMaps& m) {
  for (const auto& r : records.routes)
    if (r.route_type) m.route_types.insert_or_assign(r.route_id, *r.route_type);
  for (const auto& r : records.routes)
    m.route_labels.insert_or_assign(r.route_id, r.route_short_name && !r.route_short_name->empty()
                                                    ? std::string_view(*r.route_short_name)
                                                    : std::string_view(r.route_id));
  // Tallied by shape and route number (intern texts are distinct; a route
  // number past the list reads as the empty text, number 0), then entered
  // by text. A shape keeps a direction or a route only while every trip on
  // it agrees; once none it stays none.
  const auto& shapes = records.trip_intern.shape_id;
  const auto& routes = records.trip_intern.route_id;
  std::vector<std::string_view> label_of(routes.size());
  for (std::size_t k = 0; k < routes.size(); ++k) {
    const auto label = m.route_labels.find(routes[k].view());
    label_of[k] = label != m.route_labels.end() ? label->second : routes[k].view();
  }
  struct Tally {
    bool seen = false;
    std::optional<std::uint32_t> direction;
    std::optional<std::uint32_t> route;
    std::vector<std::string_view> labels;
  };
  // Each shape's records in file order, found by one sort of (shape,
  // record) keys side by side; the shapes are then tallied side by side.
  const auto& trips = records.trips;
  const std::vector<std::uint64_t> keys =
      numbered_keys(trips.size(), [&](std::size_t i) -> std::optional<std::uint32_t> {
        const std::uint32_t shape = trips[i].shape_id;
        if (shape == 0 || shape >= shapes.size()) return std::nullopt;
        return shape;
      });
  const std::vector<std::pair<std::size_t, std::size_t>> runs = key_runs(keys);  // of keys, one a shape
  std::vector<Tally> tally(shapes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 16), [&](const auto& range) {
    std::vector<std::uint32_t> numbers;
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      Tally& y = tally[keys[runs[r].first] >> 32];
      numbers.clear();
      for (std::size_t k = runs[r].first; k != runs[r].second; ++k) {
        const auto& t = trips[static_cast<std::uint32_t>(keys[k])];
        const std::uint32_t route = t.route_id < routes.size() ? t.route_id : 0;
        if (!y.seen) {
          y.seen = true;
          y.direction = t.direction_id;
          y.route = route;
        } else {
          if (y.direction && (!t.direction_id || *y.direction != *t.direction_id)) y.direction.reset();
          if (y.route && *y.route != route) y.route.reset();
        }
        if (route != 0) numbers.push_back(route);
      }
      // Distinct numbers first: a shape may have many trips and few routes.
      std::sort(numbers.begin(), numbers.end());
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      for (const std::uint32_t route : numbers) y.labels.push_back(label_of[route]);
      std::sort(y.labels.begin(), y.labels.end());
      y.labels.erase(std::unique(y.labels.begin(), y.labels.end()), y.labels.end());
    }
  });
  for (std::size_t k = 1; k < shapes.size(); ++k) {
    Tally& y = tally[k];
    if (!y.seen) continue;
    const std::string_view shape = shapes[k].view();
    m.shape_direction.emplace(shape, y.direction);
    m.shape_route.emplace(shape, y.route ? std::optional<std::string_view>(routes[*y.route].view()) : std::nullopt);
    if (y.route) m.shape_route_label.emplace(shape, label_of[*y.route]);
    if (!y.labels.empty()) m.shape_route_label_lists.emplace(shape, std::move(y.labels));
  }
}

// The stop maps follow the records, a later record of an id replacing an
// earlier one. Recovering a coordinate from its raw cells is the costly part
// of a stop, so the positions are read side by side first; the maps are then
// filled in record order, each with room for every stop.
void build_stop_maps(const std::vector<k2::stops::StopRecord>& stops, SharedMaps& m) {
  const std::size_t n = stops.size();
  std::vector<std::optional<LatLon>> positions(n);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
              const auto& s = stops[i];
              if (s.stop_lat && s.stop_lon) {
                positions[i] = LatLon{*s.stop_lat, *s.stop_lon};
                continue;
              }
              const auto lat = recoverable_stop_coord(s, "stop_lat");
              const auto lon = recoverable_stop_coord(s, "stop_lon");
              if (lat && lon) positions[i] = LatLon{*lat, *lon};
            }
          });
          m.stop_positions.reserve(n);
          for (std::size_t i = 0; i < n; ++i)
            if (positions[i]) m.stop_positions.insert_or_assign(stops[i].stop_id, *positions[i]);
        },
        [&] {
          m.stop_lines.reserve(n);
          for (const auto& s : stops) m.stop_lines.insert_or_assign(s.stop_id, s.line);
        },
        [&] {
          m.stop_names.reserve(n);
          for (const auto& s : stops)
            if (s.stop_name) m.stop_names.insert_or_assign(s.stop_id, *s.stop_name);
        });
  });
}

}  // namespace

SharedMaps build_shared_maps(const k2::EntityRecords& records, const StopTimesIndex& stop_times) {
  SharedMaps m;
  m.first_departure = &stop_times.first_departure;
  // The maps are independent of each other and built side by side; the
  // shape maps read the route labels, so they come after them.
  tbb::parallel_invoke([&] { build_stop_maps(records.stops, m); },
                       [&] {
                         // Isolated: while its loops wait, this thread takes on no other task,
                         // which would hold every step back.
                         tbb::this_task_arena::isolate([&] { build_route_and_shape_maps(records, m); });
                       });
  return m;
}

void prepare_trips(Context& ctx) {
  const auto& index = ctx.stop_times;
  const auto& trips = ctx.records.trips;
  const auto& shape_table = ctx.records.trip_intern.shape_id;
  ctx.sorted_trips = sorted_trips(index);
  const std::size_t n = ctx.sorted_trips.size();
  ctx.state.trip_shapes.assign(n, 0);
  ctx.state.trip_routes.assign(n, std::string_view{});
  ctx.state.trip_departures.assign(n, NO_DEPARTURE);
  ctx.state.trip_of_record.assign(trips.size(), NO_TRIP);
  // Each trip reads its own records and its first row, which lie all over
  // memory: side by side.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const std::string_view trip_id = ctx.sorted_trips[t].first;
      ctx.state.trip_departures[t] = index.first_departure_of(t).value_or(NO_DEPARTURE);
      const auto records = index.trip_records(t);
      if (records.empty()) {
        ctx.state.trip_routes[t] = trip_id;
        continue;
      }
      ctx.state.trip_routes[t] = trip_route_text(ctx.records, trips[records.back()]);
      for (const std::uint32_t i : records) ctx.state.trip_of_record[i] = static_cast<std::uint32_t>(t);
      for (const std::uint32_t i : records)
        if (trips[i].shape_id != 0 && trips[i].shape_id < shape_table.size())
          ctx.state.trip_shapes[t] = trips[i].shape_id;
    }
  });
}

std::string_view trip_shape_of(const Context& ctx, std::size_t t) {
  const std::uint32_t shape = ctx.state.trip_shapes[t];
  return shape == 0 ? std::string_view{} : ctx.records.trip_intern.shape_id[shape].view();
}

std::vector<const LatLon*> stop_position_table(const Context& ctx) {
  const std::size_t table = ctx.stop_times.source != nullptr ? ctx.stop_times.source->stop_intern.size() : 0;
  std::vector<const LatLon*> out(table + 1, nullptr);
  // One look-up per stop number, side by side.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, table + 1, 4096), [&](const auto& range) {
      for (std::size_t s = range.begin(); s != range.end(); ++s) {
        const auto it = ctx.maps.stop_positions.find(
            s < table ? ctx.stop_times.stop_text_of(static_cast<std::uint32_t>(s)) : std::string_view());
        if (it != ctx.maps.stop_positions.end()) out[s] = &it->second;
      }
    });
  });
  return out;
}

std::string route_prefix(const SharedMaps& maps, std::string_view shape_id) {
  const auto it = maps.shape_route_label_lists.find(shape_id);
  if (it == maps.shape_route_label_lists.end() || it->second.empty()) return {};
  return fmt::format("[{}] kodlu {} ait ", fmt::join(it->second, ", "), it->second.size() == 1 ? "hatta" : "hatlara");
}

std::string departure_suffix(const SharedMaps& maps, std::string_view trip_id) {
  const std::uint32_t* departure = maps.first_departure->find(trip_id);
  if (departure == nullptr) return {};
  const std::uint32_t t = *departure;
  return fmt::format(" {:02}:{:02}", t / 3600, (t % 3600) / 60);
}

std::string_view display_name(const SharedMaps& maps, std::string_view stop_id) {
  const auto it = maps.stop_names.find(stop_id);
  return it != maps.stop_names.end() ? it->second : stop_id;
}

std::string_view route_or_trip(const Context& ctx, std::string_view trip_id) {
  const auto& trips = ctx.sorted_trips;
  const auto it = std::lower_bound(trips.begin(), trips.end(), trip_id,
                                   [](const TripRows& a, std::string_view id) { return a.first < id; });
  if (it == trips.end() || it->first != trip_id) return trip_id;
  return ctx.state.trip_routes[static_cast<std::size_t>(it - trips.begin())];
}

bool route_is_rail(const SharedMaps& maps, std::string_view route_id) {
  const auto it = maps.route_types.find(route_id);
  return it != maps.route_types.end() && is_rail_route_type(it->second);
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  return haversine_km(lat1, lon1, lat2, lon2) * 1000.0;
}

namespace {

template <class F>
void timed(std::string_view step, F&& f) {
  timing::Timer timer = timing::Timer::start(fmt::format("K6::rem::{}", step));
  f();
}

}  // namespace

}  // namespace remaining

void check_remaining_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                               const gtfs_config::ValidatorConfig& config, const StopTimesIndex& stop_times,
                               const ShapeIndex& shapes, const TextSet& rail_shapes,
                               std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  using namespace remaining;
  SharedState state;
  Context ctx{records, derived, config, stop_times, shapes, rail_shapes, out, counter, state};
  // The trip lists come with the maps: both are read before the first step.
  timed("build_maps", [&] {
    tbb::parallel_invoke([&] { ctx.maps = build_shared_maps(records, stop_times); }, [&] { prepare_trips(ctx); });
  });
  using Step = void (*)(Context&);
  // In the order their notices are listed. A step with an `after` runs once
  // that earlier step is done: it reads what the earlier one leaves in the
  // shared state.
  struct Entry {
    std::string_view name;
    Step step;
    std::string_view after;
  };
  static constexpr Entry STEPS[] = {
      {"shp_023", step_shp_023, {}},
      {"stm_017", step_stm_017, {}},
      {"shp_030", step_shp_030, {}},
      {"geo_007", step_geo_007, {}},
      {"geo_009_shp_013", step_geo_009_shp_013, {}},
      {"shp_024", step_shp_024, {}},
      {"shp_025", step_shp_025, {}},
      {"geo_012", step_geo_012, {}},
      {"opr_005", step_opr_005, {}},
      {"opr_013", step_opr_013, {}},
      {"stp_020", step_stp_020, {}},
      {"shp_016_017", step_shp_016_017, {}},
      {"shp_014", step_shp_014, {}},
      {"stp_029", step_stp_029, {}},
      {"stp_030", step_stp_030, {}},
      {"dq_018", step_dq_018, "stp_030"},
      {"dq_019", step_dq_019, "stp_030"},
      {"dq_020", step_dq_020, {}},
      {"opr_009", step_opr_009, {}},
      {"opr_017", step_opr_017, {}},
      {"opr_010", step_opr_010, {}},
      {"opr_014", step_opr_014, {}},
      {"trf_011", step_trf_011, {}},
      {"shp_015", step_shp_015, {}},
      {"shp_020", step_shp_020, {}},
      {"shp_009", step_shp_009, {}},
  };
  // The steps run side by side, each into its own list numbered from zero;
  // the lists are then joined in step order and renumbered, which gives the
  // notices and numbers that running the steps one after another gives.
  constexpr std::size_t N = std::size(STEPS);
  std::array<std::vector<gtfs_core::notice::Notice>, N> lists;
  std::array<std::uint32_t, N> counts{};
  std::array<std::exception_ptr, N> faults;
  const auto run = [&](std::size_t i) {
    try {
      Context own{records, derived, config, stop_times, shapes, rail_shapes, lists[i], counts[i], state};
      timed(STEPS[i].name, [&] { STEPS[i].step(own); });
    } catch (...) {
      faults[i] = std::current_exception();
    }
  };
  // When the pool is busy the steps start one by one, so the costly ones on
  // large feeds, and the heads of chains, go first: each task takes the next
  // step of this order when it starts, whichever thread runs it.
  static constexpr std::string_view COSTLY[] = {"stp_030", "shp_016_017", "shp_015", "shp_023", "geo_009_shp_013",
                                                "shp_025", "stm_017",     "shp_009", "shp_014", "shp_030"};
  std::vector<std::size_t> order;
  order.reserve(N);
  for (const std::string_view name : COSTLY)
    for (std::size_t i = 0; i < N; ++i)
      if (STEPS[i].name == name && STEPS[i].after.empty()) order.push_back(i);
  for (std::size_t i = 0; i < N; ++i)
    if (STEPS[i].after.empty() && std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
  std::atomic<std::size_t> next{0};
  {
    tbb::task_group group;
    for (std::size_t k = 0; k < order.size(); ++k)
      group.run([&] {
        const std::size_t i = order[next.fetch_add(1, std::memory_order_relaxed)];
        run(i);
        for (std::size_t j = i + 1; j < N; ++j)
          if (STEPS[j].after == STEPS[i].name) group.run([&, j] { run(j); });
      });
    group.wait();
  }
  for (const auto& fault : faults)
    if (fault) std::rethrow_exception(fault);
  std::vector<std::vector<gtfs_core::notice::Notice>*> listed;
  for (auto& l : lists) listed.push_back(&l);
  notice_factory::append_all_numbered(out, counter, listed, counts);
}

}  // namespace gtfs_pipeline::k6_analytics
