/*
 * Finds trips that type 4 or 5 transfers link to several other trips whose services run on a
 * common day, and raises one notice per such trip and direction. check_linked_trip_continuations
 * looks up the service of the trips those transfers name and groups the links by from-trip and by
 * to-trip. It hands each group to continuation_conflict, which keeps one trip per service and lets
 * first_overlapping_pair search their dates. Ids are passed along as string views, so the records
 * must stay unchanged while the check runs.
 */
#include "pipeline/src/k6_analytics/linked_trips.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <string>

#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace {

// Up to this many services the pairs are tested one by one; beyond it one
// sweep over the services' dates finds the same first pair, so a trip linked
// to many trips never costs the square of their number.
constexpr std::size_t PAIRWISE_MAX_SERVICES = 16;

// One entry per distinct service, held by its first trip in trip_id order. The date set belongs to
// the calendar and is only pointed at here.
struct Collected {
  std::string_view service_id;
  std::string_view trip_id;
  std::uint64_t line;
  const ServiceDateSet* dates;  // null: not in the calendar
};

// The first pair (j, k), j < k in list order, whose date sets intersect.
std::optional<std::pair<std::size_t, std::size_t>> first_overlapping_pair(const std::vector<Collected>& c) {
  // Both branches must give the same answer: the smallest j that has a partner, then the smallest
  // k for it. At the limit of 16 entries the pairwise branch makes at most 120 comparisons.
  const std::size_t m = c.size();
  if (m <= PAIRWISE_MAX_SERVICES) {
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t k = j + 1; k < m; ++k)
        if (c[j].dates && c[k].dates && first_common_date(*c[j].dates, *c[k].dates)) return std::pair{j, k};
    return std::nullopt;
  }
  // For every j the smallest k > j that shares a day with it is, on one of
  // j's days, the next larger entry active that day.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // (date, entry)
  // A service without dates adds no events, so it can neither have nor be a partner.
  for (std::size_t i = 0; i < m; ++i)
    if (c[i].dates)
      for (std::uint32_t d : *c[i].dates) events.emplace_back(d, static_cast<std::uint32_t>(i));
  // Sorting puts entries active on one day next to each other in ascending order, which is what
  // makes the neighbour test below sufficient.
  std::sort(events.begin(), events.end());
  // UINT32_MAX stands for no partner and loses to a real entry in std::min.
  std::vector<std::uint32_t> partner(m, UINT32_MAX);
  // The bound is written e + 1 < size because size - 1 would wrap around when there are no events.
  // With entry 0 on days 1 and 2, entry 2 on day 1 and entry 1 on day 2, partner[0] is first 2,
  // then drops to 1.
  for (std::size_t e = 0; e + 1 < events.size(); ++e)
    if (events[e].first == events[e + 1].first && events[e].second != events[e + 1].second)
      partner[events[e].second] = std::min(partner[events[e].second], events[e + 1].second);
  for (std::size_t j = 0; j < m; ++j)
    if (partner[j] != UINT32_MAX) return std::pair{j, static_cast<std::size_t>(partner[j])};
  return std::nullopt;
}

}  // namespace

std::optional<LinkConflict> continuation_conflict(std::span<const LinkedTrip> links,
                                                  const TextMap<std::string_view>& trip_services,
                                                  const CalendarBitmap& calendar) {
  // Works on a sorted copy, so the order of the links does not affect the result. The views
  // returned in the conflict point at the same text as the arguments' views.
  std::vector<LinkedTrip> sorted(links.begin(), links.end());
  // The line breaks ties so that std::unique, which keeps the first of equal neighbours, keeps the
  // smallest one: (B,9), (A,7), (A,3) becomes (A,3), (B,9).
  std::sort(sorted.begin(), sorted.end(), [](const LinkedTrip& a, const LinkedTrip& b) {
    return a.trip_id != b.trip_id ? a.trip_id < b.trip_id : a.line < b.line;
  });
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const LinkedTrip& a, const LinkedTrip& b) { return a.trip_id == b.trip_id; }),
               sorted.end());

  std::vector<Collected> collected;
  TextSet services;
  for (const LinkedTrip& t : sorted) {
    const auto s = trip_services.find(t.trip_id);
    if (s == trip_services.end()) continue;
    // A further trip of a service already collected is dropped, so trips sharing a service cannot
    // conflict with each other.
    if (!services.insert(s->second).second) continue;
    collected.push_back({s->second, t.trip_id, t.line, service_dates(calendar, s->second)});
  }
  if (collected.size() < 2) return std::nullopt;

  const auto pair = first_overlapping_pair(collected);
  if (!pair) return std::nullopt;
  const Collected& a = collected[pair->first];
  const Collected& b = collected[pair->second];
  // The pair was chosen because it shares a day, so both date pointers are set and a date is
  // found; the 0 is just a formal fallback.
  const auto date = first_common_date(*a.dates, *b.dates);
  return LinkConflict{a.trip_id, a.service_id, b.trip_id, b.service_id, date.value_or(0), b.line};
}

void check_linked_trip_continuations(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                     std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  // The optional fields are tested before they are read, and a trip linked to itself is no
  // continuation.
  const auto in_seat = [](const k2::transfers::TransferRecord& t) {
    return t.transfer_type && (*t.transfer_type == 4 || *t.transfer_type == 5) && t.from_trip_id && t.to_trip_id &&
           *t.from_trip_id != *t.to_trip_id;
  };
  // Only the trips that in-seat transfers name need their service: most
  // feeds have none, and a large feed's trips are many more.
  TextSet named;
  for (const auto& t : records.transfers)
    if (in_seat(t)) {
      named.insert(*t.from_trip_id);
      named.insert(*t.to_trip_id);
    }
  if (named.empty()) return;

  // The named trips' records found side by side, then entered in file order,
  // so that a later record of a repeated trip_id keeps its service.
  const auto& trips = records.trips;
  const auto& service_column = records.trip_intern.service_id;
  // A char per trip, not std::vector<bool>, whose packed bits would make neighbouring blocks write
  // to the same byte.
  std::vector<char> wanted(trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto& trip = trips[i];
      // The range test must come before the lookup. Skipping an empty service also means that such
      // a record does not replace the service of an earlier record with the same trip_id.
      if (trip.service_id >= service_column.size() || service_column[trip.service_id].empty()) continue;
      wanted[i] = named.contains(trip.trip_id.view()) ? 1 : 0;
    }
  });
  TextMap<std::string_view> trip_services;
  for (std::size_t i = 0; i < trips.size(); ++i)
    if (wanted[i]) trip_services.insert_or_assign(trips[i].trip_id.view(), service_column[trips[i].service_id].view());
  if (trip_services.empty()) return;

  TextMap<std::vector<LinkedTrip>> forward, backward;
  for (const auto& t : records.transfers) {
    if (!in_seat(t)) continue;
    // Both ends need a known service, so a link with an unresolved end enters neither map.
    if (!trip_services.contains(*t.from_trip_id) || !trip_services.contains(*t.to_trip_id)) continue;
    forward[*t.from_trip_id].push_back({*t.to_trip_id, t.line});
    backward[*t.to_trip_id].push_back({*t.from_trip_id, t.line});
  }

  const CalendarBitmap& calendar = calendar_bitmap(derived);
  struct Rule {
    const TextMap<std::vector<LinkedTrip>>* links;
    std::string_view rule_id, field, message, remediation;
  };
  const Rule rules[] = {
      {&forward, "TRF_022", "to_trip_id",
       "'{}' seferi birden çok sefere bağlanıyor ama devam seferlerinin takvimleri çelişiyor: '{}' → {}, '{}' → {}; "
       "ikisi de {} günü aktif.",
       "1-to-n devamlılıkta tüm to_trip_id seferleri aynı service_id'yi kullanmalıdır. Bunlar ayrı devamlılıklarsa "
       "takvimleri hiçbir günde çakışmamalıdır."},
      {&backward, "TRF_023", "from_trip_id",
       "'{}' seferine birden çok sefer bağlanıyor ama gelen seferlerin takvimleri çelişiyor: '{}' → {}, '{}' → {}; "
       "ikisi de {} günü aktif.",
       "n-to-1 devamlılıkta tüm from_trip_id seferleri aynı service_id'yi kullanmalıdır. Bunlar ayrı devamlılıklarsa "
       "takvimleri hiçbir günde çakışmamalıdır."},
  };
  for (const Rule& rule : rules) {
    std::vector<std::string_view> keys;
    keys.reserve(rule.links->size());
    for (const auto& [trip_id, list] : *rule.links) keys.push_back(trip_id);
    // The notices take their numbers in this order, so the keys are sorted instead of relying on
    // the map's iteration order.
    std::sort(keys.begin(), keys.end());
    for (std::string_view trip_id : keys) {
      const auto conflict = continuation_conflict(rule.links->at(trip_id), trip_services, calendar);
      if (!conflict) continue;
      const LinkConflict& c = *conflict;
      // Both message patterns must keep six placeholders in this order: the trip, trip A, its
      // service, trip B, its service, the day. They come from a table and are therefore checked at
      // run time, not by the compiler.
      out.push_back(k6_notice(
          counter, {.rule_id = rule.rule_id,
                    .entity_type = gtfs_core::enums::EntityType::Trip,
                    .entity_id = std::string(trip_id),
                    .scope_key = std::string(trip_id),
                    .file = "transfers.txt",
                    .line = c.line,
                    .field = std::string(rule.field),
                    .observed_value = fmt::format("{} ({}) / {} ({})", c.trip_a, c.service_a, c.trip_b, c.service_b),
                    .message = fmt::format(fmt::runtime(rule.message), trip_id, c.trip_a, c.service_a, c.trip_b,
                                           c.service_b, c.date),
                    .remediation = rule.remediation}));
    }
  }
}

}  // namespace gtfs_pipeline::k6_analytics
