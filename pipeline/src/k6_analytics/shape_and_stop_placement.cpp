// Where shapes and stops lie: critical jumps inside a shape, stops far from
// the shapes of the trips that serve them, and stops crowded together.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <span>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/support/numbered_groups.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;
constexpr std::string_view COORD_FIELDS = "shape_pt_lat|shape_pt_lon";
constexpr std::string_view STOP_COORD_FIELDS = "stop_lat|stop_lon";
constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double EARTH_RADIUS_KM = 12742.0 / 2;

}  // namespace

void step_geo_007(Context& ctx) {
  std::vector<std::pair<std::string_view, const k5_derived::ShapeSegments*>> shapes;
  shapes.reserve(ctx.derived.shape_segments.size());
  for (const auto& [id, seg] : ctx.derived.shape_segments) shapes.emplace_back(id, &seg);
  std::sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [shape_id, seg] : shapes) {
    const double limit =
        3 * (ctx.rail_shapes.contains(shape_id) ? ctx.config.max_shape_jump_km_rail : ctx.config.max_shape_jump_km);
    const std::string id(shape_id);
    for (std::size_t i = 0; i < seg->segment_km.size(); ++i) {
      const double km = seg->segment_km[i];
      if (!(km > limit)) continue;
      ctx.out.push_back(k6_notice(
          ctx.counter, {.rule_id = "GEO_007",
                        .entity_type = EntityType::Shape,
                        .entity_id = id,
                        .scope_key = id,
                        .file = "shapes.txt",
                        .field = std::string(COORD_FIELDS),
                        .observed_value = fmt::format("{:.2f} km (segment {}→{})", km, i, i + 1),
                        .expected_value = fmt::format("≤ {:.0f} km", limit),
                        .message = fmt::format("'{}' güzergahının {}→{}. segmentinde {:.2f}km kritik atlama (3× eşik).",
                                               id, i, i + 1, km),
                        .remediation = "Eksik güzergah noktaları ekleyin veya koordinatları doğrulayın."}));
    }
  }
}

namespace {

// The trips.txt records of each shape: the distinct route_id texts of its
// trips (byte order) and its trips in file order. Grouped by one sort of
// (shape number, record) keys side by side, not a map filled record by record
// (distinct numbers are distinct texts); the shapes kept in byte order of
// their text for the look-ups.
struct ShapeTrips {
  struct Group {
    std::string_view shape_id;
    std::uint32_t first = 0, last = 0;  // its keys
  };
  std::vector<Group> groups;                          // byte order of shape_id
  std::vector<std::uint64_t> keys;                    // shape number << 32 | record, sorted
  std::vector<std::vector<std::string_view>> routes;  // by group
  std::optional<std::size_t> find(std::string_view shape_id) const {
    const auto it = std::lower_bound(groups.begin(), groups.end(), shape_id,
                                     [](const Group& g, std::string_view id) { return g.shape_id < id; });
    if (it == groups.end() || it->shape_id != shape_id) return std::nullopt;
    return static_cast<std::size_t>(it - groups.begin());
  }
  std::uint32_t record(std::size_t key) const { return static_cast<std::uint32_t>(keys[key]); }
};

ShapeTrips shape_trips(const k2::EntityRecords& records) {
  const auto& trips = records.trips;
  ShapeTrips m;
  m.keys = numbered_keys(trips.size(), [&](std::size_t i) -> std::optional<std::uint32_t> {
    if (trip_shape_text(records, trips[i]).empty()) return std::nullopt;
    return trips[i].shape_id;
  });
  const auto& table = records.trip_intern.shape_id;
  for (const auto& [k, j] : key_runs(m.keys))
    m.groups.push_back(
        {table[key_number(m.keys[k])].view(), static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(j)});
  tbb::parallel_sort(m.groups.begin(), m.groups.end(),
                     [](const ShapeTrips::Group& a, const ShapeTrips::Group& b) { return a.shape_id < b.shape_id; });
  m.routes.resize(m.groups.size());
  const auto& route_table = records.trip_intern.route_id;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m.groups.size(), 16), [&](const auto& range) {
    std::vector<std::uint32_t> numbers;
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      // Route numbers are distinct for distinct texts (a number past the
      // list reads as the empty text, as 0 does): made distinct before the
      // texts are read.
      numbers.clear();
      for (std::size_t k = m.groups[g].first; k != m.groups[g].last; ++k)
        numbers.push_back(trips[m.record(k)].route_id);
      std::sort(numbers.begin(), numbers.end());
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      std::vector<std::string_view>& routes = m.routes[g];
      routes.reserve(numbers.size());
      for (const std::uint32_t route : numbers) routes.push_back(k2::trips::TripInternTable::at(route_table, route));
      std::sort(routes.begin(), routes.end());
      routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
    }
  });
  return m;
}

// For one shape: stop_id -> the earliest departure, cut to whole minutes, of
// each trip's first call at that stop. Built once per reported shape, so the
// cost stays within the shape's rows however many of its stops are far.
TextMap<std::uint32_t> earliest_calls(const Context& ctx, const ShapeTrips& by_shape, std::size_t group) {
  TextMap<std::uint32_t> earliest;
  TextSet seen;
  for (std::size_t k = by_shape.groups[group].first; k != by_shape.groups[group].last; ++k) {
    const std::string_view trip_id = ctx.records.trips[by_shape.record(k)].trip_id.view();
    const auto* rows = ctx.stop_times.trip_rows.find(trip_id);
    if (rows == nullptr) continue;
    seen.clear();
    for (const CompactStopTime& row : *rows) {
      const std::string_view stop = ctx.stop_times.stop_text_of(row.stop);
      if (!seen.insert(stop).second) continue;
      if (!k2::stop_times::time_present(row.departure)) continue;
      const std::uint32_t minute = row.departure - row.departure % 60;
      auto [it, fresh] = earliest.try_emplace(stop, minute);
      if (!fresh) it->second = std::min(it->second, minute);
    }
  }
  return earliest;
}

bool shares_route(std::span<const std::string_view> routes, const TextSet& near_routes) {
  return std::any_of(routes.begin(), routes.end(), [&](std::string_view r) { return near_routes.contains(r); });
}

std::string shape_phrase(const SharedMaps& maps, std::string_view shape_id) {
  const auto label = maps.shape_route_label.find(shape_id);
  if (label == maps.shape_route_label.end()) return fmt::format("'{}' no'lu güzergahtan", shape_id);
  std::string_view direction;
  if (const auto d = maps.shape_direction.find(shape_id); d != maps.shape_direction.end() && d->second)
    direction = *d->second == 0 ? " gidiş yönü" : " dönüş yönü";
  return fmt::format("'{}' hattının{} güzergahından", label->second, direction);
}

}  // namespace

static void place_stops_near_shapes(Context& ctx) {
  // The distances of every stop to the shapes of its trips, side by side over
  // the stops and over blocks of each stop's shapes (each distance depends on
  // its stop and shape alone), while the trips are grouped by shape; the
  // findings are then written in stop order.
  const std::vector<std::string_view> stops = sorted_keys(ctx.stop_times.stop_shapes);
  std::vector<std::optional<std::vector<ShapeDistance>>> distances(stops.size());
  ShapeTrips by_shape;
  const TextMap<std::vector<SegmentBox>> boxes = shape_segment_boxes(ctx.shapes);
  tbb::parallel_invoke([&] { by_shape = shape_trips(ctx.records); },
                       [&] {
                         tbb::parallel_for(std::size_t{0}, stops.size(), [&](std::size_t k) {
                           const auto pos = ctx.maps.stop_positions.find(stops[k]);
                           if (pos == ctx.maps.stop_positions.end()) return;
                           const auto [lat, lon] = pos->second;
                           const double kx = std::max(std::cos(lat * DEG_TO_RAD), 0.001) * 111;
                           const std::span<const std::string_view> candidates = ctx.stop_times.stop_shapes.at(stops[k]);
                           constexpr std::size_t BLOCK = 64;
                           const std::size_t blocks = (candidates.size() + BLOCK - 1) / BLOCK;
                           std::vector<std::vector<ShapeDistance>> parts(blocks);
                           tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
                             parts[b] = stop_shape_distances(
                                 lat, lon, kx,
                                 candidates.subspan(b * BLOCK, std::min(BLOCK, candidates.size() - b * BLOCK)),
                                 ctx.shapes, ctx.rail_shapes, ctx.config, &boxes);
                           });
                           std::vector<ShapeDistance>& all = distances[k].emplace();
                           for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
                         });
                       });
  // The far results to report, stop by stop side by side: a far shape is
  // left out when it shares a route with a near one.
  struct Far {
    std::uint32_t stop;
    const ShapeDistance* result;
  };
  constexpr std::size_t STOPS_PER_PART = 256;
  std::vector<std::vector<Far>> parts((stops.size() + STOPS_PER_PART - 1) / STOPS_PER_PART);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 1), [&](const auto& range) {
    TextSet near_routes;
    for (std::size_t part = range.begin(); part != range.end(); ++part) {
      const std::size_t last = std::min(stops.size(), (part + 1) * STOPS_PER_PART);
      for (std::size_t k = part * STOPS_PER_PART; k < last; ++k) {
        if (!distances[k]) continue;
        const std::vector<ShapeDistance>& results = *distances[k];
        // Shape ids are distinct in the list, so every near result is "another
        // shape" for a far one: the routes of all near shapes form one set.
        near_routes.clear();
        for (const ShapeDistance& r : results)
          if (r.distance_km <= r.limit_km)
            if (const auto g = by_shape.find(r.shape_id))
              near_routes.insert(by_shape.routes[*g].begin(), by_shape.routes[*g].end());
        for (const ShapeDistance& r : results) {
          if (!(r.distance_km > r.limit_km)) continue;
          if (const auto g = by_shape.find(r.shape_id); g && shares_route(by_shape.routes[*g], near_routes)) continue;
          parts[part].push_back({static_cast<std::uint32_t>(k), &r});
        }
      }
    }
  });
  std::vector<Far> far;
  for (auto& part : parts) far.insert(far.end(), part.begin(), part.end());
  parts = {};
  // The earliest calls of every reported shape with trips, each built once,
  // side by side.
  std::vector<std::string_view> called;
  called.reserve(far.size());
  for (const Far& f : far)
    if (by_shape.find(f.result->shape_id)) called.push_back(f.result->shape_id);
  tbb::parallel_sort(called.begin(), called.end());
  called.erase(std::unique(called.begin(), called.end()), called.end());
  std::vector<TextMap<std::uint32_t>> calls(called.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, called.size(), 1), [&](const auto& range) {
    for (std::size_t c = range.begin(); c != range.end(); ++c)
      calls[c] = earliest_calls(ctx, by_shape, *by_shape.find(called[c]));
  });
  const std::size_t base = ctx.out.size();
  const std::uint32_t first = ctx.counter;
  ctx.out.resize(base + far.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, far.size(), 256), [&](const auto& range) {
    for (std::size_t j = range.begin(); j != range.end(); ++j) {
      std::uint32_t counter = first + static_cast<std::uint32_t>(j);
      const std::string_view stop_id = stops[far[j].stop];
      const ShapeDistance& r = *far[j].result;
      std::optional<std::string> example;
      if (const auto c = std::lower_bound(called.begin(), called.end(), r.shape_id);
          c != called.end() && *c == r.shape_id) {
        const TextMap<std::uint32_t>& earliest = calls[static_cast<std::size_t>(c - called.begin())];
        if (const auto t = earliest.find(stop_id); t != earliest.end())
          example = hh_mm(t->second / 3600, t->second % 3600 / 60);
      }
      const double metres = r.distance_km * 1000;
      const double limit_m = r.limit_km * 1000;
      const auto line = ctx.maps.stop_lines.find(stop_id);
      auto n = k6_notice(
          counter,
          {.rule_id = "GEO_009",
           .entity_type = EntityType::Stop,
           .entity_id = std::string(stop_id),
           .scope_key = std::string(stop_id),
           .file = "stops.txt",
           .line = line != ctx.maps.stop_lines.end() ? std::optional<std::uint64_t>(line->second) : std::nullopt,
           .field = std::string(STOP_COORD_FIELDS),
           .observed_value = fmt::format("{:.1f}m (shape '{}')", metres, r.shape_id),
           .expected_value = fmt::format("≤ {:.0f}m", limit_m),
           .message = fmt::format("'{}' kodlu '{}' durağı {} {:.1f}m uzakta{} (eşik: {:.0f}m).", stop_id,
                                  display_name(ctx.maps, stop_id), shape_phrase(ctx.maps, r.shape_id), metres,
                                  example ? fmt::format(", örn. {} kalkışlı sefer", *example) : std::string(), limit_m),
           .remediation = "Durak koordinatlarını veya güzergah noktalarını düzeltin."});
      n.details.emplace();
      n.set_detail("shape_id", std::string(r.shape_id));
      if (example) n.set_detail("example_dep", *example);
      ctx.out[base + j] = std::move(n);
    }
  });
  ctx.counter = first + static_cast<std::uint32_t>(far.size());
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void step_geo_009_shp_013(Context& ctx) {
  tbb::this_task_arena::isolate([&] { place_stops_near_shapes(ctx); });
}

namespace {

// A stop of a grid cell that takes part in the cluster search.
struct CellStop {
  std::uint32_t record = 0;
  double lat = 0;
  double lon = 0;
  std::string_view id;
  std::optional<std::string_view> parent;  // trimmed; none when absent or empty
  bool subject = false;                    // may be reported itself
};

std::optional<std::string_view> trimmed_parent(const k2::stops::StopRecord& s) {
  const auto cell = s.raw.get("parent_station");
  if (!cell) return std::nullopt;
  const std::string_view t = platform::unicode::trim_white_space(*cell);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<LatLon> stop_coordinates(const k2::stops::StopRecord& s) {
  if (s.stop_lat && s.stop_lon) return LatLon{*s.stop_lat, *s.stop_lon};
  const auto lat = recoverable_stop_coord(s, "stop_lat");
  const auto lon = recoverable_stop_coord(s, "stop_lon");
  if (lat && lon) return LatLon{*lat, *lon};
  return std::nullopt;
}

bool related(const CellStop& a, const CellStop& b) {
  if (b.parent && *b.parent == a.id) return true;
  if (a.parent && *a.parent == b.id) return true;
  return a.parent && b.parent && *a.parent == *b.parent;
}

// Stops of a cell that share one position.
struct Pile {
  double lat = 0;
  double lon = 0;
  std::vector<std::uint32_t> members;
  // For large piles: how many members have each parent, each stop_id, and
  // each (stop_id, parent) pair.
  struct Tally {
    TextMap<std::uint32_t> parents;
    TextMap<std::uint32_t> ids;
    absl::flat_hash_map<std::pair<std::string_view, std::string_view>, std::uint32_t> id_parents;
  };
  std::optional<Tally> tally;
};

constexpr std::size_t SMALL_PILE = 8;

Pile::Tally tally(const std::vector<CellStop>& members, std::span<const std::uint32_t> pile) {
  Pile::Tally t;
  for (const std::uint32_t m : pile) {
    const CellStop& b = members[m];
    ++t.ids[b.id];
    if (!b.parent) continue;
    ++t.parents[*b.parent];
    ++t.id_parents[{b.id, *b.parent}];
  }
  return t;
}

template <class Map, class Key>
std::uint64_t count_of(const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it != map.end() ? it->second : 0;
}

// The members of `pile` other than stop `a` that are not related to it.
std::uint64_t unrelated_in_pile(const std::vector<CellStop>& members, const Pile& pile, std::uint32_t a_index,
                                bool holds_a) {
  const CellStop& a = members[a_index];
  if (!pile.tally) {
    std::uint64_t n = 0;
    for (const std::uint32_t o : pile.members)
      if (o != a_index && !related(a, members[o])) ++n;
    return n;
  }
  // Related are the members whose parent is A's id or A's parent (C1) and
  // those whose id is A's parent (C2); counted once each.
  const Pile::Tally& t = *pile.tally;
  std::uint64_t c1 = count_of(t.parents, a.id);
  std::uint64_t c2 = 0, both = 0;
  if (a.parent) {
    const std::string_view pa = *a.parent;
    if (pa != a.id) c1 += count_of(t.parents, pa);
    c2 = count_of(t.ids, pa);
    both = count_of(t.id_parents, std::pair{pa, a.id});
    if (pa != a.id) both += count_of(t.id_parents, std::pair{pa, pa});
  }
  std::uint64_t excluded = c1 + c2 - both;
  // A itself is among the related ones when it has a parent (its parent is
  // its own); otherwise it is taken out here.
  if (holds_a && !a.parent) ++excluded;
  return pile.members.size() - excluded;
}

// Bucket key of a position on a grid finer than the cell.
using Bucket = std::pair<std::int64_t, std::int64_t>;

std::int64_t bucket_of(double v, double size) { return static_cast<std::int64_t>(std::floor(v / size)); }

// The stops of one cell, compared within neighbouring buckets only. Two
// stops whose buckets are not adjacent lie at least `radius_km` apart on the
// haversine sphere, so the counts are those of comparing every pair.
void cluster_cell(Context& ctx, const k5_derived::GridCell& cell, std::span<const std::uint32_t> entries,
                  double radius_km) {
  const auto& stops = ctx.records.stops;
  const double cell_deg = ctx.derived.grid_cell_deg > 0 ? ctx.derived.grid_cell_deg : k5_derived::GRID_CELL_DEG;
  const double lat_lo = cell.first * cell_deg, lat_hi = lat_lo + cell_deg;
  const double lon_lo = cell.second * cell_deg, lon_hi = lon_lo + cell_deg;
  std::vector<CellStop> members;
  members.reserve(entries.size());
  for (const std::uint32_t i : entries) {
    if (i >= stops.size()) continue;
    const auto& s = stops[i];
    if (s.location_type && *s.location_type != 0) continue;
    const auto pos = stop_coordinates(s);
    if (!pos) continue;
    // A position outside its own cell (a saturated or broken coordinate)
    // would void the bucket bound; such stops take no part.
    if (!(pos->first >= lat_lo - 1e-9 && pos->first <= lat_hi + 1e-9 && pos->second >= lon_lo - 1e-9 &&
          pos->second <= lon_hi + 1e-9))
      continue;
    const bool null_island = std::abs(pos->first) < 0.1 && std::abs(pos->second) < 0.1;
    members.push_back({i, pos->first, pos->second, s.stop_id, trimmed_parent(s), !null_island});
  }
  if (members.size() < 3) return;
  // Haversine distance >= R·|Δφ| and >= R·c·|Δλ| (c the smallest |cos φ| of
  // the cell, both stops on the same side of a pole or the equator's
  // antipode), less a hair for rounding: buckets a little wider than the
  // radius in each direction keep every pair within it adjacent.
  const double margin = 1.001;
  const double lat_size = radius_km / (EARTH_RADIUS_KM * DEG_TO_RAD) * margin + 1e-12;
  double min_cos = std::min(std::abs(std::cos(lat_lo * DEG_TO_RAD)), std::abs(std::cos(lat_hi * DEG_TO_RAD)));
  // A pole (or its mirror past ±90) inside the cell leaves no bound east-west.
  if (90 + 180 * std::ceil((lat_lo - 90) / 180) <= lat_hi) min_cos = 0;
  double lon_size = cell_deg * 2;
  if (min_cos > 1e-6)
    lon_size = std::min(lon_size, radius_km / (EARTH_RADIUS_KM * min_cos * DEG_TO_RAD) * margin + 1e-12);
  // Stops at one position share one distance to every other stop, so a
  // pile of them (a placeholder coordinate) costs one test per pile.
  absl::flat_hash_map<std::pair<double, double>, std::uint32_t> group_of_position;
  std::vector<Pile> piles;
  std::vector<std::uint32_t> pile_of(members.size());
  for (std::uint32_t m = 0; m < members.size(); ++m) {
    auto [it, fresh] = group_of_position.try_emplace(std::pair{members[m].lat, members[m].lon},
                                                     static_cast<std::uint32_t>(piles.size()));
    if (fresh) piles.push_back({members[m].lat, members[m].lon, {}, {}});
    pile_of[m] = it->second;
    piles[it->second].members.push_back(m);
  }
  absl::flat_hash_map<Bucket, std::vector<std::uint32_t>> buckets;
  std::vector<Bucket> keys(piles.size());
  for (std::uint32_t p = 0; p < piles.size(); ++p) {
    keys[p] = {bucket_of(piles[p].lat, lat_size), bucket_of(piles[p].lon, lon_size)};
    buckets[keys[p]].push_back(p);
    if (piles[p].members.size() > SMALL_PILE) piles[p].tally = tally(members, piles[p].members);
  }
  for (std::uint32_t m = 0; m < members.size(); ++m) {
    const CellStop& a = members[m];
    if (!a.subject) continue;
    const Bucket key = keys[pile_of[m]];
    std::uint64_t count = 0;
    for (std::int64_t di = -1; di <= 1; ++di)
      for (std::int64_t dj = -1; dj <= 1; ++dj) {
        const auto it = buckets.find(Bucket{key.first + di, key.second + dj});
        if (it == buckets.end()) continue;
        for (const std::uint32_t p : it->second) {
          const Pile& pile = piles[p];
          if (!(haversine_km(a.lat, a.lon, pile.lat, pile.lon) < radius_km)) continue;
          count += unrelated_in_pile(members, pile, m, p == pile_of[m]);
        }
      }
    if (count < 2) continue;
    const auto& s = stops[a.record];
    const std::string_view name = s.stop_name && !s.stop_name->empty() ? std::string_view(*s.stop_name) : a.id;
    ctx.out.push_back(k6_notice(
        ctx.counter, {.rule_id = "GEO_012",
                      .entity_type = EntityType::Stop,
                      .entity_id = std::string(a.id),
                      .scope_key = std::string(a.id),
                      .file = "stops.txt",
                      .line = s.line,
                      .field = std::string(STOP_COORD_FIELDS),
                      .observed_value = std::to_string(count + 1),
                      .message = fmt::format("'{}' durağu (kod: '{}') çevresinde {} durak {:.0f}m içinde kümelenmiş.",
                                             name, a.id, count + 1, ctx.config.stop_too_close_m),
                      .remediation = "Duraksallar aynı fiziksel noktayı temsil ediyorsa birleştirin."}));
  }
}

}  // namespace

void step_geo_012(Context& ctx) {
  const double radius_km = ctx.config.stop_too_close_m / 1000;
  std::vector<const std::pair<const k5_derived::GridCell, std::vector<std::uint32_t>>*> cells;
  for (const auto& entry : ctx.derived.spatial_grid)
    if (entry.second.size() >= 3) cells.push_back(&entry);
  std::sort(cells.begin(), cells.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : cells) {
    const auto valid = std::count_if(entry->second.begin(), entry->second.end(),
                                     [&](std::uint32_t i) { return i < ctx.records.stops.size(); });
    if (valid >= 3) cluster_cell(ctx, entry->first, entry->second, radius_km);
  }
  // The count of stops with coordinates closes the placement checks.
  const auto with_lat = std::count_if(ctx.records.stops.begin(), ctx.records.stops.end(),
                                      [](const k2::stops::StopRecord& s) { return s.stop_lat.has_value(); });
  if (with_lat > 0)
    ctx.out.push_back(k6_notice(ctx.counter, {.rule_id = "GEO_013",
                                              .entity_type = EntityType::Feed,
                                              .file = "stops.txt",
                                              .observed_value = std::to_string(with_lat),
                                              .message = fmt::format("Feed {} koordinatlı durak içeriyor.", with_lat),
                                              .remediation = "Bu bilgi notu; aksiyona gerek yoktur."}));
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
