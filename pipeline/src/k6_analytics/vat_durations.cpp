/*
 * Finds trips whose running time does not fit their group, and feeds whose trips are badly shared
 * out among routes, services or shapes. walk_trips must run first: it reads the stop-time rows
 * once and leaves in TripWalk a key per trip, which check_vat_003 sorts into groups and tests, and
 * the departure totals that check_opr_025 averages. The other checks read only the Frame's records
 * and counts. Each check appends to the Sink it is given. Parallel loops write to slots of their
 * own or to per-worker state, and anything whose order matters is sorted or joined serially, so
 * the notices do not depend on thread timing.
 */
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "absl/types/span.h"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/siphash.hpp"
#include "pipeline/src/k6_analytics/vat_frame.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k6_analytics::vat {

using gtfs_core::enums::EntityType;

namespace {

namespace nf = platform::number_format;

// The two largest 32-bit values, this one and the next, are not times. Any smaller value is taken
// as seconds.
constexpr std::uint32_t FIRST_MISSING_TIME = 4294967294u;

bool has_time(std::uint32_t t) { return t < FIRST_MISSING_TIME; }

std::string_view trip_text(const std::vector<k2::SmallStr>& column, std::uint32_t index) {
  return k2::trips::TripInternTable::at(column, index);
}

// ---------------------------------------------------------------------------
// Trip-duration outliers.

// Trips of one stop pattern on one shape, or on one route when they have no
// shape; a shape and a route of the same text are different groups.
struct Timed {
  std::string_view trip_id;
  // Seconds from the first row's departure to the last row's arrival; walk_trips lets only
  // positive values through.
  std::uint32_t duration;
  std::uint32_t start;
  // Route number, an index into Frame::route_labels. Trips grouped by a shape may have different
  // routes, so it is kept per trip.
  std::uint32_t route;
};

// Identical (duration, start) pairs of a group, collapsed.
struct Entry {
  std::string_view trip_id;  // the smallest of the collapsed trips
  std::uint32_t trips;
  // The route of the trip named in trip_id; the other collapsed trips may run on another route.
  std::uint32_t route;
  std::uint32_t duration;
  std::uint32_t start;
};

// Least number of distinct entries, both for a group to be tested and for a time band to have a
// median of its own.
constexpr std::size_t MIN_ENTRIES = 5;
constexpr std::uint32_t MIN_MEDIAN_S = 120;
// A trip less than five minutes from its expected duration is not reported, however tight its
// group is.
constexpr double MIN_DEVIATION_S = 300.0;
// Factor that turns a median absolute deviation into an estimate of the standard deviation for
// normally distributed values.
constexpr double MAD_TO_SIGMA = 1.4826;

// The hour is taken modulo 24 because GTFS times may run past midnight: 25:30:00 is 91800 s, hour
// 25, which becomes hour 1 and band 0. The result is 0 to 4 and indexes the arrays of five in
// test_group.
std::uint32_t time_band(std::uint32_t start) {
  const std::uint32_t h = start / 3600 % 24;
  if (h < 6) return 0;
  if (h < 10) return 1;
  if (h < 16) return 2;
  if (h < 20) return 3;
  return 4;
}

// Takes its argument by value, so the sort leaves the caller's order alone. For an even count it
// gives the upper of the two middle values: of 10, 20, 30, 40 it returns 30. The input must not be
// empty, since index 0 would then be read past the end.
template <class T>
T middle(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Collapses the trips to distinct timetable entries, takes the usual duration per time band as the
// expected one, and reports the entries that lie far from it relative to the group's own spread.
// Medians are used throughout so that the outliers looked for hardly shift the yardstick. A group
// too small or too short adds nothing to `out`.
void test_group(const Frame& f, const std::vector<Timed>& timed, std::vector<gtfs_core::notice::Notice>& out,
                std::uint32_t& counter) {
  // `timed` is in trip_id order, so the first trip of each timetable entry
  // is its smallest and the entries come out ordered by it.
  std::vector<Entry> entries;
  // From (duration, start) to the entry's position in `entries`.
  absl::flat_hash_map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> slot;
  for (const Timed& t : timed) {
    // entries.size() is the position the new entry will get, because the push follows at once when
    // the pair is fresh.
    const auto [it, fresh] = slot.try_emplace(std::make_pair(t.duration, t.start), entries.size());
    if (fresh)
      entries.push_back({t.trip_id, 1, t.route, t.duration, t.start});
    else
      ++entries[it->second].trips;
  }
  const std::size_t n = entries.size();
  // Counted after collapsing: forty trips with the same start and duration are one entry and give
  // no basis for a comparison.
  if (n < MIN_ENTRIES) return;
  std::vector<std::uint32_t> durations;
  for (const Entry& e : entries) durations.push_back(e.duration);
  const std::uint32_t median = middle(durations);
  if (median < MIN_MEDIAN_S) return;

  std::vector<std::uint32_t> by_band[5];
  for (const Entry& e : entries) by_band[time_band(e.start)].push_back(e.duration);
  std::uint32_t band_median[5];
  // A band with fewer than five entries falls back to the median of the whole group, so middle()
  // is never given an empty band.
  for (int b = 0; b < 5; ++b) band_median[b] = by_band[b].size() >= MIN_ENTRIES ? middle(by_band[b]) : median;
  const auto expected_of = [&](const Entry& e) { return band_median[time_band(e.start)]; };

  std::vector<double> residuals;
  // The conversion to double comes before the subtraction; in unsigned arithmetic a trip shorter
  // than expected would wrap to a huge value.
  for (const Entry& e : entries) residuals.push_back(static_cast<double>(e.duration) - expected_of(e));
  const double med = middle(residuals);
  std::vector<double> spread;
  for (double r : residuals) spread.push_back(std::abs(r - med));
  // Example: residuals -60, 0, 0, 60, 600 have the median 0 and the absolute spreads 0, 0, 60, 60,
  // 600, whose median is 60, so the scale is about 89. With a configured sigma of 3 the threshold
  // is about 267 s, and only the 600 s entry passes both it and the 300 s floor.
  const double scale = MAD_TO_SIGMA * middle(spread);
  const double threshold = f.config.duration_outlier_sigma * scale;

  for (const Entry& e : entries) {
    const std::uint32_t expected = expected_of(e);
    const double deviation = std::abs(static_cast<double>(e.duration) - expected);
    // Durations are whole seconds, so a scale below 1 means the median spread is zero. The 300 s
    // floor then decides alone.
    const bool outlier =
        scale < 1.0 ? deviation >= MIN_DEVIATION_S : deviation >= MIN_DEVIATION_S && deviation > threshold;
    if (!outlier) continue;
    const std::int64_t diff = std::int64_t{e.duration} - std::int64_t{expected};
    const std::string_view word = diff < 0 ? "beklenenden kısa" : "beklenenden uzun";
    // With a scale under 30 s the text gives the difference in signed, rounded minutes instead of
    // a multiple of the spread: 420 s too short reads -7dk.
    const std::string deviation_text =
        scale >= 30.0
            ? fmt::format("{}σ, {}", nf::fixed(static_cast<double>(diff) / (scale / MAD_TO_SIGMA), 1, true), word)
            : fmt::format("{:+}dk, {}", std::llround(static_cast<double>(diff) / 60.0), word);
    const std::string repeat =
        e.trips >= 2 ? fmt::format(" Aynı tarife {} sefer kaydında tekrarlanıyor.", e.trips) : std::string();
    // Whole minutes, rounded down: 599 s is shown as 9.
    const std::uint32_t minutes = e.duration / 60, expected_minutes = expected / 60;
    gtfs_core::notice::Notice notice = k6_notice(
        counter,
        {.rule_id = "VAT_003",
         .entity_type = EntityType::Trip,
         .entity_id = std::string(e.trip_id),
         .scope_key = std::string(e.trip_id),
         .file = "stop_times.txt",
         .field = "trip_id",
         .observed_value = fmt::format("{}min (hour-based expected {}min)", minutes, expected_minutes),
         .message = fmt::format("'{}' hattının '{}'{} seferinin süresi {}dk — bu saatte beklenen ~{}dk ({}).{}",
                                f.route_labels[e.route], e.trip_id, departure_text(e.start), minutes, expected_minutes,
                                deviation_text, repeat),
         .remediation = "stop_times.txt zaman değerlerini ve sefer güzergahını doğrulayın."});
    if (e.trips >= 2) notice.set_detail("duplicate_trips", std::to_string(e.trips));
    out.push_back(std::move(notice));
  }
}

// Digests of stop-number sequences met before, each kept with its
// sequence so that a hash collision only costs a fresh digest.
class PatternDigests {
 public:
  // The process-seeded hash only finds a candidate; the returned value comes from `compute` or
  // from a kept result of it. `compute` must therefore depend on `stops` alone, and then a hit, a
  // miss and a collision all give the same digest.
  template <class Compute>
  std::uint64_t digest(const std::vector<std::uint32_t>& stops, Compute&& compute) {
    const std::uint64_t key = absl::Hash<absl::Span<const std::uint32_t>>{}(absl::MakeConstSpan(stops));
    const auto found = known_.find(key);
    if (found != known_.end()) {
      const Known& k = found->second;
      // The four-iterator form also compares the lengths, so a sequence that is a mere prefix of
      // the kept one does not match.
      if (std::equal(stops.begin(), stops.end(), held_.begin() + k.at, held_.begin() + k.at + k.size)) return k.digest;
    }
    const std::uint64_t digest = compute();
    // On a collision the first sequence keeps the key and the newcomer is computed each time. Once
    // the store is full, known sequences still hit and new ones are computed without being kept.
    if (found == known_.end() && held_.size() + stops.size() <= MAX_HELD) {
      known_.emplace(key, Known{held_.size(), stops.size(), digest});
      held_.insert(held_.end(), stops.begin(), stops.end());
    }
    return digest;
  }

 private:
  // Counted in stop numbers, per worker: 1,048,576 of them take 4 MiB.
  static constexpr std::size_t MAX_HELD = std::size_t{1} << 20;
  struct Known {
    // An offset into held_ rather than a pointer, because held_ moves its contents when it grows.
    std::size_t at;
    std::size_t size;
    std::uint64_t digest;
  };
  absl::flat_hash_map<std::uint64_t, Known> known_;
  std::vector<std::uint32_t> held_;
};

}  // namespace

// Needs f.sorted_trip_routes to be filled already, with one entry per sorted trip. Each trip is
// handled by one worker, which writes only that trip's key, so the keys need no lock; the totals
// are gathered per range and added at its end.
void walk_trips(const Frame& f, TripWalk& walk,
                absl::FunctionRef<void(std::size_t, std::span<const CompactStopTime>)> visit) {
  const k2::EntityRecords& r = f.records;
  // Shape texts ranked in byte order, by their interned slot, so that groups
  // sort and compare as integers; an index past the column reads as the empty
  // text, in the last slot.
  const auto& shape_column = r.trip_intern.shape_id;
  const std::vector<std::string_view> shape_texts = column_texts(shape_column);
  std::vector<std::uint32_t> shape_rank = byte_order_ranks(shape_texts);
  for (std::size_t k = 0; k < shape_texts.size(); ++k)
    if (shape_texts[k].empty()) shape_rank[k] = NONE;

  // Each trip's duration key on the pool: its group (shape or route, by
  // rank) and a digest over every row's stop text. A trip takes the shape of
  // its last trips.txt record that names one.
  const auto& trips = sorted_trips(f.stop_times);
  // Each stop index's piece of the digest stream, its text and a 0xFF, laid
  // end to end once; a row without a text in the table adds the 0xFF alone.
  const auto& stop_table = f.stop_times.source->stop_intern;
  // The 0xFF marks where a text ends, so that stops "A", "BC" and "AB", "C" give different
  // streams; the byte does not occur in valid UTF-8.
  std::string pieces;
  // One entry more than the table, so that piece k runs from piece_at[k] to piece_at[k + 1]. Texts
  // "A" and "BC" give the offsets 0, 2, 5.
  std::vector<std::size_t> piece_at(stop_table.size() + 1, 0);
  for (std::size_t k = 0; k < stop_table.size(); ++k) {
    pieces += stop_table[k].view();
    pieces += static_cast<char>(0xFF);
    piece_at[k + 1] = pieces.size();
  }
  const std::string_view no_stop_piece = "\xFF";
  // Returns views into `pieces`, which must not grow from here on.
  const auto piece_of = [&](std::uint32_t stop) {
    return stop < stop_table.size()
               ? std::string_view(pieces).substr(piece_at[stop], piece_at[stop + 1] - piece_at[stop])
               : no_stop_piece;
  };
  // This form of new leaves the fields uninitialised. The loop writes a group for every trip; the
  // other fields may be read only where the group is not NO_GROUP.
  walk.keys.reset(new DurationKey[trips.size()]);
  DurationKey* const keyed = walk.keys.get();
  std::atomic<std::uint64_t> span_seconds{0}, spans{0};
  // The digest is a function of the trip's stop numbers, and trips of one
  // timetable share them: each worker keeps the digests of the sequences it
  // has met, checked against the full sequence, up to a bound on their size.
  tbb::enumerable_thread_specific<PatternDigests> digests_of;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 1024), [&](const auto& range) {
    PatternDigests& known = digests_of.local();
    std::string stream;
    std::vector<std::uint32_t> stops;
    std::uint64_t local_seconds = 0, local_spans = 0;
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto rows = trips[i].second;
      // Called ahead of every filter below, so that the visitor also sees trips that get no
      // duration key.
      visit(i, rows);
      // The span of the trip's departures.
      std::uint32_t lo = FIRST_MISSING_TIME, hi = 0;
      bool any = false;
      // Takes the smallest and largest departure rather than the first and last row, so rows
      // without a time or out of order do not spoil the span.
      for (const auto& row : rows) {
        const std::uint32_t d = row.departure;
        if (!has_time(d)) continue;
        any = true;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      // A trip with one departure, or with all of them equal, counts in neither total and so does
      // not pull the average down.
      if (any && hi > lo) local_seconds += hi - lo, ++local_spans;

      // Set before the filters, so that each `continue` below leaves the trip marked as not timed.
      keyed[i].group = NO_GROUP;
      if (rows.size() < 2) continue;
      const std::uint32_t route = f.sorted_trip_routes[i];
      if (route == NONE) continue;
      const std::uint32_t start = rows.front().departure, end = rows.back().arrival;
      // The last test also guards the unsigned subtraction end - start in the key.
      if (!has_time(start) || !has_time(end) || end <= start) continue;
      stops.clear();
      for (const auto& row : rows) stops.push_back(row.stop);
      // The cache compares stop indexes but the digest is made from the stop texts, which do not
      // change with interning order. Groups are later sorted by digest, so this keeps the order of
      // the notices the same on every run.
      const std::uint64_t digest = known.digest(stops, [&] {
        stream.clear();
        for (const std::uint32_t stop : stops) stream += piece_of(stop);
        SipHasher13 hasher;
        hasher.write(stream);
        return hasher.finish();
      });
      std::uint32_t shape = NONE;
      const auto records = f.stop_times.trip_records(i);
      // Goes backwards through the trip's records and stops at the first shape that is not empty.
      // An index past the column is clamped to the last slot, whose rank is NONE.
      for (std::size_t k = records.size(); k-- > 0 && shape == NONE;)
        shape = shape_rank[std::min<std::size_t>(r.trips[records[k]].shape_id, shape_column.size())];
      // Bit 32 separates the two kinds of group: shape rank 7 gives 7, route 7 gives 4294967303.
      // They cannot meet, and shape groups sort ahead of route groups.
      keyed[i] = {shape != NONE ? std::uint64_t{shape} : (std::uint64_t{1} << 32 | route), digest, end - start, start};
    }
    // Relaxed order is enough for plain sums, as the totals are read only after parallel_for has
    // joined its workers.
    span_seconds.fetch_add(local_seconds, std::memory_order_relaxed);
    spans.fetch_add(local_spans, std::memory_order_relaxed);
  });
  walk.span_seconds = span_seconds.load();
  walk.spans = spans.load();
}

void check_vat_003(const Frame& f, const TripWalk& walk, Sink& sink) {
  const auto& trips = sorted_trips(f.stop_times);
  const DurationKey* const keyed = walk.keys.get();
  // Groups in key order, each with its trips in trip order.
  struct Order {
    std::uint64_t group;
    std::uint64_t digest;
    // Last in the comparison, so no two elements are equal and the unstable parallel sort has one
    // possible result. It also brings each group out in trip order, which test_group relies on to
    // name the smallest trip_id.
    std::uint32_t trip;
    bool operator<(const Order& o) const { return std::tie(group, digest, trip) < std::tie(o.group, o.digest, o.trip); }
  };
  std::vector<Order> order;
  order.reserve(trips.size());
  for (std::uint32_t i = 0; i < trips.size(); ++i)
    if (keyed[i].group != NO_GROUP) order.push_back({keyed[i].group, keyed[i].digest, i});
  tbb::parallel_sort(order.begin(), order.end());
  // Where each group begins in `order`, closed by the total size. Keys (a,1), (a,1), (a,2) give 0,
  // 2, 3, meaning the groups [0,2) and [2,3). With no timed trips it holds a single 0 and `found`
  // is empty.
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (k == 0 || order[k].group != order[k - 1].group || order[k].digest != order[k - 1].digest) starts.push_back(k);
  starts.push_back(order.size());
  const auto timed_of = [&](std::uint32_t i) {
    return Timed{trips[i].first, keyed[i].duration, keyed[i].start, f.sorted_trip_routes[i]};
  };
  // The groups are tested side by side; their notices are taken in group
  // order and numbered as one pass would number them.
  std::vector<std::vector<gtfs_core::notice::Notice>> found(starts.size() - 1);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, found.size(), 64), [&](const auto& range) {
    std::vector<Timed> group;
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      group.clear();
      for (std::size_t k = starts[g]; k < starts[g + 1]; ++k) group.push_back(timed_of(order[k].trip));
      // A throwaway counter: the ids made from it are replaced in the serial loop below, where the
      // step's real counter advances.
      std::uint32_t local = 0;
      test_group(f, group, found[g], local);
    }
  });
  for (auto& list : found)
    for (auto& n : list) {
      notice_factory::assign_id(n.id, "k6", n.rule_id, ++sink.counter);
      sink.out.push_back(std::move(n));
    }
}

// ---------------------------------------------------------------------------

void check_vat_006(const Frame& f, Sink& sink) {
  std::uint64_t total = 0;
  std::size_t routes = 0;
  for (std::uint32_t c : f.route_trip_counts)
    if (c > 0) total += c, ++routes;
  // Shares mean little in a small feed, so at least three routes with trips and 50 trips are
  // required. This also keeps the division below away from a zero total.
  if (routes < 3 || total < 50) return;
  for (std::uint32_t route = 0; route < f.route_ids.size(); ++route) {
    const std::uint32_t c = f.route_trip_counts[route];
    const double share = static_cast<double>(c) / static_cast<double>(total);
    // As shares add up to 1, at most two routes can reach 0.4.
    if (c == 0 || share < 0.4) continue;
    const std::string percent = nf::fixed(share * 100.0, 0);
    const std::string_view id = f.route_ids[route];
    sink.out.push_back(k6_notice(
        sink.counter,
        {.rule_id = "VAT_006",
         .entity_type = EntityType::Route,
         .entity_id = std::string(id),
         .scope_key = std::string(id),
         .file = "routes.txt",
         .field = "route_id",
         .observed_value = fmt::format("{}/{} (%{})", c, total, percent),
         .message = fmt::format("'{}' hattı feed'deki {} seferin {}'ini (%{}) oluşturuyor — hizmet yoğunluğu dengesiz.",
                                f.route_labels[route], total, c, percent),
         .remediation = "Yüksek sefer yoğunluğu operasyonel bir gerçeği yansıtıyorsa bu bilgi notudur. Değilse diğer "
                        "hatlara sefer "
                        "ekleyin."}));
  }
}

// Counts trips.txt records per pair of route and service and reports the pairs above the
// configured limit, in byte order of route and then service. Both ways of counting feed add_run,
// so the merge and the notices do not depend on which one ran.
void check_opr_024(const Frame& f, Sink& sink) {
  const k2::EntityRecords& r = f.records;
  // Trips counted by their interned (route, service) slots, sorted side by
  // side; the few distinct slot pairs are then merged by text. An index past
  // a column reads as the empty text, in the column's last slot.
  const auto& route_column = r.trip_intern.route_id;
  const auto& service_column = r.trip_intern.service_id;
  const std::size_t route_slots = route_column.size() + 1, service_slots = service_column.size() + 1;
  const auto slot_of = [&](const k2::trips::TripRecord& trip) {
    return std::pair<std::size_t, std::size_t>{std::min<std::size_t>(trip.route_id, route_column.size()),
                                               std::min<std::size_t>(trip.service_id, service_column.size())};
  };
  std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::uint32_t>> runs;
  const auto add_run = [&](std::size_t route_slot, std::size_t service_slot, std::uint32_t count) {
    const std::string_view route = trip_text(route_column, static_cast<std::uint32_t>(route_slot));
    // Trips without a route_id are left out; an empty service_id still counts as a service of its
    // own.
    if (!route.empty())
      runs.push_back({{route, trip_text(service_column, static_cast<std::uint32_t>(service_slot))}, count});
  };
  // Keeps the table to about one counter per trip plus 4096. Dividing avoids a product that could
  // overflow: 10000 trips and 50 service slots allow 14096 / 50 = 281 route slots, or 14050
  // counters.
  if (route_slots <= (r.trips.size() + 4096) / service_slots) {
    // Few slot pairs for the trips (the usual case): counted in a table of
    // every pair, in one pass.
    std::vector<std::uint32_t> counts(route_slots * service_slots, 0);
    for (const auto& trip : r.trips) {
      const auto [route_slot, service_slot] = slot_of(trip);
      ++counts[route_slot * service_slots + service_slot];
    }
    // Undoes the index used for counting: with 4 service slots the pair (2, 3) is counted at 11,
    // and 11 / 4 = 2, 11 % 4 = 3.
    for (std::size_t k = 0; k < counts.size(); ++k)
      if (counts[k] != 0) add_run(k / service_slots, k % service_slots, counts[k]);
  } else {
    std::vector<std::uint64_t> slots(r.trips.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.trips.size(), 4096), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const auto [route_slot, service_slot] = slot_of(r.trips[i]);
        slots[i] = std::uint64_t{route_slot} << 32 | service_slot;
      }
    });
    tbb::parallel_sort(slots.begin(), slots.end());
    // Equal keys lie next to each other after the sort, so the length of each run is the trip
    // count of its pair.
    for (std::size_t k = 0; k < slots.size();) {
      std::size_t end = k + 1;
      while (end < slots.size() && slots[end] == slots[k]) ++end;
      add_run(slots[k] >> 32, slots[k] & 0xFFFFFFFFu, static_cast<std::uint32_t>(end - k));
      k = end;
    }
  }
  // Different slots can carry the same text, such as an interned empty service_id and the slot for
  // indexes past the column. Sorting by text makes them neighbours, and the loop adds their counts
  // before the limit is applied.
  std::sort(runs.begin(), runs.end());
  std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::uint32_t>> sorted;
  for (const auto& run : runs) {
    if (!sorted.empty() && sorted.back().first == run.first)
      sorted.back().second += run.second;
    else
      sorted.push_back(run);
  }
  const std::uint32_t limit = f.config.max_trips_per_route;
  for (const auto& [key, count] : sorted) {
    if (count <= limit) continue;
    const auto [route, service] = key;
    // Relies on route_number holding every route_id that trips.txt names, as Frame promises.
    const std::string_view label = f.route_labels[f.route_number.at(route)];
    gtfs_core::notice::Notice n =
        k6_notice(sink.counter,
                  {.rule_id = "OPR_024",
                   .entity_type = EntityType::Route,
                   .entity_id = std::string(route),
                   .scope_key = std::string(route),
                   .file = "trips.txt",
                   .observed_value = std::to_string(count),
                   .expected_value = fmt::format("≤{}", limit),
                   .message = fmt::format(
                       "'{}' kodlu hat '{}' çalışma takviminde {} sefer içeriyor — veri birleştirme sorunu olabilir.",
                       label, service, count),
                   .remediation = "Bu seferlerin doğru route_id ve service_id'ye atandığını kontrol edin."});
    // The entity is the route alone, so the service_id tells apart the notices of a route that
    // exceeds the limit in several services.
    n.service_id = std::string(service);
    n.set_detail("route_label", std::string(label));
    sink.out.push_back(std::move(n));
  }
}

void check_opr_025(const TripWalk& walk, Sink& sink) {
  const std::uint64_t sum = walk.span_seconds, spans = walk.spans;
  // Also rules out a division by zero on the next line.
  if (spans < 5) return;
  // Whole seconds, rounded down: 299 s over 5 trips gives 59 and a notice, 300 s gives 60 and
  // none.
  const std::uint64_t average = sum / spans;
  if (average >= 60) return;
  sink.out.push_back(k6_notice(
      sink.counter, {.rule_id = "OPR_025",
                     .entity_type = EntityType::Feed,
                     .file = "stop_times.txt",
                     .observed_value = fmt::format("{}s", average),
                     .expected_value = "≥60s",
                     .message = fmt::format("Ortalama sefer süresi {} saniye — bu kadar kısa süreler genellikle veri "
                                            "hatasını gösterir.",
                                            average),
                     .remediation = "stop_times.txt'deki departure_time ve arrival_time değerlerini kontrol edin."}));
}

void check_vat_008(const Frame& f, Sink& sink) {
  const k2::EntityRecords& r = f.records;
  const std::size_t listed = r.routes.size();
  if (listed <= 2) return;
  // Each trip's (shape, route) pair by the ranks of their interned slots,
  // found and sorted side by side, so that each shape's distinct routes
  // come out as one run, the shapes in byte order of their texts; no text
  // is hashed per trip. An index past a column reads as the empty text, in
  // the column's last slot.
  const auto& shape_column = r.trip_intern.shape_id;
  const auto& route_column = r.trip_intern.route_id;
  const std::vector<std::string_view> shape_texts = column_texts(shape_column);
  const std::vector<std::uint32_t> shape_rank = byte_order_ranks(shape_texts);
  // The inverse of shape_rank, to get from a rank in a sorted pair back to its text.
  std::vector<std::string_view> shape_of_rank(shape_texts.size());
  for (std::size_t k = 0; k < shape_texts.size(); ++k) shape_of_rank[shape_rank[k]] = shape_texts[k];
  // The route number of each route slot; NONE for the empty text.
  std::vector<std::uint32_t> route_of_slot(route_column.size() + 1, NONE);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, route_column.size(), 1024), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      const std::string_view route = route_column[k].view();
      if (route.empty()) continue;
      const auto at = f.route_number.find(route);
      if (at != f.route_number.end()) route_of_slot[k] = at->second;
    }
  });
  // Sorts behind all real pairs and cannot equal one, because the low half of a real pair is a
  // route number other than NONE.
  constexpr std::uint64_t NO_PAIR = ~std::uint64_t{0};
  std::vector<std::uint64_t> pairs(r.trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.trips.size(), 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& trip = r.trips[i];
      const std::size_t shape_slot = std::min<std::size_t>(trip.shape_id, shape_column.size());
      const std::uint32_t route = route_of_slot[std::min<std::size_t>(trip.route_id, route_column.size())];
      pairs[i] = shape_texts[shape_slot].empty() || route == NONE
                     ? NO_PAIR
                     : std::uint64_t{shape_rank[shape_slot]} << 32 | route;
    }
  });
  tbb::parallel_sort(pairs.begin(), pairs.end());
  // With duplicates gone, each pair stands for one route on one shape however many trips share it,
  // so the length of a shape's run is its number of distinct routes.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<std::pair<std::string_view, std::size_t>> shapes;
  for (std::size_t k = 0; k < pairs.size() && pairs[k] != NO_PAIR;) {
    const std::uint64_t rank = pairs[k] >> 32;
    const std::size_t begin = k;
    while (k < pairs.size() && pairs[k] != NO_PAIR && pairs[k] >> 32 == rank) ++k;
    shapes.emplace_back(shape_of_rank[rank], k - begin);
  }
  // Rounded up: 12 listed routes give 3.6 and a limit of 4, so a shape is reported from 5 routes
  // on. In a small feed the separate minimum of 3 decides: 4 listed routes give a limit of 2.
  const auto limit = static_cast<std::uint64_t>(std::ceil(0.3 * static_cast<double>(listed)));
  for (const auto& [shape, n] : shapes) {
    if (n < 3 || n <= limit) continue;
    const std::string percent = nf::fixed(static_cast<double>(n) / static_cast<double>(listed) * 100.0, 0);
    sink.out.push_back(k6_notice(
        sink.counter, {.rule_id = "VAT_008",
                       .entity_type = EntityType::Shape,
                       .entity_id = std::string(shape),
                       .file = "trips.txt",
                       .observed_value = fmt::format("{}% ({} routes)", percent, n),
                       .expected_value = fmt::format("≤{} routes", limit),
                       .message = fmt::format("'{}' shape'i {} hatta ({}%) kullanılıyor — olası yanlış shape ataması.",
                                              shape, n, percent),
                       .remediation = "Her hat ve yön için ayrı shape_id tanımlayın."}));
  }
}

}  // namespace gtfs_pipeline::k6_analytics::vat
