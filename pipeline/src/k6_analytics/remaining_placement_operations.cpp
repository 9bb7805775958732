// How routes are run: headways unusual for their kind of route, routes in
// one direction only, night departures, trips that hardly move, routes whose
// trips disagree on access; and whether the feed's records are put to use.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
#include "pipeline/src/k6_analytics/remaining_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;

// The intern-table text at `index`; none for an index past the table.
std::optional<std::string_view> intern_text(const std::vector<k2::SmallStr>& table, std::uint32_t index) {
  // An index past the table gives none instead of an out-of-range read, so callers can pass
  // numbers from the records unchecked.
  if (index >= table.size()) return std::nullopt;
  return table[index].view();
}

// An index past the table and an empty text both come back as the empty view, so callers that key
// a map by the result put the two under one key.
std::string_view intern_or_empty(const std::vector<k2::SmallStr>& table, std::uint32_t index) {
  return intern_text(table, index).value_or(std::string_view{});
}

// The route_id text of a trip, none when the index lies outside the table or
// the text is empty.
std::optional<std::string_view> trip_route(const k2::EntityRecords& records, const k2::trips::TripRecord& t) {
  // The lookup goes through the intern table, and an empty text is treated like a missing one, so
  // a caller that gets a value can use it as a route key without testing it again.
  const auto route = intern_text(records.trip_intern.route_id, t.route_id);
  if (!route || route->empty()) return std::nullopt;
  return route;
}

// Maps a route_id to its short name, or to the route_id itself when the short name is absent or
// empty. A later record with the same route_id replaces the earlier label. The labels are views
// into the route records, so the records must outlive the map.
TextMap<std::string_view> local_route_labels(const std::vector<k2::routes::RouteRecord>& routes) {
  TextMap<std::string_view> labels;
  for (const auto& r : routes)
    labels.insert_or_assign(r.route_id, r.route_short_name && !r.route_short_name->empty()
                                            ? std::string_view(*r.route_short_name)
                                            : std::string_view(r.route_id));
  return labels;
}

// A route that trips.txt names but routes.txt does not define has no label and is shown by its
// route_id.
std::string_view label_of(const TextMap<std::string_view>& labels, std::string_view route_id) {
  const auto it = labels.find(route_id);
  return it != labels.end() ? it->second : route_id;
}

// The hours are not wrapped at 24, so a departure after midnight of the same service day keeps its
// GTFS form: 90600 seconds gives hour 25 and minute 10.
std::string clock(std::uint32_t t) { return hh_mm(t / 3600, t / 60 % 60); }

}  // namespace

// Finds headways unusual for their route type. Trip starts are grouped by route, direction and
// service, each group is reduced to its mean headway, and that mean is compared with the median of
// the groups of the same route type. The parallel parts only fill slots of their own; grouping and
// reporting run on one thread, which keeps the order of the notices fixed.
void step_opr_005(Context& ctx) {
  const auto& records = ctx.records;
  const TextMap<std::string_view> labels = local_route_labels(records.routes);
  TextMap<std::uint32_t> types;
  // A route without a route_type counts as type 3, the same value used further down for a route
  // that routes.txt does not define.
  for (const auto& r : records.routes) types.insert_or_assign(r.route_id, r.route_type.value_or(3));

  // Each trip's first departure, given to its records side by side.
  constexpr std::uint32_t NO_START = 0xFFFFFFFF;
  const auto& trips = records.trips;
  // One slot per trips.txt record. A slot still at NO_START after the parallel loop means that the
  // record has no first departure or no route text, and the grouping skips it.
  std::vector<std::uint32_t> start_of(trips.size(), NO_START);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ctx.stop_times.trips_by_id.size(), 2048),
                    [&](const auto& range) {
                      for (std::size_t t = range.begin(); t != range.end(); ++t) {
                        const std::optional<std::uint32_t> start = ctx.stop_times.first_departure_of(t);
                        if (!start) continue;
                        // A trip_id may have several trips.txt records, and those with a route get
                        // the same start. The tasks write without a lock, which relies on a record
                        // index belonging to one trip only.
                        for (const std::uint32_t i : ctx.stop_times.trip_records(t))
                          if (trip_route(records, trips[i])) start_of[i] = *start;
                      }
                    });
  // Starts grouped by interned indexes, then the groups put in the order of
  // their texts (route, direction, service), which gives the notices their
  // order; groups of equal texts are one.
  struct Group {
    std::string_view route, direction, service;
    std::vector<std::uint32_t> times;
  };
  std::vector<Group> groups;
  {
    // Keyed by numbers alone: the direction as 0, 1 or 2 for none.
    absl::flat_hash_map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t> group_of;
    // Walking the records in file order on one thread makes the numbering of the groups
    // repeatable.
    for (std::size_t i = 0; i < trips.size(); ++i) {
      if (start_of[i] == NO_START) continue;
      const auto& t = trips[i];
      // A direction other than 0 or 1 falls into code 2 together with a missing one, and both are
      // shown as "-".
      const std::uint32_t code = t.direction_id == 0u ? 0 : t.direction_id == 1u ? 1 : 2;
      const std::string_view direction = code == 0 ? "0" : code == 1 ? "1" : "-";
      // The route number takes the upper 32 bits and the service number the lower 32, so route 3
      // with service 5 gives 12884901893 and no other pair of 32-bit numbers gives the same key.
      const std::pair<std::uint64_t, std::uint32_t> key{std::uint64_t{t.route_id} << 32 | t.service_id, code};
      // The value offered is the index the next group will have. It is stored only when the key is
      // new, and the push below then puts the group at exactly that index.
      const auto [it, fresh] = group_of.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
      // The route is dereferenced without a test because a start is set only for records whose
      // trip_route gave a value; the NO_START check above must therefore stay ahead of this.
      if (fresh)
        groups.push_back(
            {*trip_route(records, t), direction, intern_or_empty(records.trip_intern.service_id, t.service_id), {}});
      groups[it->second].times.push_back(start_of[i]);
    }
  }
  // The texts compare byte by byte, so within a route the groups come in the direction order "-",
  // "0", "1".
  const auto text_key = [](const Group& g) { return std::tie(g.route, g.direction, g.service); };
  // The sort need not be stable: groups that compare equal are joined next, and their times are
  // sorted afterwards.
  std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) { return text_key(a) < text_key(b); });
  std::vector<Group> starts;
  for (auto& g : groups) {
    // Different numbers can stand for the same text, for instance a service number past the table
    // and one whose text is empty. After the sort such groups are neighbours, so comparing with
    // the last kept group is enough to join them.
    if (!starts.empty() && text_key(starts.back()) == text_key(g))
      starts.back().times.insert(starts.back().times.end(), g.times.begin(), g.times.end());
    else
      starts.push_back(std::move(g));
  }

  struct Hw {
    std::string_view route_id;
    std::string_view direction;
    std::string_view service_id;
    std::uint32_t mean_headway = 0;
    std::uint32_t route_type = 3;
  };
  // Each group's distinct starts, sorted side by side.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size(), 16), [&](const auto& range) {
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      // Trips that leave at the same second count as one start. Without this, duplicates would add
      // gaps of zero and pull the mean headway down.
      auto& times = starts[g].times;
      std::sort(times.begin(), times.end());
      times.erase(std::unique(times.begin(), times.end()), times.end());
    }
  });
  std::vector<Hw> headways;
  for (auto& [route, direction, service, times] : starts) {
    // One distinct start has no gap, and the divisor below would be zero. With starts at 21600,
    // 22200 and 23400 the mean is (23400 - 21600) / 2 = 900 seconds, or 15 minutes; a fraction of
    // a second is cut off.
    if (times.size() < 2) continue;
    // The gaps sum to the span between the first and the last start.
    const std::uint64_t mean = (static_cast<std::uint64_t>(times.back()) - times.front()) / (times.size() - 1);
    // Only routes.txt tells the type; a route used by trips but not defined there is compared with
    // type 3.
    const auto type = types.find(route);
    headways.push_back(
        {route, direction, service, static_cast<std::uint32_t>(mean), type != types.end() ? type->second : 3u});
  }

  struct Stats {
    double median = 0;
    double scale = 0;
  };
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_type;
  for (const Hw& h : headways) by_type[h.route_type].push_back(h.mean_headway);
  std::map<std::uint32_t, Stats> stats;
  for (auto& [type, values] : by_type) {
    // With fewer than five headways a type gets no statistics, and the reporting loop then passes
    // over its groups.
    if (values.size() < 5) continue;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: with six values, the fourth.
    const double median = values[values.size() / 2];
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const std::uint32_t v : values) deviations.push_back(std::abs(static_cast<double>(v) - median));
    std::sort(deviations.begin(), deviations.end());
    // The scale is the median absolute deviation times 1.4826, which makes it comparable to a
    // standard deviation for normally distributed data. For headways 600, 600, 660, 720 and 1800
    // the median is 660, the sorted deviations are 0, 60, 60, 60 and 1140, and the scale is 60 *
    // 1.4826, about 89 seconds. The one extreme value hardly moves it.
    stats[type] = {median, deviations[deviations.size() / 2] * 1.4826};
  }

  const double sigma = ctx.config.headway_outlier_sigma;
  for (const Hw& h : headways) {
    const auto st = stats.find(h.route_type);
    if (st == stats.end()) continue;
    const auto [median, scale] = st->second;
    const double x = h.mean_headway;
    // When the headways of a type lie close together the scale nears zero and the sigma test would
    // report tiny differences, so below 30 seconds a ratio decides: with a median of 600, 1100
    // passes and 1300 is reported. The starts are distinct whole seconds, so a mean headway is at
    // least 1 and the median is never zero here.
    const bool outlier = scale >= 30.0 ? std::abs(x - median) > sigma * scale : (x / median < 0.5 || x / median > 2.0);
    if (!outlier) continue;
    auto n = k6_notice(ctx.counter, "OPR_005", EntityType::Route, std::string(h.route_id), std::string(h.route_id),
                       "stop_times.txt", std::nullopt, std::nullopt, fmt::format("{:.0f}", x / 60), std::nullopt,
                       fmt::format("'{}' hattının {} yönünde {} takviminde ortalama sefer aralığı {:.0f}dk — aynı tür "
                                   "hatların feed medyanı {:.0f}dk ({}).",
                                   label_of(labels, h.route_id), h.direction, h.service_id, x / 60, median / 60,
                                   median < x ? "sıradışı seyrek" : "sıradışı sık"),
                       "Bu bilgi notu; sefer sıklığı aynı tür hatlara göre sıradışı.");
    // One route can get several notices, one per direction and service, so the service is also
    // stored as a field and not just in the message.
    n.service_id = std::string(h.service_id);
    ctx.out.push_back(std::move(n));
  }
}

namespace {

// Reports once for the whole feed, and only when no trip has stop times; a single match ends the
// search. A feed without trips gives no notice.
void check_no_stop_times(Context& ctx) {
  const auto& trips = ctx.records.trips;
  if (trips.empty()) return;
  const auto& rows = ctx.stop_times.trip_rows;
  // The test for an empty index comes first, so that a feed without stop times does not look up
  // its trips one by one.
  if (!rows.empty() &&
      std::any_of(trips.begin(), trips.end(), [&](const auto& t) { return rows.contains(t.trip_id.view()); }))
    return;
  ctx.out.push_back(k6_notice(ctx.counter, "DQ_005b", EntityType::Feed, std::nullopt, std::nullopt, "stop_times.txt",
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              "Feed'deki hiçbir sefer için stop_times kaydı bulunamadı.",
                              "stop_times.txt dosyasını oluşturun."));
}

void check_missing_coordinates(Context& ctx) {
  const auto& stops = ctx.records.stops;
  // Without stops there is nothing to report, and the share below would divide by zero.
  if (stops.empty()) return;
  const auto missing =
      std::count_if(stops.begin(), stops.end(), [](const auto& s) { return !s.stop_lat || !s.stop_lon; });
  const double share = static_cast<double>(missing) / static_cast<double>(stops.size());
  // Exactly half is still accepted. With 3 of 5 stops missing a latitude or a longitude the share
  // is 0.6 and the notice says 60%.
  if (!(share > 0.5)) return;
  const double pct = share * 100.0;
  ctx.out.push_back(k6_notice(ctx.counter, "DQ_005c", EntityType::Feed, std::nullopt, std::nullopt, "stops.txt",
                              std::nullopt, std::nullopt, fmt::format("{:.0f}%", pct), "≤ %50",
                              fmt::format("Duraksaların %{:.0f}'ında koordinat eksik — coğrafi analiz kısıtlı.", pct),
                              "stop_lat ve stop_lon alanlarını tüm duraklara ekleyin."));
}

// Collects the agency_id texts that routes name and reports agencies outside that set. When the
// feed has one agency, a single route with a missing or blank agency_id is enough to count it as
// used.
void check_unused_agencies(Context& ctx) {
  const auto& routes = ctx.records.routes;
  const auto& agencies = ctx.records.agency;
  TextSet used;
  for (const auto& r : routes)
    if (r.agency_id) used.insert(*r.agency_id);
  // A route without agency_id belongs to the feed's only agency.
  if (agencies.size() == 1 && std::any_of(routes.begin(), routes.end(), [](const auto& r) {
        return !r.agency_id || platform::unicode::trim_white_space(*r.agency_id).empty();
      }))
    return;
  for (const auto& a : agencies) {
    // An agency without an agency_id cannot be matched to a route, so it is passed over. The ids
    // are compared as written, without trimming.
    if (!a.agency_id || used.contains(*a.agency_id)) continue;
    ctx.out.push_back(k6_notice(ctx.counter, "DQ_010", EntityType::Agency, *a.agency_id, *a.agency_id, "agency.txt",
                                a.line, "agency_id", *a.agency_id, std::nullopt,
                                fmt::format("'{}' işleticisi hiçbir hatta kullanılmıyor.",
                                            a.agency_name.empty() ? *a.agency_id : a.agency_name),
                                "Kullanılmayan agency kaydını kaldırın ya da routes.txt'de agency_id atayın."));
  }
}

// First notes for each route whether one of its trips has a shape, then walks routes.txt, so the
// notices come in file order.
void check_routes_without_shapes(Context& ctx) {
  const auto& records = ctx.records;
  const TextSet zone_only = zone_only_trip_ids(records);
  TextMap<bool> has_shape;
  for (const auto& t : records.trips) {
    // Trips in the zone-only set are not expected to bring a shape. A route that has only such
    // trips gets no map entry and is not reported.
    if (zone_only.contains(t.trip_id.view())) continue;
    // The lookup creates the entry as false, which records that the route has a trip even if no
    // shape follows.
    bool& shaped = has_shape[intern_or_empty(records.trip_intern.route_id, t.route_id)];
    if (t.shape_id != 0) shaped = true;
  }
  for (const auto& r : records.routes) {
    const auto it = has_shape.find(r.route_id);
    // No entry means no trip to judge the route by, which differs from an entry still false: trips
    // exist, but none has a shape.
    if (it == has_shape.end() || it->second) continue;
    ctx.out.push_back(
        k6_notice(ctx.counter, "RTS_017", EntityType::Route, r.route_id, r.route_id, "routes.txt", r.line, "route_id",
                  std::nullopt, std::nullopt,
                  fmt::format("'{}' hattının hiçbir seferinde shape_id tanımlı değil — harita gösterimi kısıtlı.",
                              r.route_short_name && !r.route_short_name->empty() ? *r.route_short_name : r.route_id),
                  "Bu hat için shapes.txt tanımlayın ve trips.txt'de shape_id atayın."));
  }
}

// (the first direction_id seen, whether a different one followed)
using Directions = std::pair<std::uint32_t, bool>;

// Keeps the first direction and only remembers that another one appeared: 0, 0, 1 ends as (0,
// true), and 1, 1 ends as (1, false).
void add_direction(TextMap<Directions>& map, std::string_view route, std::uint32_t direction) {
  auto [it, fresh] = map.try_emplace(route, direction, false);
  if (!fresh && it->second.first != direction) it->second.second = true;
}

// Counts the trips without a direction_id on routes that are known to run both ways. A route with
// one known direction is left to OPR_013, so the two notices do not meet on the same route.
void check_trips_without_direction(Context& ctx) {
  const auto& records = ctx.records;
  const auto& table = records.trip_intern.route_id;
  TextMap<Directions> directions;
  // This pass must finish before the next one, since the trip that shows a route's second
  // direction may stand after those lacking one.
  for (const auto& t : records.trips)
    if (t.direction_id) add_direction(directions, intern_or_empty(table, t.route_id), *t.direction_id);
  struct Missing {
    std::uint64_t trips = 0;
    std::uint64_t first_line = 0;
  };
  // The ordered map gives the notices the byte order of route_id.
  std::map<std::string_view, Missing> missing;
  for (const auto& t : records.trips) {
    if (t.direction_id) continue;
    const std::string_view route = intern_or_empty(table, t.route_id);
    const auto dirs = directions.find(route);
    if (dirs == directions.end() || !dirs->second.second) continue;
    // The entry starts with this trip's own line; the default of 0 would win the minimum below and
    // hide the real first line.
    auto [it, fresh] = missing.try_emplace(route, Missing{0, t.line});
    ++it->second.trips;
    it->second.first_line = std::min(it->second.first_line, t.line);
  }
  for (const auto& [route, m] : missing) {
    const std::string_view label = label_of(ctx.maps.route_labels, route);
    auto n = k6_notice(ctx.counter, "TRP_012", EntityType::Route, std::string(route), std::string(route), "trips.txt",
                       m.first_line, "direction_id", std::to_string(m.trips), std::nullopt,
                       fmt::format("'{}' kodlu hattın {} seferinde yön bilgisi (direction_id) girilmemiş — hat çift "
                                   "yönlü.",
                                   label, m.trips),
                       "Bu seferlerin direction_id alanını 0 veya 1 olarak doldurun.");
    n.details.emplace();
    n.set_detail("route_label", std::string(label));
    ctx.out.push_back(std::move(n));
  }
}

// Reports a feed whose block_id values never join two trips. One block with two trips under the
// same service is enough to drop the notice.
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
    // The service is part of the key, so block B1 used once on weekdays and once on Sundays gives
    // two entries of one trip each and does not count as grouping.
    if (++blocks[{*block, service}] > 1) grouped = true;
  }
  // Past this point no entry holds more than one trip, so the number of entries equals the number
  // of trips with a block.
  if (with_block == 0 || grouped) return;
  auto n =
      k6_notice(ctx.counter, "TRP_015", EntityType::Feed, std::nullopt, std::nullopt, "trips.txt", std::nullopt,
                "block_id", std::to_string(blocks.size()), std::nullopt,
                fmt::format("block_id taşıyan {} seferin her biri kendi bloğunda tek — {} blok kodunun hiçbiri iki "
                            "seferi gruplamıyor, alan fiilen trip_id kopyası.",
                            with_block, blocks.size()),
                "block_id'yi aynı araçla ardışık yapılan seferlere ORTAK verin; her sefere ayrı kod vermek alanı "
                "bilgisiz bırakır (tek seferlik blok GTFS'e göre geçerlidir, bulgu onun için değildir).");
  n.details.emplace();
  n.set_detail("trips_with_block", std::to_string(with_block));
  ctx.out.push_back(std::move(n));
}

}  // namespace

// Reports routes whose trips give one and the same direction_id. Trips without a direction are
// ignored: a route with five trips in direction 0 and three blank ones is still reported as
// one-way.
void step_opr_013(Context& ctx) {
  const auto& records = ctx.records;
  const TextMap<std::string_view> labels = local_route_labels(records.routes);
  TextMap<Directions> directions;
  for (const auto& t : records.trips)
    if (const auto route = trip_route(records, t); route && t.direction_id)
      add_direction(directions, *route, *t.direction_id);
  // The keys are sorted because the map's own order depends on hashing and would otherwise decide
  // the order of the notices.
  for (const std::string_view route : sorted_keys(directions)) {
    const auto [v, several] = directions.at(route);
    if (several) continue;
    const std::string_view label = label_of(labels, route);
    auto n = k6_notice(ctx.counter, "OPR_013", EntityType::Route, std::string(route), std::string(route), "trips.txt",
                       std::nullopt, "direction_id", fmt::format("direction_id={}", v), std::nullopt,
                       fmt::format("'{}' kodlu hatta yalnızca {} yönlü seferler var — karşı yön tanımlı değil.", label,
                                   v == 0 ? "gidiş" : "dönüş"),
                       "Bu bilgi notu; tek yönlü hatlar için beklenen bir durumdur.");
    n.details.emplace();
    n.set_detail("route_label", std::string(label));
    ctx.out.push_back(std::move(n));
  }
  // Feed coverage and the use of references follow without a step of their own.
  check_no_stop_times(ctx);
  // The checks append to the same list and share the counter, so changing their order changes the
  // order of the output.
  check_missing_coordinates(ctx);
  check_unused_agencies(ctx);
  check_routes_without_shapes(ctx);
  check_trips_without_direction(ctx);
  check_single_trip_blocks(ctx);
}

// Counts for each route the trips whose first departure falls in the night, with the earliest and
// latest of those times. Later rows of a trip play no part.
void step_opr_009(Context& ctx) {
  // The configured hour becomes seconds after midnight: hour 4 gives 14400, and a departure at
  // exactly 04:00 is no longer night.
  const std::uint64_t limit = std::uint64_t{ctx.config.service_day_start_hour} * 3600;
  struct Night {
    std::uint64_t trips = 0;
    std::uint32_t earliest = 0;
    std::uint32_t latest = 0;
  };
  std::map<std::string_view, Night> nights;
  for (const auto& [trip_id, rows] : ctx.stop_times.trip_rows) {
    if (rows.empty()) continue;
    const std::uint32_t t = rows.front().departure;
    // A missing time must be ruled out before the comparison, which takes the number as a real
    // time of day.
    if (!k2::stop_times::time_present(t)) continue;
    // 82800 is 23:00. There is no upper bound, so times past midnight such as 25:10 (90600) count
    // as night too.
    if (!(t < limit || t >= 82'800)) continue;
    // Both ends start at this trip's time, so the minimum and maximum need no special first case.
    // They compare plain seconds: 00:20 (1200) ranks before 23:30 (84600).
    auto [it, fresh] = nights.try_emplace(route_or_trip(ctx.maps, trip_id), Night{0, t, t});
    ++it->second.trips;
    it->second.earliest = std::min(it->second.earliest, t);
    it->second.latest = std::max(it->second.latest, t);
  }
  // The ordered map fixes the order here, whatever order the trips were walked in above.
  for (const auto& [key, night] : nights)
    ctx.out.push_back(k6_notice(ctx.counter, "OPR_009", EntityType::Route, std::string(key), std::string(key),
                                "stop_times.txt", std::nullopt, "departure_time",
                                fmt::format("{} trips, {}-{}", night.trips, clock(night.earliest), clock(night.latest)),
                                std::nullopt,
                                fmt::format("'{}' hattında {} gece seferi var (ilk kalkış aralığı {}-{}).", key,
                                            night.trips, clock(night.earliest), clock(night.latest)),
                                "Bu bilgi notu; gece servisleri için beklenen bir durumdur."));
}

// Reports trips longer than zero but shorter than 100 m. The length is that of the trip's shape if
// it names one, else the sum of straight lines between consecutive stops. Lengths are worked out
// in parallel and the notices written afterwards on one thread.
void step_opr_017(Context& ctx) {
  TextMap<double> shape_km;
  // For a repeated id the first length stays, as emplace does not overwrite.
  for (const auto& [id, seg] : ctx.derived.shape_segments) shape_km.emplace(id, seg.total_km);
  // Each stop number's position, looked up once: trips call at the same few
  // stops millions of times. Numbers outside the table read as the empty
  // stop_id, in the last slot.
  const std::size_t table = ctx.stop_times.source != nullptr ? ctx.stop_times.source->stop_intern.size() : 0;
  // The extra slot exists even when there is no source, so the lookup below has an entry to fall
  // back on.
  std::vector<const LatLon*> position_of(table + 1, nullptr);
  for (std::size_t s = 0; s <= table; ++s) {
    const auto it = ctx.maps.stop_positions.find(s < table ? ctx.stop_times.stop_text_of(static_cast<std::uint32_t>(s))
                                                           : std::string_view());
    // The table points into the shared map, so that map must not change while this step runs.
    if (it != ctx.maps.stop_positions.end()) position_of[s] = &it->second;
  }
  const auto position = [&](std::uint32_t stop) { return position_of[stop < table ? stop : table]; };
  // Each trip's length, when short enough to report, found side by side.
  const auto short_km = [&](std::string_view trip_id, std::span<const CompactStopTime> rows) -> std::optional<double> {
    double km = 0;
    if (const auto shape = ctx.trip_shape_ids.find(trip_id); shape != ctx.trip_shape_ids.end()) {
      // A known shape decides alone, also when it has no geometry.
      const auto total = shape_km.find(shape->second);
      if (total == shape_km.end()) return std::nullopt;
      km = total->second;
    } else {
      // With fewer than two rows there is no pair of stops to measure.
      if (rows.size() < 2) return std::nullopt;
      bool measured = false;
      for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const LatLon* a = position(rows[i].stop);
        const LatLon* b = position(rows[i + 1].stop);
        // A pair with an unknown position adds nothing, and the gap is not bridged: if the middle
        // one of three stops has no position, neither pair is measured.
        if (a == nullptr || b == nullptr) continue;
        km += haversine_km(a->first, a->second, b->first, b->second);
        measured = true;
        if (km >= 0.1) break;  // too long to report, whatever the rest adds
      }
      if (!measured) return std::nullopt;
    }
    // Both ends are excluded: a length of zero says nothing about the trip's extent, and 0.1 km is
    // already long enough.
    if (!(km > 0 && km < 0.1)) return std::nullopt;
    return km;
  };
  const auto& trips = ctx.sorted_trips;
  // One slot per trip, in the order of the sorted trips. The tasks write only to their own slots,
  // so no lock is needed.
  std::vector<std::optional<double>> km_of(trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) km_of[t] = short_km(trips[t].first, trips[t].second);
  });
  // Kept apart from the parallel loop because the notices and the counter are shared, and the
  // order must not depend on the threads.
  for (std::size_t t = 0; t < trips.size(); ++t) {
    if (!km_of[t]) continue;
    const std::string_view trip_id = trips[t].first;
    const double km = *km_of[t];
    ctx.out.push_back(k6_notice(ctx.counter, "OPR_017", EntityType::Trip, std::string(trip_id), std::string(trip_id),
                                "trips.txt", std::nullopt, std::nullopt, fmt::format("{:.0f}m", km * 1000),
                                fmt::format("> {:.0f}m", 100.0),
                                fmt::format("'{}' hattının seferi yalnızca {:.0f}m mesafe kapsıyor.",
                                            route_or_trip(ctx.maps, trip_id), km * 1000),
                                "Sefer güzergahını veya güzergah şekli verilerini kontrol edin."));
  }
}

// Reports routes on which some trips are marked 1 and others 2 for the same access field. Each
// field has its own map, so one route can get a notice for both.
void step_opr_010(Context& ctx) {
  const auto& records = ctx.records;
  struct Flags {
    bool one = false;
    bool two = false;
  };
  TextMap<Flags> wheelchair, bikes;
  const auto mark = [](TextMap<Flags>& map, std::string_view route, std::optional<std::uint32_t> value) {
    if (!value) return;
    Flags& f = map[route];
    // Values other than 1 and 2 create an entry but set no flag, so a trip marked 0 never
    // contradicts another.
    if (*value == 1) f.one = true;
    if (*value == 2) f.two = true;
  };
  for (const auto& t : records.trips) {
    const auto route = trip_route(records, t);
    if (!route) continue;
    mark(wheelchair, *route, t.wheelchair_accessible);
    mark(bikes, *route, t.bikes_allowed);
  }
  const auto emit = [&](const TextMap<Flags>& map, std::string_view field, std::string_view message,
                        std::string_view remediation) {
    for (const std::string_view route : sorted_keys(map)) {
      const Flags& f = map.at(route);
      // One value alone, or none, is consistent; only both together are a contradiction.
      if (!f.one || !f.two) continue;
      const std::string_view label = label_of(ctx.maps.route_labels, route);
      // The message reaches the formatter at run time, so its placeholders are not checked when
      // compiling. A text passed to emit must take the route label as its only argument.
      auto n = k6_notice(ctx.counter, "OPR_010", EntityType::Route, std::string(route), std::string(route), "trips.txt",
                         std::nullopt, std::string(field), std::nullopt, std::nullopt,
                         fmt::format(fmt::runtime(message), label), remediation);
      n.details.emplace();
      n.set_detail("route_label", std::string(label));
      ctx.out.push_back(std::move(n));
    }
  };
  // The wheelchair notices for all routes come before the first bicycle notice.
  emit(wheelchair, "wheelchair_accessible",
       "'{}' kodlu hatta bazı seferler tekerlekli sandalye erişimli (1), bazıları erişimsiz (2) olarak işaretlenmiş.",
       "Aynı hattaki tüm seferlerin erişilebilirlik bilgisini tutarlı hâle getirin.");
  emit(bikes, "bikes_allowed", "'{}' kodlu hatta bazı seferler bisiklete izin veriyor (1), bazıları vermiyor (2).",
       "Aynı hattaki tüm seferlerin bisiklet politikasını tutarlı hâle getirin.");
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
