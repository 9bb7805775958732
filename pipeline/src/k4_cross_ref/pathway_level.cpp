/*
 * Raises notices for pathways that link two distant stations, generic nodes with a single
 * neighbour, elevator ends without a level, and levels that no stop names. The first three come
 * from pathway_stations, which builds lookup maps from the stops and then reads them from parallel
 * loops over fixed-size parts. Findings are joined or raised in record order, so the notices do
 * not depend on thread timing. The maps hold views of the ids in ctx.records, so the records must
 * stay unchanged while the check runs. The level check is a separate serial pass over stops and
 * levels.
 */
#include "pipeline/src/k4_cross_ref/pathway_level.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

constexpr double DEG_TO_RAD = 0.017453292519943295;
// Metres, tested with a strict greater-than: a link of exactly 300 does not count as far, one of
// 300.5 does.
constexpr double MAX_STATION_LINK_M = 300.0;

// Great-circle distance in metres between two (latitude, longitude) pairs in degrees; swapping the
// order inside a pair gives a wrong result. 12742 is the Earth's diameter in kilometres, hence the
// last factor of 1000. Two points one degree of latitude apart on the same meridian come out at
// about 111,195 m.
double haversine_m(std::pair<double, double> from, std::pair<double, double> to) {
  const double lat1 = from.first * DEG_TO_RAD;
  const double lat2 = to.first * DEG_TO_RAD;
  const double dlat = lat2 - lat1;
  const double dlon = (to.second - from.second) * DEG_TO_RAD;
  const double s1 = std::sin(dlat * 0.5);
  const double s2 = std::sin(dlon * 0.5);
  const double h = s1 * s1 + std::cos(lat1) * std::cos(lat2) * s2 * s2;
  return 12742.0 * std::asin(std::sqrt(h)) * 1000.0;
}

// Zero is usable and means a short link, while a missing, negative, NaN or infinite length makes
// the caller fall back to coordinates.
bool usable_length(std::optional<double> length) { return length && std::isfinite(*length) && !(*length < 0.0); }

}  // namespace

// The pathways and stops are walked in parts side by side, each part into a
// notice list numbered on its own counter; the lists join in the order a
// single walk would raise them.
static void pathway_stations(SectionContext& ctx) {
  const auto& stops = ctx.records.stops;
  const auto& pathways = ctx.records.pathways;
  constexpr std::size_t PART = 4096;
  // Rounds up, so a last partial part is still walked: 5000 items give (5000 + 4095) / 4096 = 2
  // parts, and 0 items give none.
  const auto parts_of = [](std::size_t n) { return (n + PART - 1) / PART; };
  // Runs `walk(begin, end, list, count)` over parts of [0, n) and joins the lists in order.
  const auto in_parts = [&](std::size_t n, auto&& walk) {
    const std::size_t parts = parts_of(n);
    // Each part writes only to its own list and counter, so the walks need no lock. Both vectors
    // get their full size before the loop starts and must not grow while it runs.
    std::vector<std::vector<Notice>> lists(parts);
    std::vector<std::uint32_t> counts(parts, 0);
    tbb::parallel_for(std::size_t{0}, parts,
                      [&](std::size_t k) { walk(k * PART, std::min(n, (k + 1) * PART), lists[k], counts[k]); });
    // The pointers follow part order and must line up with `counts`, because the join takes list k
    // and count k together.
    std::vector<std::vector<Notice>*> listed;
    for (auto& l : lists) listed.push_back(&l);
    notice_factory::append_all_numbered(ctx.notices, ctx.counter, listed, counts);
  };

  // A later record of the same stop_id replaces the earlier one. The
  // generic nodes (location_type 3) get a slot each for their neighbours.
  ParentMap parents;
  LocationTypeMap location_types;
  // Each of these maps is filled by exactly one branch of the parallel_invoke below and is only
  // read after all branches have ended. A branch that wrote to another's map would be a data race.
  absl::flat_hash_map<std::string_view, std::pair<double, double>> coords;
  absl::flat_hash_map<std::string_view, std::uint32_t> generic;
  tbb::parallel_invoke(
      [&] {
        // Fetching the column from the raw rows runs in parallel, but the inserts stay serial and
        // in file order, because insert_or_assign lets the last one win.
        std::vector<std::string_view> parent(stops.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), PART), [&](const auto& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i)
            parent[i] = row_field(stops[i].raw, "parent_station");
        });
        for (std::size_t i = 0; i < stops.size(); ++i)
          if (!parent[i].empty()) parents.insert_or_assign(std::string_view(stops[i].stop_id), parent[i]);
      },
      [&] {
        location_types.reserve(stops.size());
        for (const auto& s : stops) location_types.insert_or_assign(std::string_view(s.stop_id), s.location_type);
      },
      [&] {
        for (const auto& s : stops)
          if (s.stop_lat && s.stop_lon)
            coords.insert_or_assign(std::string_view(s.stop_id), std::pair{*s.stop_lat, *s.stop_lon});
      },
      [&] {
        // The size is taken before the insert, so slots run 0, 1, 2 without gaps and can index the
        // vectors below. A repeated stop_id keeps its first slot.
        for (const auto& s : stops)
          if (s.location_type == 3u) generic.try_emplace(std::string_view(s.stop_id), generic.size());
      });
  // Gives nullopt both for an id that is not in stops.txt and for a stop whose location_type is
  // absent, so neither can match the entrance test.
  const auto lt_of = [&](std::string_view id) -> std::optional<std::uint32_t> {
    const auto it = location_types.find(id);
    return it == location_types.end() ? std::nullopt : it->second;
  };

  in_parts(pathways.size(), [&](std::size_t begin, std::size_t end, std::vector<Notice>& list, std::uint32_t& count) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& p = pathways[i];
      if (p.pathway_id.empty()) continue;
      // An entrance or exit may well lead into another station.
      if (!location_types.empty() && (lt_of(p.from_stop_id) == 2u || lt_of(p.to_stop_id) == 2u)) continue;
      const auto from_station = station_context(p.from_stop_id, parents, location_types);
      const auto to_station = station_context(p.to_stop_id, parents, location_types);
      // If either end cannot be resolved to a station there is nothing to compare, so the pathway
      // is passed over here.
      if (!from_station || !to_station || *from_station == *to_station) continue;
      bool far;
      // A usable length decides alone, even if the coordinates disagree: a length of 250 ends the
      // check for this pathway. Coordinates count only without one, and if either end has none the
      // link is treated as far and reported.
      if (usable_length(p.length)) {
        far = *p.length > MAX_STATION_LINK_M;
      } else {
        const auto a = coords.find(p.from_stop_id);
        const auto b = coords.find(p.to_stop_id);
        far = a == coords.end() || b == coords.end() || haversine_m(a->second, b->second) > MAX_STATION_LINK_M;
      }
      if (!far) continue;
      Notice n = notice(
          count,
          {.rule_id = "PTH_014",
           .entity_type = EntityType::Pathway,
           .entity_id = p.pathway_id,
           .scope_key = p.pathway_id,
           .file = "pathways.txt",
           .line = p.line,
           .field = "from_stop_id|to_stop_id",
           .observed_value = fmt::format("from_station={}, to_station={}", *from_station, *to_station),
           .expected_value = "must be within the same station",
           .message = fmt::format(
               "pathway_id '{}' farklı istasyonlar arası bağlantı kuruyor (from_station='{}', to_station='{}').",
               p.pathway_id, *from_station, *to_station),
           .remediation =
               "İki ucun da aynı parent station'a çözüldüğünü doğrulayın. İki istasyon arasındaki geçit bilinçliyse "
               "dış ucunu giriş/çıkış (location_type=2) olarak modelleyin."});
      n.details = gtfs_core::notice::Details{{"from_station", std::string(*from_station)},
                                             {"to_station", std::string(*to_station)}};
      list.push_back(std::move(n));
    }
  });

  // Distinct neighbours, not pathways: three pathways to one stop are still
  // a dead end. A generic node has one neighbour when every other end of its
  // pathways equals the first one seen, whichever that is; `first` holds
  // that end as pathway number * 2 + side, plus one.
  if (!generic.empty()) {
    // Both vectors start at zero and false. Code 0 means no neighbour yet, which is why the
    // encoding adds one: pathway 3 gives 7 for its from end and 8 for its to end.
    std::vector<std::atomic<std::uint64_t>> first(generic.size());
    std::vector<std::atomic<bool>> several(generic.size());
    // Undoes the encoding: for 8, (8 - 1) / 2 = 3 is the pathway and the odd remainder picks the
    // to end. Must not be called with 0, which stands for no end.
    const auto end_of = [&](std::uint64_t code) -> std::string_view {
      const auto& p = pathways[(code - 1) / 2];
      return (code - 1) % 2 == 0 ? std::string_view(p.from_stop_id) : std::string_view(p.to_stop_id);
    };
    // The first caller for a node swaps its code into the empty slot; later callers fail the swap,
    // get the stored code in `seen` and compare the two stop ids as text. Relaxed order is enough
    // because the codes only point into pathways, which nobody changes, and the results are read
    // after the loop has finished.
    const auto meet = [&](std::string_view node, std::uint64_t other) {
      const auto it = generic.find(node);
      if (it == generic.end()) return;
      const std::uint32_t slot = it->second;
      if (several[slot].load(std::memory_order_relaxed)) return;
      std::uint64_t seen = 0;
      if (first[slot].compare_exchange_strong(seen, other, std::memory_order_relaxed)) return;
      if (end_of(seen) != end_of(other)) several[slot].store(true, std::memory_order_relaxed);
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pathways.size(), PART), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const auto& p = pathways[i];
        // A pathway from a stop to itself adds no neighbour, so it neither saves a node from being
        // a dead end nor makes it one.
        if (p.from_stop_id == p.to_stop_id) continue;
        // Each end is given the code of the opposite end: 2 * i + 2 names the to side and 2 * i +
        // 1 the from side.
        meet(p.from_stop_id, 2 * i + 2);
        meet(p.to_stop_id, 2 * i + 1);
      }
    });
    in_parts(stops.size(), [&](std::size_t begin, std::size_t end, std::vector<Notice>& list, std::uint32_t& count) {
      for (std::size_t i = begin; i < end; ++i) {
        const auto& s = stops[i];
        if (s.location_type != 3u) continue;
        // The find cannot miss, since every stop with location_type 3 was given a slot above.
        const std::uint32_t slot = generic.find(std::string_view(s.stop_id))->second;
        // A node that no pathway touches still has code 0 and is left out; this rule is about
        // exactly one neighbour. With pathways N-A, A-N and N-A the node N is reported, and one
        // more to B clears it.
        if (first[slot].load(std::memory_order_relaxed) == 0 || several[slot].load(std::memory_order_relaxed)) continue;
        list.push_back(notice(
            count,
            {.rule_id = "PTH_019",
             .entity_type = EntityType::Stop,
             .entity_id = s.stop_id,
             .scope_key = s.stop_id,
             .file = "stops.txt",
             .line = s.line,
             .field = "stop_id",
             .observed_value = "1",
             .expected_value = "≥2",
             .message = fmt::format(
                 "stop_id '{}' (generic node, location_type=3) yalnızca 1 pathway'e bağlı — geçiş ağında çıkmaz.",
                 s.stop_id),
             .remediation = "Generic node en az 2 pathway ile bağlanmalıdır (giriş ve çıkış)."}));
      }
    });
  }

  // The elevators' ends, in the order they are reported; a stop has a level
  // as its last record with that stop_id has one.
  std::vector<std::string_view> lift_ends;
  {
    // Each part gathers the positions of its elevator pathways (pathway_mode 5). Reading the parts
    // back in order restores file order, with the from end before the to end.
    std::vector<std::vector<std::uint32_t>> lifts(parts_of(pathways.size()));
    tbb::parallel_for(std::size_t{0}, lifts.size(), [&](std::size_t k) {
      for (std::size_t i = k * PART; i < std::min(pathways.size(), (k + 1) * PART); ++i)
        if (pathways[i].pathway_mode == 5u) lifts[k].push_back(static_cast<std::uint32_t>(i));
    });
    for (const auto& part : lifts)
      for (const std::uint32_t i : part) {
        lift_ends.push_back(pathways[i].from_stop_id);
        lift_ends.push_back(pathways[i].to_stop_id);
      }
  }
  if (lift_ends.empty()) return;
  // One slot per distinct stop, however many elevators meet there, so the work below grows with
  // the elevator ends and not with all stops.
  absl::flat_hash_map<std::string_view, std::uint32_t> lift_slot;
  for (const std::string_view id : lift_ends) lift_slot.try_emplace(id, lift_slot.size());
  std::vector<std::atomic<std::uint64_t>> last_record(lift_slot.size());  // record number + 1, 0 for none
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), PART), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto it = lift_slot.find(std::string_view(stops[i].stop_id));
      if (it == lift_slot.end()) continue;
      auto& last = last_record[it->second];
      std::uint64_t seen = last.load(std::memory_order_relaxed);
      // Keeps the largest record number whatever order the threads arrive in. A failed swap
      // reloads `seen`, and the loop stops once a later record is already stored. Records 2 and 7
      // of one stop_id store 3 and 8, and 8 remains, so stops[7] decides.
      while (seen < i + 1 && !last.compare_exchange_weak(seen, i + 1, std::memory_order_relaxed)) {
      }
    }
  });
  std::vector<char> reported(lift_slot.size(), 0);
  for (const std::string_view id : lift_ends) {
    const std::uint32_t slot = lift_slot.find(id)->second;
    if (reported[slot]) continue;
    // An id with no stops record keeps 0 and falls through, so an elevator end that stops.txt does
    // not define is reported as lacking a level too.
    if (const std::uint64_t last = last_record[slot].load(std::memory_order_relaxed); last != 0) {
      const auto& s = stops[last - 1];
      if (s.level_id.has_value() && !s.level_id->empty()) continue;
    }
    reported[slot] = 1;
    // Stays empty when the id has no entry in the entity map, so the notice then carries no line.
    std::optional<std::uint64_t> line;
    const auto stop = ctx.entity_map.stop_by_id.find(id);
    if (stop != ctx.entity_map.stop_by_id.end() && stop->second < stops.size()) line = stops[stop->second].line;
    ctx.notices.push_back(
        notice(ctx.counter,
               {.rule_id = "LVL_006",
                .entity_type = EntityType::Stop,
                .entity_id = std::string(id),
                .scope_key = std::string(id),
                .file = "stops.txt",
                .line = line,
                .field = "level_id",
                .expected_value = "dolu",
                .message = fmt::format("stop_id '{}' bir asansör pathway'ine bağlı ancak level_id tanımlı değil.", id),
                .remediation = "stops.txt'de bu durağa level_id atayın ve levels.txt'de ilgili katı tanımlayın."}));
  }
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void check_pathway_stations(SectionContext& ctx) {
  // Without pathways none of the three rules can fire, so the stop maps need not be built.
  if (ctx.records.pathways.empty()) return;
  tbb::this_task_arena::isolate([&] { pathway_stations(ctx); });
}

void check_level_usage(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  // Collects the level ids named by stops first, so each level needs one lookup. Ids are matched
  // exactly as written, and levels without an id are skipped.
  TextSet referenced;
  for (const auto& s : ctx.records.stops)
    if (s.level_id) referenced.insert(*s.level_id);
  for (const auto& l : ctx.records.levels) {
    if (l.level_id.empty() || referenced.contains(l.level_id)) continue;
    ctx.notices.push_back(
        notice(ctx.counter,
               {.rule_id = "LVL_004",
                .entity_type = EntityType::Level,
                .entity_id = l.level_id,
                .scope_key = l.level_id,
                .file = "levels.txt",
                .line = l.line,
                .field = "level_id",
                .observed_value = l.level_id,
                .message = fmt::format("level_id '{}' hiçbir durak tarafından referans edilmiyor.", l.level_id),
                .remediation = "Kullanılmayan level'ı silin veya bir durağın level_id'sini bu değere ayarlayın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
