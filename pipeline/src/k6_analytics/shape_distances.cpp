// shape_dist_traveled in shapes.txt and stop_times.txt against the geometry.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;
constexpr std::uint32_t NO_SEQ = 0xFFFFFFFFu;

bool present(double v) { return !std::isnan(v); }

constexpr std::uint32_t NO_GROUP = 0xFFFFFFFFu;

// A shape point with a distance, and its place in shapes.txt.
struct DistPoint {
  double dist, lat, lon;
  std::uint32_t index;
};

// Appends `count` notices built side by side by `build(j, counter)`, numbered
// as building them one after another on ctx.counter numbers them.
template <class Build>
void push_numbered(Context& ctx, std::size_t count, Build&& build) {
  const std::size_t base = ctx.out.size();
  const std::uint32_t first = ctx.counter;
  ctx.out.resize(base + count);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256), [&](const auto& range) {
      for (std::size_t j = range.begin(); j != range.end(); ++j) {
        std::uint32_t counter = first + static_cast<std::uint32_t>(j);
        ctx.out[base + j] = build(j, counter);
      }
    });
  });
  ctx.counter = first + static_cast<std::uint32_t>(count);
}

// The shapes of the points by text: every distinct non-empty shape_id of the
// points' table is one group, in byte order after group 0, which holds the
// empty text (number 0, numbers past the table and empty texts). Grouping by
// number hashes no text per point.
struct TextGroups {
  std::vector<std::string_view> ids;     // by group
  std::vector<std::uint32_t> of_number;  // by table number
  std::uint32_t of(std::uint32_t number) const { return number < of_number.size() ? of_number[number] : 0; }
  // The group of a shape_id text; none for the empty text and texts no point names.
  std::optional<std::uint32_t> find(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    const auto it = std::lower_bound(ids.begin() + 1, ids.end(), id);
    if (it == ids.end() || *it != id) return std::nullopt;
    return static_cast<std::uint32_t>(it - ids.begin());
  }
};

TextGroups text_groups(const k2::EntityRecords& records) {
  const auto& table = records.shape_ids;
  std::vector<std::pair<std::string_view, std::uint32_t>> named;
  named.reserve(table.size());
  for (std::uint32_t k = 1; k < table.size(); ++k)
    if (!table[k].empty()) named.emplace_back(table[k].view(), k);
  tbb::parallel_sort(named.begin(), named.end());
  TextGroups g;
  g.ids.reserve(named.size() + 1);
  g.ids.emplace_back();
  g.of_number.assign(table.size(), 0);
  for (const auto& [text, k] : named) {
    if (text != g.ids.back()) g.ids.push_back(text);
    g.of_number[k] = static_cast<std::uint32_t>(g.ids.size() - 1);
  }
  return g;
}

constexpr std::size_t POINTS_PER_CHUNK = 1 << 14;

// Calls `run(group, first, last)` for the runs of points [first, last) of
// one group, side by side over chunks of the points; `group(i)` is NO_GROUP
// for a point left out. Points of a shape mostly lie together, so the callers'
// shared counters are touched once a run rather than once a point.
template <class Group, class Run>
void for_each_run(std::size_t count, Group&& group, Run&& run) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, POINTS_PER_CHUNK), [&](const auto& range) {
    std::size_t i = range.begin();
    while (i != range.end()) {
      const std::uint32_t g = group(i);
      std::size_t j = i + 1;
      while (j != range.end() && group(j) == g) ++j;
      if (g != NO_GROUP) run(g, i, j);
      i = j;
    }
  });
}

// A finding of shp_023 on one shape: the rule, the pair of points and, for a
// pair apart, the distance between them in metres.
struct PairFind {
  std::uint32_t group;
  std::uint8_t rule;  // 0 SHP_023, 1 SHP_028, 2 SHP_029
  std::uint32_t a, b;
  double d;
};

}  // namespace

// Each shape's points with both coordinates, by shape_pt_sequence and then
// file order: bucketed and sorted side by side, each shape then walked on its
// own and the findings written in byte order of the shapes.
static void find_equal_distances(Context& ctx) {
  const auto& pts = ctx.records.shapes;
  const TextGroups groups = text_groups(ctx.records);
  const std::size_t group_count = groups.ids.size();
  const auto group_of = [&](std::size_t i) {
    return present(pts[i].shape_pt_lat) && present(pts[i].shape_pt_lon) ? groups.of(pts[i].shape_id) : NO_GROUP;
  };
  std::vector<std::uint32_t> start(group_count + 1, 0);
  for_each_run(pts.size(), group_of, [&](std::uint32_t g, std::size_t first, std::size_t last) {
    std::atomic_ref<std::uint32_t>(start[g + 1])
        .fetch_add(static_cast<std::uint32_t>(last - first), std::memory_order_relaxed);
  });
  for (std::size_t g = 0; g < group_count; ++g) start[g + 1] += start[g];
  std::vector<std::uint32_t> members(start.back());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for_each_run(pts.size(), group_of, [&](std::uint32_t g, std::size_t first, std::size_t last) {
      std::uint32_t at = std::atomic_ref<std::uint32_t>(fill[g]).fetch_add(static_cast<std::uint32_t>(last - first),
                                                                           std::memory_order_relaxed);
      for (std::size_t i = first; i != last; ++i) members[at++] = static_cast<std::uint32_t>(i);
    });
  }
  const auto seq = [&](std::uint32_t i) { return pts[i].shape_pt_sequence == NO_SEQ ? 0u : pts[i].shape_pt_sequence; };
  constexpr std::size_t GROUPS_PER_PART = 256;
  std::vector<std::vector<PairFind>> parts((group_count + GROUPS_PER_PART - 1) / GROUPS_PER_PART);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 1), [&](const auto& range) {
    for (std::size_t part = range.begin(); part != range.end(); ++part) {
      const std::size_t last_group = std::min(group_count, (part + 1) * GROUPS_PER_PART);
      for (std::size_t g = part * GROUPS_PER_PART; g < last_group; ++g) {
        const std::span<std::uint32_t> group(members.data() + start[g], start[g + 1] - start[g]);
        if (group.size() < 2) continue;
        const auto by_seq = [&](std::uint32_t a, std::uint32_t b) {
          return seq(a) < seq(b) || (seq(a) == seq(b) && a < b);
        };
        if (!std::is_sorted(group.begin(), group.end(), by_seq)) std::sort(group.begin(), group.end(), by_seq);
        bool same_place = false, moved = false, tiny = false;
        for (std::size_t j = 0; j + 1 < group.size() && !(same_place && moved && tiny); ++j) {
          const auto& a = pts[group[j]];
          const auto& b = pts[group[j + 1]];
          if (!present(a.shape_dist_traveled) || !present(b.shape_dist_traveled) ||
              !(std::abs(a.shape_dist_traveled - b.shape_dist_traveled) < 1e-9))
            continue;
          const auto find = [&](std::uint8_t rule, double d) {
            parts[part].push_back({static_cast<std::uint32_t>(g), rule, group[j], group[j + 1], d});
          };
          if (std::abs(a.shape_pt_lat - b.shape_pt_lat) < 1e-9 && std::abs(a.shape_pt_lon - b.shape_pt_lon) < 1e-9) {
            if (same_place) continue;
            same_place = true;
            find(0, 0);
            continue;
          }
          const double d = haversine_m(a.shape_pt_lat, a.shape_pt_lon, b.shape_pt_lat, b.shape_pt_lon);
          if (d >= 1.1) {
            if (moved) continue;
            moved = true;
            find(1, d);
          } else {
            // NaN distances from broken coordinates land here as well.
            if (tiny) continue;
            tiny = true;
            find(2, d);
          }
        }
      }
    }
  });
  members = {};
  std::vector<PairFind> finds;
  for (auto& part : parts) finds.insert(finds.end(), part.begin(), part.end());
  parts = {};
  push_numbered(ctx, finds.size(), [&](std::size_t k, std::uint32_t& counter) {
    const PairFind& f = finds[k];
    const std::string_view shape_id = groups.ids[f.group];
    const auto& a = pts[f.a];
    const auto& b = pts[f.b];
    const double dist = a.shape_dist_traveled;
    notice_factory::Fields fields;
    if (f.rule == 0)
      fields = {.rule_id = "SHP_023",
                .observed_value = fmt::format("dist={:.4f}, ({:.6f},{:.6f})", dist, a.shape_pt_lat, a.shape_pt_lon),
                .message = fmt::format("{}'{}' şeklinde art arda iki noktanın shape_dist_traveled ({:.4f}) ve "
                                       "koordinatları aynı — tekrar eden nokta.",
                                       route_prefix(ctx.maps, shape_id), shape_id, dist),
                .remediation = "Yinelenen shape noktasını kaldırın."};
    else if (f.rule == 1)
      fields = {.rule_id = "SHP_028",
                .observed_value = fmt::format("dist={:.4f}, ({:.6f},{:.6f})→({:.6f},{:.6f})", dist, a.shape_pt_lat,
                                              a.shape_pt_lon, b.shape_pt_lat, b.shape_pt_lon),
                .expected_value = "artan dist",
                .message = fmt::format("'{}' şeklinde art arda iki noktanın shape_dist_traveled ({:.4f}) aynı ama "
                                       "koordinatları farklı — mesafe artmadan konum değişmiş.",
                                       shape_id, dist),
                .remediation = "Ardışık shape noktalarına artan shape_dist_traveled değerleri atayın."};
    else
      fields = {.rule_id = "SHP_029",
                .observed_value = fmt::format("dist={:.4f}, Δ≈{:.2f}m", dist, f.d),
                .expected_value = "artan dist",
                .message = fmt::format("'{}' şeklinde art arda iki noktanın shape_dist_traveled ({:.4f}) "
                                       "aynı, koordinat farkı çok küçük (eşik altı).",
                                       shape_id, dist),
                .remediation =
                    "Ardışık shape noktalarına artan shape_dist_traveled değerleri atayın ya da "
                    "yinelenen noktayı kaldırın."};
    fields.entity_type = EntityType::Shape;
    fields.entity_id = shape_id;
    fields.scope_key = shape_id;
    fields.file = "shapes.txt";
    fields.field = "shape_dist_traveled";
    return k6_notice(counter, std::move(fields));
  });
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void step_shp_023(Context& ctx) {
  tbb::this_task_arena::isolate([&] { find_equal_distances(ctx); });
}

bool any_row_distance(Context& ctx) {
  std::call_once(ctx.state.distance_once, [&] {
    if (ctx.stop_times.source == nullptr) return;
    const auto& rows = ctx.stop_times.source->rows;
    // Isolated, so that this thread waits on no other step's task while the
    // flag is taken.
    ctx.state.any_distance = tbb::this_task_arena::isolate([&] {
      return tbb::parallel_reduce(
          tbb::blocked_range<std::size_t>(0, rows.size(), 1 << 16), false,
          [&](const auto& range, bool any) {
            for (std::size_t i = range.begin(); i != range.end() && !any; ++i)
              any = !std::isnan(rows[i].shape_dist_traveled);
            return any;
          },
          [](bool a, bool b) { return a || b; });
    });
  });
  return ctx.state.any_distance;
}

void step_stm_017(Context& ctx) {
  // Trips in byte order; those without a distance on some row are the candidates.
  const auto& missing = ctx.stop_times.first_missing_dist_line;
  const auto& trips = ctx.sorted_trips;
  std::vector<std::optional<std::uint64_t>> line_of(missing.empty() ? 0 : trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, line_of.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t)
      if (const std::uint64_t* line = missing.find(trips[t].first);
          line != nullptr && !route_is_rail(ctx.maps, ctx.state.trip_routes[t]))
        line_of[t] = *line;
  });
  std::vector<std::pair<std::size_t, std::uint64_t>> candidates;
  for (std::size_t t = 0; t < line_of.size(); ++t)
    if (line_of[t]) candidates.emplace_back(t, *line_of[t]);
  line_of = {};
  // Whether any row uses shape_dist_traveled is read from the compact rows
  // (stage k2 keeps no full stop-time records), side by side, and only when
  // it decides anything.
  const bool any_distance = candidates.size() >= 2 && any_row_distance(ctx);
  if (any_distance || candidates.size() < 2) {
    // One notice a trip, which may be every trip of the feed: built side by side.
    push_numbered(ctx, candidates.size(), [&](std::size_t j, std::uint32_t& counter) {
      const auto& [t, line] = candidates[j];
      const std::string_view trip_id = trips[t].first;
      return k6_notice(
          counter, {.rule_id = "STM_017",
                    .entity_type = EntityType::Trip,
                    .entity_id = std::string(trip_id),
                    .scope_key = std::string(trip_id),
                    .file = "stop_times.txt",
                    .line = line,
                    .field = "shape_dist_traveled",
                    .message = fmt::format("'{}' hattının{} seferinde güzergah mesafe bilgisi "
                                           "(shape_dist_traveled) eksik — durak konumları doğrulanamıyor.",
                                           ctx.state.trip_routes[t], departure_suffix(ctx.maps, trip_id)),
                    .remediation = "Tüm stop_times satırlarına shape_dist_traveled ekleyin ya da tümünden kaldırın."});
    });
    return;
  }
  // Shape numbers are distinct for distinct texts: counting numbers counts shapes.
  std::vector<bool> seen(ctx.records.trip_intern.shape_id.size(), false);
  std::size_t shape_count = 0;
  for (const auto& [t, line] : candidates)
    if (const std::uint32_t shape = ctx.state.trip_shapes[t]; shape != 0 && !seen[shape]) {
      seen[shape] = true;
      ++shape_count;
    }
  ctx.out.push_back(k6_notice(
      ctx.counter, {.rule_id = "STM_017",
                    .entity_type = EntityType::Feed,
                    .file = "stop_times.txt",
                    .field = "shape_dist_traveled",
                    .observed_value = std::to_string(candidates.size()),
                    .message = fmt::format("Feed genelinde shape_dist_traveled hiç kullanılmamış: {} güzergaha ait {} "
                                           "sefer etkileniyor — durak konumları güzergah üzerinde doğrulanamıyor.",
                                           shape_count, candidates.size()),
                    .remediation = "Tüm stop_times satırlarına shape_dist_traveled ekleyin ya da güzergah bazlı mesafe "
                                   "verisi sağlayın."}));
}

void step_shp_030(Context& ctx) {
  struct Counts {
    std::uint64_t total = 0, with = 0;
  };
  // Points counted by shape number, side by side over runs of points, then
  // by text.
  const auto& pts = ctx.records.shapes;
  std::vector<Counts> by_number(ctx.records.shape_ids.size());
  // Isolated: while the loop waits, this thread takes on no other step.
  tbb::this_task_arena::isolate([&] {
    for_each_run(
        pts.size(),
        [&](std::size_t i) { return shape_id_text(ctx.records, pts[i].shape_id).empty() ? NO_GROUP : pts[i].shape_id; },
        [&](std::uint32_t number, std::size_t first, std::size_t last) {
          std::uint64_t with = 0;
          for (std::size_t i = first; i != last; ++i) with += present(pts[i].shape_dist_traveled);
          Counts& c = by_number[number];
          std::atomic_ref<std::uint64_t>(c.total).fetch_add(last - first, std::memory_order_relaxed);
          std::atomic_ref<std::uint64_t>(c.with).fetch_add(with, std::memory_order_relaxed);
        });
  });
  TextMap<Counts> counts;
  for (std::size_t k = 0; k < by_number.size(); ++k) {
    if (by_number[k].total == 0) continue;
    auto& c = counts[shape_id_text(ctx.records, static_cast<std::uint32_t>(k))];
    c.total += by_number[k].total;
    c.with += by_number[k].with;
  }
  struct Affected {
    std::uint64_t trips = 0;
    std::vector<std::string_view> first;
  };
  // Whether each trip's rows use distances its shape lacks, side by side (the
  // rows lie all over memory); then tallied in file order.
  const auto& trips = ctx.records.trips;
  // Without a distance on any row no trip uses them.
  std::vector<char> uses(counts.empty() || !any_row_distance(ctx) ? 0 : trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, uses.size(), 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& t = trips[i];
      const std::string_view shape_id = trip_shape_text(ctx.records, t);
      if (shape_id.empty()) continue;
      const auto c = counts.find(shape_id);
      if (c == counts.end() || c->second.total == 0 || c->second.with == c->second.total) continue;
      const auto* rows = ctx.stop_times.trip_rows.find(t.trip_id.view());
      if (rows == nullptr ||
          std::none_of(rows->begin(), rows->end(),
                       [](const CompactStopTime& r) { return !std::isnan(r.shape_dist_traveled); }))
        continue;
      uses[i] = 1;
    }
  });
  TextMap<Affected> affected;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (!uses[i]) continue;
    const auto& t = trips[i];
    const std::string_view shape_id = trip_shape_text(ctx.records, t);
    auto& a = affected[shape_id];
    ++a.trips;
    if (a.first.size() < 3) a.first.push_back(t.trip_id.view());
  }
  for (const std::string_view shape_id : sorted_keys(affected)) {
    const Counts& c = counts.at(shape_id);
    const Affected& a = affected.at(shape_id);
    const std::uint64_t missing = c.total > c.with ? c.total - c.with : 0;
    auto n = k6_notice(
        ctx.counter,
        {.rule_id = "SHP_030",
         .entity_type = EntityType::Shape,
         .entity_id = std::string(shape_id),
         .scope_key = std::string(shape_id),
         .file = "shapes.txt",
         .field = "shape_dist_traveled",
         .observed_value = fmt::format("{}/{} shape noktası", c.with, c.total),
         .expected_value = "tüm shape noktalarında değer",
         .message = fmt::format("'{}' shape'i kullanan {} trip stop_times.txt'te shape_dist_traveled kullanıyor, "
                                "ancak shape noktalarının {}/{} tanesinde shapes.txt shape_dist_traveled değeri "
                                "eksik.",
                                shape_id, a.trips, missing, c.total),
         .remediation = "İlgili shape noktalarına stop_times.txt ile aynı birimde shape_dist_traveled ekleyin veya bu "
                        "alanı ilgili trip'lerin stop_times kayıtlarından tutarlı biçimde kaldırın."});
    n.details.emplace();
    n.set_detail("shape_point_count", std::to_string(c.total));
    n.set_detail("shape_points_with_dist", std::to_string(c.with));
    n.set_detail("shape_points_missing_dist", std::to_string(missing));
    n.set_detail("affected_trip_count", std::to_string(a.trips));
    n.set_detail("representative_trip_ids", fmt::format("{}", fmt::join(a.first, ",")));
    ctx.out.push_back(std::move(n));
  }
}

static void place_rows_on_shapes(Context& ctx) {
  const auto& pts = ctx.records.shapes;
  // Shapes by number, a text listed twice keeping one group; the empty text
  // has none, as no trip with a shape names it.
  const auto& table = ctx.records.shape_ids;
  std::vector<std::uint32_t> group_of_number(table.size(), NO_GROUP);
  std::vector<std::string_view> group_ids;
  {
    TextMap<std::uint32_t> group_of_text;
    for (std::uint32_t k = 1; k < table.size(); ++k) {
      if (table[k].empty()) continue;
      const auto [it, fresh] = group_of_text.try_emplace(table[k].view(), static_cast<std::uint32_t>(group_ids.size()));
      if (fresh) group_ids.push_back(table[k].view());
      group_of_number[k] = it->second;
    }
  }
  const auto group_of_point = [&](const k2::shapes::ShapePointRecord& p) {
    if (!present(p.shape_pt_lat) || !present(p.shape_pt_lon) || !present(p.shape_dist_traveled)) return NO_GROUP;
    return p.shape_id < group_of_number.size() ? group_of_number[p.shape_id] : NO_GROUP;
  };
  // Each shape's points with a distance, by distance and then file order (a
  // stable sort by distance): counted and placed side by side in any order,
  // the order then given by the sort alone.
  std::vector<std::uint32_t> start(group_ids.size() + 1, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pts.size(), 1 << 14), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      if (const std::uint32_t g = group_of_point(pts[i]); g != NO_GROUP)
        std::atomic_ref<std::uint32_t>(start[g + 1]).fetch_add(1, std::memory_order_relaxed);
  });
  for (std::size_t g = 0; g < group_ids.size(); ++g) start[g + 1] += start[g];
  // Without a shape point that has a distance no row is placed.
  if (start.back() == 0) return;
  std::vector<DistPoint> points(start.back());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pts.size(), 1 << 14), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i)
        if (const std::uint32_t g = group_of_point(pts[i]); g != NO_GROUP) {
          const std::uint32_t at = std::atomic_ref<std::uint32_t>(fill[g]).fetch_add(1, std::memory_order_relaxed);
          points[at] = {pts[i].shape_dist_traveled, pts[i].shape_pt_lat, pts[i].shape_pt_lon,
                        static_cast<std::uint32_t>(i)};
        }
    });
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, group_ids.size(), 64), [&](const auto& range) {
    for (std::size_t g = range.begin(); g != range.end(); ++g)
      std::sort(points.begin() + start[g], points.begin() + start[g + 1], [](const DistPoint& a, const DistPoint& b) {
        return a.dist < b.dist || (!(b.dist < a.dist) && a.index < b.index);
      });
  });
  std::vector<double> limit_km(group_ids.size());
  for (std::size_t g = 0; g < group_ids.size(); ++g)
    limit_km[g] = (ctx.rail_shapes.contains(group_ids[g]) ? ctx.config.stop_far_from_shape_m_rail
                                                          : ctx.config.stop_far_from_shape_m) /
                  1000.0;
  // The trips' shapes by their own shape numbers.
  const auto& trip_shapes = ctx.records.trip_intern.shape_id;
  std::vector<std::uint32_t> group_of_trip_shape(trip_shapes.size(), NO_GROUP);
  {
    TextMap<std::uint32_t> group_of_text;
    for (std::uint32_t g = 0; g < group_ids.size(); ++g) group_of_text.emplace(group_ids[g], g);
    for (std::size_t k = 1; k < trip_shapes.size(); ++k)
      if (const auto it = group_of_text.find(trip_shapes[k].view()); it != group_of_text.end())
        group_of_trip_shape[k] = it->second;
  }
  const std::vector<const LatLon*> positions = stop_position_table(ctx);

  // The rows far from where their distance puts them on the shape, trip by
  // trip side by side: each run of trips keeps the first far row of every
  // (stop, shape) pair it meets, in trip and row order, and the runs are
  // then joined in that order.
  struct Far {
    const CompactStopTime* row;
    double d;
    std::uint32_t group;
  };
  const auto& trips = ctx.records.trips;
  constexpr std::size_t TRIPS_PER_RUN = 1024;
  std::vector<std::vector<Far>> runs((trips.size() + TRIPS_PER_RUN - 1) / TRIPS_PER_RUN);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 1), [&](const auto& range) {
    for (std::size_t run = range.begin(); run != range.end(); ++run) {
      absl::flat_hash_set<std::pair<std::string_view, std::uint32_t>> seen;
      std::vector<Far>& found = runs[run];
      const std::size_t last = std::min(trips.size(), (run + 1) * TRIPS_PER_RUN);
      for (std::size_t i = run * TRIPS_PER_RUN; i < last; ++i) {
        const auto& t = trips[i];
        if (t.shape_id == 0 || t.shape_id >= group_of_trip_shape.size()) continue;
        const std::uint32_t g = group_of_trip_shape[t.shape_id];
        if (g == NO_GROUP || start[g + 1] - start[g] < 2) continue;
        const std::uint32_t entry = ctx.state.trip_of_record[i];
        if (entry == NO_TRIP) continue;
        const std::span<const DistPoint> list(points.data() + start[g], start[g + 1] - start[g]);
        for (const CompactStopTime& row : ctx.sorted_trips[entry].second) {
          if (std::isnan(row.shape_dist_traveled)) continue;
          const double s = row.shape_dist_traveled;
          const LatLon* stop = position_at(positions, row.stop);
          if (stop == nullptr) continue;
          // Points at or before s; distances are sorted, so a binary search counts them.
          const auto k = static_cast<std::size_t>(
              std::upper_bound(list.begin(), list.end(), s, [](double v, const DistPoint& p) { return v < p.dist; }) -
              list.begin());
          double lat, lon;
          if (k == 0) {
            lat = list.front().lat, lon = list.front().lon;
          } else if (k == list.size()) {
            lat = list.back().lat, lon = list.back().lon;
          } else {
            const DistPoint& p0 = list[k - 1];
            const DistPoint& p1 = list[k];
            if (std::abs(p1.dist - p0.dist) < 1e-9) {
              lat = p0.lat, lon = p0.lon;
            } else {
              const double f = (s - p0.dist) / (p1.dist - p0.dist);
              lat = p0.lat + f * (p1.lat - p0.lat);
              lon = p0.lon + f * (p1.lon - p0.lon);
            }
          }
          const double d = haversine_km(stop->first, stop->second, lat, lon);
          if (!(d > limit_km[g])) continue;
          if (seen.insert({ctx.stop_times.stop_text_of(row.stop), g}).second) found.push_back({&row, d, g});
        }
      }
    }
  });
  // A (stop, shape) pair is reported once, at its first far row.
  std::vector<Far> reported_rows;
  {
    absl::flat_hash_set<std::pair<std::string_view, std::uint32_t>> reported;
    for (auto& found : runs) {
      for (const Far& f : found)
        if (reported.insert({ctx.stop_times.stop_text_of(f.row->stop), f.group}).second) reported_rows.push_back(f);
      found = {};
    }
  }
  push_numbered(ctx, reported_rows.size(), [&](std::size_t j, std::uint32_t& counter) {
    const Far& f = reported_rows[j];
    const std::string_view stop_id = ctx.stop_times.stop_text_of(f.row->stop);
    const std::string_view shape_id = group_ids[f.group];
    const double s = f.row->shape_dist_traveled;
    const double limit = limit_km[f.group];
    return k6_notice(
        counter,
        {.rule_id = "SHP_024",
         .entity_type = EntityType::Stop,
         .entity_id = std::string(stop_id),
         .scope_key = std::string(stop_id),
         .file = "stop_times.txt",
         .line = f.row->line,
         .field = "shape_dist_traveled",
         .observed_value = fmt::format("{:.1f}m shape '{}'daki sdt={:.3f}", f.d * 1000, shape_id, s),
         .expected_value = fmt::format("≤ {:.0f}m", limit * 1000),
         .message =
             fmt::format("'{}' durağı (shape_dist_traveled={:.3f}) shape_dist_traveled konumundan {:.1f}m uzakta "
                         "(eşik: {:.0f}m).",
                         display_name(ctx.maps, stop_id), s, f.d * 1000, limit * 1000),
         .remediation = "stop_times.txt'deki shape_dist_traveled değerini ya da stop koordinatlarını düzeltin."});
  });
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void step_shp_024(Context& ctx) {
  tbb::this_task_arena::isolate([&] { place_rows_on_shapes(ctx); });
}

// Each shape's largest distance and its points with one, by shape number
// side by side; then each trip's rows against its shape, side by side, and
// the trips past their shape's end written in file order.
static void find_distances_past_shape_end(Context& ctx) {
  const auto& pts = ctx.records.shapes;
  const TextGroups groups = text_groups(ctx.records);
  const std::size_t group_count = groups.ids.size();
  struct Tally {
    double largest = 0.0;
    std::uint64_t total = 0, with = 0;
  };
  std::vector<Tally> tally(group_count);
  // Only the largest value counts, which no order of the points changes: two
  // equal values differ in sign at zero alone, and zero never replaces the
  // starting 0.0.
  for_each_run(
      pts.size(), [&](std::size_t i) { return pts[i].shape_id == 0 ? NO_GROUP : groups.of(pts[i].shape_id); },
      [&](std::uint32_t g, std::size_t first, std::size_t last) {
        double largest = 0.0;
        std::uint64_t with = 0;
        for (std::size_t i = first; i != last; ++i)
          if (present(pts[i].shape_dist_traveled)) {
            largest = std::max(largest, pts[i].shape_dist_traveled);
            ++with;
          }
        Tally& t = tally[g];
        std::atomic_ref<std::uint64_t>(t.total).fetch_add(last - first, std::memory_order_relaxed);
        std::atomic_ref<std::uint64_t>(t.with).fetch_add(with, std::memory_order_relaxed);
        std::atomic_ref<double> top(t.largest);
        double seen = top.load(std::memory_order_relaxed);
        while (seen < largest && !top.compare_exchange_weak(seen, largest, std::memory_order_relaxed)) {
        }
      });
  // The trips' shapes by their own shape numbers.
  const auto& trip_shapes = ctx.records.trip_intern.shape_id;
  std::vector<std::uint32_t> group_of_trip_shape(trip_shapes.size(), NO_GROUP);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(trip_shapes.size(), 1), 1024),
                    [&](const auto& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k)
                        if (const auto g = groups.find(trip_shapes[k].view())) group_of_trip_shape[k] = *g;
                    });
  const auto& trips = ctx.records.trips;
  std::vector<double> past(trips.size(), std::numeric_limits<double>::quiet_NaN());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 1024), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& t = trips[i];
      if (t.shape_id == 0 || t.shape_id >= group_of_trip_shape.size()) continue;
      const std::uint32_t g = group_of_trip_shape[t.shape_id];
      if (g == NO_GROUP || tally[g].total == 0 || tally[g].with != tally[g].total) continue;
      const auto* rows = ctx.stop_times.trip_rows.find(t.trip_id.view());
      if (rows == nullptr) continue;
      double m = -std::numeric_limits<double>::infinity();
      for (const CompactStopTime& r : *rows)
        if (!std::isnan(r.shape_dist_traveled)) m = std::max(m, static_cast<double>(r.shape_dist_traveled));
      if (!std::isfinite(m) || !(m > 1.001 * tally[g].largest)) continue;
      past[i] = m;
    }
  });
  std::vector<std::uint32_t> hits;
  for (std::size_t i = 0; i < past.size(); ++i)
    if (!std::isnan(past[i])) hits.push_back(static_cast<std::uint32_t>(i));
  push_numbered(ctx, hits.size(), [&](std::size_t j, std::uint32_t& counter) {
    const auto& t = trips[hits[j]];
    const double m = past[hits[j]];
    const double top = tally[group_of_trip_shape[t.shape_id]].largest;
    const std::string_view trip_id = t.trip_id.view();
    return k6_notice(
        counter,
        {.rule_id = "SHP_025",
         .entity_type = EntityType::Trip,
         .entity_id = std::string(trip_id),
         .scope_key = std::string(trip_id),
         .file = "stop_times.txt",
         .field = "shape_dist_traveled",
         .observed_value = fmt::format("{:.3f}", m),
         .expected_value = fmt::format("≤ {:.3f}", top),
         .message = fmt::format("'{}' hattının seferinde stop_times shape_dist_traveled ({:.3f}) şeklin "
                                "maksimum değerini ({:.3f}) aşıyor.",
                                route_or_trip(ctx, trip_id), m, top),
         .remediation = "stop_times.txt'deki shape_dist_traveled değerlerini shapes.txt ölçeğiyle eşleştirin."});
  });
}

void step_shp_025(Context& ctx) {
  tbb::this_task_arena::isolate([&] { find_distances_past_shape_end(ctx); });
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
