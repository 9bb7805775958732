#include "pipeline/src/k6_analytics/speed_and_duration.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/mark_whitespace_join.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "pipeline/src/notice_cap.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

double max_speed_kmh(std::uint32_t t, const gtfs_config::ValidatorConfig& c) {
  if (t == 0 || (t >= 900 && t <= 906)) return c.max_speed_tram_kmh;
  if (t == 1 || (t >= 400 && t <= 405)) return c.max_speed_metro_kmh;
  if (t == 2 || t == 12 || (t >= 100 && t <= 117)) return c.max_speed_rail_kmh;
  if (t == 4 || t == 1200 || (t >= 1000 && t <= 1021)) return c.max_speed_ferry_kmh;
  if (t == 5 || t == 6 || t == 7 || t == 1400 || (t >= 1300 && t <= 1307)) return c.max_speed_cablecar_kmh;
  return c.max_speed_bus_kmh;
}

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

constexpr std::string_view FILE_ST = "stop_times.txt";
constexpr double BOX_KM = 10.0;
constexpr double ZERO_KM = 1e-6;
constexpr double ARC_FLOOR_KM = 0.05;
constexpr double ARC_FACTOR = 4.0;
constexpr std::int64_t SHORT_SEC = 10;
constexpr double NON_RAIL_LIMIT_KM = 50.0;
constexpr double CEILING_KMH = 700.0;
constexpr double ZERO_TIME_FLOOR_KM = 0.2;
constexpr std::size_t STM007_MAX = 50;
constexpr std::size_t LISTED_TRIPS = 12;

// Times at or above this value stand for a missing cell.
constexpr std::uint32_t FIRST_MISSING = 4294967294u;
bool present(std::uint32_t t) { return t < FIRST_MISSING; }

// Hours are not wrapped: a time after midnight of the next day reads 25:10:00.
std::string clock(std::int64_t t) { return fmt::format("{:02}:{:02}:{:02}", t / 3600, (t % 3600) / 60, t % 60); }

// Identifiers are matched once more with white space trimmed at both ends.
std::string_view trim_unicode(std::string_view s) { return platform::unicode::trim_white_space(s); }

using SegKey = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;

struct Stm014Seg {
  std::vector<std::string_view> trips;
  std::string_view route_label;
  double limit = 0;
  std::uint32_t seq_a = 0, seq_b = 0;
  std::uint64_t line = 0;
  double min_speed = 0, max_speed = 0;
  std::optional<std::string_view> whitespace_file;
  bool genuine = false;
};

struct Stm061Pair {
  std::vector<std::string_view> trips;
  std::string_view route_label;
  double limit = 0;
  double dist = 0;
  std::uint32_t seq_a = 0, seq_b = 0;
  std::uint64_t line = 0;
  double min_speed = 0, max_speed = 0;
};

struct RepeatCount {
  std::uint64_t trips = 0;
  std::uint64_t longest = 0;
  std::uint64_t line = 0;
  std::string_view example;
};

// A line of 0 ranks after every other line; equal lines go to the smaller trip_id.
bool example_before(std::uint64_t line, std::string_view trip, std::uint64_t cur_line, std::string_view cur_trip) {
  if (line != cur_line) {
    if (line == 0) return false;
    if (cur_line == 0) return true;
    return line < cur_line;
  }
  return trip < cur_trip;
}

std::string seq_text(std::uint32_t s) { return std::to_string(s == 0xFFFFFFFFu ? 0u : s); }
std::uint32_t seq_of(std::uint32_t s) { return s == 0xFFFFFFFFu ? 0u : s; }

// Finds the first index >= from whose value is above x (values of missing
// arrivals are -1), so the distant-pair search jumps over rows it would skip.
class NextGreater {
 public:
  // Built over `v` in storage kept from the trips before.
  void assign(const std::vector<std::int64_t>& v) {
    n_ = v.size();
    size_ = 1;
    while (size_ < n_) size_ <<= 1;
    tree_.assign(2 * size_, -1);
    std::copy(v.begin(), v.end(), tree_.begin() + static_cast<std::ptrdiff_t>(size_));
    for (std::size_t i = size_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  std::size_t find(std::size_t from, std::int64_t x) const {
    if (from >= n_) return n_;
    // Arrivals mostly rise along a trip: the row asked for is most often the one.
    if (tree_[size_ + from] > x) return from;
    return descend(1, 0, size_, from, x);
  }

 private:
  std::size_t descend(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::int64_t x) const {
    if (hi <= from || tree_[node] <= x) return n_;
    if (hi - lo == 1) return lo < n_ ? lo : n_;
    const std::size_t mid = (lo + hi) / 2;
    const std::size_t left = descend(2 * node, lo, mid, from, x);
    if (left != n_) return left;
    return descend(2 * node + 1, mid, hi, from, x);
  }
  std::size_t n_ = 0, size_ = 1;
  std::vector<std::int64_t> tree_;
};

// A trip whose rows lie apart in the file, and the lines they span.
struct Spread {
  std::string_view trip;
  std::uint64_t lo, hi;
};

// The two rules a hop may raise on every hop of every trip: STM_026 (stops
// far apart) and STM_012 (a speed no vehicle makes).
enum HopRule : std::size_t { FAR_HOP, FAST_HOP, HOP_RULES };

// Such a notice, held light until it is known to be among the first the
// result holds: a feed whose every hop is wrong then builds no more notices
// than the result keeps.
struct Hop {
  std::uint32_t trip;  // entry of the pass's trips
  std::uint32_t row;   // the hop's first row in its trip
  std::uint64_t line;  // the hop's last row, where its notice points
  double value;        // the distance or the speed the notice gives
};

// The pass runs its trips in id order, and a hop's notice sorts by trip id,
// then line: once a part holds NOTICE_CAP hops of a rule up to some trip, a
// hop of any later trip is beyond the first of all, whichever part raises it.
class HopBounds {
 public:
  bool beyond(HopRule rule, std::uint32_t trip) const { return trip > full_at_[rule].load(std::memory_order_relaxed); }
  void full(HopRule rule, std::uint32_t trip) {
    std::uint32_t at = full_at_[rule].load(std::memory_order_relaxed);
    while (trip < at && !full_at_[rule].compare_exchange_weak(at, trip, std::memory_order_relaxed)) {
    }
  }

 private:
  std::array<std::atomic<std::uint32_t>, HOP_RULES> full_at_{std::numeric_limits<std::uint32_t>::max(),
                                                             std::numeric_limits<std::uint32_t>::max()};
};

// Hops in the order of their notices.
void sort_hops(std::vector<Hop>& hops) {
  std::sort(hops.begin(), hops.end(),
            [](const Hop& a, const Hop& b) { return a.trip != b.trip ? a.trip < b.trip : a.line < b.line; });
}

// What one part of the trip pass collects.
struct PassPart {
  std::vector<Notice> out, held007;
  // A part may raise many notices of one rule: cut as soon as a rule has
  // more than the result holds.
  notice_cap::Pruner pruner{notice_cap::NOTICE_CAP};
  HopBounds* hop_bounds = nullptr;
  std::array<std::vector<Hop>, HOP_RULES> hops;
  std::array<std::uint64_t, HOP_RULES> hops_beyond{};  // counted, not held
  std::vector<Spread> spread;                          // in trip order
  std::uint32_t counter = 0;
  TextMap<RepeatCount> repeats;
  absl::flat_hash_map<SegKey, Stm014Seg> seg014;
  absl::flat_hash_map<SegKey, Stm061Pair> pair061;
  absl::flat_hash_map<std::pair<const void*, std::uint32_t>, double> arc_cache;  // (shape points, stop number)
  // Distances between two stop positions: trips of a route call at the same
  // stops in the same order, so most pairs come again and again.
  absl::flat_hash_map<std::pair<const LatLon*, const LatLon*>, double> distances;
  std::vector<const LatLon*> row_pos;
  std::vector<std::int64_t> arrivals;
  NextGreater next_arrival;
  std::vector<double> path, least_slack;
  std::vector<double> hop_km;  // hop_km[k]: from row k - 1 to row k, where both have a position
  std::vector<std::uint32_t> breaks;
};

// At most this many distances are kept by one part of the pass.
constexpr std::size_t DISTANCE_CACHE_LIMIT = 1u << 16;

// The distance between two positions, from the part's cache when it has it.
double cached_km(PassPart& part, const LatLon* a, const LatLon* b) {
  const auto key = std::pair{a, b};
  if (const auto it = part.distances.find(key); it != part.distances.end()) return it->second;
  const double km = haversine_km(a->first, a->second, b->first, b->second);
  if (part.distances.size() < DISTANCE_CACHE_LIMIT) part.distances.emplace(key, km);
  return km;
}

// Rows per part of the pass, and at most this many parts.
constexpr std::size_t PASS_PART_ROWS = 200'000;
constexpr std::size_t PASS_PART_LIMIT = 64;

// Adds what a later part of the pass found on one segment or pair: the
// first part's fields stay, the speeds widen, the trips follow in order.
template <typename Found>
void merge_later_trips(Found& into, const Found& later) {
  into.min_speed = std::min(into.min_speed, later.min_speed);
  into.max_speed = std::max(into.max_speed, later.max_speed);
  into.line = std::min(into.line, later.line);
  into.trips.insert(into.trips.end(), later.trips.begin(), later.trips.end());
}

struct PaddedJoin {
  std::uint32_t route_type;
  std::string_view file;
};

// What the pass reads of each trip, in one place: one look-up per trip
// where there were six. A repeated trip_id updates each field as a map of
// its own would (the last value wins; the route type, headsign and shape
// only where a later row has one).
struct TripFacts {
  std::optional<std::uint32_t> route_type;  // of its exact route_id
  std::string_view route, dir, headsign, service, shape;
};

// Cumulative lengths and segment blocks of the shapes of two points or more,
// each built the first time a trip projects a stop onto it: most segments
// need no projection, and a big feed has millions of shape points.
class ShapeLengths {
 public:
  explicit ShapeLengths(const ShapeIndex& shapes) {
    std::size_t count = 0;
    for (const auto& [id, pts] : shapes.points) count += pts.size() >= 2 ? 1 : 0;
    slots_ = std::make_unique<Slot[]>(count);
    number_.reserve(count);
    std::size_t k = 0;
    for (const auto& [id, pts] : shapes.points) {
      if (pts.size() < 2) continue;
      slots_[k].points = &pts;
      number_.emplace(&pts, static_cast<std::uint32_t>(k++));
    }
  }
  struct Geometry {
    std::vector<double> cum;
    remaining::ArcBlocks blocks;
  };
  // The geometry of a shape of shapes.points with two points or more.
  const Geometry& of(const std::vector<LatLon>* points) const {
    Slot& slot = slots_[number_.at(points)];
    std::call_once(slot.once, [&] {
      const std::vector<LatLon>& pts = *slot.points;
      std::vector<double>& cum = slot.geometry.cum;
      cum.assign(pts.size(), 0.0);
      for (std::size_t i = 1; i < pts.size(); ++i)
        cum[i] = cum[i - 1] + haversine_km(pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second);
      slot.geometry.blocks = remaining::arc_blocks(pts);
    });
    return slot.geometry;
  }

 private:
  struct Slot {
    const std::vector<LatLon>* points = nullptr;
    std::once_flag once;
    Geometry geometry;
  };
  std::unique_ptr<Slot[]> slots_;
  absl::flat_hash_map<const std::vector<LatLon>*, std::uint32_t> number_;
};

// What every trip of the pass reads, built before it.
struct PassInputs {
  const gtfs_config::ValidatorConfig& config;
  const StopTimesIndex& stop_times;
  const ShapeIndex& shapes;
  const TextMap<LatLon>& coords;
  const TextMap<std::string_view>& stop_names;
  const TextMap<std::string_view>& route_labels;
  const TextMap<PaddedJoin>& padded;
  const ShapeLengths& shape_lengths;
  // Coordinates per interned stop number, so that the pass hashes no texts per row.
  const std::vector<const LatLon*>& stop_pos;

  const LatLon* pos_of(const CompactStopTime& r) const {
    if (r.stop < stop_pos.size()) return stop_pos[r.stop];
    const auto it = coords.find(stop_times.stop_text_of(r.stop));
    return it != coords.end() ? &it->second : nullptr;
  }
  std::int64_t wrap_limit() const { return static_cast<std::int64_t>(config.service_day_start_hour) * 3600; }
};

// One trip of the pass: what its checks share, with the texts its notices
// share made on first use (few trips raise one), and one step per family of
// checks over its rows, run in the order the pass has always run them.
struct TripPass {
  TripPass(const PassInputs& in, PassPart& part, std::uint32_t index, std::string_view trip,
           std::span<const CompactStopTime> rows, const TripFacts* facts)
      : config(in.config),
        stop_times(in.stop_times),
        shapes(in.shapes),
        stop_names(in.stop_names),
        in(in),
        part(part),
        out(part.out),
        held007(part.held007),
        counter(part.counter),
        repeats(part.repeats),
        seg014(part.seg014),
        pair061(part.pair061),
        arc_cache(part.arc_cache),
        row_pos(part.row_pos),
        arrivals(part.arrivals),
        trip(trip),
        index(index),
        rows(rows),
        facts(facts),
        n(rows.size()),
        tid(trip),
        has_route_type(facts != nullptr && facts->route_type.has_value()),
        route_type(has_route_type ? *facts->route_type : 3),
        limit(max_speed_kmh(route_type, config)),
        route_key(facts != nullptr ? facts->route : trip),
        dir(facts != nullptr ? facts->dir : "-"),
        service(facts != nullptr ? facts->service : "-") {
    const auto rl = in.route_labels.find(route_key);
    route_label = rl != in.route_labels.end() ? rl->second : route_key;
    if (const auto pj = in.padded.find(trip); pj != in.padded.end()) padded_join = pj->second;
    padded_limit = padded_join ? max_speed_kmh(padded_join->route_type, config) : 0.0;
  }

  // Departures before their own arrival; a short step back over midnight is
  // a service-day wrap, and so is a departure more than a day before its
  // arrival (the step over midnight floored at 0).
  void backward_row_times() {
    for (const auto& r : rows) {
      if (!present(r.arrival) || !present(r.departure) || r.departure >= r.arrival) continue;
      const std::int64_t wrap = std::max<std::int64_t>(
          static_cast<std::int64_t>(r.departure) + 86400 - static_cast<std::int64_t>(r.arrival), 0);
      if (config.service_day_start_hour != 0 && wrap <= in.wrap_limit()) continue;
      const std::string dep = clock(r.departure), arr = clock(r.arrival);
      const std::string_view stop_label = label_of(r);
      Notice nt = trip_notice(
          {.rule_id = "STM_007",
           .line = r.line,
           .field = "departure_time",
           .observed_value = fmt::format("{} < {}", dep, arr),
           .expected_value = fmt::format(">= {}", arr),
           .message = fmt::format(
               "'{}' hattı '{}'{} seferi: {} durağında (sıra {}) kalkış {} < varış {} — kalkış varıştan önce. (yön {})",
               route_label, trip, long_suffix(), stop_label, seq_text(r.stop_sequence), dep, arr, dir),
           .remediation = "stop_times.txt'te kalkış zamanını varış zamanından sonra (veya eşit) ayarlayın."});
      nt.set_detail("route", std::string(route_label));
      nt.set_detail("stop_name", std::string(stop_label));
      nt.set_detail("seq", seq_text(r.stop_sequence));
      nt.set_detail("dir", std::string(dir));
      nt.set_detail("dep", dep);
      nt.set_detail("arr", arr);
      nt.set_detail("affected_rows", "1");
      nt.set_detail("example_trips", tid);
      nt.service_id = std::string(service);
      held007.push_back(std::move(nt));
    }
  }

  // Trips too long or too short from the first departure to the last arrival.
  void trip_duration() {
    if (present(rows[0].departure) && present(rows[n - 1].arrival) && rows[n - 1].arrival >= rows[0].departure) {
      const std::int64_t duration = static_cast<std::int64_t>(rows[n - 1].arrival) - rows[0].departure;
      const bool rail = has_route_type && is_rail_route_type(route_type);
      const double hours = rail ? config.max_trip_duration_hours_rail : config.max_trip_duration_hours;
      const auto max_sec = static_cast<std::int64_t>(hours * 3600.0);
      if (duration > max_sec) {
        Notice nt =
            trip_notice({.rule_id = "STM_028",
                         .line = rows[n - 1].line,
                         .field = "arrival_time",
                         .observed_value = clock(duration),
                         .expected_value = clock(max_sec),
                         .message = fmt::format("'{}' hattının{} seferinin toplam süresi {} — eşik {}.", route_key,
                                                short_suffix(), clock(duration), clock(max_sec)),
                         .remediation = "İlk kalkış ve son varış saatlerini doğrulayın; uzun mesafe tarifelerinde bu "
                                        "süre olağandır, şehir içi hatlarda veri hatası işaretidir."});
        if (rail) nt.severity = gtfs_core::enums::Severity::INFO;
        out.push_back(std::move(nt));
      }
      if (duration < static_cast<std::int64_t>(config.min_trip_duration_sec))
        out.push_back(trip_notice(
            {.rule_id = "STM_029",
             .line = rows[n - 1].line,
             .field = "departure_time",
             .observed_value = fmt::format("{}s", duration),
             .expected_value = fmt::format("≥ {}s", config.min_trip_duration_sec),
             .message = fmt::format("'{}' hattının{} seferinin toplam süresi {}sn — eşik {}sn.", route_key,
                                    short_suffix(), duration, config.min_trip_duration_sec),
             .remediation = "stop_times zaman değerlerini kontrol edin; sefer gerçekten bu kadar kısa olmamalı."}));
    }
  }

  // Consecutive stops at one time, counted per route.
  void repeated_times() {
    {
      std::uint64_t run = 0, longest = 0;
      bool have_prev = false;
      std::uint32_t prev = 0;
      for (const auto& r : rows) {
        const bool has_time = present(r.arrival) || present(r.departure);
        if (!has_time) {
          run = 0;
          have_prev = false;
          continue;
        }
        const std::uint32_t t = present(r.arrival) ? r.arrival : r.departure;
        run = (have_prev && prev == t) ? run + 1 : 1;
        prev = t;
        have_prev = true;
        longest = std::max(longest, run);
      }
      if (longest >= 3) {
        auto [it, fresh] = repeats.try_emplace(route_key, RepeatCount{0, 0, rows[0].line, trip});
        RepeatCount& rc = it->second;
        rc.trips += 1;
        rc.longest = std::max(rc.longest, longest);
        if (!fresh && example_before(rows[0].line, trip, rc.line, rc.example)) {
          rc.line = rows[0].line;
          rc.example = trip;
        }
      }
    }
  }

  // Time running backwards between stops.
  void backward_between_stops() {
    {
      const CompactStopTime* prev = nullptr;
      const std::string_view headsign = facts != nullptr ? facts->headsign : std::string_view{};
      const std::string_view hs_sep = headsign.empty() ? "" : ", ";
      for (const auto& r : rows) {
        if (present(r.arrival) && prev && r.arrival < prev->departure) {
          const std::string dep = clock(prev->departure), arr = clock(r.arrival);
          Notice nt = trip_notice(
              {.rule_id = "STM_008",
               .line = r.line,
               .field = "arrival_time",
               .observed_value = fmt::format("{} < {}", arr, dep),
               .expected_value = fmt::format(">= {}", dep),
               .message = fmt::format("'{}' hattı '{}'{} seferi: {} durağından (sıra {}) kalkış {}, {} durağına (sıra "
                                      "{}) varış {} — varış kalkıştan önce, zaman geriye gidiyor. (yön {}{}{})",
                                      route_label, trip, long_suffix(), label_of(*prev), seq_text(prev->stop_sequence),
                                      dep, label_of(r), seq_text(r.stop_sequence), arr, dir, hs_sep, headsign),
               .remediation =
                   "stop_times.txt zaman değerlerini gözden geçirin; seferler boyunca zamanlar monoton artmalıdır."});
          nt.set_detail("stop_a", std::string(stop_of(*prev)));
          nt.set_detail("stop_b", std::string(stop_of(r)));
          nt.set_detail("stop_a_name", std::string(label_of(*prev)));
          nt.set_detail("stop_b_name", std::string(label_of(r)));
          nt.set_detail("seq_a", seq_text(prev->stop_sequence));
          nt.set_detail("seq_b", seq_text(r.stop_sequence));
          nt.set_detail("route", std::string(route_label));
          nt.set_detail("headsign", std::string(headsign));
          nt.set_detail("hs_sep", std::string(hs_sep));
          nt.set_detail("dir", std::string(dir));
          nt.set_detail("dep", dep);
          nt.set_detail("arr", arr);
          out.push_back(std::move(nt));
        }
        if (present(r.departure)) prev = &r;
      }
    }
  }

  // True when no pair the search reads (rows two or more apart, the later
  // arriving after the earlier departs) is run faster than the limit along
  // the path through the stops, so that no pair's straight distance (never
  // longer) can be: the search would find nothing. With the slack of a row,
  // limit·time − path, a pair outruns its path only where the slack at the
  // later arrival is below the slack at the earlier departure; the least
  // slack from each row on is taken once, and each departure looks at the
  // arrivals from the first one after it. Trips with a row without a
  // position, with sums that are not finite, or with a long run of rows
  // arriving no later than a departure are left to the search, and a margin
  // far above the rounding of the sums (and the search's own margin) leaves
  // every pair close to the limit to it too.
  bool path_never_outrun(const std::vector<double>& path, const std::vector<std::uint32_t>& breaks) const {
    if (n < 3 || breaks[n - 1] != 0 || !std::isfinite(path[n - 1]) || !std::isfinite(limit) || limit <= 0) return false;
    constexpr std::size_t LOOK_AHEAD = 16;
    std::uint32_t latest = 0;
    for (const auto& r : rows) {
      if (present(r.arrival)) latest = std::max(latest, r.arrival);
      if (present(r.departure)) latest = std::max(latest, r.departure);
    }
    const double margin = 1e-6 * (1.0 + path[n - 1] + limit * static_cast<double>(latest) / 3600.0);
    const auto slack = [&](std::uint32_t t, std::size_t k) {
      return limit * (static_cast<double>(t) / 3600.0) - path[k];
    };
    std::vector<double>& least = part.least_slack;  // over the arrivals of rows k on
    least.resize(n + 1);
    least[n] = std::numeric_limits<double>::infinity();
    for (std::size_t k = n; k-- > 0;)
      least[k] = present(rows[k].arrival) ? std::min(least[k + 1], slack(rows[k].arrival, k)) : least[k + 1];
    for (std::size_t i = 0; i + 2 < n; ++i) {
      if (!present(rows[i].departure)) continue;
      const std::uint32_t dep = rows[i].departure;
      std::size_t j = i + 2;
      while (j < n && !(present(rows[j].arrival) && rows[j].arrival > dep)) {
        if (++j - i > LOOK_AHEAD) return false;
      }
      if (j < n && !(least[j] > slack(dep, i) + margin)) return false;
    }
    return true;
  }

  // Every row's position, and the pair of stops farther apart than the
  // timetable lets the trip run; the segments read the positions.
  void distant_stop_pairs() {
    hops_measured = false;
    row_pos.assign(n, nullptr);
    bool any_pos = false;
    Bbox box{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < n; ++i) {
      const LatLon* p = pos_of(rows[i]);
      if (!p) continue;
      row_pos[i] = p;
      any_pos = true;
      box.min_lat = std::min(box.min_lat, p->first);
      box.max_lat = std::max(box.max_lat, p->first);
      box.min_lon = std::min(box.min_lon, p->second);
      box.max_lon = std::max(box.max_lon, p->second);
    }
    if (any_pos) {
      const double diag = haversine_km(box.min_lat, box.min_lon, box.max_lat, box.max_lon);
      if (diag > BOX_KM) {
        // The length of the path through the stops between two rows: no
        // straight distance is longer, so a pair whose path could be run
        // within the limit needs no distance of its own. `breaks` counts the
        // rows without a position, across which there is no path.
        std::vector<double>& path = part.path;
        std::vector<std::uint32_t>& breaks = part.breaks;
        path.assign(n, 0.0);
        std::vector<double>& hop_km = part.hop_km;
        hop_km.assign(n, 0.0);
        breaks.assign(n, 0);
        for (std::size_t k = 1; k < n; ++k) {
          const bool joined = row_pos[k - 1] && row_pos[k];
          if (joined) hop_km[k] = cached_km(part, row_pos[k - 1], row_pos[k]);
          path[k] = path[k - 1] + hop_km[k];
          breaks[k] = breaks[k - 1] + (joined ? 0 : 1);
        }
        hops_measured = true;
        if (path_never_outrun(path, breaks)) return;
        arrivals.assign(n, -1);
        for (std::size_t j = 0; j < n; ++j)
          if (present(rows[j].arrival)) arrivals[j] = rows[j].arrival;
        NextGreater& next = part.next_arrival;
        next.assign(arrivals);
        struct Cand {
          std::size_t i, j;
          double speed, dist;
        };
        std::optional<Cand> best;
        for (std::size_t i = 0; i + 2 < n; ++i) {
          if (!row_pos[i] || !present(rows[i].departure)) continue;
          const std::int64_t dep = rows[i].departure;
          // Rows without a later arrival are skipped by the scan, so it jumps to the next one that counts.
          for (std::size_t j = next.find(i + 2, dep); j < n; j = next.find(j + 1, dep)) {
            const double hours = static_cast<double>(arrivals[j] - dep) / 3600.0;
            if (hours * limit >= diag) break;
            if (!row_pos[j]) continue;
            // With a margin far above the rounding of the sums.
            if (breaks[j] == breaks[i] && (path[j] - path[i]) * (1.0 + 1e-9) <= limit * hours) continue;
            const double dist = cached_km(part, row_pos[i], row_pos[j]);
            if (dist <= BOX_KM) continue;
            const double speed = dist / hours;
            if (speed > limit && (!best || speed > best->speed)) best = Cand{i, j, speed, dist};
          }
        }
        if (best) {
          const auto& ri = rows[best->i];
          const auto& rj = rows[best->j];
          auto [it, fresh] = pair061.try_emplace(SegKey{route_key, dir, stop_of(ri), stop_of(rj)});
          Stm061Pair& p = it->second;
          if (fresh) {
            p.route_label = route_label;
            p.limit = limit;
            p.dist = best->dist;
            p.line = rj.line;
            p.min_speed = p.max_speed = best->speed;
            p.seq_a = seq_of(ri.stop_sequence);
            p.seq_b = seq_of(rj.stop_sequence);
          } else {
            p.min_speed = std::min(p.min_speed, best->speed);
            p.max_speed = std::max(p.max_speed, best->speed);
            p.line = std::min<std::uint64_t>(p.line, rj.line);
          }
          p.trips.push_back(trip);
        }
      }
    }
  }

  // Consecutive segments: zero or short times, distances and speeds.
  void consecutive_segments() {
    std::uint64_t over = 0, genuine = 0;
    double top_speed = -std::numeric_limits<double>::infinity();
    std::uint64_t top_line = 0;
    std::vector<std::pair<std::string_view, std::string_view>> over_pairs;
    struct ZeroRec {
      std::string_view a, b;
      std::uint32_t seq_a, seq_b;
      std::uint64_t line;
      double dist;
    };
    std::optional<ZeroRec> zero;
    const std::vector<LatLon>* shape_pts = nullptr;
    const ShapeLengths::Geometry* shape_geo = nullptr;
    if (facts != nullptr && !facts->shape.empty()) {
      const auto sp = shapes.points.find(facts->shape);
      if (sp != shapes.points.end() && sp->second.size() >= 2) {
        shape_pts = &sp->second;
      }
    }
    // A row is the end of one segment and the start of the next: look its position up once.
    std::size_t arc_row = n;
    double arc_val = 0.0;
    const auto arc_of = [&](std::size_t row, const LatLon& pos) {
      if (row == arc_row) return arc_val;
      auto [it, fresh] = arc_cache.try_emplace(std::pair<const void*, std::uint32_t>{shape_pts, rows[row].stop}, 0.0);
      if (fresh) {
        if (!shape_geo) shape_geo = &in.shape_lengths.of(shape_pts);
        it->second =
            remaining::project_arc_km_blocked(*shape_pts, shape_geo->cum, shape_geo->blocks, pos.first, pos.second);
      }
      arc_row = row;
      arc_val = it->second;
      return arc_val;
    };
    const double dist_limit = far_hop_km();
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const auto& a = rows[k];
      const auto& b = rows[k + 1];
      if (!present(a.departure) || !present(b.arrival)) continue;
      const std::int64_t dt = static_cast<std::int64_t>(b.arrival) - static_cast<std::int64_t>(a.departure);
      if (dt < 0) continue;
      const LatLon* pa = row_pos[k];
      const LatLon* pb = row_pos[k + 1];
      if (!pa || !pb) continue;
      const std::string_view sa = stop_of(a), sb = stop_of(b);
      const auto seqa = seq_of(a.stop_sequence), seqb = seq_of(b.stop_sequence);
      // The path of the distant-pair search measured the hops of a wide trip already.
      const double hav = hops_measured ? part.hop_km[k + 1] : cached_km(part, pa, pb);
      const auto with_stops = [&](Notice nt) {
        nt.set_detail("stop_a", std::string(sa));
        nt.set_detail("stop_b", std::string(sb));
        return nt;
      };
      if (dt == 0) {
        if (a.departure % 60 != 0 || b.arrival % 60 != 0) {
          if (hav > ZERO_TIME_FLOOR_KM && (!zero || hav > zero->dist))
            zero = ZeroRec{sa, sb, a.stop_sequence, b.stop_sequence, b.line, hav};
        } else if (hav >= limit / 60.0) {
          out.push_back(with_stops(
              trip_notice({.rule_id = "STM_012",
                           .line = b.line,
                           .field = "arrival_time",
                           .observed_value = fmt::format("sıfır süre, {:.1f} km", hav),
                           .expected_value = fmt::format("< {:.1f} km (within the same minute)", limit / 60.0),
                           .message = fmt::format(
                               "trip_id '{}'{} stop_sequence {}-{} arası geçiş süresi sıfır ama mesafe {:.1f} km — "
                               "aynı dakika içinde kapatılamaz (≥ {:.0f} km/h gerekirdi, eşik {:.0f} km/h).",
                               trip, long_suffix(), seqa, seqb, hav, hav * 60.0, limit),
                           .remediation = "stop_times.txt zaman değerlerini doğrulayın; iki durak aynı dakikaya "
                                          "yazılmış ama aralarındaki mesafe bir dakikada alınamaz."})));
        }
        continue;
      }
      // The distance along the shape lies between the straight one and
      // ARC_FACTOR times it (floored): where no value in that range changes
      // what the segment raises, the costly projection is not made.
      const double d_most = ARC_FACTOR * std::max(hav, ARC_FLOOR_KM);
      const bool arc_matters = hav < ZERO_KM || hav > dist_limit || d_most / (static_cast<double>(dt) / 3600.0) > limit;
      double d = hav;
      if (shape_pts && arc_matters) {
        const double arc_a = arc_of(k, *pa);
        const double darc = std::abs(arc_of(k + 1, *pb) - arc_a);
        if (darc > ZERO_KM && darc <= ARC_FACTOR * std::max(hav, ARC_FLOOR_KM)) d = std::max(darc, hav);
      }
      if (d < ZERO_KM) {
        if (sa == sb)
          out.push_back(trip_notice(
              {.rule_id = "STM_035",
               .line = b.line,
               .field = "stop_id",
               .observed_value = sa,
               .message = fmt::format(
                   "trip_id '{}'{} stop_sequence {}-{} arasında aynı durak ({}) ardışık iki kez ziyaret ediliyor.",
                   trip, long_suffix(), seqa, seqb, sa),
               .remediation = "Terminal veya döngü hattıysa beklenen bir durumdur. Değilse stop_times.txt'teki "
                              "yinelenen satırı kaldırın."}));
        else
          out.push_back(trip_notice({.rule_id = "STM_021",
                                     .line = b.line,
                                     .field = "stop_id",
                                     .observed_value = fmt::format("{} → {}", sa, sb),
                                     .expected_value = "> 0 m",
                                     .message = fmt::format("trip_id '{}'{} stop_sequence {}-{} arası mesafe 0: '{}' "
                                                            "ve '{}' farklı duraklar ama aynı koordinatta.",
                                                            trip, long_suffix(), seqa, seqb, sa, sb),
                                     .remediation = "stops.txt'te durak koordinatlarını doğrulayın; ardışık farklı "
                                                    "duraklar aynı konumda olmamalıdır."}));
        continue;
      }
      if (dt < SHORT_SEC)
        out.push_back(with_stops(trip_notice(
            {.rule_id = "STM_025",
             .line = b.line,
             .field = "arrival_time",
             .observed_value = fmt::format("{}s", dt),
             .expected_value = "inceleyin",
             .message =
                 fmt::format("trip_id '{}'{} stop_sequence {}-{} arası planlı süre {}s — kısa zamanlama sinyali.", trip,
                             long_suffix(), seqa, seqb, dt),
             .remediation =
                 "Bu süre bilinçliyse işlem gerekmez; değilse stop_times.txt zaman değerlerini kontrol edin."})));
      if (hav > dist_limit) raise_hop(FAR_HOP, k, b.line, d);
      const double hours = static_cast<double>(dt) / 3600.0;
      const double lower = hav / hours;
      if (lower > CEILING_KMH) {
        raise_hop(FAST_HOP, k, b.line, lower);
        continue;
      }
      const double speed = d / hours;
      if (speed > limit) {
        auto [it, fresh] = seg014.try_emplace(SegKey{route_key, dir, sa, sb});
        Stm014Seg& s = it->second;
        if (fresh) {
          s.route_label = route_label;
          s.limit = limit;
          s.line = b.line;
          s.min_speed = s.max_speed = speed;
          s.seq_a = seq_of(a.stop_sequence);
          s.seq_b = seq_of(b.stop_sequence);
        } else {
          s.min_speed = std::min(s.min_speed, speed);
          s.max_speed = std::max(s.max_speed, speed);
          s.line = std::min<std::uint64_t>(s.line, b.line);
        }
        s.trips.push_back(trip);
        if (padded_join && speed <= padded_limit) {
          s.whitespace_file = padded_join->file;
        } else {
          s.genuine = true;
          ++genuine;
        }
        if (speed > top_speed) {
          top_speed = speed;
          top_line = b.line;
        }
        ++over;
        over_pairs.emplace_back(sa, sb);
      }
    }
    if (over >= 2) {
      Notice nt = trip_notice(
          {.rule_id = "OPR_008",
           .line = top_line,
           .observed_value = fmt::format("{:.1f} km/h", top_speed),
           .expected_value = fmt::format("≤ {:.0f} km/h", limit),
           .message = fmt::format(
               "'{}' kodlu hattın {} yönünde {} çalışma takviminde '{}'{} seferindeki {} bozuk segmentte en "
               "yüksek hız {:.1f} km/h — eşik {:.0f} km/h.",
               route_label, dir, service, trip, long_suffix(), over, top_speed, limit),
           .remediation = "stop_times zaman ve koordinat verilerini kontrol edin."});
      for (std::size_t p = 0; p < over_pairs.size(); ++p) {
        nt.set_detail(fmt::format("bad_seg_{}_a", p), std::string(over_pairs[p].first));
        nt.set_detail(fmt::format("bad_seg_{}_b", p), std::string(over_pairs[p].second));
      }
      nt.set_detail("departure", first_dep());
      nt.set_detail("dep_suffix", first_dep().empty() ? std::string() : fmt::format(" ({})", first_dep()));
      if (padded_join && genuine < 2) mark_whitespace_join(nt, padded_join->file);
      out.push_back(std::move(nt));
    }
    if (zero) {
      const double m = zero->dist * 1000.0;
      Notice nt = trip_notice(
          {.rule_id = "STM_020",
           .line = zero->line,
           .field = "arrival_time",
           .observed_value = fmt::format("0s ({:.0f}m mesafe)", m),
           .expected_value = "> 0s",
           .message = fmt::format(
               "'{}' hattının{} seferinde {}. ve {}. duraklar arası {:.0f}m mesafe var ama geçiş süresi 0 girilmiş.",
               route_key, short_suffix(), seq_text(zero->seq_a), seq_text(zero->seq_b), m),
           .remediation = "Kalkış/varış zamanlarını doğrulayın; ardışık duraklar arasında geçiş süresi sıfır olamaz."});
      nt.set_detail("stop_a", std::string(zero->a));
      nt.set_detail("stop_b", std::string(zero->b));
      out.push_back(std::move(nt));
    }
  }

  // Beyond the first notices of all, a hop is counted; before, it is held.
  void raise_hop(HopRule rule, std::size_t k, std::uint64_t line, double value) {
    if (part.hop_bounds->beyond(rule, index)) {
      ++part.hops_beyond[rule];
      return;
    }
    std::vector<Hop>& held = part.hops[rule];
    held.push_back(Hop{index, static_cast<std::uint32_t>(k), line, value});
    if (held.size() == notice_cap::NOTICE_CAP) part.hop_bounds->full(rule, index);
  }

  // The notice of a held hop, as the pass would have built it on the hop.
  Notice hop_notice(HopRule rule, const Hop& h) {
    const auto& a = rows[h.row];
    const auto& b = rows[h.row + 1];
    const std::string_view sa = stop_of(a), sb = stop_of(b);
    const auto seqa = seq_of(a.stop_sequence), seqb = seq_of(b.stop_sequence);
    Notice nt =
        rule == FAR_HOP
            ? trip_notice({.rule_id = "STM_026",
                           .line = h.line,
                           .field = "stop_id",
                           .observed_value = fmt::format("{:.1f} km", h.value),
                           .expected_value = fmt::format("<= {:.0f} km", far_hop_km()),
                           .message = fmt::format("trip_id '{}'{} stop_sequence {}-{} arası mesafe {:.1f} km.", trip,
                                                  long_suffix(), seqa, seqb, h.value),
                           .remediation = "stops.txt koordinatlarını ve stop_times.txt sırasını doğrulayın."})
            : trip_notice({.rule_id = "STM_012",
                           .line = h.line,
                           .field = "arrival_time",
                           .observed_value = fmt::format("{:.0f} km/h", h.value),
                           .expected_value = "<= 700 km/h",
                           .message = fmt::format("trip_id '{}'{} stop_sequence {}-{} arası hız {:.0f} km/h (kuş uçuşu "
                                                  "alt sınır) — fiziksel olarak imkansız.",
                                                  trip, long_suffix(), seqa, seqb, h.value),
                           .remediation = "stop_times.txt zaman ve stops.txt koordinat verilerini doğrulayın."});
    nt.set_detail("stop_a", std::string(sa));
    nt.set_detail("stop_b", std::string(sb));
    return nt;
  }

  // Consecutive stops farther apart than this raise STM_026.
  double far_hop_km() const {
    return is_rail_route_type(route_type) ? config.rail_stop_distance_km : NON_RAIL_LIMIT_KM;
  }

  // The first departure as the messages give it.
  const std::string& first_dep() {
    if (!first_dep_text) {
      first_dep_text.emplace();
      if (present(rows[0].departure)) {
        const std::int64_t d = rows[0].departure;
        *first_dep_text = fmt::format("{:02}:{:02}", d / 3600, (d % 3600) / 60);
      }
    }
    return *first_dep_text;
  }
  const std::string& long_suffix() {
    if (!long_text) long_text = first_dep().empty() ? std::string() : fmt::format(" {} kalkışlı", first_dep());
    return *long_text;
  }
  const std::string& short_suffix() {
    if (!short_text) short_text = first_dep().empty() ? std::string() : " " + first_dep();
    return *short_text;
  }
  std::string_view stop_of(const CompactStopTime& r) const { return stop_times.stop_text_of(r.stop); }
  std::string_view label_of(const CompactStopTime& r) const {
    const std::string_view id = stop_of(r);
    const auto it = stop_names.find(id);
    return it != stop_names.end() ? it->second : id;
  }
  const LatLon* pos_of(const CompactStopTime& r) const { return in.pos_of(r); }
  // A notice on this trip: the trip and the file are the pass's, the rest
  // is named at the raise site.
  Notice trip_notice(notice_factory::Fields fields) {
    fields.entity_type = EntityType::Trip;
    fields.entity_id = tid;
    fields.scope_key = tid;
    fields.file = FILE_ST;
    return k6_notice(counter, std::move(fields));
  }

  const gtfs_config::ValidatorConfig& config;
  const StopTimesIndex& stop_times;
  const ShapeIndex& shapes;
  const TextMap<std::string_view>& stop_names;
  const PassInputs& in;
  PassPart& part;
  std::vector<Notice>& out;
  std::vector<Notice>& held007;
  std::uint32_t& counter;
  TextMap<RepeatCount>& repeats;
  absl::flat_hash_map<SegKey, Stm014Seg>& seg014;
  absl::flat_hash_map<SegKey, Stm061Pair>& pair061;
  absl::flat_hash_map<std::pair<const void*, std::uint32_t>, double>& arc_cache;
  std::vector<const LatLon*>& row_pos;
  std::vector<std::int64_t>& arrivals;
  const std::string_view trip;
  const std::uint32_t index;  // the trip's entry
  const std::span<const CompactStopTime> rows;
  const TripFacts* const facts;
  const std::size_t n;
  const std::string tid;
  const bool has_route_type;
  const std::uint32_t route_type;
  const double limit;
  const std::string_view route_key;
  const std::string_view dir;
  const std::string_view service;
  std::string_view route_label;
  std::optional<PaddedJoin> padded_join;
  double padded_limit = 0.0;
  std::optional<std::string> first_dep_text, long_text, short_text;
  bool hops_measured = false;  // part.hop_km holds this trip's hops
};

// The routes whose trips call at consecutive stops at one time.
void emit_repeated_times(const TextMap<RepeatCount>& repeats, std::vector<Notice>& out, std::uint32_t& counter) {
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : repeats) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const auto k : keys) {
    const RepeatCount& rc = repeats.at(k);
    out.push_back(k6_notice(
        counter, {.rule_id = "STM_053",
                  .entity_type = EntityType::Route,
                  .entity_id = std::string(k),
                  .scope_key = std::string(k),
                  .file = std::string(FILE_ST),
                  .line = rc.line == 0 ? std::nullopt : std::optional<std::uint64_t>(rc.line),
                  .field = "arrival_time|departure_time",
                  .observed_value = fmt::format("{} trips; max {} consecutive stops", rc.trips, rc.longest),
                  .expected_value = "no route-level repeated-time pattern",
                  .message = fmt::format(
                      "route_id '{}' içinde {} seferde ardışık duraklar aynı zaman değerini kullanıyor (en uzun seri: "
                      "{}; örnek: '{}').",
                      k, rc.trips, rc.longest, rc.example),
                  .remediation = "Ardışık stop_times zamanlarını doğrulayın; gerçek bekleme ise zamanları açıklayıcı "
                                 "biçimde düzenleyin."}));
  }
}

std::string seg_key_text(const SegKey& k) {
  return fmt::format("{}:{}:{}→{}", std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k));
}

std::vector<std::string_view> distinct(std::vector<std::string_view> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::string first_trips(const std::vector<std::string_view>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size() && i < LISTED_TRIPS; ++i) {
    if (i) s += ',';
    s += v[i];
  }
  return s;
}

// The details a notice about a pair of stops of one route and direction gives.
void set_route_pair_details(Notice& nt, const SegKey& k, std::string_view route_label, std::size_t trip_count) {
  const auto& [route_key, dir, sa, sb] = k;
  nt.set_detail("stop_a", std::string(sa));
  nt.set_detail("stop_b", std::string(sb));
  nt.set_detail("route_id", std::string(route_key));
  nt.set_detail("route_label", std::string(route_label));
  nt.set_detail("direction_id", std::string(dir));
  nt.set_detail("trip_count", std::to_string(trip_count));
}

// One notice per segment run too fast, for all the trips that run it.
void emit_fast_segments(const absl::flat_hash_map<SegKey, Stm014Seg>& seg014, std::vector<Notice>& out,
                        std::uint32_t& counter) {
  std::vector<SegKey> keys;
  for (const auto& [k, v] : seg014) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) {
    const Stm014Seg& s = seg014.at(k);
    const auto trips = distinct(s.trips);
    const auto& [route_key, dir, sa, sb] = k;
    const std::string observed = std::abs(s.max_speed - s.min_speed) < 0.05
                                     ? fmt::format("{:.1f} km/h ({} → {})", s.max_speed, sa, sb)
                                     : fmt::format("{:.1f}-{:.1f} km/h ({} → {})", s.min_speed, s.max_speed, sa, sb);
    const std::string message =
        s.trips.size() == 1
            ? fmt::format(
                  "'{}' kodlu hattın {} yönünde '{}' seferinde durak sırası {}-{} arası hız {:.1f} km/h — "
                  "eşik {:.0f} km/h.",
                  s.route_label, dir, trips[0], s.seq_a, s.seq_b, s.max_speed, s.limit)
            : fmt::format(
                  "'{}' kodlu hattın {} yönünde durak sırası {}-{} arası hız eşiği {} seferde aşılıyor — "
                  "{:.1f}-{:.1f} km/h, eşik {:.0f} km/h. Tek segment, tek kök neden: seferler ayrı ayrı "
                  "listelenmez.",
                  s.route_label, dir, s.seq_a, s.seq_b, s.trips.size(), s.min_speed, s.max_speed, s.limit);
    Notice nt = k6_notice(
        counter,
        {.rule_id = "STM_014",
         .entity_type = EntityType::Route,
         .entity_id = seg_key_text(k),
         .scope_key = std::string(route_key),
         .file = std::string(FILE_ST),
         .line = s.line,
         .field = "arrival_time",
         .observed_value = observed,
         .expected_value = fmt::format("≤ {:.0f} km/h", s.limit),
         .message = message,
         .remediation = "Zaman damgalarını veya durak koordinatlarını doğrulayın; ardışık stop_times arasındaki "
                        "hız eşiği aşıyor."});
    set_route_pair_details(nt, k, s.route_label, trips.size());
    nt.set_detail("speed_min", fmt::format("{:.1f}", s.min_speed));
    nt.set_detail("speed_max", fmt::format("{:.1f}", s.max_speed));
    nt.set_detail("trips", first_trips(trips));
    if (s.whitespace_file && !s.genuine) mark_whitespace_join(nt, *s.whitespace_file);
    out.push_back(std::move(nt));
  }
}

// One notice per pair of distant stops run too fast, for all its trips.
void emit_distant_pairs(const absl::flat_hash_map<SegKey, Stm061Pair>& pair061, std::vector<Notice>& out,
                        std::uint32_t& counter) {
  std::vector<SegKey> keys;
  for (const auto& [k, v] : pair061) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) {
    const Stm061Pair& p = pair061.at(k);
    const auto trips = distinct(p.trips);
    const auto& [route_key, dir, sa, sb] = k;
    const std::string observed = std::abs(p.max_speed - p.min_speed) < 0.5
                                     ? fmt::format("{:.0f} km/h ({:.1f} km)", p.max_speed, p.dist)
                                     : fmt::format("{:.0f}-{:.0f} km/h ({:.1f} km)", p.min_speed, p.max_speed, p.dist);
    const std::string message =
        trips.size() == 1
            ? fmt::format(
                  "'{}' kodlu hattın {} yönünde '{}' seferi: stop_sequence {} ile {} arası {:.1f} km kuş "
                  "uçuşu mesafeyi {:.0f} km/h ile kapatıyor (eşik {:.0f} km/h) — duraklar ardışık değil, ara "
                  "segmentler tek tek makul görünse de bütün imkânsız.",
                  p.route_label, dir, trips[0], p.seq_a, p.seq_b, p.dist, p.max_speed, p.limit)
            : fmt::format(
                  "'{}' kodlu hattın {} yönünde stop_sequence {} ile {} arası {:.1f} km kuş uçuşu mesafe {} "
                  "seferde imkânsız hızla kapatılıyor — {:.0f}-{:.0f} km/h, eşik {:.0f} km/h. Tek durak "
                  "çifti, tek kök neden: seferler ayrı ayrı listelenmez.",
                  p.route_label, dir, p.seq_a, p.seq_b, p.dist, trips.size(), p.min_speed, p.max_speed, p.limit);
    Notice nt = k6_notice(
        counter, {.rule_id = "STM_061",
                  .entity_type = EntityType::Route,
                  .entity_id = seg_key_text(k),
                  .scope_key = std::string(route_key),
                  .file = std::string(FILE_ST),
                  .line = p.line,
                  .field = "arrival_time",
                  .observed_value = observed,
                  .expected_value = fmt::format("<= {:.0f} km/h", p.limit),
                  .message = message,
                  .remediation = "Uzak durak çifti arasındaki varış/kalkış saatlerini doğrulayın; genellikle bir zaman "
                                 "bloğu kaymış ya da gece yarısı aşımı yanlış yazılmıştır."});
    set_route_pair_details(nt, k, p.route_label, trips.size());
    nt.set_detail("dist_km", fmt::format("{:.1f}", p.dist));
    nt.set_detail("speed_min", fmt::format("{:.0f}", p.min_speed));
    nt.set_detail("speed_max", fmt::format("{:.0f}", p.max_speed));
    nt.set_detail("trips", first_trips(trips));
    out.push_back(std::move(nt));
  }
}

// Departures before their arrival: as they are, or one feed-level notice
// when they are many.
void emit_backward_row_times(std::vector<Notice>& held007, std::vector<Notice>& out, std::uint32_t& counter) {
  if (held007.size() <= STM007_MAX) {
    for (auto& nt : held007) out.push_back(std::move(nt));
  } else {
    const std::string count = std::to_string(held007.size());
    Notice nt = k6_notice(
        counter, {.rule_id = "STM_007",
                  .entity_type = EntityType::Feed,
                  .file = std::string(FILE_ST),
                  .field = "departure_time",
                  .observed_value = count,
                  .message = fmt::format("{} stop_times satırında departure_time arrival_time değerinden önce — aynı "
                                         "satır-içi zaman ihlali yüksek hacimde tekrarlanıyor.",
                                         count),
                  .remediation = "stop_times.txt'te kalkış zamanını varış zamanından sonra (veya eşit) ayarlayın."});
    nt.set_detail("affected_rows", count);
    std::vector<std::string_view> ids;
    for (const auto& h : held007)
      if (h.entity_id) ids.push_back(*h.entity_id);
    if (!ids.empty()) {
      const std::size_t k = std::min<std::size_t>(5, ids.size());
      std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(k), ids.end());
      std::string ex;
      for (std::size_t i = 0; i < k; ++i) ex += (i ? ", " : "") + std::string(ids[i]);
      nt.set_detail("example_trips", ex);
    }
    out.push_back(std::move(nt));
  }
}

}  // namespace

void check_speed_and_duration(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                              const StopTimesIndex& stop_times, const ShapeIndex& shapes, std::vector<Notice>& out,
                              std::uint32_t& counter) {
  const auto intern_text = [](const std::vector<platform::SmallStr>& col, std::uint32_t i) -> std::string_view {
    return i < col.size() ? col[i].view() : std::string_view{};
  };
  const auto& ti = records.trip_intern;

  // ---- setup
  std::optional<timing::Timer> timer;
  timer.emplace("K6::sd::setup");
  TextMap<LatLon> coords;
  TextMap<std::string_view> stop_names;
  TextMap<std::uint32_t> route_types;
  TextMap<std::pair<std::uint32_t, bool>> trimmed_route_types;
  TextMap<std::string_view> route_labels;
  const auto& trips = records.trips;
  std::vector<std::optional<std::uint32_t>> type_of(trips.size());
  const auto take_record = [&](TripFacts& f, std::size_t i) {
    const auto& t = trips[i];
    if (type_of[i]) f.route_type = type_of[i];
    f.route = intern_text(ti.route_id, t.route_id);
    f.dir = t.direction_id == 0u ? "0" : t.direction_id == 1u ? "1" : "-";
    if (const auto hs = intern_text(ti.trip_headsign, t.trip_headsign); !hs.empty()) f.headsign = hs;
    f.service = intern_text(ti.service_id, t.service_id);
    if (const auto sh = intern_text(ti.shape_id, t.shape_id); !sh.empty()) f.shape = sh;
  };
  // The stop maps and the route maps are independent, and built side by side.
  tbb::parallel_invoke(
      [&] { coords = stop_coordinate_map(records.stops); },
      [&] {
        stop_names.reserve(records.stops.size());
        for (const auto& s : records.stops)
          if (s.stop_name && !s.stop_name->empty()) stop_names.insert_or_assign(s.stop_id, *s.stop_name);
      },
      [&] {
        for (const auto& r : records.routes) {
          if (r.route_type) {
            route_types.insert_or_assign(r.route_id, *r.route_type);
            const std::string_view tr = trim_unicode(r.route_id);
            trimmed_route_types.insert_or_assign(tr, std::pair{*r.route_type, tr != std::string_view(r.route_id)});
          }
          route_labels.insert_or_assign(r.route_id, r.route_short_name && !r.route_short_name->empty()
                                                        ? std::string_view(*r.route_short_name)
                                                        : std::string_view(r.route_id));
        }
        // Each trip's route type looked up side by side.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i)
            if (auto it = route_types.find(intern_text(ti.route_id, trips[i].route_id)); it != route_types.end())
              type_of[i] = it->second;
        });
      });
  // The facts of entry t of the stop-time table, from its records, when
  // trips.txt has any: taken as they are needed, so they are never all held.
  const auto& listed_trips = sorted_trips(stop_times);
  const auto facts_at = [&](std::size_t t) -> std::optional<TripFacts> {
    const auto own = stop_times.trip_records(t);
    if (own.empty()) return std::nullopt;
    TripFacts f;
    for (const std::uint32_t i : own) take_record(f, i);
    return f;
  };
  bool any_unlisted = false;
  for (std::size_t t = 0; t < listed_trips.size() && !any_unlisted; ++t)
    any_unlisted = stop_times.trip_records(t).empty();
  // The facts of every trip_id of trips.txt, by id, only for the rare feeds
  // that need them: a trip without a route type, or a trip of the stop-time
  // table that trips.txt lacks.
  TextMap<TripFacts> trip_facts;
  const bool all_records_typed =
      std::all_of(type_of.begin(), type_of.end(), [](const auto& t) { return t.has_value(); });
  if (!all_records_typed || any_unlisted) {
    trip_facts.reserve(trips.size());
    for (std::size_t i = 0; i < trips.size(); ++i) take_record(trip_facts[trips[i].trip_id.view()], i);
  }
  // Second, trimmed resolution for trips the exact identifiers leave without a route type.
  TextMap<PaddedJoin> padded;
  const bool all_typed = all_records_typed || std::all_of(trip_facts.begin(), trip_facts.end(), [](const auto& entry) {
                           return entry.second.route_type.has_value();
                         });
  for (const auto& t : all_typed ? std::span<const k2::trips::TripRecord>() : std::span(records.trips)) {
    const std::string_view id = t.trip_id.view();
    if (trip_facts.at(id).route_type) continue;
    const auto it = trimmed_route_types.find(trim_unicode(intern_text(ti.route_id, t.route_id)));
    if (it != trimmed_route_types.end())
      padded.insert_or_assign(id, PaddedJoin{it->second.first, it->second.second ? "routes.txt" : "trips.txt"});
  }
  // Trips of stop_times.txt missing from trips.txt are matched by trimmed
  // trip_id; the map of trimmed ids is built only when there is one.
  if (any_unlisted) {
    TextMap<std::string_view> trimmed_trip_ids;  // trimmed trip_id -> trips.txt trip_id
    for (const auto& t : records.trips) trimmed_trip_ids.try_emplace(trim_unicode(t.trip_id.view()), t.trip_id.view());
    for (const auto& [id, rows] : stop_times.trips_by_id) {
      if (trip_facts.contains(id)) continue;
      const auto tt = trimmed_trip_ids.find(trim_unicode(id));
      if (tt == trimmed_trip_ids.end()) continue;
      const std::string_view route = trip_facts.at(tt->second).route;
      std::optional<std::uint32_t> type;
      if (auto r = route_types.find(route); r != route_types.end())
        type = r->second;
      else if (auto r2 = trimmed_route_types.find(trim_unicode(route)); r2 != trimmed_route_types.end())
        type = r2->second.first;
      if (type)
        padded.insert_or_assign(
            id, PaddedJoin{*type, tt->second == trim_unicode(tt->second) ? "stop_times.txt" : "trips.txt"});
    }
  }
  timer.reset();

  // ---- shape setup: cumulative distances are built on first use of a shape
  timer.emplace("K6::sd::shape_setup");
  const ShapeLengths shape_lengths(shapes);
  timer.reset();

  const auto& trips_in_order = sorted_trips(stop_times);

  // ---- unsorted rows: found by the pass, which reads every trip's rows anyway
  absl::flat_hash_set<std::string_view> exempt;
  if (stop_times.source)
    for (const auto& u : stop_times.source->unsorted_seq) exempt.insert(u.trip_id.view());

  // ---- the pass
  timer.emplace("K6::sd::loop");

  // Coordinates per interned stop number, so that the pass hashes no texts per row.
  std::vector<const LatLon*> stop_pos;
  if (stop_times.source) {
    const auto& intern = stop_times.source->stop_intern;
    stop_pos.assign(intern.size(), nullptr);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, intern.size(), 4096), [&](const auto& range) {
      for (std::size_t k = range.begin(); k != range.end(); ++k)
        if (const auto it = coords.find(intern[k].view()); it != coords.end()) stop_pos[k] = &it->second;
    });
  }
  // The pass runs over consecutive runs of trips side by side; each part keeps
  // its own notices and aggregates, merged below in trip order, so the result
  // is the one a single pass gives.
  const PassInputs inputs{config,       stop_times, shapes,        coords,  stop_names,
                          route_labels, padded,     shape_lengths, stop_pos};
  const auto visit = [&](PassPart& part, std::uint32_t index, std::string_view trip,
                         std::span<const CompactStopTime> rows, const TripFacts* facts) {
    if (rows.size() < 2) return;
    TripPass pass(inputs, part, index, trip, rows, facts);
    pass.backward_row_times();
    pass.trip_duration();
    pass.repeated_times();
    pass.backward_between_stops();
    pass.distant_stop_pairs();
    pass.consecutive_segments();
  };
  // Parts are cut by rows, not trips: a trip's cost follows its rows, and
  // parts of a few long trips would keep one worker long after the others.
  std::vector<std::size_t> rows_before(trips_in_order.size() + 1, 0);
  for (std::size_t t = 0; t < trips_in_order.size(); ++t)
    rows_before[t + 1] = rows_before[t] + trips_in_order[t].second.size();
  const std::size_t total_rows = rows_before.back();
  const std::size_t part_count = std::clamp<std::size_t>(total_rows / PASS_PART_ROWS, 1, PASS_PART_LIMIT);
  // The first trip of part p: the first whose rows start at or past its share.
  const auto first_trip_of = [&](std::size_t p) -> std::size_t {
    if (p >= part_count) return trips_in_order.size();
    const std::size_t share = total_rows / part_count * p + total_rows % part_count * p / part_count;
    return static_cast<std::size_t>(std::lower_bound(rows_before.begin(), rows_before.end() - 1, share) -
                                    rows_before.begin());
  };
  std::vector<PassPart> parts(part_count);
  HopBounds hop_bounds;
  for (PassPart& part : parts) part.hop_bounds = &hop_bounds;
  tbb::parallel_for(std::size_t{0}, part_count, [&](std::size_t p) {
    const std::size_t begin = first_trip_of(p);
    const std::size_t end = first_trip_of(p + 1);
    for (std::size_t t = begin; t < end; ++t) {
      const auto& [id, rows] = trips_in_order[t];
      if (rows.size() >= 2 && (exempt.empty() || !exempt.contains(id))) {
        std::uint64_t lo = rows[0].line, hi = rows[0].line;
        for (const auto& r : rows) lo = std::min<std::uint64_t>(lo, r.line), hi = std::max<std::uint64_t>(hi, r.line);
        if (hi - lo + 1 != rows.size()) parts[p].spread.push_back(Spread{id, lo, hi});
      }
      const std::optional<TripFacts> facts = facts_at(t);
      visit(parts[p], static_cast<std::uint32_t>(t), id, rows, facts ? &*facts : nullptr);
      parts[p].pruner.after_append(parts[p].out);
    }
    parts[p].pruner.finish(parts[p].out);
    // Only a part's first hops of a rule can be among the first of all.
    for (std::size_t r = 0; r < HOP_RULES; ++r) {
      std::vector<Hop>& held = parts[p].hops[r];
      sort_hops(held);
      std::size_t keep = std::min(held.size(), notice_cap::NOTICE_CAP);
      while (keep > 0 && hop_bounds.beyond(static_cast<HopRule>(r), held[keep - 1].trip)) --keep;
      parts[p].hops_beyond[r] += held.size() - keep;
      held.resize(keep);
    }
  });
  // The first hops of all, part by part, built into the notices they raise;
  // the count of the others goes onto the first.
  std::vector<std::vector<Notice>> hop_notices(part_count);
  {
    std::vector<std::pair<std::size_t, HopRule>> runs;  // (part, rule) of the hops built
    std::array<std::uint64_t, HOP_RULES> beyond{};
    std::array<std::optional<std::size_t>, HOP_RULES> first_part;
    for (std::size_t r = 0; r < HOP_RULES; ++r) {
      std::size_t room = notice_cap::NOTICE_CAP;
      for (std::size_t p = 0; p < part_count; ++p) {
        std::vector<Hop>& held = parts[p].hops[r];
        const std::size_t take = std::min(room, held.size());
        beyond[r] += parts[p].hops_beyond[r] + (held.size() - take);
        held.resize(take);
        room -= take;
        if (take == 0) continue;
        if (!first_part[r]) first_part[r] = p;
        runs.emplace_back(p, static_cast<HopRule>(r));
      }
    }
    // A part's notices: its far hops, then its fast ones.
    const auto first_of = [&](std::size_t p, HopRule rule) {
      return rule == FAR_HOP ? 0 : parts[p].hops[FAR_HOP].size();
    };
    for (std::size_t p = 0; p < part_count; ++p)
      hop_notices[p].resize(first_of(p, FAST_HOP) + parts[p].hops[FAST_HOP].size());
    tbb::parallel_for(std::size_t{0}, runs.size(), [&](std::size_t i) {
      const auto [p, rule] = runs[i];
      const std::vector<Hop>& held = parts[p].hops[rule];
      const std::size_t at = first_of(p, rule);
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, held.size(), 1024), [&](const auto& range) {
        PassPart scratch;
        std::optional<TripFacts> facts;
        std::optional<TripPass> pass;
        for (std::size_t h = range.begin(); h != range.end(); ++h) {
          const std::uint32_t t = held[h].trip;
          if (!pass || pass->index != t) {
            pass.reset();
            facts = facts_at(t);
            const auto& [id, rows] = trips_in_order[t];
            pass.emplace(inputs, scratch, t, id, rows, facts ? &*facts : nullptr);
          }
          hop_notices[p][at + h] = pass->hop_notice(rule, held[h]);
        }
      });
    });
    for (std::size_t r = 0; r < HOP_RULES; ++r) {
      if (beyond[r] == 0) continue;
      const std::size_t p = first_part[r].value();
      Notice& carrier = hop_notices[p][first_of(p, static_cast<HopRule>(r))];
      carrier.capped_beyond = notice_cap::add_clamped(carrier.capped_beyond, beyond[r]);
    }
  }
  // The spread trips come before the pass's own notices, by their first line.
  {
    std::vector<Spread> spread;
    for (const PassPart& part : parts) spread.insert(spread.end(), part.spread.begin(), part.spread.end());
    std::stable_sort(spread.begin(), spread.end(), [](const Spread& a, const Spread& b) { return a.lo < b.lo; });
    for (const auto& s : spread)
      out.push_back(k6_notice(
          counter,
          {.rule_id = "STM_036",
           .entity_type = EntityType::Trip,
           .entity_id = std::string(s.trip),
           .scope_key = std::string(s.trip),
           .file = std::string(FILE_ST),
           .line = s.lo,
           .field = "stop_sequence",
           .observed_value = "dağınık satırlar",
           .expected_value = "trip'e göre gruplu",
           .message = fmt::format("'{}' seferinin stop_times satırları dosyada dağınık (trip_id'ye göre gruplu "
                                  "değil); {}–{} arasına yayılmış.",
                                  s.trip, s.lo, s.hi),
           .remediation = "stop_times.txt'i trip_id ve stop_sequence'a göre sıralayın."}));
  }
  std::vector<Notice> held007;
  TextMap<RepeatCount> repeats;
  absl::flat_hash_map<SegKey, Stm014Seg> seg014;
  absl::flat_hash_map<SegKey, Stm061Pair> pair061;
  for (PassPart& part : parts) {
    // Number the part's notices on from the ones before it, as one pass would.
    for (Notice& nt : part.out) notice_factory::add_to_id_number(nt.id, counter);
    for (Notice& nt : part.held007) notice_factory::add_to_id_number(nt.id, counter);
    counter += part.counter;
    std::vector<Notice>& hops = hop_notices[static_cast<std::size_t>(&part - parts.data())];
    out.reserve(out.size() + part.out.size() + hops.size());
    std::move(part.out.begin(), part.out.end(), std::back_inserter(out));
    std::move(hops.begin(), hops.end(), std::back_inserter(out));
    hops = {};
    // Each part holds the first notices of its own trips: what of them stays
    // in the first of all is found part by part, and a part is freed once
    // joined.
    part.out = {};
    notice_cap::prune(out, notice_cap::PART_ABOVE);
    std::move(part.held007.begin(), part.held007.end(), std::back_inserter(held007));
    for (auto& [route, rc] : part.repeats) {
      auto [it, fresh] = repeats.try_emplace(route, rc);
      if (fresh) continue;
      it->second.trips += rc.trips;
      it->second.longest = std::max(it->second.longest, rc.longest);
      if (example_before(rc.line, rc.example, it->second.line, it->second.example)) {
        it->second.line = rc.line;
        it->second.example = rc.example;
      }
    }
    for (auto& [key, seg] : part.seg014) {
      auto [it, fresh] = seg014.try_emplace(key);
      if (fresh) {
        it->second = std::move(seg);
        continue;
      }
      Stm014Seg& s = it->second;
      merge_later_trips(s, seg);
      if (seg.whitespace_file) s.whitespace_file = seg.whitespace_file;
      s.genuine = s.genuine || seg.genuine;
    }
    for (auto& [key, pair] : part.pair061) {
      auto [it, fresh] = pair061.try_emplace(key);
      if (fresh) {
        it->second = std::move(pair);
        continue;
      }
      merge_later_trips(it->second, pair);
    }
  }
  timer.reset();

  emit_repeated_times(repeats, out, counter);
  timer.emplace("K6::sd::stm014_emit");
  emit_fast_segments(seg014, out, counter);
  timer.reset();
  timer.emplace("K6::sd::stm061_emit");
  emit_distant_pairs(pair061, out, counter);
  timer.reset();
  emit_backward_row_times(held007, out, counter);
}

}  // namespace gtfs_pipeline::k6_analytics
