// How routes are run: headways unusual for their kind of route, routes in
// one direction only, night departures, trips that hardly move, routes whose
// trips disagree on access; and whether the feed's records are put to use.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;

// The intern-table text at `index`; none for an index past the table.
std::optional<std::string_view> intern_text(const std::vector<k2::SmallStr>& table, std::uint32_t index) {
  if (index >= table.size()) return std::nullopt;
  return table[index].view();
}

std::string_view intern_or_empty(const std::vector<k2::SmallStr>& table, std::uint32_t index) {
  return intern_text(table, index).value_or(std::string_view{});
}

// The route_id text of a trip, none when the index lies outside the table or
// the text is empty.
std::optional<std::string_view> trip_route(const k2::EntityRecords& records, const k2::trips::TripRecord& t) {
  const auto route = intern_text(records.trip_intern.route_id, t.route_id);
  if (!route || route->empty()) return std::nullopt;
  return route;
}

// Maps each route_id to its short name, or to the id itself when the short name is missing or
// empty. A repeated route_id takes the later record's label. The values are views into the given
// routes, so the map must not outlive them.
TextMap<std::string_view> local_route_labels(const std::vector<k2::routes::RouteRecord>& routes) {
  TextMap<std::string_view> labels;
  for (const auto& r : routes)
    labels.insert_or_assign(r.route_id, r.route_short_name && !r.route_short_name->empty()
                                            ? std::string_view(*r.route_short_name)
                                            : std::string_view(r.route_id));
  return labels;
}

// A route that trips name but routes.txt lacks is shown by its id. The result may then be a view
// of the argument, whose text must live as long as the result is used.
std::string_view label_of(const TextMap<std::string_view>& labels, std::string_view route_id) {
  const auto it = labels.find(route_id);
  return it != labels.end() ? it->second : route_id;
}

// Hours are not wrapped at 24, so 91800 seconds passes on hour 25 and minute 30, the way GTFS
// writes times after midnight.
std::string clock(std::uint32_t t) { return hh_mm(t / 3600, t / 60 % 60); }

// The byte-order rank of each entry of an intern list (whose texts are distinct).
std::vector<std::uint32_t> text_ranks(const std::vector<k2::SmallStr>& table) {
  // Sorts the entry numbers by their texts, then turns the list around: for C, A, B the order is
  // 1, 2, 0 and the ranks are 2, 0, 1. Distinct texts matter, since two equal texts would get
  // different ranks and split their group.
  std::vector<std::uint32_t> order(table.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  tbb::parallel_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return table[a].view() < table[b].view(); });
  std::vector<std::uint32_t> rank(table.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
  return rank;
}

}  // namespace

// Takes the mean headway of each route, direction and service and sets it against the median of
// its route type. The work runs in three passes: sort the starts and cut them into groups, gather
// median and spread per type, then judge each group. trip_of_record and trip_departures in the
// shared state must be filled before this step, the first with an entry for each trips.txt record.
void step_opr_005(Context& ctx) {
  const auto& records = ctx.records;
  const TextMap<std::string_view> labels = local_route_labels(records.routes);
  TextMap<std::uint32_t> types;
  for (const auto& r : records.routes) types.insert_or_assign(r.route_id, r.route_type.value_or(3));

  // Each record of a trip with a first departure and a route gives one
  // start, keyed by the byte-order ranks of its texts (route, direction,
  // service): sorted, equal keys lie together in the order of their texts,
  // which gives the notices their order, and each group's starts ascending.
  // Interned texts are distinct, so ranking the intern lists ranks the texts.
  const auto& trips = records.trips;
  const auto& intern = records.trip_intern;
  const std::vector<std::uint32_t> route_rank = text_ranks(intern.route_id);
  const std::vector<std::uint32_t> service_rank = text_ranks(intern.service_id);
  // (route rank << 32 | direction rank, service rank << 32 | start); the
  // direction ranks "-" (none) before "0" before "1". Records without a
  // start sort last.
  using Start = std::pair<std::uint64_t, std::uint64_t>;
  constexpr std::uint64_t NO_KEY = ~std::uint64_t{0};
  // Each slot starts without a key, so a record passed over in the loop needs no write. A real
  // first key ends in a direction rank of at most 2 and cannot equal NO_KEY.
  std::vector<Start> items(trips.size(), Start{NO_KEY, 0});
  // The records in file order, each reading its trip's start.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::uint32_t t = ctx.state.trip_of_record[i];
      if (t == NO_TRIP) continue;
      const std::uint32_t start = ctx.state.trip_departures[t];
      const auto& r = trips[i];
      // trip_route also proves the route number to be inside the table, which the unchecked
      // route_rank lookup below relies on.
      if (start == NO_DEPARTURE || !trip_route(records, r)) continue;
      const std::uint64_t direction = r.direction_id == 0u ? 1 : r.direction_id == 1u ? 2 : 0;
      // A service number past the table is read as entry 0, so the table needs at least one entry
      // here.
      const std::uint64_t service = service_rank[r.service_id < intern.service_id.size() ? r.service_id : 0];
      // Route rank 7, direction 1, service rank 2 and start 28800 give 7 << 32 | 2 and 2 << 32 |
      // 28800.
      items[i] = {std::uint64_t{route_rank[r.route_id]} << 32 | direction, service << 32 | start};
    }
  });
  tbb::parallel_sort(items.begin(), items.end());
  // The keys carry ranks alone, so these two tables lead from a rank back to its number in the
  // intern list, and from there to the text.
  std::vector<std::uint32_t> route_of_rank(intern.route_id.size(), 0);
  for (std::uint32_t k = 0; k < intern.route_id.size(); ++k) route_of_rank[route_rank[k]] = k;
  std::vector<std::uint32_t> service_of_rank(intern.service_id.size(), 0);
  for (std::uint32_t k = 0; k < intern.service_id.size(); ++k) service_of_rank[service_rank[k]] = k;

  struct Hw {
    std::string_view route_id;
    std::string_view direction;
    std::string_view service_id;
    std::uint32_t mean_headway = 0;
    std::uint32_t route_type = 3;
  };
  std::vector<Hw> headways;
  // Each turn takes one group, from a up to b. The first item without a key ends the walk, as only
  // such items can follow it.
  for (std::size_t a = 0; a < items.size() && items[a].first != NO_KEY;) {
    const Start& head = items[a];
    const auto same_group = [&](const Start& x) {
      return x.first == head.first && x.second >> 32 == head.second >> 32;
    };
    std::size_t b = a + 1;
    // Within a group the second keys differ in the start alone, so comparing them whole counts
    // distinct starts. Starts of 28800, 30600, 30600 and 36000 give 3 distinct ones and a mean of
    // 7200 / 2 = 3600 seconds.
    std::uint64_t distinct = 1;
    for (; b < items.size() && same_group(items[b]); ++b)
      if (items[b].second != items[b - 1].second) ++distinct;
    const auto first = static_cast<std::uint32_t>(head.second);
    const auto last = static_cast<std::uint32_t>(items[b - 1].second);
    const std::uint64_t direction = head.first & 3;
    const std::string_view route = intern.route_id[route_of_rank[head.first >> 32]].view();
    const std::string_view service = intern.service_id[service_of_rank[head.second >> 32]].view();
    // Moves on before the test below; a group skipped with a unchanged would be met again without
    // end.
    a = b;
    // A single distinct start has no gap, and the mean would divide by zero.
    if (distinct < 2) continue;
    // The gaps sum to the span between the first and the last start.
    const std::uint64_t mean = (static_cast<std::uint64_t>(last) - first) / (distinct - 1);
    const auto type = types.find(route);
    headways.push_back({route,
                        direction == 0   ? "-"
                        : direction == 1 ? "0"
                                         : "1",
                        service, static_cast<std::uint32_t>(mean), type != types.end() ? type->second : 3u});
  }
  items = {};

  struct Stats {
    double median = 0;
    double scale = 0;
  };
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_type;
  // Each group counts once, so a route with two directions and three services can put six values
  // into its type.
  for (const Hw& h : headways) by_type[h.route_type].push_back(h.mean_headway);
  std::map<std::uint32_t, Stats> stats;
  for (auto& [type, values] : by_type) {
    // Below five values a type gets no entry in stats, and its groups are passed over in the last
    // loop.
    if (values.size() < 5) continue;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: of six sorted values, the
    // fourth.
    const double median = values[values.size() / 2];
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const std::uint32_t v : values) deviations.push_back(std::abs(static_cast<double>(v) - median));
    std::sort(deviations.begin(), deviations.end());
    // The spread is the median distance from the median, which a few extreme values hardly move;
    // the factor 1.4826 brings it to the scale of a standard deviation for normally distributed
    // data. Means of 600, 600, 900, 1200 and 3600 have median 900, sorted distances 0, 300, 300,
    // 300 and 2700, and so a scale of about 445.
    stats[type] = {median, deviations[deviations.size() / 2] * 1.4826};
  }

  const double sigma = ctx.config.headway_outlier_sigma;
  for (const Hw& h : headways) {
    const auto st = stats.find(h.route_type);
    if (st == stats.end()) continue;
    const auto [median, scale] = st->second;
    const double x = h.mean_headway;
    // When the values lie close together the scale is small and trifling differences would stand
    // out, so below 30 seconds the ratio to the median decides: with median 600, a mean under 300
    // or over 1200. The median is at least 1, because distinct starts lie at least one second
    // apart. Otherwise, with sigma 3 and scale 445, a mean of 3600 against median 900 is off by
    // 2700, more than 1335, and is reported.
    const bool outlier = scale >= 30.0 ? std::abs(x - median) > sigma * scale : (x / median < 0.5 || x / median > 2.0);
    if (!outlier) continue;
    auto n = k6_notice(
        ctx.counter,
        {.rule_id = "OPR_005",
         .entity_type = EntityType::Route,
         .entity_id = std::string(h.route_id),
         .scope_key = std::string(h.route_id),
         .file = "stop_times.txt",
         .observed_value = fmt::format("{:.0f}", x / 60),
         .message = fmt::format("'{}' hattının {} yönünde {} takviminde ortalama sefer aralığı {:.0f}dk — aynı tür "
                                "hatların feed medyanı {:.0f}dk ({}).",
                                label_of(labels, h.route_id), h.direction, h.service_id, x / 60, median / 60,
                                median < x ? "sıradışı seyrek" : "sıradışı sık"),
         .remediation = "Bu bilgi notu; sefer sıklığı aynı tür hatlara göre sıradışı."});
    n.service_id = std::string(h.service_id);
    ctx.out.push_back(std::move(n));
  }
}

namespace {

// Speaks up when no trip at all has stop_times rows. One matching trip ends the search, so single
// trips that lack rows go unmentioned here. The early return for a feed without trips is needed,
// since any_of finds no match in an empty list.
void check_no_stop_times(Context& ctx) {
  const auto& trips = ctx.records.trips;
  if (trips.empty()) return;
  const auto& rows = ctx.stop_times.trip_rows;
  if (!rows.empty() &&
      std::any_of(trips.begin(), trips.end(), [&](const auto& t) { return rows.contains(t.trip_id.view()); }))
    return;
  ctx.out.push_back(k6_notice(ctx.counter, {.rule_id = "DQ_005b",
                                            .entity_type = EntityType::Feed,
                                            .file = "stop_times.txt",
                                            .message = "Feed'deki hiçbir sefer için stop_times kaydı bulunamadı.",
                                            .remediation = "stop_times.txt dosyasını oluşturun."}));
}

void check_missing_coordinates(Context& ctx) {
  const auto& stops = ctx.records.stops;
  if (stops.empty()) return;
  // A stop lacking just one of the two coordinates counts as missing. The return above keeps the
  // share from dividing by zero.
  const auto missing =
      std::count_if(stops.begin(), stops.end(), [](const auto& s) { return !s.stop_lat || !s.stop_lon; });
  const double share = static_cast<double>(missing) / static_cast<double>(stops.size());
  // Exactly half is still accepted: 2 of 4 stops say nothing, 3 of 4 give 75%.
  if (!(share > 0.5)) return;
  const double pct = share * 100.0;
  ctx.out.push_back(k6_notice(
      ctx.counter, {.rule_id = "DQ_005c",
                    .entity_type = EntityType::Feed,
                    .file = "stops.txt",
                    .observed_value = fmt::format("{:.0f}%", pct),
                    .expected_value = "≤ %50",
                    .message = fmt::format("Duraksaların %{:.0f}'ında koordinat eksik — coğrafi analiz kısıtlı.", pct),
                    .remediation = "stop_lat ve stop_lon alanlarını tüm duraklara ekleyin."}));
}

// Collects the agency ids that routes name, then reports each agency whose id is not among them.
// Agencies without an id cannot be matched and are passed over.
void check_unused_agencies(Context& ctx) {
  const auto& routes = ctx.records.routes;
  const auto& agencies = ctx.records.agency;
  TextSet used;
  for (const auto& r : routes)
    if (r.agency_id) used.insert(*r.agency_id);
  // A route without agency_id belongs to the feed's only agency.
  if (agencies.size() == 1 && std::any_of(routes.begin(), routes.end(), [](const auto& r) {
        // One route with a missing or blank agency_id is enough to count the sole agency as used.
        // With several agencies such a route points to none of them, so the exception does not
        // apply.
        return !r.agency_id || platform::unicode::trim_white_space(*r.agency_id).empty();
      }))
    return;
  for (const auto& a : agencies) {
    if (!a.agency_id || used.contains(*a.agency_id)) continue;
    ctx.out.push_back(k6_notice(
        ctx.counter, {.rule_id = "DQ_010",
                      .entity_type = EntityType::Agency,
                      .entity_id = *a.agency_id,
                      .scope_key = *a.agency_id,
                      .file = "agency.txt",
                      .line = a.line,
                      .field = "agency_id",
                      .observed_value = *a.agency_id,
                      .message = fmt::format("'{}' işleticisi hiçbir hatta kullanılmıyor.",
                                             a.agency_name.empty() ? *a.agency_id : a.agency_name),
                      .remediation = "Kullanılmayan agency kaydını kaldırın ya da routes.txt'de agency_id atayın."}));
  }
}

// (the first direction_id seen, whether a different one followed)
using Directions = std::pair<std::uint32_t, bool>;

// What one pass over trips.txt gathers for the route checks, by route
// number (into the trips' route_id intern list, whose texts are distinct; a
// number past the list reads as the empty text, number 0).
struct RouteFacts {
  std::vector<std::optional<Directions>> directions;
  // Whether a trip that is not zone-only names a shape; none when no such trip.
  std::vector<std::optional<bool>> shaped;
  struct Missing {
    std::uint64_t trips = 0;
    std::uint64_t first_line = 0;
  };
  // Trips without direction_id: their count and smallest line.
  std::vector<std::optional<Missing>> undirected;
};

// The three lists must have the same length, because add_trips takes its bound from directions and
// fold_later walks all three by one index.
RouteFacts empty_facts(std::size_t n) {
  return {std::vector<std::optional<Directions>>(n), std::vector<std::optional<bool>>(n),
          std::vector<std::optional<RouteFacts::Missing>>(n)};
}

// Adds the trips from begin up to but not including end. Only the given facts are written, so
// threads can run it side by side, each on facts of its own. With trips in the range the lists
// need at least one entry, as a number past them is redirected to 0.
void add_trips(RouteFacts& f, const std::vector<k2::trips::TripRecord>& trips, std::size_t begin, std::size_t end,
               const TextSet& zone_only) {
  const std::size_t n = f.directions.size();
  for (std::size_t i = begin; i < end; ++i) {
    const auto& t = trips[i];
    const std::uint32_t route = t.route_id < n ? t.route_id : 0;
    if (t.direction_id) {
      // The first value seen stays; a later different one just raises the flag, since the checks
      // ask only whether there were two.
      auto& d = f.directions[route];
      if (!d)
        d = Directions{*t.direction_id, false};
      else if (d->first != *t.direction_id)
        d->second = true;
    } else {
      auto& m = f.undirected[route];
      if (!m) m = RouteFacts::Missing{0, t.line};
      ++m->trips;
      m->first_line = std::min(m->first_line, t.line);
    }
    if (zone_only.empty() || !zone_only.contains(t.trip_id.view())) {
      auto& shaped = f.shaped[route];
      // False is set before looking at the shape, which separates a route whose trips name no
      // shape from one with no trip to judge, left as none.
      if (!shaped) shaped = false;
      if (t.shape_id != 0) shaped = true;
    }
  }
}

// Folds the facts of a later block of trips into those of the blocks before.
void fold_later(RouteFacts& f, const RouteFacts& later) {
  for (std::size_t k = 0; k < f.directions.size(); ++k) {
    // The earlier block's first direction stands. Facts of {0, false} and {1, false} fold to {0,
    // true}, and so do {0, false} and {0, true}.
    if (const auto& d = later.directions[k]) {
      auto& into = f.directions[k];
      if (!into)
        into = d;
      else if (d->second || d->first != into->first)
        into->second = true;
    }
    if (const auto& m = later.undirected[k]) {
      auto& into = f.undirected[k];
      if (!into)
        into = m;
      else {
        into->trips += m->trips;
        into->first_line = std::min(into->first_line, m->first_line);
      }
    }
    if (const auto& shaped = later.shaped[k]) f.shaped[k] = f.shaped[k].value_or(false) || *shaped;
  }
}

// Gives each block of trips its own tallies, so the threads share nothing they write, then folds
// them together. The number of blocks follows from the trips per route: 20000 trips over 500
// routes give 20000 / 4000 = 5 blocks, 100000 trips would give 25 and are held to 16, and a small
// feed gets 1.
RouteFacts gather_route_facts(const Context& ctx) {
  const auto& trips = ctx.records.trips;
  const std::size_t n = ctx.records.trip_intern.route_id.size();
  const TextSet zone_only = zone_only_trip_ids(ctx.records);
  // Blocks of trips side by side, each with tallies over all routes; as many
  // blocks as keep the tallies small beside the trips themselves.
  const std::size_t blocks = std::clamp<std::size_t>(trips.size() / (8 * std::max<std::size_t>(n, 1)), 1, 16);
  std::vector<RouteFacts> parts(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    parts[b] = empty_facts(n);
    // Multiplying before dividing makes each block end where the next begins: 10 trips in 3 blocks
    // are cut at 0, 3, 6 and 10.
    add_trips(parts[b], trips, trips.size() * b / blocks, trips.size() * (b + 1) / blocks, zone_only);
  });
  // Folds in block order, so the first direction kept is the first one in the order of the trips
  // list.
  for (std::size_t b = 1; b < blocks; ++b) fold_later(parts[0], parts[b]);
  // An element of a vector is not moved on return by itself; without std::move the tallies would
  // be copied.
  return std::move(parts[0]);
}

// The route numbers in byte order of their texts.
std::vector<std::uint32_t> routes_in_text_order(const k2::EntityRecords& records) {
  const auto& table = records.trip_intern.route_id;
  std::vector<std::uint32_t> order(table.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return table[a].view() < table[b].view(); });
  return order;
}

void check_routes_without_shapes(Context& ctx, const RouteFacts& facts) {
  const auto& records = ctx.records;
  const auto& table = records.trip_intern.route_id;
  TextMap<std::uint32_t> number_of;
  number_of.reserve(table.size());
  for (std::uint32_t k = 0; k < table.size(); ++k) number_of.emplace(table[k].view(), k);
  // A feed without shapes has a notice for every route: they are written
  // side by side, each block of routes into a list numbered on its own, and
  // the lists joined in route order, numbered as one pass numbers them.
  const auto& routes = records.routes;
  constexpr std::size_t BLOCK = 512;
  // Rounds up so that a partly filled last block counts: 1000 routes make 2 blocks, no routes make
  // 0.
  const std::size_t blocks = (routes.size() + BLOCK - 1) / BLOCK;
  std::vector<std::vector<gtfs_core::notice::Notice>> lists(blocks);
  std::vector<std::uint32_t> counts(blocks, 0);
  // A task writes to its own list and count alone and only reads number_of, which is complete by
  // now, so no locking is needed.
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    for (std::size_t i = b * BLOCK; i < std::min(routes.size(), (b + 1) * BLOCK); ++i) {
      const auto& r = routes[i];
      const auto it = number_of.find(r.route_id);
      if (it == number_of.end()) continue;
      const std::optional<bool>& shaped = facts.shaped[it->second];
      // None means that the route had no trip to judge, for example because all its trips are
      // zone-only.
      if (!shaped || *shaped) continue;
      lists[b].push_back(k6_notice(
          counts[b], {.rule_id = "RTS_017",
                      .entity_type = EntityType::Route,
                      .entity_id = r.route_id,
                      .scope_key = r.route_id,
                      .file = "routes.txt",
                      .line = r.line,
                      .field = "route_id",
                      .message = fmt::format(
                          "'{}' hattının hiçbir seferinde shape_id tanımlı değil — harita gösterimi kısıtlı.",
                          r.route_short_name && !r.route_short_name->empty() ? *r.route_short_name : r.route_id),
                      .remediation = "Bu hat için shapes.txt tanımlayın ve trips.txt'de shape_id atayın."}));
    }
  });
  std::vector<std::vector<gtfs_core::notice::Notice>*> listed;
  for (auto& l : lists) listed.push_back(&l);
  notice_factory::append_all_numbered(ctx.out, ctx.counter, listed, counts);
}

void check_trips_without_direction(Context& ctx, const RouteFacts& facts, const std::vector<std::uint32_t>& order) {
  const auto& table = ctx.records.trip_intern.route_id;
  for (const std::uint32_t k : order) {
    const auto& m = facts.undirected[k];
    const auto& dirs = facts.directions[k];
    // Both facts are needed: trips without a direction, and two different directions among the
    // others. A route with trips of direction 0 and some without any is left alone, since nothing
    // shows it to run both ways.
    if (!m || !dirs || !dirs->second) continue;
    const std::string_view route = table[k].view();
    const std::string_view label = label_of(ctx.maps.route_labels, route);
    auto n = k6_notice(
        ctx.counter,
        {.rule_id = "TRP_012",
         .entity_type = EntityType::Route,
         .entity_id = std::string(route),
         .scope_key = std::string(route),
         .file = "trips.txt",
         .line = m->first_line,
         .field = "direction_id",
         .observed_value = std::to_string(m->trips),
         .message = fmt::format("'{}' kodlu hattın {} seferinde yön bilgisi (direction_id) girilmemiş — hat çift "
                                "yönlü.",
                                label, m->trips),
         .remediation = "Bu seferlerin direction_id alanını 0 veya 1 olarak doldurun."});
    n.details.emplace();
    n.set_detail("route_label", std::string(label));
    ctx.out.push_back(std::move(n));
  }
}

// Reports a block_id column in which no block joins two trips. Blocks are counted per service_id,
// so one code used by a single trip in each of two services joins nothing. The first shared block
// ends the scan.
void check_single_trip_blocks(Context& ctx) {
  const auto& records = ctx.records;
  std::uint64_t with_block = 0;
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, std::uint64_t> blocks;
  bool grouped = false;
  for (const auto& t : records.trips) {
    if (t.block_id == 0) continue;
    const auto block = intern_text(records.trip_intern.block_id, t.block_id);
    if (!block || block->empty()) continue;
    ++with_block;
    const std::string_view service = intern_or_empty(records.trip_intern.service_id, t.service_id);
    // One block shared by two trips settles it: nothing is said then.
    if (++blocks[{*block, service}] > 1) {
      grouped = true;
      break;
    }
  }
  // Past this point every counted trip brought a new pair of block and service, so with_block and
  // blocks.size() are equal.
  if (with_block == 0 || grouped) return;
  auto n = k6_notice(
      ctx.counter,
      {.rule_id = "TRP_015",
       .entity_type = EntityType::Feed,
       .file = "trips.txt",
       .field = "block_id",
       .observed_value = std::to_string(blocks.size()),
       .message = fmt::format("block_id taşıyan {} seferin her biri kendi bloğunda tek — {} blok kodunun hiçbiri iki "
                              "seferi gruplamıyor, alan fiilen trip_id kopyası.",
                              with_block, blocks.size()),
       .remediation = "block_id'yi aynı araçla ardışık yapılan seferlere ORTAK verin; her sefere ayrı kod vermek alanı "
                      "bilgisiz bırakır (tek seferlik blok spec'e göre geçerlidir, bulgu onun için değildir)."});
  n.details.emplace();
  n.set_detail("trips_with_block", std::to_string(with_block));
  ctx.out.push_back(std::move(n));
}

}  // namespace

// Gathers the route facts once and reuses them for several checks: routes run in one direction
// come first, then the checks on coverage and references. The order of the calls fixes the order
// of the notices and their numbering, as all share one counter and one output list.
void step_opr_013(Context& ctx) {
  const auto& records = ctx.records;
  const TextMap<std::string_view> labels = local_route_labels(records.routes);
  const RouteFacts facts = gather_route_facts(ctx);
  const std::vector<std::uint32_t> order = routes_in_text_order(records);
  for (const std::uint32_t k : order) {
    // Trips without a route (number 0, the empty text) have no direction to compare.
    if (k == 0 || !facts.directions[k]) continue;
    const auto [v, several] = *facts.directions[k];
    // Trips without direction_id do not count against this: ten trips of direction 0 and five
    // without any still make a one-way route.
    if (several) continue;
    const std::string_view route = records.trip_intern.route_id[k].view();
    const std::string_view label = label_of(labels, route);
    auto n =
        k6_notice(ctx.counter,
                  {.rule_id = "OPR_013",
                   .entity_type = EntityType::Route,
                   .entity_id = std::string(route),
                   .scope_key = std::string(route),
                   .file = "trips.txt",
                   .field = "direction_id",
                   .observed_value = fmt::format("direction_id={}", v),
                   .message = fmt::format("'{}' kodlu hatta yalnızca {} yönlü seferler var — karşı yön tanımlı değil.",
                                          label, v == 0 ? "gidiş" : "dönüş"),
                   .remediation = "Bu bilgi notu; tek yönlü hatlar için beklenen bir durumdur."});
    n.details.emplace();
    n.set_detail("route_label", std::string(label));
    ctx.out.push_back(std::move(n));
  }
  // Feed coverage and the use of references follow without a step of their own.
  check_no_stop_times(ctx);
  check_missing_coordinates(ctx);
  check_unused_agencies(ctx);
  check_routes_without_shapes(ctx, facts);
  check_trips_without_direction(ctx, facts, order);
  check_single_trip_blocks(ctx);
}

// Counts the night trips of each route by their first departure. The routes and departures in the
// shared state must be filled beforehand, with one entry per trip in the order of
// ctx.sorted_trips, because one index reads all three.
void step_opr_009(Context& ctx) {
  const std::uint64_t limit = std::uint64_t{ctx.config.service_day_start_hour} * 3600;
  struct Night {
    std::uint64_t trips = 0;
    std::uint32_t earliest = 0;
    std::uint32_t latest = 0;
  };
  // The night trips' (route, first departure), found side by side and
  // sorted by route, so that each route's trips lie together in byte order.
  const auto& trips = ctx.sorted_trips;
  // Night is before the configured start hour, or from 82800 seconds, 23:00, with no upper bound.
  // With start hour 4 the limit is 14400, so 03:30, 23:15 and 25:10 count, and 04:00 does not.
  const auto is_night = [&](std::size_t t) {
    const std::uint32_t d = ctx.state.trip_departures[t];
    return d != NO_DEPARTURE && k2::stop_times::time_present(d) && (d < limit || d >= 82'800);
  };
  // Each range collects into its own vector and the pieces are appended to each other. How they
  // were cut does not matter, because the sort that follows orders by route and then by time.
  std::vector<std::pair<std::string_view, std::uint32_t>> found = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, trips.size(), 4096), std::vector<std::pair<std::string_view, std::uint32_t>>{},
      [&](const auto& range, std::vector<std::pair<std::string_view, std::uint32_t>> acc) {
        for (std::size_t t = range.begin(); t != range.end(); ++t)
          if (is_night(t)) acc.emplace_back(ctx.state.trip_routes[t], ctx.state.trip_departures[t]);
        return acc;
      },
      [](auto a, auto b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
      });
  tbb::parallel_sort(found.begin(), found.end());
  std::vector<std::pair<std::string_view, Night>> nights;
  for (const auto& [key, t] : found) {
    // A change of route opens a new entry, and after the sort a route is not met again later. The
    // entry starts at zero trips, since the increment below includes the present one.
    if (nights.empty() || nights.back().first != key) nights.emplace_back(key, Night{0, t, t});
    Night& n = nights.back().second;
    ++n.trips;
    n.earliest = std::min(n.earliest, t);
    n.latest = std::max(n.latest, t);
  }
  for (const auto& [key, night] : nights)
    ctx.out.push_back(k6_notice(
        ctx.counter,
        {.rule_id = "OPR_009",
         .entity_type = EntityType::Route,
         .entity_id = std::string(key),
         .scope_key = std::string(key),
         .file = "stop_times.txt",
         .field = "departure_time",
         .observed_value = fmt::format("{} trips, {}-{}", night.trips, clock(night.earliest), clock(night.latest)),
         .message = fmt::format("'{}' hattında {} gece seferi var (ilk kalkış aralığı {}-{}).", key, night.trips,
                                clock(night.earliest), clock(night.latest)),
         .remediation = "Bu bilgi notu; gece servisleri için beklenen bir durumdur."}));
}

// Reports trips that cover more than nothing but less than 0.1 km. The length is that of the
// trip's shape or, without a shape, the sum of straight distances between consecutive stops.
// Lengths are measured in parallel into one slot per trip, and the notices are written afterwards
// in a single pass, which keeps their order and numbers the same from run to run. The shape
// lengths in ctx.derived must exist beforehand.
void step_opr_017(Context& ctx) {
  TextMap<double> shape_km;
  for (const auto& [id, seg] : ctx.derived.shape_segments) shape_km.emplace(id, seg.total_km);
  // Each stop number's position, looked up once: trips call at the same few
  // stops millions of times.
  const std::vector<const LatLon*> positions = stop_position_table(ctx);
  const auto position = [&](std::uint32_t stop) { return position_at(positions, stop); };
  // Each trip's length, when short enough to report, found side by side.
  const auto short_km = [&](std::size_t t, std::span<const CompactStopTime> rows) -> std::optional<double> {
    double km = 0;
    if (const std::string_view shape = trip_shape_of(ctx, t); !shape.empty()) {
      // A known shape decides alone, also when it has no geometry.
      const auto total = shape_km.find(shape);
      if (total == shape_km.end()) return std::nullopt;
      km = total->second;
    } else {
      if (rows.size() < 2) return std::nullopt;
      bool measured = false;
      for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const LatLon* a = position(rows[i].stop);
        const LatLon* b = position(rows[i + 1].stop);
        // A pair with an unplaced stop adds nothing, and no line is drawn across the gap. A trip
        // where no pair can be measured gives no length at all.
        if (a == nullptr || b == nullptr) continue;
        km += haversine_km(a->first, a->second, b->first, b->second);
        measured = true;
        if (km >= 0.1) break;  // too long to report, whatever the rest adds
      }
      if (!measured) return std::nullopt;
    }
    // A length of zero and one of exactly 0.1 km are both left out. Written as a negation, the
    // test also turns away a value that is not a number.
    if (!(km > 0 && km < 0.1)) return std::nullopt;
    return km;
  };
  const auto& trips = ctx.sorted_trips;
  std::vector<std::optional<double>> km_of(trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) km_of[t] = short_km(t, trips[t].second);
  });
  for (std::size_t t = 0; t < trips.size(); ++t) {
    if (!km_of[t]) continue;
    const std::string_view trip_id = trips[t].first;
    const double km = *km_of[t];
    ctx.out.push_back(
        k6_notice(ctx.counter, {.rule_id = "OPR_017",
                                .entity_type = EntityType::Trip,
                                .entity_id = std::string(trip_id),
                                .scope_key = std::string(trip_id),
                                .file = "trips.txt",
                                .observed_value = fmt::format("{:.0f}m", km * 1000),
                                .expected_value = fmt::format("> {:.0f}m", 100.0),
                                .message = fmt::format("'{}' hattının seferi yalnızca {:.0f}m mesafe kapsıyor.",
                                                       ctx.state.trip_routes[t], km * 1000),
                                .remediation = "Sefer güzergahını veya güzergah şekli verilerini kontrol edin."}));
  }
}

// Finds routes on which some trips are marked 1 and others 2 in the same field. One pass over the
// trips fills a map per field; emit then reads them in turn, so the wheelchair notices come before
// those on bikes.
void step_opr_010(Context& ctx) {
  const auto& records = ctx.records;
  struct Flags {
    bool one = false;
    bool two = false;
  };
  TextMap<Flags> wheelchair, bikes;
  const auto mark = [](TextMap<Flags>& map, std::string_view route, std::optional<std::uint32_t> value) {
    // A missing value creates no entry. A value such as 0 creates one with both flags down, which
    // emit passes over.
    if (!value) return;
    Flags& f = map[route];
    if (*value == 1) f.one = true;
    if (*value == 2) f.two = true;
  };
  for (const auto& t : records.trips) {
    const auto route = trip_route(records, t);
    if (!route) continue;
    mark(wheelchair, *route, t.wheelchair_accessible);
    mark(bikes, *route, t.bikes_allowed);
  }
  // The message is a format string handled at run time, so the compiler does not check it. The
  // label is its one argument, and a second placeholder would throw.
  const auto emit = [&](const TextMap<Flags>& map, std::string_view field, std::string_view message,
                        std::string_view remediation) {
    // The keys are sorted so that the notices follow the route ids and not the map's own order.
    for (const std::string_view route : sorted_keys(map)) {
      const Flags& f = map.at(route);
      if (!f.one || !f.two) continue;
      const std::string_view label = label_of(ctx.maps.route_labels, route);
      auto n = k6_notice(ctx.counter, {.rule_id = "OPR_010",
                                       .entity_type = EntityType::Route,
                                       .entity_id = std::string(route),
                                       .scope_key = std::string(route),
                                       .file = "trips.txt",
                                       .field = std::string(field),
                                       .message = fmt::format(fmt::runtime(message), label),
                                       .remediation = remediation});
      n.details.emplace();
      n.set_detail("route_label", std::string(label));
      ctx.out.push_back(std::move(n));
    }
  };
  emit(wheelchair, "wheelchair_accessible",
       "'{}' kodlu hatta bazı seferler tekerlekli sandalye erişimli (1), bazıları erişimsiz (2) olarak işaretlenmiş.",
       "Aynı hattaki tüm seferlerin erişilebilirlik bilgisini tutarlı hâle getirin.");
  emit(bikes, "bikes_allowed", "'{}' kodlu hatta bazı seferler bisiklete izin veriyor (1), bazıları vermiyor (2).",
       "Aynı hattaki tüm seferlerin bisiklet politikasını tutarlı hâle getirin.");
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
