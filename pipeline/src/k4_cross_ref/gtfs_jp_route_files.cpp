/*
 * Checks GTFS-JP route data through two entry points that read the run's records and append
 * notices to run.notices. One walks routes_jp.txt, pattern_jp.txt and the trips for bad ids, dates
 * and pattern links, and reports each problem as it is met. The other first groups the records
 * that lack a field v4 requires and then emits one notice per file and field. Neither entry point
 * looks at run.profile, so the caller must pick the one that fits. The lookup sets and groups hold
 * views into the records or literals and live only for one call.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_route_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k1_parse::text::trim;

constexpr std::string_view DATE_REMEDIATION = "route_update_date değerini geçerli bir YYYYMMDD tarihi olarak girin.";

// Absent and whitespace-only count the same, so a cell holding just spaces is reported as missing.
bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

void check_routes_jp_ids(const JpRun& run) {
  absl::flat_hash_set<std::string_view> routes;
  for (const auto& route : run.records.routes)
    if (!route.route_id.empty()) routes.insert(route.route_id);
  // Maps an id to the line of its first row; the keys are views into the routes_jp records, which
  // outlive the map.
  absl::flat_hash_map<std::string_view, std::uint64_t> first_line;
  for (const auto& r : run.records.routes_jp) {
    const std::string_view id = trim(r.id);
    if (id.empty()) {
      run.notices.push_back(
          notice(run.counter, {.rule_id = "JPN_015",
                               .entity_type = EntityType::Route,
                               .file = "routes_jp.txt",
                               .line = r.line,
                               .field = "route_id",
                               .observed_value = std::string(),
                               .expected_value = "routes.txt'te tanımlı route_id",
                               .message = "routes_jp.txt satırında route_id eksik.",
                               .remediation = "routes_jp.txt'te routes.txt'te tanımlı bir route_id kullanın."}));
      // A row without an id must not reach the map, or the second such row would also be reported
      // as a repeat.
      continue;
    }
    const std::string text(id);
    // try_emplace leaves an existing entry alone, so a third or fourth repeat still names the
    // first line and not the one just before it.
    const auto [it, inserted] = first_line.try_emplace(id, r.line);
    if (!inserted)
      run.notices.push_back(notice(
          run.counter,
          {.rule_id = "JPN_015",
           .entity_type = EntityType::Route,
           .entity_id = text,
           .scope_key = text,
           .file = "routes_jp.txt",
           .line = r.line,
           .field = "route_id",
           .observed_value = text,
           .expected_value = "unique",
           .message = fmt::format("routes_jp.txt route_id '{}' tekrarlanıyor (ilk görünüm: satır {}).", id, it->second),
           .remediation = "Her routes_jp kaydı için benzersiz bir route_id kullanın."}));
    // A repeat is still a reference of its own.
    if (!routes.contains(id))
      run.notices.push_back(
          notice(run.counter, {.rule_id = "JPN_015",
                               .entity_type = EntityType::Route,
                               .entity_id = text,
                               .scope_key = text,
                               .file = "routes_jp.txt",
                               .line = r.line,
                               .field = "route_id",
                               .observed_value = text,
                               .message = fmt::format("routes_jp.txt route_id '{}' routes.txt'te tanımlı değil.", id),
                               .remediation = "route_id değerini routes.txt'te tanımlı bir rota ile eşleştirin."}));
  }
}

// Serves both route files, which share the route_update_date field; `key` supplies the entity id
// because the record types differ. An absent date is accepted, while a present but empty one fails
// the length test and is reported.
template <typename Records, typename Key>
void check_update_dates(const JpRun& run, const Records& records, std::string_view file, Key key) {
  for (const auto& r : records) {
    if (!r.route_update_date || valid_gtfs_jp_date(*r.route_update_date)) continue;
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_016",
         .entity_type = EntityType::Row,
         .entity_id = key(r),
         .file = file,
         .line = r.line,
         .field = "route_update_date",
         .observed_value = *r.route_update_date,
         .expected_value = "YYYYMMDD",
         .message = fmt::format("{} route_update_date '{}' geçerli bir tarih değil.", file, *r.route_update_date),
         .remediation = DATE_REMEDIATION}));
  }
}

// Requires a filled, unique jp_pattern_id in each row. Unlike the routes_jp ids, these are
// compared only among themselves; the references from trips are tested in check_trip_patterns.
void check_pattern_ids(const JpRun& run) {
  const auto& patterns = run.records.pattern_jp;
  if (patterns.empty()) return;
  absl::flat_hash_map<std::string_view, std::uint64_t> first_line;
  for (const auto& p : patterns) {
    const std::string_view id = trim(p.id);
    if (id.empty()) {
      run.notices.push_back(notice(
          run.counter, {.rule_id = "JPN_017",
                        .entity_type = EntityType::Row,
                        .file = "pattern_jp.txt",
                        .line = p.line,
                        .field = "jp_pattern_id",
                        .observed_value = std::string(),
                        .expected_value = "dolu ve tekil",
                        .message = "pattern_jp.txt satırında jp_pattern_id eksik — dosya mevcutsa bu alan zorunludur.",
                        .remediation = "pattern_jp.txt'teki her satıra benzersiz bir jp_pattern_id girin."}));
      continue;
    }
    const auto [it, inserted] = first_line.try_emplace(id, p.line);
    // A first sighting needs nothing more, so the owned copy of the id is built for repeats only.
    if (inserted) continue;
    const std::string text(id);
    run.notices.push_back(
        notice(run.counter,
               {.rule_id = "JPN_017",
                .entity_type = EntityType::Row,
                .entity_id = text,
                .scope_key = text,
                .file = "pattern_jp.txt",
                .line = p.line,
                .field = "jp_pattern_id",
                .observed_value = text,
                .expected_value = "unique",
                .message = fmt::format("jp_pattern_id '{}' tekrarlanıyor (ilk görünüm: satır {}).", id, it->second),
                .remediation = "Her duruş paterni için benzersiz bir jp_pattern_id kullanın."}));
  }
}

// Follows the jp_pattern_id of each trip to pattern_jp.txt. Every trip with an unknown id gets its
// own notice, even when many trips share that id.
void check_trip_patterns(const JpRun& run) {
  // Without the file there is nothing to refer to, and each filled jp_pattern_id would be reported
  // as undefined. A file that is present but has no rows does pass this test, so filled ids are
  // then reported.
  if (!run.pattern_jp) return;
  const auto& r = run.records;
  absl::flat_hash_set<std::string_view> patterns;
  for (const auto& p : r.pattern_jp)
    if (!p.id.empty()) patterns.insert(p.id);
  for (const auto& trip : r.trips) {
    // The trip holds only a key into the intern table, so the text has to be looked up. An empty
    // text means the trip names no pattern, which is allowed.
    const std::string_view value = k2::trips::TripInternTable::at(r.trip_intern.jp_pattern_id, trip.jp_pattern_id);
    if (value.empty() || patterns.contains(value)) continue;
    const std::string id(trip.trip_id.view());
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_018",
         .entity_type = EntityType::Trip,
         .entity_id = id,
         .scope_key = id,
         .file = "trips.txt",
         .line = trip.line,
         .field = "jp_pattern_id",
         .observed_value = std::string(value),
         .message = fmt::format("'{}' seferindeki jp_pattern_id '{}' pattern_jp.txt'te tanımlı değil.", id, value),
         .remediation = "jp_pattern_id değerini pattern_jp.txt'te tanımlı bir paterne bağlayın."}));
  }
}

// A record that lacks a field v4 requires. Only what the grouped notice
// needs is held, so a file of many such records costs little.
struct Candidate {
  EntityType entity_type;
  // Borrowed from the record, so a Candidate must not outlive run.records.
  std::optional<std::string_view> entity_id;
  std::uint64_t line;
  // Used only when the group ends up with a single record; the summary notice builds its own text.
  std::string_view remediation;
};

// Collects the records that lack one field while holding at most six of them. If the first has no
// id and seven with ids follow, count is 8, with_id is 5 and `first` has 6 entries.
struct Group {
  std::vector<Candidate> first;  // the first candidate and up to 5 with an entity id
  std::uint64_t count = 0;
  std::size_t with_id = 0;

  void add(Candidate c) {
    // Decided before with_id is raised; the other way round, the fifth record with an id would see
    // 5 and be dropped. The first record is kept even without an id, because a group of one
    // reports its line.
    const bool keep = count == 0 || (c.entity_id && with_id < 5);
    if (c.entity_id && with_id < 5) ++with_id;
    ++count;
    if (keep) first.push_back(c);
  }
};

}  // namespace

bool valid_gtfs_jp_date(std::string_view text) {
  // The fixed length also keeps the three digit reads below within the text.
  if (text.size() != 8) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // Relies on the digit test above: each character is known to be 0 to 9, so the subtraction
  // cannot wrap. For 20240229 the three calls give 2024, 2 and 29.
  const auto number = [&](std::size_t at, std::size_t len) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + len; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  const unsigned year = number(0, 4);
  const unsigned month = number(4, 2);
  const unsigned day = number(6, 2);
  // Must come before the table lookup, since month 0 or 13 would index outside DAYS.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February 2023 takes 28 from the table, so 20230229 fails; in 2024 the limit is 29 and 20240229
  // passes.
  const unsigned last = month == 2 && leap ? 29 : DAYS[month - 1];
  return day <= last;
}

void check_jp_v4_required_fields(const JpRun& run) {
  const auto& r = run.records;
  constexpr std::string_view AGENCY_REMEDIATION = "agency.txt'teki agency_lang alanını doldurun.";
  constexpr std::string_view STOP_REMEDIATION =
      "stops.txt'e location_type sütununu ekleyin; normal durak için 0 veya boş hücre geçerlidir.";
  constexpr std::string_view FEED_REMEDIATION = "feed_info.txt'teki ilgili zorunlu alanı doldurun.";

  // An ordered map, so notices come out sorted by file and then field, whatever order the groups
  // were filled in: agency.txt, feed_info.txt, stops.txt, and feed_end_date ahead of
  // feed_start_date.
  std::map<std::pair<std::string_view, std::string_view>, Group> groups;
  for (const auto& a : r.agency)
    if (blank(a.agency_lang))
      groups[{"agency.txt", "agency_lang"}].add(
          {EntityType::Agency, a.agency_id ? std::optional<std::string_view>(*a.agency_id) : std::nullopt, a.line,
           AGENCY_REMEDIATION});
  // Asks only whether the raw row has the key, not what it holds, so an empty value under an
  // existing key is no gap.
  for (const auto& s : r.stops)
    if (!s.raw.contains("location_type"))
      groups[{"stops.txt", "location_type"}].add({EntityType::Stop, s.stop_id, s.line, STOP_REMEDIATION});
  // Only the first feed_info record is examined, and a feed without one gets no notice for these
  // fields.
  if (!r.feed_info.empty()) {
    const auto& info = r.feed_info.front();
    // One candidate serves up to three groups, since the fields are missing from the same row.
    const Candidate feed{EntityType::Feed, std::nullopt, info.line, FEED_REMEDIATION};
    if (!info.feed_start_date) groups[{"feed_info.txt", "feed_start_date"}].add(feed);
    if (!info.feed_end_date) groups[{"feed_info.txt", "feed_end_date"}].add(feed);
    if (blank(info.feed_version)) groups[{"feed_info.txt", "feed_version"}].add(feed);
  }

  for (const auto& [key, group] : groups) {
    const auto& [file, field] = key;
    // A group comes into being only together with its first add, so `first` is never empty here.
    const Candidate& head = group.first.front();
    gtfs_core::notice::Notice n;
    // A lone record can be pointed at directly, with its own entity, id and line. Several records
    // get one feed-level notice without a line, which carries the count and some ids instead.
    if (group.count == 1) {
      const OptText id = head.entity_id ? OptText(std::string(*head.entity_id)) : std::nullopt;
      n = notice(run.counter,
                 {.rule_id = "JPN_022",
                  .entity_type = head.entity_type,
                  .entity_id = id,
                  .file = file,
                  .line = head.line,
                  .field = field,
                  .observed_value = "1",
                  .message = fmt::format("GTFS-JP v4'te {} içindeki {} alanı 1 kayıtta eksik veya boş.", file, field),
                  .remediation = head.remediation});
      n.set_detail("affected_records", "1");
      if (id) n.set_detail("example_record_ids", *id);
    } else {
      const std::string count = std::to_string(group.count);
      n = notice(
          run.counter,
          {.rule_id = "JPN_022",
           .entity_type = EntityType::Feed,
           .file = file,
           .field = field,
           .observed_value = count,
           .message = fmt::format("GTFS-JP v4'te {} içindeki {} alanı {} kayıtta eksik veya boş.", file, field, count),
           .remediation = fmt::format("{} içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun.", file)});
      // Replaces the details as a whole, so the example ids have to be added after it.
      n.details = gtfs_core::notice::Details{{"affected_records", count}};
      std::vector<std::string_view> ids;
      // Skips a first candidate kept without an id, which leaves at most five ids. With eight
      // stops affected, the notice says 8 and lists the first five.
      for (const Candidate& c : group.first)
        if (c.entity_id) ids.push_back(*c.entity_id);
      if (!ids.empty()) n.set_detail("example_record_ids", fmt::format("{}", fmt::join(ids, ", ")));
    }
    run.notices.push_back(std::move(n));
  }
}

// The order of the calls is the order of the notices, and each check draws on the same
// run.counter, so moving a call changes the output. Dates of pattern_jp.txt are tested before
// those of routes_jp.txt.
void check_jp_route_pattern_files(const JpRun& run) {
  check_routes_jp_ids(run);
  check_update_dates(run, run.records.pattern_jp, "pattern_jp.txt",
                     [](const k2::PatternJpRecord& p) { return OptText(p.id); });
  check_update_dates(run, run.records.routes_jp, "routes_jp.txt",
                     [](const k2::RouteJpRecord& p) { return OptText(p.id); });
  check_pattern_ids(run);
  check_trip_patterns(run);
}

}  // namespace gtfs_pipeline::k4_cross_ref
