/*
 * Checks a GTFS feed for gaps and implausible content and appends one notice per finding to a
 * shared list. check_data_quality runs the field checks and the duplicate-key scan side by side,
 * joins their notices in a fixed order, and then judges whether shapes.txt and feed_info.txt are
 * present. The field checks run in sequence, and nearly all of them first ask whether the files
 * they read are usable. Notices take their numbers from one running counter, so the order of the
 * checks fixes the numbering. Large tables are reduced in parallel blocks, with the results
 * arranged so that they do not depend on how the work was split.
 */
#include "pipeline/src/k6_analytics/data_quality.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/duplicate_keys.hpp"
#include "pipeline/src/k6_analytics/feed_validity.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
namespace uni = platform::unicode;

namespace {

// The value of row.stop in a stop time that refers to no stop.
constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;

// An absent value, an empty one and one of white space only are all blank.
bool blank(std::optional<std::string_view> s) { return !s || uni::trim_white_space(*s).empty(); }
// Passes on a view of the same string, so nothing is copied; the conditional needs the explicit
// optional type because its two branches differ.
bool blank(const std::optional<std::string>& s) {
  return blank(s ? std::optional<std::string_view>(*s) : std::nullopt);
}
// Does not trim, unlike blank: a text of spaces only is filled and blank at once.
bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }

// Trips whose every stop time is served by a flexible zone instead of a stop.
absl::flat_hash_set<std::string_view> zone_only_trips(const k2::EntityRecords& r) {
  // The set holds views of the trip ids, not copies, so the records must outlive it.
  absl::flat_hash_set<std::string_view> out;
  const auto& idx = r.stop_times_index;
  // Without flex entries no row can pass the test below. The empty result also lets the caller
  // skip its lookup per trip.
  if (idx.flex.empty()) return out;
  for (const auto& [trip_id, range] : idx.trip_ranges) {
    const auto [first, last] = range;
    // A trip with an empty range would keep zone_only true without a single row to support it, so
    // it is passed over.
    if (first >= last) continue;
    bool zone_only = true;
    for (std::uint32_t i = first; i < last && zone_only; ++i) {
      const auto& row = idx.rows[i];
      const auto* flex = idx.flex_of(row);
      // Each row must lack a stop and name a location group or a location. The first row that
      // fails ends the loop, and the trip is left out.
      zone_only = row.stop == NO_STOP && flex != nullptr && (flex->location_group_id || flex->location_id);
    }
    if (zone_only) out.insert(trip_id.view());
  }
  return out;
}

// A GTFS-JP feed whose first service day lies after today.
bool future_only_service(bool gtfs_jp, const CalendarBitmap& calendar, std::uint32_t today) {
  // Zero stands for an unknown date, with which nothing can be compared.
  if (today == 0 || !gtfs_jp) return false;
  std::optional<std::uint32_t> earliest;
  for (const auto& [service, dates] : calendar) {
    // Searching from 0 gives the first date of the service at all; a service that yields none
    // leaves the minimum as it is.
    const std::optional<std::uint32_t> first = first_date_at_or_after(dates, 0);
    if (first && (!earliest || *first < *earliest)) earliest = first;
  }
  // The comparison is strict: with today 20240110, an earliest day of 20240110 gives false and
  // 20240111 gives true. A calendar without any date gives false.
  return earliest && *earliest > today;
}

// Expects lower-case text and looks for "stop" or "station" as a whole word. The text is cut at
// every code point that is neither letter nor number, so "bus-stop 5" splits into "bus", "stop"
// and "5" and matches, while "stopford" stays one piece and does not.
bool has_generic_word(std::string_view lower) {
  std::string piece;
  bool found = false;
  const auto end_piece = [&] {
    if (piece == "stop" || piece == "station") found = true;
    piece.clear();
  };
  for (std::size_t i = 0; i < lower.size() && !found;) {
    std::size_t len = 1;
    // Works by code point rather than by byte, so a letter of several bytes goes into the piece
    // whole and is not taken for a separator.
    const char32_t cp = uni::detail::decode_at(lower, i, len);
    if (uni::is_alphabetic(cp) || uni::is_number(cp))
      piece.append(lower.substr(i, len));
    else
      end_piece();
    i += len;
  }
  // A name that ends in the word has no separator after it, so the last piece is judged here;
  // "main station" is found only by this call.
  end_piece();
  // The two exceptions apply to the whole name only: "union station" passes, but "union station
  // north" is still reported.
  return found && lower != "union station" && lower != "central station";
}

// Reports a generic word in a stop's name (STP_040) and a child stop whose name lacks that of its
// parent (STP_041). The two are independent, so one stop can get both, in that order.
void check_stop_naming(const k2::EntityRecords& r, std::vector<Notice>& out, std::uint32_t& counter) {
  // Built in full before the walk because a parent may stand after its children in the file. It
  // points into r.stops, and when a stop_id occurs twice the later record wins.
  absl::flat_hash_map<std::string_view, const k2::stops::StopRecord*> by_id;
  for (const auto& s : r.stops) by_id[s.stop_id] = &s;
  for (const auto& s : r.stops) {
    if (!s.stop_name) continue;
    const std::string lower = uni::to_lower(*s.stop_name);
    if (has_generic_word(lower))
      out.push_back(k6_notice(
          counter, {.rule_id = "STP_040",
                    .entity_type = EntityType::Stop,
                    .entity_id = s.stop_id,
                    .scope_key = s.stop_id,
                    .file = "stops.txt",
                    .line = s.line,
                    .field = "stop_name",
                    .observed_value = *s.stop_name,
                    .message = fmt::format("stop_id '{}' adı gereksiz genel 'stop/station' sözcüğü içeriyor: '{}'.",
                                           s.stop_id, *s.stop_name),
                    .remediation = "Genel sözcüğü kaldırın; sözcük resmi adın parçasıysa bu opt-in profili kapatın."}));
    const std::optional<std::string_view> parent_cell = s.raw.get("parent_station");
    if (!parent_cell) continue;
    const std::string_view parent_id = uni::trim_white_space(*parent_cell);
    if (parent_id.empty()) continue;
    const auto it = by_id.find(parent_id);
    // A parent that is unknown or has no name gives nothing to compare with.
    if (it == by_id.end() || !it->second->stop_name) continue;
    const std::string& parent_name = *it->second->stop_name;
    // Both names are lowered, so case does not matter. Under a parent "Central", the child
    // "CENTRAL Platform 1" passes and "Platform 1" is reported. An empty parent name is contained
    // in any name and so reports nothing.
    if (lower.find(uni::to_lower(parent_name)) != std::string::npos) continue;
    out.push_back(k6_notice(
        counter,
        {.rule_id = "STP_041",
         .entity_type = EntityType::Stop,
         .entity_id = s.stop_id,
         .scope_key = s.stop_id,
         .file = "stops.txt",
         .line = s.line,
         .field = "stop_name",
         .observed_value = *s.stop_name,
         .expected_value = fmt::format("{} içermeli", parent_name),
         .message = fmt::format("Alt durak '{}' adı üst istasyon '{}' adını içermiyor.", *s.stop_name, parent_name),
         .remediation = "Alt durak adında üst istasyon adını kullanın; yerel adlandırma farklıysa profili "
                        "kapatın."}));
  }
}

// A notice on the feed as a whole.
Notice feed_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  // Set here for every caller, which therefore fills in only the rule, file and texts.
  fields.entity_type = EntityType::Feed;
  return k6_notice(counter, std::move(fields));
}

// Judges only the part before the first '?' or '#', ignoring ASCII case. "feed.ZIP?v=2" is cut to
// "feed.ZIP" and passes; "get?file=feed.zip" is cut to "get" and fails. With neither mark,
// find_first_of returns npos and the minimum keeps the whole text.
bool arc028_passes(std::string_view url) {
  std::string path(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return path.size() >= 4 && path.ends_with(".zip");
}

// In GTFS the values 0, 2 and 3 offer continuous pickup or drop-off in some form, while 1 and an
// empty field offer none. Either direction is enough.
bool route_continuous(const k2::routes::RouteRecord& rt) {
  const auto set = [](const std::optional<std::uint32_t>& v) { return v && (*v == 0 || *v == 2 || *v == 3); };
  return set(rt.continuous_pickup) || set(rt.continuous_drop_off);
}

// True when no row refers to a stop and at least one names a zone. A row with neither does not
// decide the matter here, whereas in zone_only_trips it rules out its trip.
bool purely_flexible(const k2::stop_times::StopTimesIndex& idx) {
  if (idx.rows.empty()) return false;
  bool zone = false;
  for (const auto& row : idx.rows) {
    if (row.stop != NO_STOP) return false;
    const auto* flex = idx.flex_of(row);
    if (flex != nullptr && (flex->location_group_id || flex->location_id)) zone = true;
  }
  return zone;
}

}  // namespace

namespace {

// The most frequent stop_name when it names more than half of the named
// stops: a majority vote over blocks of stops side by side, its winner
// counted again. (named stops, the name, its count); no name when none has
// the majority.
struct MajorityName {
  std::uint64_t named = 0;
  // A view into the stop records, valid only as long as they are; when it is absent, count is 0.
  std::optional<std::string_view> name;
  std::uint64_t count = 0;
};
// The first pass cancels pairs of different names until one candidate is left. For A, A, B, A, C
// the weight runs 1, 2, 1, 2, 1 and A remains; its recount of 3 out of 5 confirms it. For A, B, C
// the candidate is C, but its recount of 1 out of 3 rejects it.
MajorityName majority_stop_name(const std::vector<k2::stops::StopRecord>& stops) {
  struct Vote {
    std::uint64_t named = 0;
    std::string_view candidate;
    std::uint64_t weight = 0;
  };
  const Vote vote = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, stops.size(), 8192), Vote{},
      [&](const auto& range, Vote v) {
        // Carries on from the vote passed in rather than from a fresh one, since parallel_reduce
        // may hand the result of one block on to the next.
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          if (!stops[i].stop_name) continue;
          ++v.named;
          const std::string_view name = *stops[i].stop_name;
          // At weight 0 all earlier names have been cancelled, so the current name becomes the
          // candidate.
          if (v.weight == 0)
            v.candidate = name, v.weight = 1;
          else if (v.candidate == name)
            ++v.weight;
          else
            --v.weight;
        }
        return v;
      },
      [](Vote a, Vote b) {
        // Merging cancels further pairs of different names, which a name
        // held by more than half of all named stops survives.
        Vote v{a.named + b.named, a.candidate, 0};
        // Equal candidates add their weights, and a side of weight 0 yields to the other.
        // Otherwise the heavier candidate keeps the difference: A with 5 against B with 3 leaves A
        // with 2. A tie leaves weight 0, so the name kept then no longer matters.
        if (a.weight == 0 || (b.weight != 0 && a.candidate == b.candidate))
          v.candidate = b.weight == 0 ? a.candidate : b.candidate, v.weight = a.weight + b.weight;
        else if (b.weight == 0 || a.weight >= b.weight)
          v.weight = a.weight - b.weight;
        else
          v.candidate = b.candidate, v.weight = b.weight - a.weight;
        return v;
      });
  MajorityName out{vote.named, std::nullopt, 0};
  // Weight 0 means that there are no named stops or that they all cancelled out; a majority name
  // would have kept some weight.
  if (vote.weight == 0) return out;
  // The vote shows only that no other name can have the majority. Without a majority the candidate
  // may vary with the split into blocks; the exact recount discards it then, so the result is the
  // same on every run.
  const std::uint64_t count = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, stops.size(), 8192), std::uint64_t{0},
      [&](const auto& range, std::uint64_t c) {
        for (std::size_t i = range.begin(); i != range.end(); ++i)
          c += stops[i].stop_name && *stops[i].stop_name == vote.candidate;
        return c;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  // Exactly half is not enough: 2 of 4 gives 4 > 4, which is false.
  if (2 * count > vote.named) out.name = vote.candidate, out.count = count;
  return out;
}

// Everything but the duplicate keys and the missing recommended files, in
// the order of the family.
void check_data_quality_fields(const k2::EntityRecords& r, const CalendarBitmap& calendar,
                               const gtfs_config::ValidatorConfig& config, std::uint32_t given_today,
                               const FilesContext& files, std::vector<Notice>& out, std::uint32_t& counter) {
  // A reference date that is no calendar day is unknown: nothing is compared
  // with it (the stage lists the checks that did not run).
  const std::uint32_t today = known_today(given_today);
  const bool future_only = future_only_service(r.is_gtfs_jp, calendar, today);
  // These flags keep a check from reporting on data that could not be used. For the calendar,
  // either of the two files will do.
  const bool agency = files.usable("agency.txt"), routes = files.usable("routes.txt"),
             trips = files.usable("trips.txt"), stops = files.usable("stops.txt"),
             stop_times = files.usable("stop_times.txt"), feed_info = files.usable("feed_info.txt"),
             calendar_file = files.usable("calendar.txt") || files.usable("calendar_dates.txt");

  if (config.source_url && !arc028_passes(*config.source_url))
    out.push_back(feed_notice(
        counter, {.rule_id = "ARC_028",
                  .file = "source_url",
                  .field = "source_url",
                  .observed_value = *config.source_url,
                  .expected_value = "kalıcı URL .../dosya.zip",
                  .message = fmt::format("GTFS yayın URL'si bir .zip dosya adıyla bitmiyor: '{}'.", *config.source_url),
                  .remediation = "Feed'i kalıcı ve açık bir .zip dosya adı içeren URL'de yayımlayın."}));

  if (stops && config.stop_name_best_practices) check_stop_naming(r, out, counter);

  if (trips && calendar_file && !r.trips.empty()) {
    // With no known date, a calendar with any service in it is enough. With a known date, some
    // service must have a day on or after it, so a feed that starts only later counts as valid
    // here.
    bool valid = !calendar.empty();
    if (today != 0) {
      valid = false;
      for (const auto& [service, dates] : calendar)
        if (first_date_at_or_after(dates, today)) {
          valid = true;
          break;
        }
    }
    if (!valid)
      out.push_back(
          feed_notice(counter, {.rule_id = "DQ_005",
                                .file = "calendar.txt",
                                .message = "Feed'de bugün itibarıyla aktif seferi olan servis bulunamadı.",
                                .remediation = "calendar.txt veya calendar_dates.txt verilerini güncelleyin."}));
  }

  if (trips && !r.trips.empty()) {
    // Trips served by zones alone are left out of the share altogether, counted neither as having
    // a shape nor as lacking one.
    const absl::flat_hash_set<std::string_view> zone_only = zone_only_trips(r);
    // Counted in blocks side by side; sums of counts do not depend on the split.
    using Counts = std::pair<std::uint64_t, std::uint64_t>;  // (remaining, shapeless)
    const auto [remaining, shapeless] = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, r.trips.size(), 8192), Counts{0, 0},
        [&](const auto& range, Counts c) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const auto& t = r.trips[i];
            if (!zone_only.empty() && zone_only.contains(t.trip_id.view())) continue;
            ++c.first;
            // A trip has no shape when its index is 0, lies outside the interned texts or leads to
            // an empty text. The range test must come before the access.
            if (t.shape_id == 0 || t.shape_id >= r.trip_intern.shape_id.size() ||
                r.trip_intern.shape_id[t.shape_id].view().empty())
              ++c.second;
          }
          return c;
        },
        [](Counts a, Counts b) {
          return Counts{a.first + b.first, a.second + b.second};
        });
    // Every trip may have been left out as zone-only, and the share would then divide by zero.
    if (remaining > 0) {
      const double share = static_cast<double>(shapeless) / static_cast<double>(remaining);
      // Strictly above the limit: 4 of 5 trips without a shape is not reported, 9 of 10 is.
      if (share > 0.8)
        out.push_back(feed_notice(
            counter,
            {.rule_id = "DQ_006",
             .file = "trips.txt",
             .observed_value = fmt::format("{:.0f}%", share * 100),
             .expected_value = "≤ %80",
             .message = fmt::format(
                 "Seferlerin %{:.0f}'ında shape_id eksik — harita gösterimi ve coğrafi analiz kısıtlı.", share * 100),
             .remediation = "shapes.txt dosyasını oluşturun ve trips.txt'deki shape_id alanlarını doldurun."}));
    }
  }

  if (stop_times && !r.trips.empty() && r.stop_times_index.rows.empty())
    out.push_back(feed_notice(counter, {.rule_id = "DQ_009",
                                        .file = "stop_times.txt",
                                        .observed_value = "0 stop_times kaydı",
                                        .message = "Feed'de sefer var ancak hiç stop_times kaydı yok.",
                                        .remediation = "stop_times.txt dosyasını oluşturun ve doldurun."}));

  if (stops && r.stops.size() == 1)
    out.push_back(
        feed_notice(counter, {.rule_id = "DQ_011",
                              .file = "stops.txt",
                              .observed_value = "1",
                              .expected_value = "≥ 2",
                              .message = "Feed'de yalnızca 1 durak var — işlevsel transit verisi oluşturulamaz.",
                              .remediation = "stops.txt'e en az 2 durak ekleyin."}));

  if (agency && routes) {
    const std::size_t a = r.agency.size();
    // With at most one agency, each route without an agency_id gets its own notice. From six
    // agencies on there is a single notice for the feed, given only if no route has the field
    // filled. Two to five agencies lead to no notice here.
    if (a <= 1) {
      for (const auto& rt : r.routes) {
        if (!blank(rt.agency_id)) continue;
        const std::string& label = filled(rt.route_short_name) ? *rt.route_short_name : rt.route_id;
        out.push_back(k6_notice(
            counter, {.rule_id = "RTS_025",
                      .entity_type = EntityType::Route,
                      .entity_id = rt.route_id,
                      .scope_key = rt.route_id,
                      .file = "routes.txt",
                      .line = rt.line,
                      .field = "agency_id",
                      .message = fmt::format("'{}' hattında agency_id boş — önerilen alan; tek işletici olsa bile "
                                             "doldurulması iyi uygulamadır.",
                                             label),
                      .remediation = "routes.txt'teki agency_id sütununu işleten ajansın agency_id'siyle doldurun."}));
      }
    } else if (a >= 6 &&
               std::none_of(r.routes.begin(), r.routes.end(), [](const auto& rt) { return !blank(rt.agency_id); })) {
      out.push_back(feed_notice(
          counter, {.rule_id = "DQ_012",
                    .file = "agency.txt",
                    .message = fmt::format("Feed'de {} işletici var ancak hiçbir rotada agency_id atanmamış.", a),
                    .remediation = "routes.txt'deki agency_id sütununu doldurun."}));
    }
  }

  if (trips && (r.trips.size() == 1 || r.trips.size() == 2))
    out.push_back(feed_notice(
        counter,
        {.rule_id = "DQ_013",
         .file = "trips.txt",
         .observed_value = fmt::format("{}", r.trips.size()),
         .expected_value = "≥ 3",
         .message = fmt::format("Feed'de yalnızca {} sefer var — işlevsel transit veri için en az 3 sefer önerilir.",
                                r.trips.size()),
         .remediation = "trips.txt'e daha fazla sefer ekleyin."}));

  if (routes && !r.routes.empty()) {
    struct Field {
      std::string_view rule, column, message, remediation;
    };
    // The rules form the outer loop, so all DQ_003 notices come before the first DQ_004. Both
    // messages take the route_id and then the label, and need fmt::runtime because the text is
    // chosen at run time.
    for (const Field& f :
         {Field{"DQ_003", "route_desc",
                "'{}' ({}) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor.",
                "routes.txt'e route_desc açıklaması ekleyin."},
          Field{"DQ_004", "route_url",
                "'{}' ({}) hattında route_url alanı boş; yolcular hat web sayfasına "
                "yönlendirilemiyor.",
                "routes.txt'e route_url bağlantısı ekleyin."}}) {
      // Each notice is built side by side with the number it would have
      // had in a walk in file order.
      std::vector<std::uint32_t> listed;
      // Collected serially first, since the number of hits must be known before slots and numbers
      // can be handed out. If the cell cannot be found at all, that counts as blank too.
      for (std::uint32_t i = 0; i < r.routes.size(); ++i)
        if (!r.routes[i].route_id.empty() && blank(r.routes[i].raw.get(f.column))) listed.push_back(i);
      const std::size_t first = out.size();
      // Resized before the parallel loop, so each task writes only to its own slots and the vector
      // cannot move its storage meanwhile.
      out.resize(first + listed.size());
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, listed.size(), 256), [&](const auto& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
          const auto& rt = r.routes[listed[k]];
          // The first name that is filled, short before long, with the route_id as the last
          // resort.
          const std::string& label = filled(rt.route_short_name)  ? *rt.route_short_name
                                     : filled(rt.route_long_name) ? *rt.route_long_name
                                                                  : rt.route_id;
          // A local copy, because k6_notice takes the counter as an argument it may advance and
          // the shared one is only read inside the loop. With counter at 10, the entry k = 3
          // starts from 13.
          std::uint32_t number = counter + static_cast<std::uint32_t>(k);
          out[first + k] = k6_notice(number, {.rule_id = f.rule,
                                              .entity_type = EntityType::Route,
                                              .entity_id = rt.route_id,
                                              .scope_key = rt.route_id,
                                              .file = "routes.txt",
                                              .line = rt.line,
                                              .field = std::string(f.column),
                                              .observed_value = rt.route_id,
                                              .message = fmt::format(fmt::runtime(f.message), rt.route_id, label),
                                              .remediation = f.remediation});
        }
      });
      // Moves the shared counter past the numbers just used; without this the next notice would
      // repeat them.
      counter += static_cast<std::uint32_t>(listed.size());
    }
  }

  if (stops && !r.stops.empty()) {
    // Less than one degree from zero; a missing coordinate does not count. Both coordinates must
    // be near zero, so 0.5, -0.3 is counted and a stop on the equator at longitude 32 is not.
    const auto near_zero = [](const std::optional<double>& v) { return v && std::abs(*v) < 1.0; };
    const auto n = std::count_if(r.stops.begin(), r.stops.end(), [&](const auto& s) {
      return !s.stop_id.empty() && near_zero(s.stop_lat) && near_zero(s.stop_lon);
    });
    if (n > 0)
      out.push_back(feed_notice(
          counter,
          {.rule_id = "DQ_017",
           .file = "stops.txt",
           .field = "stop_lat/stop_lon",
           .observed_value = fmt::format("{}", n),
           .message = fmt::format(
               "{} durağın koordinatı (0°, 0°) civarında — bu Afrika kıyısı açıklarıdır; muhtemelen yanlış değer.", n),
           .remediation = "Durak koordinatlarını gerçek konuma göre düzeltin."}));
  }

  // Only the first feed_info record is judged. It receives the cleaned date and the future-only
  // finding from above.
  if (feed_info && !r.feed_info.empty())
    check_feed_validity(r.feed_info.front(), today, config.feed_info_expiry_warning_days, future_only, out, counter);

  if (stops) {
    // Only a name of more than 80% of the named stops is reported, so only
    // a majority name can be.
    const MajorityName majority = majority_stop_name(r.stops);
    const std::uint64_t named = majority.named;
    // Below five named stops a shared name says little. At exactly five, all must share it, since
    // 4 of 5 is 0.8 and the limit below is strict.
    if (named >= 5 && majority.name) {
      const std::string_view top_name = *majority.name;
      const std::uint64_t top = majority.count;
      const double share = static_cast<double>(top) / static_cast<double>(named);
      if (share > 0.8)
        out.push_back(feed_notice(
            counter,
            {.rule_id = "DQ_022",
             .file = "stops.txt",
             .field = "stop_name",
             .observed_value = fmt::format("{:.0f}%", share * 100),
             .expected_value = "≤80%",
             .message = fmt::format("Durakların {}/{} tanesinin adı '{}' — yer tutucu veya test verisi olabilir.", top,
                                    named, top_name),
             .remediation = "Her durağa gerçek konumunu yansıtan benzersiz bir stop_name verin."}));
    }
  }
}

}  // namespace

// Appends to out and advances counter in the order field checks, duplicate keys, missing files.
// Callers get the same sequence however the two parallel parts are scheduled.
void check_data_quality(const k2::EntityRecords& r, const CalendarBitmap& calendar,
                        const gtfs_config::ValidatorConfig& config, std::uint32_t given_today,
                        const FilesContext& files, std::vector<Notice>& out, std::uint32_t& counter) {
  // The duplicate-key scan of the large tables runs beside the other
  // checks; its notices follow theirs, numbered on as if it ran after them.
  std::vector<Notice> duplicates;
  // Counts from zero because the number of notices from the field checks is not yet known while
  // the scan runs.
  std::uint32_t duplicate_counter = 0;
  // Each branch writes only to its own list and counter, so no lock is needed. The call returns
  // after both have finished, and only then may the lists be joined.
  tbb::parallel_invoke([&] { check_data_quality_fields(r, calendar, config, given_today, files, out, counter); },
                       [&] { check_duplicate_keys(r, files, duplicates, duplicate_counter); });
  notice_factory::append_numbered(out, counter, duplicates, duplicate_counter);

  // With no agencies, routes, stops or trips there is no feed content for which the recommended
  // files could be missed.
  if (!r.agency.empty() || !r.routes.empty() || !r.stops.empty() || !r.trips.empty()) {
    // The record of available files decides when there is one; otherwise a file counts as present
    // if it gave at least one record.
    const bool shapes_present =
        files.availability != nullptr ? recovery::present(files.availability, "shapes.txt") : !r.shapes.empty();
    const bool feed_info_present =
        files.availability != nullptr ? recovery::present(files.availability, "feed_info.txt") : !r.feed_info.empty();
    // The absence of shapes.txt is not reported here if the index lists continuous stop times, if
    // a route offers continuous service, or if the feed is served by zones alone. feed_info.txt is
    // judged regardless.
    const bool shapes_missing = !shapes_present && r.stop_times_index.continuous.empty() &&
                                std::none_of(r.routes.begin(), r.routes.end(), route_continuous) &&
                                !purely_flexible(r.stop_times_index);
    // Two missing files share one notice, so this chain adds at most one ARC_020.
    if (shapes_missing && !feed_info_present)
      out.push_back(feed_notice(
          counter,
          {.rule_id = "ARC_020",
           .file = "shapes.txt/feed_info.txt",
           .message = "Feed'de shapes.txt ve feed_info.txt dosyaları yok — her ikisi de önerilir.",
           .remediation = "shapes.txt ile güzergah geometrisi ve feed_info.txt ile yayıncı bilgisi ekleyin."}));
    else if (shapes_missing)
      out.push_back(
          feed_notice(counter, {.rule_id = "ARC_020",
                                .file = "shapes.txt",
                                .message = "Feed'de shapes.txt dosyası yok — güzergah geometrisi için önerilir.",
                                .remediation = "shapes.txt dosyası oluşturarak güzergah geometrisi ekleyin."}));
    else if (!feed_info_present)
      out.push_back(feed_notice(
          counter, {.rule_id = "ARC_020",
                    .file = "feed_info.txt",
                    .message = "Feed'de feed_info.txt dosyası yok — yayıncı ve geçerlilik bilgisi için önerilir.",
                    .remediation = "feed_info.txt dosyası oluşturarak yayıncı bilgisini tanımlayın."}));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
