/*
 * Finds the days on which a route has two or more active services that run the same trip, and
 * reports them per route, with exception days kept apart from ordinary ones. Trips are grouped by
 * route and service, service calendars are turned into changes of a weekday mask, and each route
 * is then examined in runs of days instead of day by day. Routes are processed in parallel into
 * slots of their own, and a serial loop afterwards writes the notices, so their order and
 * numbering do not depend on thread timing. The entry point at the end runs this check first and
 * then hands the same calendar to the configured rules and the weekend and shape checks.
 */
#include "pipeline/src/k6_analytics/calendar_override.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/calendar_override_days.hpp"
#include "pipeline/src/k6_analytics/calendar_override_steps.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/siphash.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

namespace {

// Sorting brings equal texts together so that one pass can add them up: ("B", 1), ("A", 3), ("A",
// 2) becomes "A: 5 gün; B: 1 gün". The list is taken by value because it is reordered. An empty
// list gives an empty string.
std::string format_pattern_days(std::vector<std::pair<std::string_view, std::uint64_t>> counts) {
  std::sort(counts.begin(), counts.end());
  std::string out;
  for (std::size_t i = 0; i < counts.size();) {
    // Different service lists can join to the same text; the text is what counts.
    std::uint64_t days = 0;
    std::size_t j = i;
    for (; j < counts.size() && counts[j].first == counts[i].first; ++j) days += counts[j].second;
    if (!out.empty()) out += "; ";
    fmt::format_to(std::back_inserter(out), "{}: {} gün", counts[i].first, days);
    i = j;
  }
  return out;
}

}  // namespace

// Each element stands for one day, so a pattern that occurs twice in the input is counted as 2
// days. The views into patterns are used up before the function returns.
std::string summarize_patterns(std::span<const std::string> patterns) {
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;
  counts.reserve(patterns.size());
  for (const std::string& p : patterns) counts.emplace_back(p, 1);
  return format_pattern_days(std::move(counts));
}

namespace calendar_override {
namespace {

using k2::SmallStr;
using k5_derived::yyyymmdd_of_jdn;

// Hashed in place of a missing number, so that two trips which both lack a direction can still
// have equal signatures.
constexpr std::uint32_t NO_VALUE = 4294967295u;

// An index beyond the column, as with a marker for "no value", gives empty text instead of an
// invalid read.
std::string_view interned(const std::vector<SmallStr>& column, std::uint32_t i) {
  return i < column.size() ? column[i].view() : std::string_view{};
}

// Stands for (direction_id, trip_short_name, first departure, stop_ids).
std::uint64_t trip_signature(const k2::trips::TripRecord& trip, std::string_view short_name,
                             std::span<const CompactStopTime> rows, const StopTimesIndex& stop_times) {
  // rows must not be empty, since the first one is read without a check. Only the first departure
  // is hashed, so trips that differ just in later times count as the same. Equality of trips is
  // decided on this 64-bit value alone.
  SipHasher13 h;
  h.write_u32_le(trip.direction_id.value_or(NO_VALUE));
  h.write(short_name);
  // The byte 0xFF does not occur in UTF-8 text, so it marks where a string ends. Without it, stops
  // "AB", "C" and stops "A", "BC" would feed the hash the same bytes.
  h.write_u8(0xFF);
  const std::uint32_t departure = rows.front().departure;
  // The two largest values are folded into one, so trips carrying either of them hash alike.
  h.write_u32_le(departure < 4294967294u ? departure : NO_VALUE);
  for (const CompactStopTime& row : rows) {
    h.write(stop_times.stop_text_of(row.stop));
    h.write_u8(0xFF);
  }
  return h.finish();
}

using SignatureSet = absl::flat_hash_set<std::uint64_t>;
constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

// What a service of the feed brings to every route that runs it.
struct ServiceFacts {
  const ServiceDateSet* dates = nullptr;  // none: never active
  // Filled only for a service that has active dates; the sweep takes both its starting state and
  // its later changes from this list.
  std::vector<calendar_days::MaskChange> changes;
  // These point into the maps of calendar_dates and stay null when the service has no dates of
  // that kind.
  const std::vector<std::uint32_t>* added = nullptr;
  const std::vector<std::uint32_t>* removed = nullptr;
};

// The trips.txt records of a route and what each needs to be signed.
struct TripSigner {
  // The signer owns nothing: the records, the index and the entry table must outlive it, and the
  // table must be complete before the first call.
  const k2::EntityRecords* records;
  const StopTimesIndex* stop_times;
  // The entry of sorted_trips(stop_times) of each record; NO_ENTRY without stop times.
  const std::vector<std::uint32_t>* entry_of;

  std::span<const CompactStopTime> rows(std::uint32_t record) const {
    // Goes from a trips.txt record to its entry in the sorted index. The result is empty for a
    // record without stop times, which callers must test before they build a signature.
    const std::uint32_t e = (*entry_of)[record];
    return e == NO_ENTRY ? std::span<const CompactStopTime>{} : sorted_trips(*stop_times)[e].second;
  }
  // The distinct signatures of the records with stop times, ascending.
  std::vector<std::uint64_t> sign(std::span<const RouteTrips::Trip> trips) const {
    std::vector<std::uint64_t> out;
    for (const RouteTrips::Trip& t : trips) {
      const auto rs = rows(t.record);
      if (rs.empty()) continue;
      const auto& trip = records->trips[t.record];
      out.push_back(
          trip_signature(trip, interned(records->trip_intern.trip_short_name, trip.trip_short_name), rs, *stop_times));
    }
    // Duplicates within one service have to go: the overlap test takes a signature it meets twice
    // as proof of two services, and a service that lists a trip twice would trigger it alone.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

// One service of the route being examined.
struct RouteService {
  std::string_view id;
  // Shared by the routes that run this service and only read while they are examined.
  const ServiceFacts* facts = nullptr;
  // The route's records of the service; their signatures are worked out
  // only when a day asks whether two services run the same trip.
  std::span<const RouteTrips::Trip> trips;
};

// Overlap days of one kind: their number, the earliest ten with their
// pattern, and the days per pattern.
struct DayList {
  // Equals the sum of pattern_days, because both change only in add. The samples are filled
  // separately by the caller, which also keeps them to ten.
  std::uint64_t days = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> samples;  // (date, pattern)
  std::vector<std::uint64_t> pattern_days;                       // by pattern
  void add(std::uint32_t pattern, std::uint64_t n) {
    days += n;
    // Pattern numbers are shared by the plain and the exception list, so one list may first meet a
    // high number. The entries skipped on the way are filled with 0.
    if (pattern_days.size() <= pattern) pattern_days.resize(pattern + 1, 0);
    pattern_days[pattern] += n;
  }
};

struct Pattern {
  std::vector<std::uint32_t> services;  // positions in the route's list, ascending
  std::string text;                     // ids joined with "+"
};

// Writes at most n dates and leaves out the pattern numbers. Fewer samples than n is fine.
std::string join_dates(std::span<const std::pair<std::uint32_t, std::uint32_t>> samples, std::size_t n,
                       std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < std::min(n, samples.size()); ++i) {
    if (i) out += sep;
    out += std::to_string(samples[i].first);
  }
  return out;
}

// Works on one route at a time and keeps its buffers for the next. The results are references into
// the object and last until the next run, so callers copy what they want to keep; two threads must
// not share an instance.
class RouteOverlap {
 public:
  // Finds the overlap days of a route whose services are in byte order.
  void run(std::vector<RouteService> services, const TripSigner& signer) {
    services_ = std::move(services);
    signer_ = &signer;
    // Everything tied to the previous route is dropped here. Service positions mean something else
    // for a new route, and the remembered verdicts hold indexes into patterns_, so memo_ and
    // patterns_ have to be cleared together.
    signatures_.assign(services_.size(), std::nullopt);
    plain_ = {};
    exception_ = {};
    patterns_.clear();
    memo_.clear();
    sweep();
  }
  const DayList& plain() const { return plain_; }
  const DayList& exception() const { return exception_; }
  const std::vector<Pattern>& patterns() const { return patterns_; }
  const std::vector<RouteService>& services() const { return services_; }

 private:
  // From this day on the service has the given weekday mask. The mask is the complete new state,
  // not a difference, with one bit per weekday.
  struct Event {
    std::int64_t day;
    std::uint32_t service;
    std::uint8_t mask;
  };
  // The pattern number has a meaning only when overlap is true.
  struct Verdict {
    bool overlap = false;
    std::uint32_t pattern = 0;
  };

  // Computes a service's signatures on first use. The optional separates "not computed yet" from
  // "computed and empty", so a service without stop times is not signed again.
  const std::vector<std::uint64_t>& signatures(std::uint32_t i) {
    auto& slot = signatures_[i];
    if (!slot) slot = signer_->sign(services_[i].trips);
    return *slot;
  }

  // Two of the day's services run the same trip.
  bool same_trip(std::span<const std::uint32_t> list) {
    // Signatures are distinct within a service, so a failed insert means that another service
    // brought the same one. With {5, 9} and {9} the second 9 ends the search, and services further
    // down the list may never need signing.
    seen_.clear();
    for (const std::uint32_t i : list)
      for (const std::uint64_t s : signatures(i))
        if (!seen_.insert(s).second) return true;
    return false;
  }

  // Unpacks the bit set into service positions: bits 0 and 2 of the second word become 64 and 66.
  // Taking the lowest bit first keeps the list ascending, so equal sets give equal keys for the
  // memo.
  Verdict verdict(std::span<const std::uint64_t> bits) {
    list_.clear();
    for (std::size_t w = 0; w < bits.size(); ++w)
      for (std::uint64_t b = bits[w]; b; b &= b - 1)
        list_.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(b))));
    // One service alone cannot overlap, so such days need neither a memo entry nor signatures.
    if (list_.size() < 2) return {};
    // Many days share a service list: the same-trip test runs once per list.
    auto [it, fresh] = memo_.try_emplace(list_);
    // A new entry starts as "no overlap" and simply stays that way if the test fails, so negative
    // answers are remembered as well.
    if (fresh) {
      if (same_trip(list_)) {
        // The pattern names the services active on the day, including those that do not run the
        // shared trip.
        Pattern p{list_, {}};
        for (const std::uint32_t i : list_) {
          if (!p.text.empty()) p.text += '+';
          p.text += services_[i].id;
        }
        // The index is taken before the push, when the size is still the position the new pattern
        // will get.
        it->second = {true, static_cast<std::uint32_t>(patterns_.size())};
        patterns_.push_back(std::move(p));
      }
    }
    return it->second;
  }

  // Runs of days between two changes of any service's weekday mask, and the
  // exception dates as runs of one day: within a run the active services
  // depend on the weekday alone.
  void sweep() {
    // Splits time at the days where something can change, then judges each stretch by weekday. The
    // cost follows the number of changes and exceptions, not the length of the calendar.
    std::vector<Event> events;
    // (day, service) for each calendar_dates date of a service: the day is an
    // exception day when one of its services is active on it.
    std::vector<std::pair<std::int64_t, std::uint32_t>> exception_dates;
    for (std::uint32_t i = 0; i < services_.size(); ++i) {
      const ServiceFacts& s = *services_[i].facts;
      // A service that is never active brings neither events nor exception dates.
      if (!s.dates || s.dates->empty()) continue;
      for (const auto& c : s.changes) events.push_back({c.day, i, c.mask});
      // Added and removed dates go into the same list; which of them make an exception day is
      // decided later from the services active on that day. Dates that convert to no day are left
      // out.
      for (const auto* list : {s.added, s.removed})
        if (list)
          for (const std::uint32_t d : *list)
            if (const auto j = k5_derived::jdn_of_yyyymmdd(d)) exception_dates.emplace_back(*j, i);
    }
    if (events.empty()) return;
    // Events of different services on the same day may come in either order, since each touches
    // only the bits of its own service.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.day < b.day; });
    std::sort(exception_dates.begin(), exception_dates.end());
    std::vector<std::int64_t> cuts;
    cuts.reserve(events.size() + 2 * exception_dates.size());
    for (const Event& e : events) cuts.push_back(e.day);
    // A cut at the date and one at the day after isolate it. With changes on days 100 and 130 and
    // an exception on 110, the runs are 100 to 109, 110 alone, and 111 to 129.
    for (const auto& [d, _] : exception_dates) cuts.insert(cuts.end(), {d, d + 1});
    std::sort(cuts.begin(), cuts.end());
    // Repeated cuts would produce runs of zero length.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // Rounded up to whole words: 64 services fit in one, 65 need two.
    const std::size_t words = (services_.size() + 63) / 64;
    std::array<std::vector<std::uint64_t>, 7> active;  // per weekday, the services as bits
    for (auto& a : active) a.assign(words, 0);
    std::array<Verdict, 7> verdicts{};
    // Marks weekdays whose set of services changed since their last verdict. All start unmarked,
    // which fits the empty sets and the default "no overlap".
    std::array<bool, 7> dirty{};
    std::vector<std::uint8_t> mask(services_.size(), 0);

    // Both positions only move forward, which relies on the events, the exception dates and the
    // cuts being sorted by day.
    std::size_t e = 0, x = 0;
    // Run c reaches from cuts[c] up to but not including cuts[c + 1]; the last cut only closes the
    // run before it.
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::int64_t day = cuts[c];
      for (; e < events.size() && events[e].day == day; ++e) {
        const Event& ev = events[e];
        // The exclusive or gives the weekdays that differ: going from mask 0011 to 0110 yields
        // 0101, so only weekdays 0 and 2 are touched.
        const unsigned flipped = mask[ev.service] ^ ev.mask;
        mask[ev.service] = ev.mask;
        for (unsigned w = 0; w < 7; ++w)
          if (flipped & (1u << w)) {
            // Toggling is right only while mask and active agree, so the two must be updated
            // together.
            active[w][ev.service / 64] ^= std::uint64_t{1} << (ev.service % 64);
            dirty[w] = true;
          }
      }
      const std::int64_t length = cuts[c + 1] - day;
      const unsigned first_weekday = calendar_days::weekday(day);
      // A run shorter than a week meets only some weekdays, and only those may be judged. A run of
      // seven days or more meets all of them.
      const unsigned weekdays = static_cast<unsigned>(std::min<std::int64_t>(length, 7));
      bool any = false;
      for (unsigned t = 0; t < weekdays; ++t) {
        const unsigned w = (first_weekday + t) % 7;
        // A weekday that does not occur in this run keeps its mark and is judged when a later run
        // needs it, so short runs cause no needless trip comparisons.
        if (dirty[w]) verdicts[w] = verdict(active[w]);
        dirty[w] = false;
        any = any || verdicts[w].overlap;
      }
      // Exception dates in skipped runs are left behind here; the loop below catches up before it
      // compares.
      if (!any) continue;
      while (x < exception_dates.size() && exception_dates[x].first < day) ++x;
      if (x < exception_dates.size() && exception_dates[x].first == day) {
        // A run of one day.
        bool exception = false;
        // Goes through all entries of this date, which also moves x past them. A date removed from
        // one service usually leaves that service inactive, so the day counts as an exception only
        // if another listed service is active.
        for (; x < exception_dates.size() && exception_dates[x].first == day; ++x) {
          const std::uint32_t s = exception_dates[x].second;
          exception = exception || ((active[first_weekday][s / 64] >> (s % 64)) & 1);
        }
        // The run has one day and some verdict was positive, so it must be the one of this
        // weekday.
        const std::uint32_t pattern = verdicts[first_weekday].pattern;
        const std::uint32_t date = yyyymmdd_of_jdn(day);
        DayList& list = exception ? exception_ : plain_;
        list.add(pattern, 1);
        if (list.samples.size() < 10) list.samples.emplace_back(date, pattern);
        continue;
      }
      // Counts by arithmetic instead of visiting the days. A 10-day run that starts on weekday 0
      // has weekdays 0, 1 and 2 twice and the others once.
      for (unsigned t = 0; t < weekdays; ++t) {
        const unsigned w = (first_weekday + t) % 7;
        if (verdicts[w].overlap) plain_.add(verdicts[w].pattern, calendar_days::days_on_weekday(day, length, w));
      }
      // Walks single days only until there are ten samples. Runs come in date order, so these are
      // the earliest plain days, and later runs skip the loop.
      for (std::int64_t t = 0; t < length && plain_.samples.size() < 10; ++t) {
        const Verdict& v = verdicts[(first_weekday + static_cast<unsigned>(t % 7)) % 7];
        if (v.overlap) plain_.samples.emplace_back(yyyymmdd_of_jdn(day + t), v.pattern);
      }
    }
  }

  std::vector<RouteService> services_;
  const TripSigner* signer_ = nullptr;
  std::vector<std::optional<std::vector<std::uint64_t>>> signatures_;
  DayList plain_, exception_;
  std::vector<Pattern> patterns_;
  // Keyed by the ascending positions of the services active together, and valid for the current
  // route only.
  absl::flat_hash_map<std::vector<std::uint32_t>, Verdict> memo_;
  // list_ and seen_ are scratch space, emptied at the start of each use and kept as members so
  // that their memory is reused.
  std::vector<std::uint32_t> list_;
  SignatureSet seen_;
};

std::string pattern_summary(const DayList& list, const std::vector<Pattern>& patterns) {
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;
  // Patterns without days in this list are left out; they can be there because the other list uses
  // them.
  for (std::size_t p = 0; p < list.pattern_days.size(); ++p)
    if (list.pattern_days[p]) counts.emplace_back(patterns[p].text, list.pattern_days[p]);
  return format_pattern_days(std::move(counts));
}

// The overlap days of one route, kept until the notices are written in route order.
struct RouteFindings {
  // Holds copies of the counts and patterns, because the worker that found them goes on to another
  // route.
  std::string_view route_id;
  DayList plain, exception;
  std::vector<Pattern> patterns;
  // In the same order as the route's services, since Pattern::services holds positions in this
  // list.
  std::vector<std::string_view> service_ids;
};

}  // namespace

// Filters the routes first, then prepares stop times and calendars only if a route is left, then
// examines the routes in parallel. counter and out are touched only in the final serial loop.
void route_service_overlap(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                           const StopTimesIndex& stop_times, const RouteTrips& route_trips, Notices& out,
                           std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  using Trips = std::span<const RouteTrips::Trip>;
  // Routes with two or more services, in route_id order, each with the
  // records of each service (service_id order).
  struct Multi {
    std::uint32_t route_rank;
    std::vector<std::pair<std::uint32_t, Trips>> services;  // (service rank, records)
  };
  std::vector<Multi> multi;
  // One flag per service rank, so that a service used by many routes has its calendar prepared
  // once.
  std::vector<char> needed(route_trips.service_of_rank.size(), 0);
  for (const auto& [first, last] : route_trips.routes) {
    const Trips trips = route_trips.trips.subspan(first, last - first);
    std::vector<std::pair<std::uint32_t, Trips>> services;
    // Records with the same key stand next to each other, so one pass cuts the route's trips into
    // a group per service. Groups without a service rank are passed over.
    for (std::size_t i = 0; i < trips.size();) {
      std::size_t j = i + 1;
      while (j < trips.size() && trips[j].key == trips[i].key) ++j;
      if (trips[i].service_rank() != RouteTrips::NONE)
        services.emplace_back(trips[i].service_rank(), trips.subspan(i, j - i));
      i = j;
    }
    if (services.size() < 2) continue;
    for (const auto& [rank, _] : services) needed[rank] = 1;
    multi.push_back({trips.front().route_rank(), std::move(services)});
  }
  if (multi.empty()) return;

  // Each record's stop times, through the index's join (no map of trip_ids).
  std::vector<std::uint32_t> entry_of(records.trips.size(), NO_ENTRY);
  const auto& entries = sorted_trips(stop_times);
  // Turns the index's list of records per trip into an entry number per record. The tasks write
  // without locks, which requires that no record is listed under two entries.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), 4096), [&](const auto& r) {
    for (std::size_t t = r.begin(); t != r.end(); ++t)
      for (const std::uint32_t record : stop_times.trip_records(t))
        if (record < entry_of.size()) entry_of[record] = static_cast<std::uint32_t>(t);
  });
  const TripSigner signer{&records, &stop_times, &entry_of};

  // The calendar of each service that a route of several services runs.
  std::vector<ServiceFacts> facts(route_trips.service_of_rank.size());
  std::vector<std::uint32_t> needed_ranks;
  for (std::uint32_t r = 0; r < needed.size(); ++r)
    if (needed[r]) needed_ranks.push_back(r);
  const auto& cd = records.calendar_dates;
  const auto date_list = [](const auto& map, std::string_view id) -> const std::vector<std::uint32_t>* {
    const auto it = map.find(SmallStr(id));
    return it == map.end() ? nullptr : &it->second;
  };
  const auto service_text = [&](std::uint32_t rank) {
    return interned(intern.service_id, route_trips.service_of_rank[rank]);
  };
  // Each task fills only the facts of its own ranks, and the routes read them after this loop has
  // finished.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, needed_ranks.size(), 16), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      ServiceFacts& f = facts[needed_ranks[k]];
      const std::string_view id = service_text(needed_ranks[k]);
      f.dates = service_dates(calendar, id);
      // A service missing from the calendar keeps null pointers and no changes, which the sweep
      // treats as never active.
      if (f.dates) {
        f.added = date_list(cd.added_dates, id);
        f.removed = date_list(cd.removed_dates, id);
        if (!f.dates->empty()) f.changes = calendar_days::mask_changes(*f.dates);
      }
    }
  });

  // Routes side by side, each into its own slot.
  std::vector<std::optional<RouteFindings>> findings(multi.size());
  // One worker per thread lets its buffers be reused from route to route without locking.
  tbb::enumerable_thread_specific<RouteOverlap> overlaps;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, multi.size(), 8), [&](const auto& r) {
    RouteOverlap& overlap = overlaps.local();
    for (std::size_t m = r.begin(); m != r.end(); ++m) {
      const Multi& route = multi[m];
      // A route none of whose records has stop times runs no trip twice.
      const bool signed_trips = std::any_of(route.services.begin(), route.services.end(), [&](const auto& s) {
        return std::any_of(s.second.begin(), s.second.end(),
                           [&](const RouteTrips::Trip& t) { return !signer.rows(t.record).empty(); });
      });
      if (!signed_trips) continue;
      std::vector<RouteService> services;
      services.reserve(route.services.size());
      for (const auto& [rank, trips] : route.services) services.push_back({service_text(rank), &facts[rank], trips});
      overlap.run(std::move(services), signer);
      // The slot stays empty when there is nothing to report, and the writing loop passes over it.
      if (overlap.plain().days == 0 && overlap.exception().days == 0) continue;
      RouteFindings& f = findings[m].emplace();
      f.route_id = interned(intern.route_id, route_trips.route_of_rank[route.route_rank]);
      f.plain = overlap.plain();
      f.exception = overlap.exception();
      f.patterns = overlap.patterns();
      for (const RouteService& s : overlap.services()) f.service_ids.push_back(s.id);
    }
  });

  // The slots follow the order of multi, so walking them in turn gives notices in route order
  // whichever thread filled them.
  for (const auto& found : findings) {
    if (!found) continue;
    const RouteFindings& overlap = *found;
    const std::string_view route_id = overlap.route_id;
    const DayList& plain = overlap.plain;
    const DayList& exception = overlap.exception;
    // Adds the fields and details shared by both rules. The details hold up to ten sample dates,
    // while the messages show at most three.
    const auto notice = [&](const DayList& list, notice_factory::Fields fields) {
      fields.entity_type = EntityType::Route;
      fields.entity_id = route_id;
      fields.scope_key = route_id;
      fields.file = "trips.txt";
      fields.observed_value = std::to_string(list.days);
      fields.expected_value = "≤ 1/day";
      gtfs_core::notice::Notice n = k6_notice(counter, std::move(fields));
      n.set_detail("conflict_day_count", std::to_string(list.days));
      n.set_detail("sample_dates", join_dates(list.samples, 10, ","));
      n.set_detail("active_service_patterns", pattern_summary(list, overlap.patterns));
      return n;
    };
    if (plain.days > 0)
      out.push_back(notice(
          plain, {.rule_id = "OPR_019",
                  .message = fmt::format("'{}' hattında {} günde birden fazla aktif servis var. Örnek tarihler: {}.",
                                         route_id, plain.days, join_dates(plain.samples, 3, ", ")),
                  .remediation = "Her takvim günü için yalnızca bir servis aktif olacak şekilde düzenleyin."}));
    if (exception.days > 0) {
      std::string detail;
      // Builds entries such as "20250301 (A, B)" for the first three samples, looking up the names
      // through the pattern number stored with each date.
      for (std::size_t i = 0; i < std::min<std::size_t>(3, exception.samples.size()); ++i) {
        const auto [date, pattern] = exception.samples[i];
        std::string names;
        for (const std::uint32_t s : overlap.patterns[pattern].services) {
          if (!names.empty()) names += ", ";
          names += overlap.service_ids[s];
        }
        if (i) detail += "; ";
        detail += names.empty() ? std::to_string(date) : fmt::format("{} ({})", date, names);
      }
      gtfs_core::notice::Notice n = notice(
          exception,
          {.rule_id = "OPR_020",
           .message = fmt::format("'{}' hattında {} exception gününde birden fazla aktif servis var — override "
                                  "çakışması riski. Örnek tarihler (parantezde çakışan çalışma takvimleri): {}.",
                                  route_id, exception.days, detail),
           .remediation = "Override günlerinde base servisi calendar_dates.txt ile kaldırın (exception_type=2)."});
      // The message already holds its own copy of this text, so the string can be moved from here.
      n.set_detail("sample_dates_detail", std::move(detail));
      out.push_back(std::move(n));
    }
  }
}

}  // namespace calendar_override

void check_calendar_override_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                       const gtfs_config::ValidatorConfig& config, const StopTimesIndex& stop_times,
                                       std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  const CalendarBitmap& calendar = calendar_bitmap(derived);
  // Declared outside the timed block because the weekend and shape checks at the end use the same
  // grouping.
  calendar_override::RouteTrips route_trips;
  {
    // The inner braces limit the timer to the block, so the grouping and the overlap search are
    // measured together and the later steps are not.
    timing::Timer t = timing::Timer::fine("K6::cal::route_service_overlap");
    route_trips = calendar_override::RouteTrips::build(records);
    calendar_override::route_service_overlap(records, calendar, stop_times, route_trips, out, counter);
  }
  {
    timing::Timer t = timing::Timer::fine("K6::cal::configured_rules");
    calendar_override::configured_override_rules(config.calendar_override_rules, calendar, out, counter);
  }
  calendar_override::weekend_gaps_and_shapes(records, calendar, route_trips, config.service_gap_days, out, counter);
}

}  // namespace gtfs_pipeline::k6_analytics
