/*
 * Checks how usable the feed's trips and services are: trips with too few stops, stops passed
 * again, services without active days, a quiet week ahead, missing wheelchair data and vehicle
 * blocks. check_operational_analytics runs two branches side by side, one over the stop-time rows
 * and one, service_and_access_checks, over the remaining records. Each branch has its own notice
 * list and counter, and the second list is joined behind the first at the end. Parallel loops fill
 * one slot per item or merge sums, minima and maxima, so the notices and their numbers do not
 * depend on how threads are scheduled.
 */
#include "pipeline/src/k6_analytics/operational_analytics.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/feed_validity.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/vehicle_blocks.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

// Times from this value upwards are treated as absent when the departure label of a trip is built.
constexpr std::uint32_t FIRST_INVALID_TIME = 0xFFFFFFFEu;

std::string_view text_at(const std::vector<platform::SmallStr>& column, std::uint32_t index) {
  return k2::trips::TripInternTable::at(column, index);
}

// A service the calendar does not know and one it knows without a single day both give false.
bool has_dates(const CalendarBitmap& calendar, std::string_view service) {
  const ServiceDateSet* dates = service_dates(calendar, service);
  return dates != nullptr && !dates->empty();
}

// Whether a stop number below `stop_numbers` appears twice among the rows:
// most trips call at each stop once and need no sort. `slots` is a scratch
// table of the caller.
bool repeats_a_stop(std::span<const CompactStopTime> rows, std::size_t stop_numbers,
                    std::vector<std::uint32_t>& slots) {
  // Marks a free slot, so stop numbers must stay below this value.
  constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  // The table size is a power of two, so that the mask can replace a modulo, and at least twice
  // the row count, so that a free slot remains and the probing below ends. 20 rows need 40 slots
  // and get 64.
  std::size_t size = 16;
  while (size < 2 * rows.size()) size *= 2;
  // Clears what the previous trip left behind while reusing the memory.
  slots.assign(size, EMPTY);
  const std::size_t mask = size - 1;
  for (const CompactStopTime& r : rows) {
    if (r.stop >= stop_numbers) continue;
    // The multiplication spreads neighbouring stop numbers over the table. On a collision the
    // probe moves to the next slot and wraps at the end, until it meets a free slot or the same
    // stop.
    std::size_t at = (static_cast<std::uint64_t>(r.stop) * 0x9E3779B97F4A7C15ull >> 32) & mask;
    while (slots[at] != EMPTY && slots[at] != r.stop) at = (at + 1) & mask;
    if (slots[at] == r.stop) return true;
    slots[at] = r.stop;
  }
  return false;
}

// Per text of the service_id column: whether the calendar gives it a day.
// The column holds each text once, so a flag per number is a flag per text.
std::vector<char> services_with_dates(const CalendarBitmap& calendar, const std::vector<std::string_view>& column) {
  std::vector<char> out(column.size());
  for (std::size_t k = 0; k < column.size(); ++k) out[k] = has_dates(calendar, column[k]) ? 1 : 0;
  return out;
}

// The texts of the service_id column; an empty column reads as one entry,
// the empty text.
std::vector<std::string_view> service_texts(const std::vector<platform::SmallStr>& column) {
  // At least one entry exists even for an empty column, so the fallback to entry 0 in
  // service_number is a valid index. The views point into the column, which must outlive them.
  std::vector<std::string_view> out(std::max<std::size_t>(column.size(), 1));
  for (std::size_t k = 0; k < column.size(); ++k) out[k] = column[k].view();
  return out;
}

// The number a trip's service_id text is read at: out-of-range numbers
// read as the empty text, entry 0.
std::uint32_t service_number(const std::vector<std::string_view>& column, std::uint32_t index) {
  // With three entries, index 2 stays 2 and index 7 becomes 0, so the result can index the
  // per-service vectors without another test.
  return index < column.size() ? index : 0;
}

// The positions 0 .. n - 1 where `marked` holds, ascending, tested side by side.
template <class Marked>
std::vector<std::uint32_t> marked_positions(std::size_t n, Marked&& marked) {
  // `marked` is called from several threads at once and must not change shared state. Each
  // position has its own char, and the list is then gathered in one sequential pass, which keeps
  // it ascending.
  std::vector<char> mark(n, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) mark[i] = marked(i);
  });
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < n; ++i)
    if (mark[i]) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// One notice per listed position, appended to `out` in list order and built
// side by side: build(position, number) makes each with `number` standing
// for the counter, as if they were raised one after the other.
template <class Build>
void build_in_slots(std::vector<Notice>& out, std::uint32_t& counter, const std::vector<std::uint32_t>& listed,
                    Build&& build) {
  // The list grows to its final size before the loop starts, because growing it inside would move
  // slots that other threads are writing.
  const std::size_t base = out.size();
  out.resize(base + listed.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, listed.size(), 64), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      // Each build gets a private copy of its number. With the counter at 10 and three positions,
      // they get 10, 11 and 12, and the counter ends at 13. A build that used up more than one
      // number would collide with its neighbour.
      std::uint32_t number = counter + static_cast<std::uint32_t>(k);
      out[base + k] = build(listed[k], number);
    }
  });
  counter += static_cast<std::uint32_t>(listed.size());
}

// A trip's stop that it passes again after other stops.
struct Repeat {
  std::string_view stop;
  // Counts the trip's rows at this stop including the first visit, so A, B, A gives 2.
  std::uint32_t count = 0;
};

// stop_id -> stop_name of the repeated stops that stops.txt names, from the
// last record of each id that has a name; the stops are read side by side.
TextMap<std::string_view> stop_names_of(const std::vector<k2::stops::StopRecord>& stops,
                                        const std::vector<std::optional<Repeat>>& repeats) {
  constexpr std::uint32_t NO_RECORD = 0xFFFFFFFFu;
  TextMap<std::uint32_t> slot;
  // Numbers the distinct repeated stops 0, 1, 2 and so on. The size is read before the insertion,
  // and a stop met again keeps its first number.
  for (const auto& r : repeats)
    if (r) slot.try_emplace(r->stop, static_cast<std::uint32_t>(slot.size()));
  TextMap<std::string_view> names;
  if (slot.empty()) return names;
  std::vector<std::uint32_t> last(slot.size(), NO_RECORD);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      if (!stops[i].stop_name) continue;
      const auto at = slot.find(stops[i].stop_id);
      if (at == slot.end()) continue;
      // Records that repeat a stop_id can be read by different threads at once, so the shared
      // entry is updated atomically. The slot map itself is just read here.
      std::atomic_ref<std::uint32_t> best(last[at->second]);
      const auto index = static_cast<std::uint32_t>(i);
      std::uint32_t seen = best.load(std::memory_order_relaxed);
      // Keeps the largest index: a failed exchange reloads `seen` and the test runs again.
      // NO_RECORD needs its own test because, as the largest value, it would otherwise pass for a
      // later record. If records 7 and 3 compete, 7 remains whichever comes first.
      while ((seen == NO_RECORD || seen < index) &&
             !best.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
      }
    }
  });
  names.reserve(slot.size());
  // A stop without a named record gets no entry, and the caller then shows its stop_id instead.
  for (const auto& [id, k] : slot)
    if (last[k] != NO_RECORD) names.emplace(id, *stops[last[k]].stop_name);
  return names;
}

// Per service number: how many trips for which `counts(trip)` holds carry
// it, and the first of them in file order (NO_TRIP: none). The trips are
// read side by side, each block entering a run of one number at once.
constexpr std::uint32_t NO_TRIP = 0xFFFFFFFFu;
// Both vectors are indexed by service number and have the length of the service column.
struct ServiceTally {
  std::vector<std::uint32_t> trips;
  std::vector<std::uint32_t> first;
};
template <class Counts>
ServiceTally tally_services(const std::vector<k2::trips::TripRecord>& trips,
                            const std::vector<std::string_view>& column, Counts&& counts) {
  // NO_TRIP is larger than a real trip index, so the search for the smallest index needs no
  // special case for an untouched entry.
  ServiceTally tally{std::vector<std::uint32_t>(column.size(), 0), std::vector<std::uint32_t>(column.size(), NO_TRIP)};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 8192), [&](const auto& range) {
    // Consecutive trips of one service are counted locally and written to the shared tally once
    // per run. Services 3, 3, 3, 5, 3 within a block cause three writes: three trips from index 0,
    // one from index 3 and one from index 4. Service 3 ends with four trips and first index 0.
    std::uint32_t run_number = 0, run_trips = 0, run_first = NO_TRIP;
    const auto flush = [&] {
      // The first counted trip of a block also calls flush, before a run exists.
      if (run_trips == 0) return;
      std::atomic_ref<std::uint32_t>(tally.trips[run_number]).fetch_add(run_trips, std::memory_order_relaxed);
      std::atomic_ref<std::uint32_t> at(tally.first[run_number]);
      std::uint32_t seen = at.load(std::memory_order_relaxed);
      // Lowers the shared entry to this run's first trip. The loop ends once the exchange succeeds
      // or another block has stored a smaller index.
      while (run_first < seen && !at.compare_exchange_weak(seen, run_first, std::memory_order_relaxed)) {
      }
    };
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      // A trip that does not count is passed over without ending the current run.
      if (!counts(trips[i])) continue;
      const std::uint32_t k = service_number(column, trips[i].service_id);
      if (run_trips == 0 || k != run_number) {
        flush();
        run_number = k, run_trips = 0, run_first = static_cast<std::uint32_t>(i);
      }
      ++run_trips;
    }
    // The last run of a block is still pending here and would be lost without this call.
    flush();
  });
  return tally;
}

// The service, accessibility and vehicle block checks: they share nothing
// mutable with the walks over the stop-time rows, so they run beside them.
void service_and_access_checks(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                               const StopTimesIndex& stop_times, std::uint32_t today, bool future_only,
                               std::vector<Notice>& out, std::uint32_t& counter) {
  const CalendarBitmap& calendar = calendar_bitmap(derived);
  const auto& intern = records.trip_intern;

  const bool any_trip = !records.trips.empty();
  const std::vector<std::string_view> service_column = service_texts(intern.service_id);
  // Worked out once per service number, for both the service notices and the per-trip notices
  // further down. Without trips it stays empty, and the code that reads it is skipped.
  const std::vector<char> dated = any_trip ? services_with_dates(calendar, service_column) : std::vector<char>();

  // 4. Services without an active day, once each.
  if (any_trip) {
    // In the order of each number's first trip, once per text.
    const ServiceTally tally = tally_services(records.trips, service_column, [](const auto&) { return true; });
    std::vector<std::uint32_t> undated;
    // Numbers that no trip carries are left out, so a service column entry without trips raises
    // nothing here. It also means each listed number has a first trip to sort by.
    for (std::uint32_t k = 0; k < service_column.size(); ++k)
      if (tally.trips[k] > 0 && !dated[k]) undated.push_back(k);
    // A trip carries one service number, so no two numbers share a first trip and the order has no
    // ties.
    std::sort(undated.begin(), undated.end(),
              [&](std::uint32_t a, std::uint32_t b) { return tally.first[a] < tally.first[b]; });
    TextSet reported_texts;
    for (const std::uint32_t k : undated) {
      const std::string_view s = service_column[k];
      if (!reported_texts.insert(s).second) continue;
      out.push_back(k6_notice(
          counter, {.rule_id = "OPR_011",
                    .entity_type = EntityType::Service,
                    .entity_id = std::string(s),
                    .scope_key = std::string(s),
                    .file = "calendar.txt",
                    .field = "service_id",
                    .observed_value = "0",
                    .expected_value = "≥ 1",
                    .message = fmt::format("'{}' takviminde hiçbir aktif gün yok — bu takvimi kullanan seferler "
                                           "çalışmayacak.",
                                           s),
                    .remediation = "calendar.txt veya calendar_dates.txt'de geçerli aktif günler tanımlayın."}));
    }
  }

  // 5. No active day in the whole feed.
  if (any_trip && std::none_of(calendar.begin(), calendar.end(), [](const auto& e) { return !e.second.empty(); }))
    out.push_back(k6_notice(
        counter,
        {.rule_id = "OPR_016",
         .entity_type = EntityType::Feed,
         .file = "calendar.txt",
         .observed_value = "0",
         .expected_value = "≥ 1",
         .message = "Feed'deki hiçbir service_id aktif takvim günü içermiyor — tüm seferler pasif.",
         .remediation = "calendar.txt veya calendar_dates.txt'de en az bir servis için aktif gün tanımlayın."}));

  // 6. The coming seven days and services that never run.
  if (today != 0 && any_trip) {
    // The week ahead of a reference date that is no calendar day is unknown.
    const std::uint32_t known = known_today(today);
    // The window is measured in consecutive day numbers, so it runs across month and year ends. It
    // covers the reference day and the six days after it.
    const std::int64_t t = day_number(known);
    const auto active_in_week = [&](const ServiceDateSet& dates) {
      // The earliest date from the reference day on is enough: if that one lies beyond the window,
      // later ones do too.
      const auto next = dates.first_at_or_after(known);
      return next && day_number(*next) < t + 7;
    };
    if (!future_only && known != 0) {
      if (std::none_of(calendar.begin(), calendar.end(), [&](const auto& e) { return active_in_week(e.second); }))
        out.push_back(k6_notice(
            counter,
            {.rule_id = "TRP_023",
             .entity_type = EntityType::Feed,
             .file = "calendar.txt",
             .observed_value = "0",
             .message = "Önümüzdeki 7 günde aktif sefer bulunamadı — feed yakında devre dışı kalabilir.",
             .remediation = "calendar.txt veya calendar_dates.txt'i güncelleyin ya da yeni bir feed yayınlayın."}));
      // Per service number: whether its trips count.
      std::vector<char> idle(service_column.size());
      // A service is idle if it has no dates, or if it has already begun and has no day in the
      // window. One that first runs in ten days is not idle, since its smallest date lies after
      // today. The emptiness test must come first, because the smallest date of an empty set
      // cannot be read.
      for (std::size_t k = 0; k < service_column.size(); ++k) {
        const ServiceDateSet* dates = service_dates(calendar, service_column[k]);
        idle[k] = dates == nullptr || dates->empty() || (!active_in_week(*dates) && *dates->min() <= today);
      }
      // (trips, line of the first) per text.
      const ServiceTally tally =
          tally_services(records.trips, service_column, [](const auto& trip) { return !trip.trip_id.empty(); });
      // Joins service numbers with the same text and yields the services in byte order, which
      // fixes the order of the notices.
      std::map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> by_text;
      for (std::uint32_t k = 0; k < service_column.size(); ++k) {
        // A number without counted trips must be skipped, because its first index is NO_TRIP and
        // is used below to look up a trip record.
        if (!idle[k] || tally.trips[k] == 0) continue;
        // A new entry starts at zero trips, so the addition below serves new and existing entries
        // alike.
        auto [d, created] = by_text.try_emplace(service_column[k], 0u, tally.first[k]);
        d->second.first += tally.trips[k];
        d->second.second = std::min(d->second.second, tally.first[k]);
      }
      std::vector<std::pair<std::string_view, std::pair<std::uint32_t, std::uint64_t>>> dormant;
      // Replaces the index of the first trip by its line in trips.txt.
      for (const auto& [s, entry] : by_text) dormant.push_back({s, {entry.first, records.trips[entry.second].line}});
      for (const auto& [s, entry] : dormant)
        out.push_back(k6_notice(
            counter,
            {.rule_id = "CAL_024",
             .entity_type = EntityType::Service,
             .entity_id = std::string(s),
             .scope_key = std::string(s),
             .file = "trips.txt",
             .line = entry.second,
             .field = "service_id",
             .observed_value = fmt::format("{}", entry.first),
             .message =
                 fmt::format("'{}' takvimi önümüzdeki 7 günde aktif değil — {} sefer etkileniyor.", s, entry.first),
             .remediation = "calendar.txt veya calendar_dates.txt'i güncelleyin ya da yeni bir feed yayınlayın."}));
    }
    // Unlike the service notices above, this gives one per affected trip. It sits outside the week
    // check, so it also runs when `future_only` is set.
    const std::vector<std::uint32_t> never_run = marked_positions(records.trips.size(), [&](std::size_t i) {
      const auto& trip = records.trips[i];
      return !trip.trip_id.empty() && !dated[service_number(service_column, trip.service_id)];
    });
    // One undated service can affect a large number of trips, so these notices are built in
    // parallel and keep the file order of the trips.
    build_in_slots(out, counter, never_run, [&](std::size_t i, std::uint32_t& number) {
      const auto& trip = records.trips[i];
      const std::string_view s = service_column[service_number(service_column, trip.service_id)];
      return k6_notice(
          number,
          {.rule_id = "TRP_026",
           .entity_type = EntityType::Trip,
           .entity_id = std::string(trip.trip_id.view()),
           .scope_key = std::string(trip.trip_id.view()),
           .file = "trips.txt",
           .line = trip.line,
           .field = "service_id",
           .observed_value = std::string(s),
           .message =
               fmt::format("service_id '{}' için geçerli hizmet tarihi yok; '{}' seferi hiçbir zaman çalışmayacak.", s,
                           trip.trip_id.view()),
           .remediation =
               "service_id'nin calendar.txt veya calendar_dates.txt'te aktif tarihlere sahip olduğundan emin olun."});
    });
  }

  // 7. Wheelchair data of trips.
  using Counts = std::pair<std::uint64_t, std::uint64_t>;  // (counted, unset)
  // Joins the partial counts of two blocks. Plain sums give the same totals however the range is
  // split.
  const auto add = [](Counts a, Counts b) { return Counts{a.first + b.first, a.second + b.second}; };
  const auto [trip_count, trips_unset] = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, records.trips.size(), 8192), Counts{0, 0},
      [&](const auto& r, Counts c) {
        // A missing value and an explicit 0 both count as unset, and trips without a trip_id are
        // not counted at all. The values 1, 0, missing and 2 give four trips, two of them unset.
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const auto& t = records.trips[i];
          if (t.trip_id.empty()) continue;
          ++c.first;
          if (t.wheelchair_accessible.value_or(0) == 0) ++c.second;
        }
        return c;
      },
      add);
  // The guard avoids dividing zero by zero when no trip was counted.
  const double trip_share =
      trip_count == 0 ? 0.0 : static_cast<double>(trips_unset) / static_cast<double>(trip_count) * 100.0;
  // At most one of the two notices appears: this one when not a single trip has the information,
  // the other when just some lack it.
  if (trip_count > 0 && trips_unset == trip_count)
    out.push_back(k6_notice(
        counter, {.rule_id = "TRP_029",
                  .entity_type = EntityType::Feed,
                  .file = "trips.txt",
                  .field = "wheelchair_accessible",
                  .observed_value = fmt::format("{}", trip_count),
                  .expected_value = "1 or 2",
                  .message = fmt::format("{} seferin hiçbirinde wheelchair_accessible bilgisi girilmemiş.", trip_count),
                  .remediation = "Tekerlekli sandalye erişilebilirliğini wheelchair_accessible alanıyla bildirin "
                                 "(1=erişilebilir, 2=erişilemez)."}));
  else if (trip_count > 0 && trips_unset > 0)
    out.push_back(k6_notice(
        counter,
        {.rule_id = "TRP_028",
         .entity_type = EntityType::Feed,
         .file = "trips.txt",
         .field = "wheelchair_accessible",
         .observed_value = fmt::format("{}/{}", trips_unset, trip_count),
         .expected_value = "0",
         .message = fmt::format("{} seferin {} tanesinde wheelchair_accessible bilgisi eksik ({}%).", trip_count,
                                trips_unset, platform::number_format::fixed(trip_share, 0)),
         .remediation = "Tüm seferlerin wheelchair_accessible alanını doldurun (1=erişilebilir, 2=erişilemez)."}));

  // 8. Wheelchair data of physical stops.
  const auto [stop_count, stops_unset] = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, records.stops.size(), 8192), Counts{0, 0},
      [&](const auto& r, Counts c) {
        // A missing location_type reads as 0, which in GTFS is a stop or platform. Stations,
        // entrances and other location types do not enter the counts.
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const auto& s = records.stops[i];
          if (s.location_type.value_or(0) != 0 || s.stop_id.empty()) continue;
          ++c.first;
          if (s.wheelchair_boarding.value_or(0) == 0) ++c.second;
        }
        return c;
      },
      add);
  // With no physical stops both conditions fail, so the percentage below never divides by zero.
  if (stop_count > 0 && stops_unset == stop_count)
    out.push_back(k6_notice(
        counter,
        {.rule_id = "STP_038",
         .entity_type = EntityType::Feed,
         .file = "stops.txt",
         .field = "wheelchair_boarding",
         .observed_value = fmt::format("{}", stop_count),
         .expected_value = "1 or 2",
         .message = fmt::format("{} fiziksel durağın hiçbirinde wheelchair_boarding bilgisi girilmemiş.", stop_count),
         .remediation = "Durakların tekerlekli sandalye erişilebilirliğini wheelchair_boarding ile bildirin "
                        "(1=erişilebilir, 2=erişilemez)."}));
  else if (stop_count > 0 && stops_unset > 0)
    out.push_back(k6_notice(
        counter,
        {.rule_id = "STP_037",
         .entity_type = EntityType::Feed,
         .file = "stops.txt",
         .field = "wheelchair_boarding",
         .observed_value = fmt::format("{}/{}", stops_unset, stop_count),
         .expected_value = "0",
         .message = fmt::format("{} fiziksel durağın {} tanesinde wheelchair_boarding bilgisi eksik ({}%).", stop_count,
                                stops_unset,
                                platform::number_format::fixed(
                                    static_cast<double>(stops_unset) / static_cast<double>(stop_count) * 100.0, 0)),
         .remediation =
             "Eksik duraklarda wheelchair_boarding alanını 1 (erişilebilir) veya 2 (erişilemez) olarak doldurun."}));

  // 9. Vehicle blocks.
  check_block_route_types(records, out, counter);
  // Shares the list and counter with the route type check before it, so its notices are numbered
  // behind those.
  check_block_overlaps(records, derived, stop_times, out, counter);

  // 10. Mostly inaccessible trips.
  if (trip_count > 0 &&
      trips_unset<trip_count&& static_cast<double>(trips_unset) / static_cast<double>(trip_count)> 0.8) {
    // Comes on top of TRP_028 when more than 80% of the trips lack the value, but not when all do.
    // 9 of 10 unset raise both TRP_028 and this notice, 10 of 10 raise TRP_029 alone, and exactly
    // 8 of 10 raise just TRP_028.
    const std::string pct = platform::number_format::fixed(trip_share, 0);
    out.push_back(k6_notice(
        counter,
        {.rule_id = "TRP_025",
         .entity_type = EntityType::Feed,
         .file = "trips.txt",
         .field = "wheelchair_accessible",
         .observed_value = pct + "%",
         .expected_value = "≤ 80%",
         .message = fmt::format(
             "Seferlerin %{}'ında wheelchair_accessible bilgisi eksik veya bilinmiyor (0) — erişilebilirlik "
             "verisi yetersiz.",
             pct),
         .remediation =
             "trips.txt'deki wheelchair_accessible alanını 1 (erişilebilir) veya 2 (erişilemez) olarak doldurun."}));
  }
}

}  // namespace

// Appends its notices to `out` and advances `counter` past them. A `today` of 0 turns off the
// week-ahead and never-running checks, while the others still run.
void check_operational_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                 const StopTimesIndex& stop_times, std::uint32_t today, std::vector<Notice>& out,
                                 std::uint32_t& counter) {
  const CalendarBitmap& calendar = calendar_bitmap(derived);
  const auto& intern = records.trip_intern;

  // 1. Preparation.
  const bool future_only = gtfs_jp_future_only_date(records.is_gtfs_jp, calendar, today).first;
  // Trips in trip_id order, so that the output does not follow the hash order.
  const auto& trips = sorted_trips(stop_times);
  // The route of entry t of `trips`: that of the last trips.txt record of
  // its trip_id; the trip_id itself when trips.txt lacks it.
  const auto route_label = [&](std::size_t t) {
    const auto listed = stop_times.trip_records(t);
    return listed.empty() ? trips[t].first : text_at(intern.route_id, records.trips[listed.back()].route_id);
  };
  // Without a source table the limit is 0, so every row counts as out of range and no repeated
  // stop is found.
  const std::size_t stop_numbers = stop_times.source != nullptr ? stop_times.source->stop_intern.size() : 0;

  // The row walks and the other checks side by side; the latter are numbered
  // after the former, as if they had run one after the other.
  std::vector<Notice> later;
  // Starts at 0 because the number of notices from the other branch is not known yet.
  std::uint32_t later_counter = 0;
  // The first branch writes to `out` and `counter`, the second to `later` and `later_counter`.
  // Neither may touch the other's pair, since both run at the same time. The call returns when
  // both are done.
  tbb::parallel_invoke(
      [&] {
        // 2. Trips with fewer than two stop times.
        {
          timing::Timer timer("K6::opr::opr_006");
          const std::vector<std::uint32_t> short_trips =
              marked_positions(trips.size(), [&](std::size_t t) { return trips[t].second.size() < 2; });
          build_in_slots(out, counter, short_trips, [&](std::size_t t, std::uint32_t& number) {
            const auto& [trip_id, rows] = trips[t];
            // The notice points at a line when the trip has exactly one row; with no rows there is
            // none to name.
            return k6_notice(
                number,
                {.rule_id = "OPR_006",
                 .entity_type = EntityType::Trip,
                 .entity_id = std::string(trip_id),
                 .scope_key = std::string(trip_id),
                 .file = "stop_times.txt",
                 .line = rows.size() == 1 ? std::optional<std::uint64_t>(rows[0].line) : std::nullopt,
                 .observed_value = fmt::format("{}", rows.size()),
                 .expected_value = "≥ 2",
                 .message = fmt::format(
                     "'{}' hattının seferinde yalnızca {} durak var — işlevsel sefer için en az 2 durak gerekli.",
                     route_label(t), rows.size()),
                 .remediation = "En az 2 durak içeren bir sefer tanımlayın."});
          });
        }

        // 3. A stop passed again after other stops of the same trip.
        {
          timing::Timer timer("K6::opr::opr_007");
          // Each trip's repeated stop found side by side: its rows in stop_sequence
          // order, then grouped by stop, so no table over all stops is needed.
          std::vector<std::optional<Repeat>> repeats(trips.size());
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 512), [&](const auto& range) {
            // These buffers belong to one block of trips and are reused from trip to trip, so
            // threads do not share them.
            std::vector<const CompactStopTime*> sorted;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> at;  // (stop, position)
            std::vector<std::uint32_t> slots;
            for (std::size_t t = range.begin(); t != range.end(); ++t) {
              const auto rows = trips[t].second;
              // A trip in which no stop number occurs twice cannot have a repeat, so it skips the
              // sorting below.
              if (!repeats_a_stop(rows, stop_numbers, slots)) continue;
              sorted.clear();
              // Rows without a usable stop_id are dropped before positions are given out. In A,
              // blank, A the two visits thus become neighbours and do not count as a return.
              for (const CompactStopTime& r : rows)
                if (r.stop < stop_numbers && !stop_times.stop_text_of(r.stop).empty()) sorted.push_back(&r);
              if (sorted.empty()) continue;
              const auto by_sequence = [](const CompactStopTime* a, const CompactStopTime* b) {
                return a->stop_sequence < b->stop_sequence;
              };
              // Rows are often in order already, and the check spares them the sort. The stable
              // sort keeps rows with equal stop_sequence in their given order, so the result is
              // repeatable.
              if (!std::is_sorted(sorted.begin(), sorted.end(), by_sequence))
                std::stable_sort(sorted.begin(), sorted.end(), by_sequence);
              at.clear();
              for (std::uint32_t p = 0; p < sorted.size(); ++p) at.emplace_back(sorted[p]->stop, p);
              // Groups the visits by stop, with ascending positions inside a group. With A, B and
              // C numbered in that order, the trip A, B, C, B gives (A,0), (B,1), (B,3), (C,2). B
              // has a gap of 2 and so counts as passed again.
              std::sort(at.begin(), at.end());
              const std::string_view first = stop_times.stop_text_of(sorted.front()->stop);
              // A trip that ends where it began is a loop, and its terminal stop is not reported,
              // even if the trip also passes it midway. Other stops of the loop still can be.
              const bool loop = first == stop_times.stop_text_of(sorted.back()->stop);
              std::optional<Repeat> dup;
              for (std::size_t k = 0; k < at.size();) {
                std::size_t end = k + 1;
                bool returns = false;
                // A gap of at least 2 means that another stop lies between two visits. Two rows in
                // direct succession at one stop, such as positions 4 and 5, are not a return.
                for (; end < at.size() && at[end].first == at[k].first; ++end)
                  returns = returns || at[end].second >= at[end - 1].second + 2;
                const auto count = static_cast<std::uint32_t>(end - k);
                const std::string_view id = stop_times.stop_text_of(at[k].first);
                // A trip reports at most one stop, the one whose stop_id is smallest in byte
                // order, so the choice does not depend on the internal stop numbers.
                if (count >= 2 && returns && !(loop && id == first) && (!dup || id < dup->stop))
                  dup = Repeat{id, count};
                k = end;
              }
              // Each trip writes to its own slot, and an empty one means nothing to report.
              repeats[t] = dup;
            }
          });
          // The names of the repeated stops only: a stop_id takes the name of
          // its last named record.
          const TextMap<std::string_view> stop_names = stop_names_of(records.stops, repeats);
          const std::vector<std::uint32_t> repeating =
              marked_positions(trips.size(), [&](std::size_t t) { return repeats[t].has_value(); });
          build_in_slots(out, counter, repeating, [&](std::size_t t, std::uint32_t& number) {
            const auto& [trip_id, rows] = trips[t];
            const std::optional<std::string_view> dup = repeats[t]->stop;
            const std::uint32_t count = repeats[t]->count;
            // The trip has a repeated stop, so it has at least one row. This is the first row as
            // stored, not the first by stop_sequence.
            const CompactStopTime& head = rows.front();
            const std::uint32_t time = head.departure < FIRST_INVALID_TIME ? head.departure : head.arrival;
            // Times are in seconds, so 29700 becomes 08:15. Hours are not wrapped at midnight, so
            // 90000 becomes 25:00. Without a usable time the label stays empty and the message
            // simply omits it.
            const std::string label =
                time < FIRST_INVALID_TIME ? fmt::format("{:02}:{:02} ", time / 3600, time % 3600 / 60) : std::string();
            // Lists the stops in the stored order of the rows, repeats included, separated by
            // commas and without rows lacking a stop_id.
            std::string stops;
            for (const CompactStopTime& r : rows) {
              const std::string_view id = stop_times.stop_text_of(r.stop);
              if (id.empty()) continue;
              if (!stops.empty()) stops.push_back(',');
              stops.append(id);
            }
            const auto name = stop_names.find(*dup);
            Notice n = k6_notice(
                number,
                {.rule_id = "OPR_007",
                 .entity_type = EntityType::Trip,
                 .entity_id = std::string(trip_id),
                 .scope_key = std::string(trip_id),
                 .file = "stop_times.txt",
                 .observed_value = fmt::format("{}× repeat", count),
                 .message = fmt::format(
                     "'{}' hattının {}seferinde '{}' durağı (kod: '{}') {}× geçiyor — tekrarlayan operasyon deseni.",
                     route_label(t), label, name == stop_names.end() ? *dup : name->second, *dup, count),
                 .remediation =
                     "Bu rota deseni bilinçliyse işlem gerekmez; değilse stop_times.txt durak sırasını doğrulayın."});
            n.set_detail("stops", std::move(stops));
            n.set_detail("dup_stop", std::string(*dup));
            return n;
          });
        }
      },
      [&] { service_and_access_checks(records, derived, stop_times, today, future_only, later, later_counter); });
  // The later checks may raise many notices (a misused vehicle block, one
  // per trip): taken over whole when nothing came before them.
  if (out.empty() && counter == 0) {
    // Both conditions matter: the later notices were numbered from 0, so they can be taken over
    // unchanged just when the shared counter is also still 0.
    out.swap(later);
    counter = later_counter;
  } else {
    // The second list was numbered on its own from 0, so both counters are handed over to let its
    // numbers continue after those already used.
    notice_factory::append_numbered(out, counter, later, later_counter);
  }
}

}  // namespace gtfs_pipeline::k6_analytics
