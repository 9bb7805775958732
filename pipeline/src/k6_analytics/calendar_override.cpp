#include "pipeline/src/k6_analytics/calendar_override.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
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
#include "pipeline/src/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

namespace {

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

constexpr std::uint32_t NO_VALUE = 4294967295u;

std::string_view interned(const std::vector<SmallStr>& column, std::uint32_t i) {
  return i < column.size() ? column[i].view() : std::string_view{};
}

// Stands for (direction_id, trip_short_name, first departure, stop_ids).
std::uint64_t trip_signature(const k2::trips::TripRecord& trip, std::string_view short_name,
                             std::span<const CompactStopTime> rows, const StopTimesIndex& stop_times) {
  SipHasher13 h;
  h.write_u32_le(trip.direction_id.value_or(NO_VALUE));
  h.write(short_name);
  h.write_u8(0xFF);
  const std::uint32_t departure = rows.front().departure;
  h.write_u32_le(departure < 4294967294u ? departure : NO_VALUE);
  for (const CompactStopTime& row : rows) {
    h.write(stop_times.stop_text_of(row.stop));
    h.write_u8(0xFF);
  }
  return h.finish();
}

using SignatureSet = absl::flat_hash_set<std::uint64_t>;

std::uint64_t pair_key(std::uint32_t route, std::uint32_t service) {
  return (static_cast<std::uint64_t>(route) << 32) | service;
}

// One service of the route being examined.
struct RouteService {
  std::string_view id;
  const ServiceDateSet* dates = nullptr;     // none: never active
  const SignatureSet* signatures = nullptr;  // none: runs no trip with stop times on this route
  const std::vector<std::uint32_t>* added = nullptr;
  const std::vector<std::uint32_t>* removed = nullptr;
};

// Overlap days of one kind: their number, the earliest ten with their
// pattern, and the days per pattern.
struct DayList {
  std::uint64_t days = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> samples;  // (date, pattern)
  std::vector<std::uint64_t> pattern_days;                       // by pattern
  void add(std::uint32_t pattern, std::uint64_t n) {
    days += n;
    if (pattern_days.size() <= pattern) pattern_days.resize(pattern + 1, 0);
    pattern_days[pattern] += n;
  }
};

struct Pattern {
  std::vector<std::uint32_t> services;  // positions in the route's list, ascending
  std::string text;                     // ids joined with "+"
};

std::string join_dates(std::span<const std::pair<std::uint32_t, std::uint32_t>> samples, std::size_t n,
                       std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < std::min(n, samples.size()); ++i) {
    if (i) out += sep;
    out += std::to_string(samples[i].first);
  }
  return out;
}

class RouteOverlap {
 public:
  // Finds the overlap days of a route whose services are in byte order.
  void run(std::vector<RouteService> services) {
    services_ = std::move(services);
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
  struct Event {
    std::int64_t day;
    std::uint32_t service;
    std::uint8_t mask;
  };
  struct Verdict {
    bool overlap = false;
    std::uint32_t pattern = 0;
  };

  const std::vector<calendar_days::MaskChange>& changes_of(std::string_view id, const ServiceDateSet& dates) {
    auto [it, fresh] = changes_.try_emplace(id);
    if (fresh) it->second = calendar_days::mask_changes(dates);
    return it->second;
  }

  // Two of the day's services run the same trip.
  bool same_trip(std::span<const std::uint32_t> list) {
    seen_.clear();
    for (const std::uint32_t i : list) {
      if (!services_[i].signatures) continue;
      for (const std::uint64_t s : *services_[i].signatures)
        if (!seen_.insert(s).second) return true;
    }
    return false;
  }

  Verdict verdict(std::span<const std::uint64_t> bits) {
    list_.clear();
    for (std::size_t w = 0; w < bits.size(); ++w)
      for (std::uint64_t b = bits[w]; b; b &= b - 1)
        list_.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(b))));
    if (list_.size() < 2) return {};
    // Many days share a service list: the same-trip test runs once per list.
    auto [it, fresh] = memo_.try_emplace(list_);
    if (fresh) {
      if (same_trip(list_)) {
        Pattern p{list_, {}};
        for (const std::uint32_t i : list_) {
          if (!p.text.empty()) p.text += '+';
          p.text += services_[i].id;
        }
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
    std::vector<Event> events;
    // (day, service) for each calendar_dates date of a service: the day is an
    // exception day when one of its services is active on it.
    std::vector<std::pair<std::int64_t, std::uint32_t>> exception_dates;
    for (std::uint32_t i = 0; i < services_.size(); ++i) {
      const RouteService& s = services_[i];
      if (!s.dates || s.dates->empty()) continue;
      for (const auto& c : changes_of(s.id, *s.dates)) events.push_back({c.day, i, c.mask});
      for (const auto* list : {s.added, s.removed})
        if (list)
          for (const std::uint32_t d : *list)
            if (const auto j = k5_derived::jdn_of_yyyymmdd(d)) exception_dates.emplace_back(*j, i);
    }
    if (events.empty()) return;
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.day < b.day; });
    std::sort(exception_dates.begin(), exception_dates.end());
    std::vector<std::int64_t> cuts;
    cuts.reserve(events.size() + 2 * exception_dates.size());
    for (const Event& e : events) cuts.push_back(e.day);
    for (const auto& [d, _] : exception_dates) cuts.insert(cuts.end(), {d, d + 1});
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    const std::size_t words = (services_.size() + 63) / 64;
    std::array<std::vector<std::uint64_t>, 7> active;  // per weekday, the services as bits
    for (auto& a : active) a.assign(words, 0);
    std::array<Verdict, 7> verdicts{};
    std::array<bool, 7> dirty{};
    std::vector<std::uint8_t> mask(services_.size(), 0);

    std::size_t e = 0, x = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::int64_t day = cuts[c];
      for (; e < events.size() && events[e].day == day; ++e) {
        const Event& ev = events[e];
        const unsigned flipped = mask[ev.service] ^ ev.mask;
        mask[ev.service] = ev.mask;
        for (unsigned w = 0; w < 7; ++w)
          if (flipped & (1u << w)) {
            active[w][ev.service / 64] ^= std::uint64_t{1} << (ev.service % 64);
            dirty[w] = true;
          }
      }
      const std::int64_t length = cuts[c + 1] - day;
      const unsigned first_weekday = calendar_days::weekday(day);
      const unsigned weekdays = static_cast<unsigned>(std::min<std::int64_t>(length, 7));
      bool any = false;
      for (unsigned t = 0; t < weekdays; ++t) {
        const unsigned w = (first_weekday + t) % 7;
        if (dirty[w]) verdicts[w] = verdict(active[w]);
        dirty[w] = false;
        any = any || verdicts[w].overlap;
      }
      if (!any) continue;
      while (x < exception_dates.size() && exception_dates[x].first < day) ++x;
      if (x < exception_dates.size() && exception_dates[x].first == day) {
        // A run of one day.
        bool exception = false;
        for (; x < exception_dates.size() && exception_dates[x].first == day; ++x) {
          const std::uint32_t s = exception_dates[x].second;
          exception = exception || ((active[first_weekday][s / 64] >> (s % 64)) & 1);
        }
        const std::uint32_t pattern = verdicts[first_weekday].pattern;
        const std::uint32_t date = yyyymmdd_of_jdn(day);
        DayList& list = exception ? exception_ : plain_;
        list.add(pattern, 1);
        if (list.samples.size() < 10) list.samples.emplace_back(date, pattern);
        continue;
      }
      for (unsigned t = 0; t < weekdays; ++t) {
        const unsigned w = (first_weekday + t) % 7;
        if (verdicts[w].overlap) plain_.add(verdicts[w].pattern, calendar_days::days_on_weekday(day, length, w));
      }
      for (std::int64_t t = 0; t < length && plain_.samples.size() < 10; ++t) {
        const Verdict& v = verdicts[(first_weekday + static_cast<unsigned>(t % 7)) % 7];
        if (v.overlap) plain_.samples.emplace_back(yyyymmdd_of_jdn(day + t), v.pattern);
      }
    }
  }

  std::vector<RouteService> services_;
  DayList plain_, exception_;
  std::vector<Pattern> patterns_;
  absl::flat_hash_map<std::vector<std::uint32_t>, Verdict> memo_;
  absl::flat_hash_map<std::string_view, std::vector<calendar_days::MaskChange>> changes_;
  std::vector<std::uint32_t> list_;
  SignatureSet seen_;
};

std::string pattern_summary(const DayList& list, const std::vector<Pattern>& patterns) {
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;
  for (std::size_t p = 0; p < list.pattern_days.size(); ++p)
    if (list.pattern_days[p]) counts.emplace_back(patterns[p].text, list.pattern_days[p]);
  return format_pattern_days(std::move(counts));
}

}  // namespace

void route_service_overlap(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                           const StopTimesIndex& stop_times, Notices& out, std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  // Route services, by interned index: each value is interned once, so the
  // index stands for the text.
  absl::flat_hash_map<std::uint32_t, std::vector<std::uint32_t>> route_services;
  for (const auto& t : records.trips)
    if (!interned(intern.route_id, t.route_id).empty() && !interned(intern.service_id, t.service_id).empty())
      route_services[t.route_id].push_back(t.service_id);
  std::vector<std::pair<std::string_view, std::uint32_t>> multi;  // (route_id, index)
  for (auto& [route, list] : route_services) {
    std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
      return interned(intern.service_id, a) < interned(intern.service_id, b);
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.size() >= 2) multi.emplace_back(interned(intern.route_id, route), route);
  }
  if (multi.empty()) return;
  std::sort(multi.begin(), multi.end());

  absl::flat_hash_set<std::uint32_t> multi_routes;
  for (const auto& [id, route] : multi) multi_routes.insert(route);
  absl::flat_hash_map<std::uint64_t, SignatureSet> signatures;  // (route, service) -> signatures
  absl::flat_hash_set<std::uint32_t> routes_with_signatures;
  // The signatures are computed side by side, then gathered in trip order.
  const auto& trips = records.trips;
  std::vector<std::optional<std::uint64_t>> signature_of(trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 1024), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& t = trips[i];
      if (!multi_routes.contains(t.route_id) || interned(intern.service_id, t.service_id).empty()) continue;
      const auto rows = stop_times.trip_rows.find(t.trip_id.view());
      if (rows == stop_times.trip_rows.end() || rows->second.empty()) continue;
      signature_of[i] =
          trip_signature(t, interned(intern.trip_short_name, t.trip_short_name), rows->second, stop_times);
    }
  });
  for (std::size_t i = 0; i < trips.size(); ++i) {
    if (!signature_of[i]) continue;
    signatures[pair_key(trips[i].route_id, trips[i].service_id)].insert(*signature_of[i]);
    routes_with_signatures.insert(trips[i].route_id);
  }

  const auto& cd = records.calendar_dates;
  const auto date_list = [](const auto& map, std::string_view id) -> const std::vector<std::uint32_t>* {
    const auto it = map.find(SmallStr(id));
    return it == map.end() ? nullptr : &it->second;
  };
  RouteOverlap overlap;
  for (const auto& [route_id, route] : multi) {
    if (!routes_with_signatures.contains(route)) continue;
    std::vector<RouteService> services;
    for (const std::uint32_t s : route_services[route]) {
      RouteService rs;
      rs.id = interned(intern.service_id, s);
      rs.dates = service_dates(calendar, rs.id);
      if (const auto it = signatures.find(pair_key(route, s)); it != signatures.end()) rs.signatures = &it->second;
      if (rs.dates) {
        rs.added = date_list(cd.added_dates, rs.id);
        rs.removed = date_list(cd.removed_dates, rs.id);
      }
      services.push_back(rs);
    }
    overlap.run(std::move(services));

    const DayList& plain = overlap.plain();
    const DayList& exception = overlap.exception();
    const auto notice = [&](std::string_view rule, const DayList& list, std::string message,
                            std::string_view remediation) {
      gtfs_core::notice::Notice n =
          k6_notice(counter, rule, EntityType::Route, std::string(route_id), std::string(route_id), "trips.txt",
                    std::nullopt, std::nullopt, std::to_string(list.days), "≤ 1/day", std::move(message), remediation);
      n.set_detail("conflict_day_count", std::to_string(list.days));
      n.set_detail("sample_dates", join_dates(list.samples, 10, ","));
      n.set_detail("active_service_patterns", pattern_summary(list, overlap.patterns()));
      return n;
    };
    if (plain.days > 0)
      out.push_back(notice("OPR_019", plain,
                           fmt::format("'{}' hattında {} günde birden fazla aktif servis var. Örnek tarihler: {}.",
                                       route_id, plain.days, join_dates(plain.samples, 3, ", ")),
                           "Her takvim günü için yalnızca bir servis aktif olacak şekilde düzenleyin."));
    if (exception.days > 0) {
      std::string detail;
      for (std::size_t i = 0; i < std::min<std::size_t>(3, exception.samples.size()); ++i) {
        const auto [date, pattern] = exception.samples[i];
        std::string names;
        for (const std::uint32_t s : overlap.patterns()[pattern].services) {
          if (!names.empty()) names += ", ";
          names += overlap.services()[s].id;
        }
        if (i) detail += "; ";
        detail += names.empty() ? std::to_string(date) : fmt::format("{} ({})", date, names);
      }
      gtfs_core::notice::Notice n =
          notice("OPR_020", exception,
                 fmt::format("'{}' hattında {} exception gününde birden fazla aktif servis var — override çakışması "
                             "riski. Örnek tarihler (parantezde çakışan çalışma takvimleri): {}.",
                             route_id, exception.days, detail),
                 "Override günlerinde base servisi calendar_dates.txt ile kaldırın (exception_type=2).");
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
  {
    timing::Timer t = timing::Timer::start("K6::cal::route_service_overlap");
    calendar_override::route_service_overlap(records, calendar, stop_times, out, counter);
  }
  {
    timing::Timer t = timing::Timer::start("K6::cal::configured_rules");
    calendar_override::configured_override_rules(config.calendar_override_rules, calendar, out, counter);
  }
  calendar_override::weekend_gaps_and_shapes(records, calendar, config.service_gap_days, out, counter);
}

}  // namespace gtfs_pipeline::k6_analytics
