#include "pipeline/src/k6_analytics/route_trip_quality.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/web_url.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
namespace unicode = platform::unicode;

namespace {

constexpr std::uint32_t NO_SEQ = k2::stop_times::NO_SEQ;

std::string_view text_of(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view{}; }

std::u32string code_points(std::string_view s) {
  std::u32string out;
  unicode::for_each_char(s, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return unicode::is_alphabetic(cp) || unicode::is_number(cp);
}

// Whether `needle` occurs in `hay` with no word character right before or
// after it. Every occurrence, overlapping ones included, is tried in order
// from the left; the prefix table keeps the search linear.
bool contains_as_word(const std::u32string& hay, const std::u32string& needle) {
  const std::size_t m = needle.size();
  if (m == 0 || hay.size() < m) return false;
  std::vector<std::size_t> fail(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == m) {
      const std::size_t start = i + 1 - m;
      const bool before_ok = start == 0 || !is_word_char(hay[start - 1]);
      const bool after_ok = i + 1 == hay.size() || !is_word_char(hay[i + 1]);
      if (before_ok && after_ok) return true;
      k = fail[k - 1];
    }
  }
  return false;
}

// A route's trips: how many, the first in file order, and whether any of
// them runs on a calendar day.
struct RouteGroup {
  std::string_view route_id;
  const k2::trips::TripRecord* first = nullptr;
  std::uint32_t trips = 0;
  bool active = false;
};

struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t line = 0;
  bool pickup = false;
  bool drop_off = false;
};

struct WindowGroup {
  std::string_view trip_id;
  std::string_view zone;
  std::vector<Window> entries;
};

// The line of the first entry (in start order) whose window overlaps an
// earlier one of the same role. The running maximum end per role stands in
// for every earlier entry of that role.
std::optional<std::uint64_t> first_overlap(std::vector<Window>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Window& a, const Window& b) { return a.start < b.start; });
  std::optional<std::uint64_t> pickup_end;
  std::optional<std::uint64_t> drop_off_end;
  for (const Window& e : entries) {
    if ((e.pickup && pickup_end && e.start < *pickup_end) || (e.drop_off && drop_off_end && e.start < *drop_off_end))
      return e.line;
    if (e.pickup) pickup_end = std::max(pickup_end.value_or(0), e.end);
    if (e.drop_off) drop_off_end = std::max(drop_off_end.value_or(0), e.end);
  }
  return std::nullopt;
}

// What the rules share: the records, the stop-time index, the routes'
// labels, and where the notices go.
struct Quality {
  const k2::EntityRecords& records;
  const k2::trips::TripInternTable& ti;
  const StopTimesIndex& stop_times;
  std::vector<Notice>& out;
  std::uint32_t& counter;
  TextMap<std::string_view> route_labels;  // route_id -> short name, or the id

  static std::string_view intern(const std::vector<k2::SmallStr>& column, std::uint32_t i) {
    return k2::trips::TripInternTable::at(column, i);
  }
  std::string_view label_of(std::string_view route_id) const {
    const auto it = route_labels.find(route_id);
    return it == route_labels.end() ? route_id : it->second;
  }
  std::string departure_part(std::string_view trip_id) const {
    const std::uint32_t* departure = stop_times.first_departure.find(trip_id);
    return departure == nullptr ? std::string() : departure_text(*departure);
  }
  // The notices of the marked positions, in position order, built side by
  // side: build(position, number) makes each with `number` standing for
  // the counter, as if they were raised one after the other.
  template <class Build>
  void in_slots(const std::vector<char>& marked, Build&& build) {
    std::vector<std::uint32_t> listed;
    for (std::size_t i = 0; i < marked.size(); ++i)
      if (marked[i]) listed.push_back(static_cast<std::uint32_t>(i));
    const std::size_t base = out.size();
    out.resize(base + listed.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, listed.size(), 256), [&](const auto& range) {
      for (std::size_t k = range.begin(); k != range.end(); ++k) {
        std::uint32_t number = counter + static_cast<std::uint32_t>(k);
        out[base + k] = build(listed[k], number);
      }
    });
    counter += static_cast<std::uint32_t>(listed.size());
  }
};

// Trips by route, in order of each route's first trip. By the route's
// intern number, which each text has exactly one of; the trips are read
// side by side, each block entering a run of one route's trips at once.
std::vector<RouteGroup> trips_by_route(const k2::EntityRecords& records, const CalendarBitmap& calendar) {
  timing::Timer timer = timing::Timer::start("K6::rtq::build_trip_maps");
  const auto& ti = records.trip_intern;
  const auto& trips = records.trips;
  constexpr std::uint32_t NONE = ~std::uint32_t{0};
  // Per service number whether the calendar gives it a day; the last slot
  // stands for an index past the table (the empty service_id).
  std::vector<char> dated(ti.service_id.size() + 1, 0);
  if (!calendar.empty())
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dated.size(), 1024), [&](const auto& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) {
        const auto* dates = service_dates(calendar, Quality::intern(ti.service_id, static_cast<std::uint32_t>(k)));
        dated[k] = dates != nullptr && !dates->empty();
      }
    });
  const auto number = [&](const k2::trips::TripRecord& trip) -> std::uint32_t {
    return trip.route_id < ti.route_id.size() && !ti.route_id[trip.route_id].empty() ? trip.route_id : 0;
  };
  std::vector<std::uint32_t> first(ti.route_id.size(), NONE), count(ti.route_id.size(), 0);
  std::vector<char> active(ti.route_id.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 8192), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end();) {
      const std::uint32_t r = number(trips[i]);
      std::size_t end = i;
      bool any = false;
      for (; end != range.end() && number(trips[end]) == r; ++end)
        any = any || dated[std::min<std::size_t>(trips[end].service_id, ti.service_id.size())];
      if (r != 0) {
        std::atomic_ref<std::uint32_t>(count[r]).fetch_add(static_cast<std::uint32_t>(end - i),
                                                           std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t> at(first[r]);
        std::uint32_t seen = at.load(std::memory_order_relaxed);
        const auto index = static_cast<std::uint32_t>(i);
        while (index < seen && !at.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
        }
        if (any) std::atomic_ref<char>(active[r]).store(1, std::memory_order_relaxed);
      }
      i = end;
    }
  });
  std::vector<RouteGroup> groups;
  for (std::uint32_t r = 1; r < count.size(); ++r)
    if (count[r] > 0) groups.push_back({ti.route_id[r].view(), &trips[first[r]], count[r], active[r] != 0});
  std::sort(groups.begin(), groups.end(), [](const RouteGroup& a, const RouteGroup& b) { return a.first < b.first; });
  return groups;
}

void check_trp_013(Quality& q, const std::vector<RouteGroup>& groups) {
  timing::Timer timer = timing::Timer::start("K6::rtq::trp_013");
  for (const RouteGroup& g : groups) {
    if (g.trips != 1) continue;
    const auto& trip = *g.first;
    Notice n = k6_notice(
        q.counter,
        {.rule_id = "TRP_013",
         .entity_type = EntityType::Route,
         .entity_id = std::string(g.route_id),
         .scope_key = std::string(g.route_id),
         .file = "trips.txt",
         .line = trip.line,
         .observed_value = "1",
         .message = fmt::format("'{}' hattında yalnızca 1 sefer var — düşük frekans sinyali.", q.label_of(g.route_id)),
         .remediation = "Bu rotaya ek seferler ekleyin ya da frekans bazlı tanım kullanın."});
    const std::string_view service = q.intern(q.ti.service_id, trip.service_id);
    if (!service.empty()) n.service_id = std::string(service);
    q.out.push_back(std::move(n));
  }
}

void check_rts_016(Quality& q, const std::vector<RouteGroup>& groups) {
  timing::Timer timer = timing::Timer::start("K6::rtq::RTS_016");
  for (const RouteGroup& g : groups) {
    if (g.active) continue;
    q.out.push_back(k6_notice(
        q.counter,
        {.rule_id = "RTS_016",
         .entity_type = EntityType::Route,
         .entity_id = std::string(g.route_id),
         .scope_key = std::string(g.route_id),
         .file = "routes.txt",
         .message = fmt::format("'{}' hattının hiçbir seferinde aktif takvim günü yok.", q.label_of(g.route_id)),
         .remediation = "calendar.txt veya calendar_dates.txt'deki servis tanımlarını düzeltin."}));
  }
}

void check_trp_011(Quality& q) {
  const auto& ti = q.ti;
  TextMap<bool> route_named;
  for (const auto& r : q.records.routes)
    route_named.insert_or_assign(r.route_id,
                                 !text_of(r.route_short_name).empty() || !text_of(r.route_long_name).empty());
  timing::Timer timer = timing::Timer::start("K6::rtq::trp_011");
  const auto& trips = q.records.trips;
  std::vector<char> reported(trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const auto& trip = trips[t];
      if (!q.intern(ti.trip_headsign, trip.trip_headsign).empty() ||
          !q.intern(ti.trip_short_name, trip.trip_short_name).empty())
        continue;
      const auto named = route_named.find(q.intern(ti.route_id, trip.route_id));
      reported[t] = named == route_named.end() || !named->second;
    }
  });
  q.in_slots(reported, [&](std::size_t t, std::uint32_t& number) {
    const auto& trip = trips[t];
    const std::string_view route_id = q.intern(ti.route_id, trip.route_id);
    const std::string trip_id(trip.trip_id.view());
    return k6_notice(
        number, {.rule_id = "TRP_011",
                 .entity_type = EntityType::Trip,
                 .entity_id = trip_id,
                 .scope_key = trip_id,
                 .file = "trips.txt",
                 .line = trip.line,
                 .field = "trip_headsign",
                 .message = fmt::format("'{}' hattının{} seferinde yön adı (trip_headsign) ve kısa ad girilmemiş — "
                                        "yolcu bilgisi yok.",
                                        q.label_of(route_id), q.departure_part(trip_id)),
                 .remediation = "trip_headsign veya trip_short_name alanını doldurun."});
  });
}

constexpr std::uint32_t NO_NAME = 0xFFFFFFFF;

// Stop names as numbers, for comparing a trip's rows with its headsign: each
// distinct name key (trimmed, lower-cased) has a number, and each stop
// number of the stop-time table the number of its stop's name and its
// station (the parent_station when given, else the stop_id itself). A number
// outside the table reads as the empty stop_id.
struct StopNames {
  const StopTimesIndex& stop_times;
  std::vector<std::uint32_t> name_of_stop;
  std::vector<std::string_view> station_of_stop;
  std::uint32_t no_stop_name = NO_NAME;
  std::string_view no_stop_station;

  std::uint32_t name_of(std::uint32_t stop) const {
    return stop < name_of_stop.size() ? name_of_stop[stop] : no_stop_name;
  }
  std::string_view station_of(std::uint32_t stop) const {
    return stop < station_of_stop.size() ? station_of_stop[stop] : no_stop_station;
  }
};

// The names of the stop-time table's stops as `StopNames` holds them, and
// the number of each trimmed, lower-cased headsign that is some stop's name
// key (NO_NAME otherwise), in `headsign_name` by interned headsign (the last
// slot: an index past the table). The numbers are those of the distinct
// headsign keys: a stop whose name is no headsign matches no trip, so it
// needs none. A stop_id that stops.txt lists more than once takes its last
// named record's name and its last record's parent_station. The stops are
// keyed and joined to the table side by side; when no stop names a headsign
// no trip is judged, and the tables stay empty.
StopNames stop_names(const k2::EntityRecords& records, const StopTimesIndex& stop_times,
                     std::vector<std::uint32_t>& headsign_name) {
  StopNames names{stop_times, {}, {}, NO_NAME, {}};
  const auto& stops = records.stops;
  const auto& headsigns = records.trip_intern.trip_headsign;
  const std::size_t n_stops = stops.size(), n_headsigns = headsign_name.size();

  std::vector<std::string> headsign_key(n_headsigns);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_headsigns, 1024), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k)
      if (const std::string_view h =
              unicode::trim_white_space(k2::trips::TripInternTable::at(headsigns, static_cast<std::uint32_t>(k)));
          !h.empty())
        headsign_key[k] = unicode::to_lower(h);
  });
  TextMap<std::uint32_t> key_number;
  for (const std::string& key : headsign_key)
    if (!key.empty()) key_number.try_emplace(key, static_cast<std::uint32_t>(key_number.size()));
  if (key_number.empty()) return names;

  // Each record's name as a key number (NO_NAME: named, but after no
  // headsign) and its parent_station.
  std::vector<std::uint32_t> name_of_record(n_stops, NO_NAME);
  std::vector<char> named(n_stops, 0);
  std::vector<std::string_view> parent(n_stops);
  std::atomic<bool> any_name{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_stops, 1024), [&](const auto& r) {
    bool found = false;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto& s = stops[i];
      if (s.stop_name) {
        named[i] = 1;
        const auto it = key_number.find(unicode::to_lower(unicode::trim_white_space(*s.stop_name)));
        if (it != key_number.end()) {
          name_of_record[i] = it->second;
          found = true;
        }
      }
      if (const auto cell = s.raw.get("parent_station")) parent[i] = unicode::trim_white_space(*cell);
    }
    if (found) any_name.store(true, std::memory_order_relaxed);
  });
  if (!any_name.load()) return names;

  // The stops' ids, then the table's, then the empty text, ranked together
  // so that equal texts meet.
  static const std::vector<k2::SmallStr> no_table;
  const auto& table = stop_times.source != nullptr ? stop_times.source->stop_intern : no_table;
  const std::size_t n_table = table.size();
  std::vector<std::string_view> ids;
  ids.reserve(n_stops + n_table + 1);
  for (const auto& s : stops) ids.emplace_back(s.stop_id);
  for (const auto& id : table) ids.push_back(id.view());
  ids.emplace_back();
  const std::vector<std::uint32_t> id_rank = byte_order_ranks(ids);
  ids = {};
  std::vector<std::uint32_t> last_named(id_rank.size(), NO_NAME), last_parent(id_rank.size(), NO_NAME);
  for (std::uint32_t i = 0; i < n_stops; ++i) {
    if (named[i]) last_named[id_rank[i]] = i;
    if (!parent[i].empty()) last_parent[id_rank[i]] = i;
  }
  const auto name_at = [&](std::uint32_t rank) {
    return last_named[rank] == NO_NAME ? NO_NAME : name_of_record[last_named[rank]];
  };
  const auto station_at = [&](std::uint32_t rank, std::string_view id) {
    return last_parent[rank] == NO_NAME ? id : parent[last_parent[rank]];
  };

  // A headsign counts once the last named record of some stop_id names it.
  std::vector<char> used(key_number.size(), 0);
  for (std::uint32_t i = 0; i < n_stops; ++i)
    if (name_of_record[i] != NO_NAME && last_named[id_rank[i]] == i) used[name_of_record[i]] = 1;
  for (std::size_t k = 0; k < n_headsigns; ++k)
    if (!headsign_key[k].empty())
      if (const std::uint32_t number = key_number.at(headsign_key[k]); used[number]) headsign_name[k] = number;

  names.name_of_stop.resize(n_table);
  names.station_of_stop.resize(n_table);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_table, 4096), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const std::uint32_t rank = id_rank[n_stops + k];
      names.name_of_stop[k] = name_at(rank);
      names.station_of_stop[k] = station_at(rank, table[k].view());
    }
  });
  const std::uint32_t empty_rank = id_rank.back();
  names.no_stop_name = name_at(empty_rank);
  names.no_stop_station = station_at(empty_rank, {});
  return names;
}

// Whether a trip's headsign names one of its stops other than the last, one
// the trip does not pass twice, while its first and last stops lie apart.
bool headsign_names_midway_stop(const StopNames& names, std::span<const CompactStopTime> rows, std::uint32_t wanted) {
  // The first row has the smallest stop_sequence (earlier wins ties), the
  // last the largest (later wins); a missing value counts as the largest
  // for the first and as 0 for the last.
  std::size_t first = 0;
  std::size_t last = 0;
  const auto seq_or_zero = [](const CompactStopTime& r) { return r.stop_sequence == NO_SEQ ? 0 : r.stop_sequence; };
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].stop_sequence < rows[first].stop_sequence) first = i;
    if (seq_or_zero(rows[i]) >= seq_or_zero(rows[last])) last = i;
  }
  if (names.name_of(rows[last].stop) == wanted) return false;
  const StopTimesIndex& stop_times = names.stop_times;
  const std::string_view last_stop = stop_times.stop_text_of(rows[last].stop);
  if (names.station_of(rows[first].stop) == names.station_of(rows[last].stop)) return false;

  std::optional<TextMap<std::uint32_t>> visits;
  for (const auto& row : rows) {
    if (names.name_of(row.stop) != wanted) continue;
    const std::string_view stop_id = stop_times.stop_text_of(row.stop);
    if (stop_id == last_stop) continue;
    if (!visits) {
      std::vector<std::pair<std::uint32_t, std::string_view>> walk;
      walk.reserve(rows.size());
      for (const auto& r : rows)
        walk.emplace_back(r.stop_sequence == NO_SEQ ? 0 : r.stop_sequence, names.station_of(r.stop));
      std::stable_sort(walk.begin(), walk.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      visits.emplace();
      for (std::size_t k = 0; k < walk.size(); ++k)
        if (k == 0 || walk[k].second != walk[k - 1].second) ++(*visits)[walk[k].second];
    }
    const auto v = visits->find(names.station_of(row.stop));
    if (v != visits->end() && v->second >= 2) continue;
    return true;
  }
  return false;
}

void check_trp_020(Quality& q) {
  timing::Timer timer = timing::Timer::start("K6::rtq::trp_020");
  const auto& ti = q.ti;
  const auto& records = q.records;
  const StopTimesIndex& stop_times = q.stop_times;
  // The headsign's key number by the trip's interned headsign; the last
  // slot stands for an index past the table.
  std::vector<std::uint32_t> headsign_name(ti.trip_headsign.size() + 1, NO_NAME);
  const StopNames names = stop_names(records, stop_times, headsign_name);

  // Trips are judged side by side and reported in trips.txt order.
  std::vector<char> reported(records.trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.trips.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const auto& trip = records.trips[t];
      // A headsign that names no stop matches no row; an empty one is never
      // judged.
      const std::uint32_t wanted = headsign_name[std::min<std::size_t>(trip.trip_headsign, ti.trip_headsign.size())];
      if (wanted == NO_NAME) continue;
      const auto* found = stop_times.trip_rows.find(trip.trip_id.view());
      if (found == nullptr || found->size() < 2) continue;
      if (headsign_names_midway_stop(names, *found, wanted)) reported[t] = 1;
    }
  });
  q.in_slots(reported, [&](std::size_t t, std::uint32_t& number) {
    const auto& trip = records.trips[t];
    const std::string_view headsign = unicode::trim_white_space(q.intern(ti.trip_headsign, trip.trip_headsign));
    const std::string trip_id(trip.trip_id.view());
    return k6_notice(
        number,
        {.rule_id = "TRP_020",
         .entity_type = EntityType::Trip,
         .entity_id = trip_id,
         .scope_key = trip_id,
         .file = "trips.txt",
         .line = trip.line,
         .field = "trip_headsign",
         .observed_value = std::string(headsign),
         .message =
             fmt::format("'{}' hattının{} seferinde yön adı '{}' terminal durak değil, ara durak adıyla eşleşiyor.",
                         q.label_of(q.intern(ti.route_id, trip.route_id)), q.departure_part(trip_id), headsign),
         .remediation = "Headsign bilinçli bir ana hedefi gösteriyorsa işlem gerekmez; değilse yön adını doğrulayın."});
  });
}

// The stored texts, compared byte for byte.
void check_rts_020(Quality& q) {
  timing::Timer timer = timing::Timer::start("K6::rtq::rts_020");
  const auto& records = q.records;
  TextMap<std::string_view> agency_urls;
  for (const auto& a : records.agency)
    if (!a.agency_url.empty()) agency_urls.insert_or_assign(text_of(a.agency_id), a.agency_url);
  std::optional<std::string_view> sole;
  if (records.agency.size() == 1) sole = records.agency.front().agency_url;
  for (const auto& r : records.routes) {
    const std::string_view url = text_of(r.route_url);
    if (r.route_id.empty() || url.empty()) continue;
    std::optional<std::string_view> agency_url = sole;
    if (const std::string_view agency_id = text_of(r.agency_id); !agency_id.empty())
      if (const auto it = agency_urls.find(agency_id); it != agency_urls.end()) agency_url = it->second;
    if (!agency_url || *agency_url != url) continue;
    q.out.push_back(
        k6_notice(q.counter, {.rule_id = "RTS_020",
                              .entity_type = EntityType::Route,
                              .entity_id = r.route_id,
                              .scope_key = r.route_id,
                              .file = "routes.txt",
                              .line = r.line,
                              .field = "route_url",
                              .observed_value = std::string(url),
                              .message = fmt::format("'{}' hattının route_url değeri acente URL'siyle aynı: '{}'.",
                                                     q.label_of(r.route_id), url),
                              .remediation = "route_url'yi bu hata özgü bir sayfaya yönlendirin ya da boş bırakın."}));
  }
}

void check_rts_022(Quality& q) {
  timing::Timer timer = timing::Timer::start("K6::rtq::rts_022");
  for (const auto& r : q.records.routes) {
    const std::string_view short_name = text_of(r.route_short_name);
    const std::string_view long_name = text_of(r.route_long_name);
    if (r.route_id.empty() || short_name.empty() || long_name.empty()) continue;
    const std::string short_lower = unicode::to_lower(short_name);
    const std::string long_lower = unicode::to_lower(long_name);
    const bool repeats =
        short_lower == long_lower ||
        (unicode::scalar_count(short_name) >= 2 && contains_as_word(code_points(long_lower), code_points(short_lower)));
    if (!repeats) continue;
    q.out.push_back(
        k6_notice(q.counter, {.rule_id = "RTS_022",
                              .entity_type = EntityType::Route,
                              .entity_id = r.route_id,
                              .scope_key = r.route_id,
                              .file = "routes.txt",
                              .line = r.line,
                              .field = "route_long_name",
                              .observed_value = std::string(long_name),
                              .message = fmt::format("'{}' hattının uzun adı '{}', kısa adı '{}' zaten içeriyor.",
                                                     r.route_id, long_name, short_name),
                              .remediation = "route_long_name'i kısa adı tekrar etmeyecek şekilde düzenleyin."}));
  }
}

// Trips in id order, groups in order of their first row.
void check_pdw_006(Quality& q) {
  const auto& source = q.records.stop_times_index;
  if (source.flex.empty()) return;
  std::vector<std::pair<std::string_view, std::pair<std::uint32_t, std::uint32_t>>> trips;
  trips.reserve(source.trip_ranges.size());
  for (const auto& [trip_id, range] : source.trip_ranges) trips.emplace_back(trip_id.view(), range);
  std::sort(trips.begin(), trips.end());
  std::vector<WindowGroup> windows;
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, std::size_t> group_of;
  for (const auto& [trip_id, range] : trips) {
    const auto [begin, end] = range;
    for (std::uint32_t i = begin; i < end && i < source.rows.size(); ++i) {
      const auto flex = source.flex.find(source.rows[i].line);
      if (flex == source.flex.end()) continue;
      const k2::stop_times::StopTimeFlex& f = flex->second;
      if (!f.start_pickup_drop_off_window || !f.end_pickup_drop_off_window) continue;
      const auto& zone = f.location_id ? f.location_id : f.location_group_id;
      if (!zone) continue;
      const auto [it, fresh] = group_of.try_emplace(std::pair{trip_id, zone->view()}, windows.size());
      if (fresh) windows.push_back({trip_id, zone->view(), {}});
      windows[it->second].entries.push_back({k2::stop_times::seconds_of(*f.start_pickup_drop_off_window),
                                             k2::stop_times::seconds_of(*f.end_pickup_drop_off_window),
                                             source.rows[i].line, f.pickup_type != 1u, f.drop_off_type != 1u});
    }
  }
  for (WindowGroup& g : windows) {
    if (g.entries.size() < 2) continue;
    const auto line = first_overlap(g.entries);
    if (!line) continue;
    const std::string trip_id(g.trip_id);
    q.out.push_back(k6_notice(
        q.counter, {.rule_id = "PDW_006",
                    .entity_type = EntityType::Trip,
                    .entity_id = trip_id,
                    .scope_key = trip_id,
                    .file = "stop_times.txt",
                    .line = *line,
                    .field = "start_pickup_drop_off_window",
                    .message = fmt::format("trip_id '{}' için zone '{}' içinde aynı biniş/iniş rolüyle örtüşen "
                                           "pickup/drop-off pencereleri var.",
                                           g.trip_id, g.zone),
                    .remediation = "Aynı trip+zone içinde biniş (veya iniş) açık satırların zaman pencerelerinin "
                                   "örtüşmediğinden emin olun."}));
  }
}

}  // namespace

void check_route_trip_quality(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                              const StopTimesIndex& stop_times, std::vector<Notice>& out, std::uint32_t& counter) {
  Quality q{records, records.trip_intern, stop_times, out, counter, {}};
  const std::vector<RouteGroup> groups = trips_by_route(records, calendar_bitmap(derived));
  for (const auto& r : records.routes)
    q.route_labels.insert_or_assign(r.route_id, r.route_short_name && !r.route_short_name->empty()
                                                    ? std::string_view(*r.route_short_name)
                                                    : std::string_view(r.route_id));
  check_trp_013(q, groups);
  check_rts_016(q, groups);
  check_trp_011(q);
  check_trp_020(q);
  check_rts_020(q);
  check_rts_022(q);
  const SharedStopUrls shared = shared_stop_urls(records);
  report_shared_stop_urls(records, "STP_034", shared.agency, "acente", counter, out);
  report_shared_stop_urls(records, "STP_035", shared.route, "hat", counter, out);
  check_pdw_006(q);
}

}  // namespace gtfs_pipeline::k6_analytics
