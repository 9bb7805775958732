/*
 * Holds the GTFS-JP checks on the language, currency, agency and office data of a feed, plus the
 * presence of translations and feed_info. Each check reads run.records and appends notices to
 * run.notices, and none relies on another having run; check_gtfs_jp picks the ones a profile
 * needs. Some checks raise a notice per bad record, while others count the records and raise one
 * notice per value or file, so that a fault shared by a whole table does not flood the list.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_locale.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "platform/tz/tz.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k1_parse::text::trim;

constexpr std::string_view OFFICE_REMEDIATION =
    "jp_office_id değerini office_jp.txt'te tanımlı bir office_id ile eşleştirin.";

// Matches the whole text without regard to ASCII case: "JA" passes, "ja-JP" does not.
bool is_ja(std::string_view s) { return k1_parse::text::ascii_iequals(s, "ja"); }

// True for an empty text, so callers test the length as well. Full-width digits fail, since their
// UTF-8 bytes lie outside '0' to '9'.
bool ascii_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Absent, empty and whitespace-only values all count as blank.
bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// A tally of records per key: how many, the first few ids, the first line.
struct Tally {
  std::uint64_t count = 0;
  std::vector<std::string> examples;
  std::uint64_t line = 0;

  void add(std::string_view id, std::uint64_t record_line) {
    // The count is compared before it grows, so the line is taken from the first record alone.
    if (count++ == 0) line = record_line;
    // Three ids at most are kept, in the order they were added, while count goes on growing.
    if (examples.size() < 3) examples.emplace_back(id);
  }
};

// Finishes an aggregate notice. The details are assigned as a whole, replacing any that were set
// on the notice before.
void push_tally(const JpRun& run, gtfs_core::notice::Notice n, const Tally& t, std::string_view profile_name) {
  // For five fares F1 to F5 this gives "F1, F2, F3" next to an affected_records of "5".
  const std::string joined = fmt::format("{}", fmt::join(t.examples, ", "));
  n.details = gtfs_core::notice::Details{{"message_variant", "aggregate"},
                                         {"jp_profile", std::string(profile_name)},
                                         {"affected_records", std::to_string(t.count)},
                                         {"example_record_ids", joined}};
  run.notices.push_back(std::move(n));
}

// The agency a locale notice names: its agency_id, even an empty one, else
// its name.
std::optional<std::string> agency_key(const k2::agency::AgencyRecord& a) {
  if (a.agency_id) return *a.agency_id;
  if (!a.agency_name.empty()) return a.agency_name;
  return std::nullopt;
}

// Accepts 13 ASCII digits, alone or followed by '_' and at least one more character.
bool valid_corporate_number(std::string_view id) {
  const std::size_t bar = id.find('_');
  // Without an underscore bar is npos and substr takes the whole id.
  const std::string_view body = id.substr(0, bar);
  if (body.size() != 13 || !ascii_digits(body)) return false;
  // With the underscore at index 13, an id of 14 characters ends there and fails, while one of 15
  // has a branch part and passes.
  return bar == std::string_view::npos || bar + 1 < id.size();
}

// Digits, spaces, parentheses, plus and minus are allowed, and at least three digits are needed:
// "(0)12" passes, "-12" has two digits and fails, and a letter fails at once.
bool valid_phone(std::string_view s) {
  std::size_t digits = 0;
  for (const char c : s) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != ' ' && c != '(' && c != ')' && c != '+' && c != '-')
      return false;
  }
  return digits >= 3;
}

}  // namespace

// Reports trips and routes whose jp_office_id is not in office_jp.txt, trips first. Each record
// gets its own notice, with no grouping by office.
void check_jp_office_references(const JpRun& run) {
  const auto& r = run.records;
  // Without office rows there is nothing to compare with; going on would report every reference in
  // the feed.
  if (r.office_jp.empty()) return;
  absl::flat_hash_set<std::string_view> offices;
  for (const auto& o : r.office_jp)
    if (!o.office_id.empty()) offices.insert(o.office_id);
  for (const auto& trip : r.trips) {
    // Trips store an interned value, so the text comes from the shared table. Routes below hold
    // their own text.
    const std::string_view value = k2::trips::TripInternTable::at(r.trip_intern.jp_office_id, trip.jp_office_id);
    // An empty value means no office is named. The comparison is exact, with no trimming on either
    // side.
    if (value.empty() || offices.contains(value)) continue;
    const std::string id(trip.trip_id.view());
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_002",
         .entity_type = EntityType::Trip,
         .entity_id = id,
         .scope_key = id,
         .file = "trips.txt",
         .line = trip.line,
         .field = "jp_office_id",
         .observed_value = std::string(value),
         .message = fmt::format("'{}' seferindeki jp_office_id ('{}') office_jp.txt'te tanımlı değil.", id, value),
         .remediation = OFFICE_REMEDIATION}));
  }
  for (const auto& route : r.routes) {
    if (!route.jp_office_id || route.jp_office_id->empty() || offices.contains(*route.jp_office_id)) continue;
    run.notices.push_back(notice(
        run.counter, {.rule_id = "JPN_002",
                      .entity_type = EntityType::Route,
                      .entity_id = route.route_id,
                      .scope_key = route.route_id,
                      .file = "routes.txt",
                      .line = route.line,
                      .field = "jp_office_id",
                      .observed_value = *route.jp_office_id,
                      .message = fmt::format("'{}' hattındaki jp_office_id ('{}') office_jp.txt'te tanımlı değil.",
                                             route.route_id, *route.jp_office_id),
                      .remediation = OFFICE_REMEDIATION}));
  }
}

// The same pattern as for offices: collect the defined ids, then report the rows that name another
// one.
void check_jp_agency_jp_references(const JpRun& run) {
  const auto& r = run.records;
  if (r.agency_jp.empty()) return;
  absl::flat_hash_set<std::string_view> agencies;
  for (const auto& a : r.agency)
    if (a.agency_id && !a.agency_id->empty()) agencies.insert(*a.agency_id);
  for (const auto& a : r.agency_jp) {
    // Rows without an agency_id are left to check_jp_agency_jp_rows, which reports the gap as
    // JPN_012.
    if (!a.agency_id || a.agency_id->empty() || agencies.contains(*a.agency_id)) continue;
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_003",
         .entity_type = EntityType::Agency,
         .entity_id = *a.agency_id,
         .scope_key = *a.agency_id,
         .file = "agency_jp.txt",
         .line = a.line,
         .field = "agency_id",
         .observed_value = *a.agency_id,
         .message = fmt::format("agency_jp.txt'teki agency_id ('{}') agency.txt'te tanımlı değil.", *a.agency_id),
         .remediation = "agency_jp.txt'teki agency_id değerini agency.txt'te tanımlı bir agency_id ile eşleştirin."}));
  }
}

void check_jp_translations_present(const JpRun& run) {
  // Looks at the parsed rows, not at the file, so a translations.txt that yielded no row is
  // reported like an absent one.
  if (!run.records.translations.empty()) return;
  run.notices.push_back(notice(
      run.counter,
      {.rule_id = "JPN_004",
       .entity_type = EntityType::Feed,
       .file = "translations.txt",
       .field = "translations",
       .message =
           "GTFS-JP feed'inde translations.txt eksik — profil bunu (özellikle stop_name kana/ja-Hrkt okumaları için) "
           "zorunlu kılar.",
       .remediation =
           "translations.txt ekleyin ve en azından stop_name için language=ja-Hrkt (かな) çevirileri sağlayın."}));
}

// Counts the gaps instead of listing them, giving at most one JPN_011 for agencies and one for
// routes.
void check_jp_missing_agency_ids(const JpRun& run) {
  const auto& r = run.records;
  std::uint64_t agencies = 0;
  // With three agencies of which one has a blank id, the sum is 1 and the notice carries "1" as
  // its observed value.
  for (const auto& a : r.agency) agencies += blank(a.agency_id) ? 1 : 0;
  if (agencies > 0)
    run.notices.push_back(notice(
        run.counter, {.rule_id = "JPN_011",
                      .entity_type = EntityType::Feed,
                      .file = "agency.txt",
                      .field = "agency_id",
                      .observed_value = std::to_string(agencies),
                      .expected_value = "dolu",
                      .message = fmt::format(
                          "GTFS-JP: {} işleticide agency_id eksik — JP profilinde tek işletici olsa bile agency_id "
                          "zorunludur.",
                          agencies),
                      .remediation = "agency.txt'teki her satıra benzersiz bir agency_id girin."}));
  // Counted apart from the agencies, since the two notices name different files; a feed can get
  // both.
  std::uint64_t routes = 0;
  for (const auto& route : r.routes) routes += blank(route.agency_id) ? 1 : 0;
  if (routes > 0)
    run.notices.push_back(notice(
        run.counter, {.rule_id = "JPN_011",
                      .entity_type = EntityType::Feed,
                      .file = "routes.txt",
                      .field = "agency_id",
                      .observed_value = std::to_string(routes),
                      .expected_value = "dolu",
                      .message = fmt::format(
                          "GTFS-JP: {} hatta agency_id eksik; JP profilinde routes.agency_id zorunludur.", routes),
                      .remediation = "routes.txt'teki her hatta agency.txt'te tanımlı bir agency_id girin."}));
}

void check_jp_corporate_numbers(const JpRun& run) {
  for (const auto& a : run.records.agency) {
    // Blank ids are already counted by check_jp_missing_agency_ids, and the test also guards the
    // dereference that follows it.
    if (blank(a.agency_id) || valid_corporate_number(*a.agency_id)) continue;
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_032",
         .entity_type = EntityType::Agency,
         .entity_id = *a.agency_id,
         .scope_key = *a.agency_id,
         .file = "agency.txt",
         .line = a.line,
         .field = "agency_id",
         .observed_value = *a.agency_id,
         .expected_value = "13 ASCII digits, optionally followed by '_' and a non-empty branch id",
         .message =
             fmt::format("GTFS-JP V3'te agency_id法人番号 biçiminde olmalı: '{}' 13 haneli ASCII gövdeyi karşılamıyor.",
                         *a.agency_id),
         .remediation =
             "agency_id'yi 13 haneli ASCII Corporate Number olarak yazın; gerekiyorsa '_' ile boş olmayan dal kimliği "
             "ekleyin."}));
  }
}

void check_jp_feed_lang(const JpRun& run) {
  if (run.records.feed_info.empty()) return;
  // Just the first row is read; the test above makes front() valid.
  const auto& info = run.records.feed_info.front();
  // A text that does not look like a language tag is passed over, so this notice is about
  // well-formed tags other than ja.
  if (!k2::common::looks_like_bcp47(info.feed_lang) || is_ja(info.feed_lang)) return;
  run.notices.push_back(notice(run.counter, {.rule_id = "JPN_023",
                                             .entity_type = EntityType::Feed,
                                             .file = "feed_info.txt",
                                             .line = info.line,
                                             .field = "feed_lang",
                                             .observed_value = info.feed_lang,
                                             .expected_value = "ja",
                                             .message = "Açık GTFS-JP profilinde feed_lang değeri 'ja' olmalıdır.",
                                             .remediation = "feed_info.txt içindeki feed_lang değerini ja yapın."}));
}

// The two tests are independent, so one agency can get both a language and a time zone notice.
void check_jp_agency_locale(const JpRun& run) {
  for (const auto& a : run.records.agency) {
    // An absent agency_lang is accepted; a value is reported when it is a well-formed tag other
    // than ja.
    if (a.agency_lang && k2::common::looks_like_bcp47(*a.agency_lang) && !is_ja(*a.agency_lang))
      run.notices.push_back(
          notice(run.counter, {.rule_id = "JPN_024",
                               .entity_type = EntityType::Agency,
                               .entity_id = agency_key(a),
                               .scope_key = agency_key(a),
                               .file = "agency.txt",
                               .line = a.line,
                               .field = "agency_lang",
                               .observed_value = *a.agency_lang,
                               .expected_value = "ja",
                               .message = "Açık GTFS-JP profilinde agency_lang değeri 'ja' olmalıdır.",
                               .remediation = "agency.txt içindeki agency_lang değerini ja yapın."}));
    // Names the platform does not know are passed over. Known ones are compared as text, so a zone
    // with the same offset as Tokyo is still reported.
    if (platform::tz::is_known(a.agency_timezone) && a.agency_timezone != "Asia/Tokyo")
      run.notices.push_back(
          notice(run.counter, {.rule_id = "JPN_025",
                               .entity_type = EntityType::Agency,
                               .entity_id = agency_key(a),
                               .scope_key = agency_key(a),
                               .file = "agency.txt",
                               .line = a.line,
                               .field = "agency_timezone",
                               .observed_value = a.agency_timezone,
                               .expected_value = "Asia/Tokyo",
                               .message = "Açık GTFS-JP profilinde agency_timezone değeri Asia/Tokyo olmalıdır.",
                               .remediation = "agency.txt içindeki agency_timezone değerini Asia/Tokyo yapın."}));
  }
}

void check_jp_currencies(const JpRun& run) {
  // Keyed by currency and sorted, so the notices come out in code order. The keys are views into
  // the fare records.
  std::map<std::string_view, Tally> tally;
  for (const auto& fare : run.records.fare_attributes) {
    // Codes missing from the ISO 4217 table are skipped, leaving valid currencies other than JPY.
    // Fares F1 in USD, F2 in EUR and F3 in USD give a EUR notice with count 1, then a USD notice
    // with count 2 that names F1 and F3.
    if (fare.currency_type == "JPY" || !k2::common::iso4217_minor_unit(fare.currency_type)) continue;
    tally[fare.currency_type].add(fare.fare_id, fare.line);
  }
  for (const auto& [currency, t] : tally) {
    // An entry comes into being together with its first add(), so examples holds at least one id
    // here.
    const std::string first = t.examples.front();
    push_tally(
        run,
        notice(run.counter, {.rule_id = "JPN_026",
                             .entity_type = EntityType::Fare,
                             .entity_id = first,
                             .scope_key = first,
                             .file = "fare_attributes.txt",
                             .line = t.line,
                             .field = "currency_type",
                             .observed_value = std::string(currency),
                             .expected_value = "JPY",
                             .message = fmt::format(
                                 "Açık GTFS-JP profilinde currency_type değeri JPY olmalıdır; {} ücret kaydı '{}' "
                                 "kullanıyor. Örnekler: {}.",
                                 t.count, currency, fmt::format("{}", fmt::join(t.examples, ", "))),
                             .remediation = "fare_attributes.txt içindeki currency_type değerini JPY yapın."}),
        t, run.profile_name);
  }
}

void check_jp_route_types(const JpRun& run) {
  std::map<std::uint32_t, Tally> tally;
  // Type 3 is bus in GTFS. A route without a route_type is skipped, as there is no value to group
  // by.
  for (const auto& route : run.records.routes)
    if (route.route_type && *route.route_type != 3) tally[*route.route_type].add(route.route_id, route.line);
  // Types come out in numeric order, so 2 precedes 11.
  for (const auto& [type, t] : tally) {
    const std::string first = t.examples.front();
    // The profile name can be fixed as v3 because check_gtfs_jp calls this check under that
    // profile alone.
    push_tally(
        run,
        notice(run.counter,
               {.rule_id = "JPN_027",
                .entity_type = EntityType::Route,
                .entity_id = first,
                .scope_key = first,
                .file = "routes.txt",
                .line = t.line,
                .field = "route_type",
                .observed_value = std::to_string(type),
                .expected_value = "3",
                .message = fmt::format("GTFS-JP V3 otobüs profilinde route_type={} kullanan {} hat var; 3 olmalıdır. "
                                       "Örnekler: {}.",
                                       type, t.count, fmt::format("{}", fmt::join(t.examples, ", "))),
                .remediation = "Açık V3 profilinde routes.txt içindeki route_type değerlerini 3 yapın."}),
        t, "v3");
  }
}

void check_jp_office_names(const JpRun& run) {
  for (const auto& o : run.records.office_jp) {
    // A row with an empty office_id has no id to name in the notice; check_jp_office_ids reports
    // it as JPN_014.
    if (o.office_id.empty() || !blank(o.office_name)) continue;
    run.notices.push_back(
        notice(run.counter,
               {.rule_id = "JPN_005",
                .entity_type = EntityType::Agency,
                .entity_id = o.office_id,
                .scope_key = o.office_id,
                .file = "office_jp.txt",
                .line = o.line,
                .field = "office_name",
                .message = fmt::format(
                    "office_jp.txt'teki '{}' ofisinin office_name değeri boş — GTFS-JP'de zorunludur.", o.office_id),
                .remediation = "office_jp.txt'te her office_id için office_name değerini doldurun."}));
  }
}

void check_jp_feed_info_present(const JpRun& run) {
  // Like the translations check, this goes by parsed rows, so a feed_info.txt that yielded none is
  // reported too.
  if (!run.records.feed_info.empty()) return;
  run.notices.push_back(notice(
      run.counter,
      {.rule_id = "JPN_007",
       .entity_type = EntityType::Feed,
       .file = "feed_info.txt",
       .field = "feed_info",
       .message = "GTFS-JP feed'inde feed_info.txt eksik — profil bunu (feed_lang=ja, yayıncı bilgisi) zorunlu kılar.",
       .remediation = "feed_info.txt ekleyin ve feed_lang=ja ile yayıncı bilgilerini doldurun."}));
}

// Runs two passes, so that the JPN_012 notices for missing ids come before the JPN_013 notices for
// postal codes. A row can raise both.
void check_jp_agency_jp_rows(const JpRun& run) {
  const auto& rows = run.records.agency_jp;
  if (rows.empty()) return;
  for (const auto& a : rows) {
    if (!blank(a.agency_id)) continue;
    run.notices.push_back(
        notice(run.counter,
               {.rule_id = "JPN_012",
                .entity_type = EntityType::Agency,
                .file = "agency_jp.txt",
                .line = a.line,
                .field = "agency_id",
                .observed_value = std::string(),
                .expected_value = "dolu",
                .message = "agency_jp.txt satırında agency_id eksik — GTFS-JP bu alanı zorunlu kılar.",
                .remediation = "agency_jp.txt'teki her satırı agency.txt'te tanımlı bir agency_id ile eşleştirin."}));
  }
  for (const auto& a : rows) {
    const std::string_view zip = row_field(a.raw, "agency_zip_number");
    // An empty code is allowed. "1234567" passes, "123-4567" has eight characters and fails, and
    // "123-456" has seven but fails on the dash.
    if (zip.empty() || (zip.size() == 7 && ascii_digits(zip))) continue;
    run.notices.push_back(
        notice(run.counter,
               {.rule_id = "JPN_013",
                .entity_type = EntityType::Agency,
                .entity_id = a.agency_id,
                .scope_key = a.agency_id,
                .file = "agency_jp.txt",
                .line = a.line,
                .field = "agency_zip_number",
                .observed_value = std::string(zip),
                .expected_value = "7 ASCII rakam",
                .message = fmt::format(
                    "agency_zip_number '{}' geçersiz; GTFS-JP posta kodunu tire olmadan 7 rakam olarak ister.", zip),
                .remediation = "agency_zip_number değerini tire olmadan 7 ASCII rakam olarak girin."}));
  }
}

void check_jp_office_ids(const JpRun& run) {
  const auto& rows = run.records.office_jp;
  if (rows.empty()) return;
  // Maps each trimmed id to the line that used it first. The keys are views into the office
  // records.
  absl::flat_hash_map<std::string_view, std::uint64_t> first_line;
  for (const auto& o : rows) {
    // Trimming makes " A1" and "A1" the same office, so padding cannot hide a duplicate.
    const std::string_view id = trim(o.office_id);
    if (id.empty()) {
      run.notices.push_back(notice(
          run.counter, {.rule_id = "JPN_014",
                        .entity_type = EntityType::Agency,
                        .file = "office_jp.txt",
                        .line = o.line,
                        .field = "office_id",
                        .observed_value = std::string(),
                        .expected_value = "dolu ve tekil",
                        .message = "office_jp.txt satırında office_id eksik — her ofis kaydı benzersiz bir kimlik "
                                   "taşımalıdır.",
                        .remediation = "office_jp.txt'teki her satıra benzersiz bir office_id girin."}));
      // A missing id is not entered in the map, so two such rows are two gaps and not a duplicate.
      continue;
    }
    const auto [it, inserted] = first_line.try_emplace(id, o.line);
    if (inserted) continue;
    const std::string text(id);
    run.notices.push_back(notice(
        run.counter, {.rule_id = "JPN_014",
                      .entity_type = EntityType::Agency,
                      .entity_id = text,
                      .scope_key = text,
                      .file = "office_jp.txt",
                      .line = o.line,
                      .field = "office_id",
                      .observed_value = text,
                      .expected_value = "unique",
                      .message = fmt::format("office_id '{}' tekrarlanıyor (ilk görünüm: satır {}).", id, it->second),
                      .remediation = "Her ofis kaydı için benzersiz bir office_id kullanın."}));
  }
}

void check_jp_office_contacts(const JpRun& run) {
  const auto& rows = run.records.office_jp;
  for (const auto& o : rows) {
    // The contact columns are read from the raw row, so a record without one has nothing to check.
    if (o.raw.empty()) continue;
    // A missing column, an empty cell and a cell of spaces are all accepted, as the contact data
    // is optional here.
    if (const auto url = o.raw.get("office_url")) {
      const std::string_view value = trim(*url);
      if (!value.empty() && !k2::common::looks_like_url(value))
        run.notices.push_back(
            notice(run.counter,
                   {.rule_id = "JPN_020",
                    .entity_type = EntityType::Agency,
                    .entity_id = o.office_id,
                    .scope_key = o.office_id,
                    .file = "office_jp.txt",
                    .line = o.line,
                    .field = "office_url",
                    .observed_value = std::string(value),
                    .expected_value = "http:// veya https:// URL",
                    .message = fmt::format("office_url '{}' geçerli bir http/https URL'si gibi görünmüyor.", value),
                    .remediation = "office_url için geçerli bir http/https URL'si kullanın."}));
    }
    // Independent of the URL test: a row with both values malformed raises two JPN_020 notices,
    // told apart by their field.
    if (const auto phone = o.raw.get("office_phone")) {
      const std::string_view value = trim(*phone);
      if (!value.empty() && !valid_phone(value))
        run.notices.push_back(
            notice(run.counter,
                   {.rule_id = "JPN_020",
                    .entity_type = EntityType::Agency,
                    .entity_id = o.office_id,
                    .scope_key = o.office_id,
                    .file = "office_jp.txt",
                    .line = o.line,
                    .field = "office_phone",
                    .observed_value = std::string(value),
                    .expected_value = "telefon numarası",
                    .message = fmt::format("office_phone '{}' geçerli bir telefon numarası gibi görünmüyor.", value),
                    .remediation = "office_phone alanına aranabilir bir telefon numarası girin."}));
    }
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
