/*
 * Walks the points of each shape to report falling distances, repeated neighbouring points and
 * single-point shapes, and fills the derived table of segment lengths, total length and bounding
 * box. Shapes are sorted by id and walked in parallel, each with a private notice list and
 * counter, then joined in id order so that the numbers match those of a sequential pass.
 * Repeated-point notices are held back until their count is known, and notices for shapes no trip
 * names come last. The caller's `counter` runs through these phases, so moving one changes both
 * the order and the ids.
 */
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "pipeline/src/k3_entity_graph/record_fields.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k5_derived {
namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
namespace fields = k3_entity_graph::fields;

constexpr double DEG = 0.017453292519943295;
// Twice a radius of 6371 km: the factor 2 of the haversine formula is already folded in.
constexpr double EARTH_DIAMETER_KM = 12742.0;
// Machine epsilon of double, compared with a strict less-than. For coordinates of magnitude 1 or
// more, neighbouring doubles are at least this far apart, so only equal values pass.
constexpr double SAME_COORD = 2.220446049250313e-16;
// More shapes than this with repeated points give one feed-level notice.
constexpr std::size_t SHP_010_CAP = 50;
constexpr std::size_t SHP_010_EXAMPLES = 5;

// Great-circle distance on a sphere, from degrees. One degree of latitude on a meridian gives
// asin(sin(0.0087266)) * 12742, about 111.19 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double dlat = (lat2 - lat1) * DEG;
  const double dlon = (lon2 - lon1) * DEG;
  const double s1 = std::sin(dlat / 2);
  const double s2 = std::sin(dlon / 2);
  const double a = s1 * s1 + std::cos(lat1 * DEG) * std::cos(lat2 * DEG) * s2 * s2;
  return std::asin(std::sqrt(a)) * EARTH_DIAMETER_KM;
}

std::string num(double v) { return platform::number_format::shortest(v); }

}  // namespace

// Sets the file name itself, overwriting whatever the caller put there. The numbering further down
// relies on each call taking exactly one number from `counter`.
Notice k5_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  fields.file = "shapes.txt";
  return notice_factory::build("K5", "k5", counter, std::move(fields));
}

namespace {

// One shape's walk: its notices numbered on a counter of its own from zero,
// the repeated-point notice among them held apart, and its segments.
struct ShapeWalk {
  std::vector<Notice> notices;
  std::optional<Notice> repeated;
  // Numbers taken by this walk, including the one held by `repeated`, so it can exceed
  // notices.size() by one.
  std::uint32_t counted = 0;
  // Stays empty for a shape with fewer than two rows, which then gets no entry in the segment
  // table.
  std::optional<ShapeSegments> segments;
  std::string key;  // the shape_id of the segment table, made beside the walk
};

// Reads the shared records and writes only to its own result, so that many shapes can be walked at
// once. The rows are taken in the order given; the distance check and the segments both depend on
// that order.
ShapeWalk walk_shape(const k2::EntityRecords& records, std::string_view id,
                     const std::vector<k3_entity_graph::Row>& rows, bool used) {
  ShapeWalk walk;
  // An alias into the result, so the count of numbers used travels back with the notices.
  std::uint32_t& counter = walk.counted;
  if (rows.empty()) return walk;
  if (rows.size() == 1) {
    // An unused single-point shape stays silent here; walk_shapes reports it as unreferenced
    // instead.
    if (used) {
      Notice n = k5_notice(
          counter,
          {.rule_id = "SHP_006",
           .entity_type = EntityType::Shape,
           .entity_id = std::string(id),
           .scope_key = std::string(id),
           .line = records.shapes[rows[0]].line,
           .field = "shape_pt_sequence",
           .observed_value = "1",
           .expected_value = ">= 2",
           .message = fmt::format("'{}' güzergah şekli yalnızca 1 noktadan oluşuyor; en az 2 nokta gerekir.", id),
           .remediation = "shapes.txt'e bu shape_id için en az bir nokta daha ekleyin."});
      n.set_detail("shape_id", std::string(id));
      n.set_detail("shape_point_count", "1");
      walk.notices.push_back(std::move(n));
    }
    return walk;
  }
  // Created before any point is read, so a shape of two or more rows gets an entry even when none
  // of its points has coordinates.
  ShapeSegments& seg = walk.segments.emplace();
  // An upper bound: n points make at most n - 1 segments, fewer when some lack coordinates.
  seg.segment_km.reserve(rows.size() - 1);
  // Kept apart from `prev` because a row can carry a distance without coordinates, or the reverse.
  std::optional<double> prev_dist;
  struct Prev {
    double lat, lon;
    std::uint64_t line;
  };
  std::optional<Prev> prev;
  for (const auto row : rows) {
    const auto& p = records.shapes[row];
    const std::uint64_t line = p.line;
    // Checked before the coordinate test below, so a row without a position still takes part in
    // the distance check.
    if (const auto dist = fields::present(p.shape_dist_traveled)) {
      if (prev_dist && *dist < *prev_dist)
        walk.notices.push_back(k5_notice(
            counter,
            {.rule_id = "SHP_005",
             .entity_type = EntityType::Shape,
             .entity_id = std::string(id),
             .scope_key = std::string(id),
             .line = line,
             .field = "shape_dist_traveled",
             .observed_value = num(*dist),
             .expected_value = fmt::format("≥ {} (önceki sıra)", num(*prev_dist)),
             .message = fmt::format("shape_id '{}' için shape_dist_traveled shape_pt_sequence ile azalıyor: {} → {}.",
                                    id, num(*prev_dist), num(*dist)),
             .remediation = "shape_dist_traveled değerlerini her shape için shape_pt_sequence'e göre artan yazın."}));
      // Moves on even after a fall, so each drop is judged against its direct predecessor:
      // distances 0, 5, 3, 4 give one notice, for 3. Equal distances pass.
      prev_dist = *dist;
    }
    const auto lat = fields::present(p.shape_pt_lat);
    const auto lon = fields::present(p.shape_pt_lon);
    // A point missing either coordinate leaves `prev` alone, so the next located point is joined
    // to the last located one. Points A, (none), C give one segment A to C, and segment indexes
    // then no longer match row indexes.
    if (!lat || !lon) continue;
    if (prev) {
      // Only the first repeated pair of a shape is reported. Later pairs take no number, but they
      // still add their segment below.
      if (!walk.repeated && std::fabs(*lat - prev->lat) < SAME_COORD && std::fabs(*lon - prev->lon) < SAME_COORD) {
        Notice n = k5_notice(
            counter, {.rule_id = "SHP_010",
                      .entity_type = EntityType::Shape,
                      .entity_id = std::string(id),
                      .scope_key = std::string(id),
                      .line = line,
                      .field = "shape_pt_lat|shape_pt_lon",
                      .observed_value = fmt::format("({},{})", num(*lat), num(*lon)),
                      .message = fmt::format("shape_id '{}' satır {} ile {} arasında ardışık özdeş koordinat.", id,
                                             prev->line, line),
                      .remediation = "Tekrarlanan güzergah noktasını kaldırın."});
        n.set_detail("affected_shapes", "1");
        n.set_detail("example_shapes", std::string(id));
        walk.repeated = std::move(n);
      }
      const double km = haversine_km(prev->lat, prev->lon, *lat, *lon);
      // Repeated points are pushed too, which keeps one entry for each pair of consecutive located
      // points.
      seg.segment_km.push_back(km);
      seg.total_km += km;
    }
    // Outside the `prev` test, so that the first located point also widens the box.
    seg.min_lat = std::min(seg.min_lat, *lat);
    seg.max_lat = std::max(seg.max_lat, *lat);
    seg.min_lon = std::min(seg.min_lon, *lon);
    seg.max_lon = std::max(seg.max_lon, *lon);
    prev = Prev{*lat, *lon, line};
  }
  return walk;
}

}  // namespace

static void walk_shapes(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                        DerivedData& derived, std::vector<Notice>& notices, std::uint32_t& counter) {
  // The shapes trips name, marked by number side by side.
  const auto& column = records.trip_intern.shape_id;
  // Bytes rather than vector<bool>, whose packed bits could not be stored to one by one from
  // several threads.
  std::vector<std::uint8_t> number_used(column.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.trips.size(), 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      if (const std::uint32_t k = records.trips[i].shape_id; k != 0 && k < column.size())
        std::atomic_ref<std::uint8_t>(number_used[k]).store(1, std::memory_order_relaxed);
  });
  // The texts trips name, sorted, so that each shape finds its own while the
  // shapes are walked side by side.
  std::vector<std::string_view> used;
  // Number 0 is never marked above, so the scan starts at 1.
  for (std::size_t k = 1; k < column.size(); ++k)
    if (number_used[k] != 0 && !column[k].empty()) used.push_back(column[k].view());
  // The binary search below needs sorted texts; dropping equal ones only shortens the list.
  tbb::parallel_sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());

  // Shapes in byte order of their ids, so that the notices do not follow the
  // map's hash order; ids are distinct, so an unstable sort gives one order.
  std::vector<std::pair<std::string_view, const std::vector<k3_entity_graph::Row>*>> shapes;
  shapes.reserve(entity_map.shape_points.size());
  for (const auto& [id, rows] : entity_map.shape_points) shapes.emplace_back(id, &rows);
  tbb::parallel_sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // The shapes are walked side by side, then joined in order and numbered
  // as one walk over them numbers them.
  std::vector<ShapeWalk> walks(shapes.size());
  // One byte per shape, so that threads writing neighbouring flags do not touch the same memory
  // location.
  std::vector<std::uint8_t> is_used(shapes.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shapes.size(), 16), [&](const auto& range) {
    for (std::size_t s = range.begin(); s != range.end(); ++s) {
      is_used[s] = std::binary_search(used.begin(), used.end(), shapes[s].first) ? 1 : 0;
      walks[s] = walk_shape(records, shapes[s].first, *shapes[s].second, is_used[s] != 0);
      if (walks[s].segments) walks[s].key = std::string(shapes[s].first);
    }
  });
  std::vector<Notice> repeated;  // SHP_010, held back until the count is known
  std::vector<std::string_view> repeated_ids;
  // The segment table is one map, filled in shape order, while the notices
  // are joined beside it.
  tbb::parallel_invoke(
      [&] {
        // This branch moves only `key` and `segments` out of the walks, while the other one uses
        // `notices`, `repeated` and `counted`. They share no member, which is what lets them run
        // together without a lock.
        derived.shape_segments.reserve(derived.shape_segments.size() + shapes.size());
        for (ShapeWalk& walk : walks)
          if (walk.segments) derived.shape_segments.insert_or_assign(std::move(walk.key), std::move(*walk.segments));
      },
      [&] {
        std::vector<std::vector<Notice>*> lists(shapes.size());
        std::vector<std::uint32_t> counted(shapes.size());
        // The numbers used ahead of the current shape. With `counter` at 10 and walks that took 2,
        // 1 and 3 numbers, the offsets are 10, 12 and 13.
        std::uint32_t before = counter;
        for (std::size_t s = 0; s < shapes.size(); ++s) {
          ShapeWalk& walk = walks[s];
          if (walk.repeated) {
            // The held-back notice is not in walk.notices, so its id has to be shifted here by the
            // same offset as the rest of its walk.
            notice_factory::add_to_id_number(walk.repeated->id, before);
            repeated.push_back(std::move(*walk.repeated));
            repeated_ids.push_back(shapes[s].first);
          }
          lists[s] = &walk.notices;
          counted[s] = walk.counted;
          before += walk.counted;
        }
        notice_factory::append_all_numbered(notices, counter, lists, counted);
      });
  // Destroys the per-shape results; the steps below need only `shapes`, `is_used` and the
  // held-back notices.
  walks = {};

  // With 50 affected shapes their 50 notices are appended one by one; with 51 a single feed notice
  // takes their place.
  if (repeated.size() > SHP_010_CAP) {
    // Counter values of the discarded notices stay used: ids are renumbered
    // at the end of the call.
    std::sort(repeated_ids.begin(), repeated_ids.end());
    std::string examples;
    // Takes the first ids in byte order, so the examples are the same on each run.
    for (std::size_t i = 0; i < std::min(SHP_010_EXAMPLES, repeated_ids.size()); ++i) {
      if (i > 0) examples += ", ";
      examples += repeated_ids[i];
    }
    const std::string count = std::to_string(repeated.size());
    Notice n = k5_notice(
        counter, {.rule_id = "SHP_010",
                  .entity_type = EntityType::Feed,
                  .field = "shape_pt_lat|shape_pt_lon",
                  .observed_value = count,
                  .message = fmt::format(
                      "{} güzergah şeklinde ardışık özdeş koordinat var — tekrarlanan güzergah noktaları.", count),
                  .remediation = "İlgili shape'lerdeki tekrarlanan güzergah noktalarını kaldırın."});
    n.set_detail("affected_shapes", count);
    n.set_detail("example_shapes", std::move(examples));
    notices.push_back(std::move(n));
  } else {
    // These keep the numbers from their walks, although they now stand behind notices with higher
    // ones.
    for (auto& n : repeated) notices.push_back(std::move(n));
  }

  // Shapes no trip names, which may be all of them: built side by side.
  std::vector<std::size_t> unused;
  for (std::size_t s = 0; s < shapes.size(); ++s)
    if (is_used[s] == 0) unused.push_back(s);
  const std::size_t base = notices.size();
  const std::uint32_t first = counter;
  // Making the slots up front lets each thread fill its own elements while the list cannot
  // reallocate.
  notices.resize(base + unused.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, unused.size(), 256), [&](const auto& range) {
    for (std::size_t j = range.begin(); j != range.end(); ++j) {
      const auto& [id, rows_ptr] = shapes[unused[j]];
      const auto& rows = *rows_ptr;
      // A local counter makes the number depend on position alone: with `first` at 7, the entry at
      // j = 2 starts from 9 whichever thread builds it.
      std::uint32_t number = first + static_cast<std::uint32_t>(j);
      notices[base + j] = k5_notice(
          number, {.rule_id = "SHP_018",
                   .entity_type = EntityType::Shape,
                   .entity_id = std::string(id),
                   .scope_key = std::string(id),
                   .line = rows.empty() ? std::nullopt : std::optional<std::uint64_t>(records.shapes[rows[0]].line),
                   .field = "shape_id",
                   .observed_value = std::string(id),
                   .message = fmt::format("'{}' güzergahı hiçbir sefer tarafından referans edilmiyor.", id),
                   .remediation = "Kullanılmayan güzergah şeklini kaldırın ya da bir sefere atayın."});
    }
  });
  // The local counters are discarded, so the shared one is moved past the whole block here.
  counter = first + static_cast<std::uint32_t>(unused.size());
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void build_shape_geometry(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                          DerivedData& derived, std::vector<Notice>& notices, std::uint32_t& counter) {
  tbb::this_task_arena::isolate([&] { walk_shapes(records, entity_map, derived, notices, counter); });
}

}  // namespace gtfs_pipeline::k5_derived
