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

bool is_ja(std::string_view s) { return k1_parse::text::ascii_iequals(s, "ja"); }

bool ascii_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// The raw cell of `column`, when the row has that column.
std::optional<std::string_view> raw_cell(const k2::common::RowMap& row, std::string_view column) {
  const auto it = row.find(absl::string_view(column.data(), column.size()));
  if (it == row.end()) return std::nullopt;
  return std::string_view(it->second);
}

// A tally of records per key: how many, the first few ids, the first line.
struct Tally {
  std::uint64_t count = 0;
  std::vector<std::string> examples;
  std::uint64_t line = 0;

  void add(std::string_view id, std::uint64_t record_line) {
    if (count++ == 0) line = record_line;
    if (examples.size() < 3) examples.emplace_back(id);
  }
};

void push_tally(const JpRun& run, gtfs_core::notice::Notice n, const Tally& t, std::string_view profile_name) {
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

bool valid_corporate_number(std::string_view id) {
  const std::size_t bar = id.find('_');
  const std::string_view body = id.substr(0, bar);
  if (body.size() != 13 || !ascii_digits(body)) return false;
  return bar == std::string_view::npos || bar + 1 < id.size();
}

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

void check_jp_office_references(const JpRun& run) {
  const auto& r = run.records;
  if (r.office_jp.empty()) return;
  absl::flat_hash_set<std::string_view> offices;
  for (const auto& o : r.office_jp)
    if (!o.office_id.empty()) offices.insert(o.office_id);
  for (const auto& trip : r.trips) {
    const std::string_view value = k2::trips::TripInternTable::at(r.trip_intern.jp_office_id, trip.jp_office_id);
    if (value.empty() || offices.contains(value)) continue;
    const std::string id(trip.trip_id.view());
    run.notices.push_back(notice(
        run.counter, "JPN_002", EntityType::Trip, id, id, "trips.txt", trip.line, "jp_office_id", std::string(value),
        std::nullopt, fmt::format("'{}' seferindeki jp_office_id ('{}') office_jp.txt'te tanımlı değil.", id, value),
        OFFICE_REMEDIATION));
  }
  for (const auto& route : r.routes) {
    if (!route.jp_office_id || route.jp_office_id->empty() || offices.contains(*route.jp_office_id)) continue;
    run.notices.push_back(notice(run.counter, "JPN_002", EntityType::Route, route.route_id, route.route_id,
                                 "routes.txt", route.line, "jp_office_id", *route.jp_office_id, std::nullopt,
                                 fmt::format("'{}' hattındaki jp_office_id ('{}') office_jp.txt'te tanımlı değil.",
                                             route.route_id, *route.jp_office_id),
                                 OFFICE_REMEDIATION));
  }
}

void check_jp_agency_jp_references(const JpRun& run) {
  const auto& r = run.records;
  if (r.agency_jp.empty()) return;
  absl::flat_hash_set<std::string_view> agencies;
  for (const auto& a : r.agency)
    if (a.agency_id && !a.agency_id->empty()) agencies.insert(*a.agency_id);
  for (const auto& a : r.agency_jp) {
    if (!a.agency_id || a.agency_id->empty() || agencies.contains(*a.agency_id)) continue;
    run.notices.push_back(
        notice(run.counter, "JPN_003", EntityType::Agency, *a.agency_id, *a.agency_id, "agency_jp.txt", a.line,
               "agency_id", *a.agency_id, std::nullopt,
               fmt::format("agency_jp.txt'teki agency_id ('{}') agency.txt'te tanımlı değil.", *a.agency_id),
               "agency_jp.txt'teki agency_id değerini agency.txt'te tanımlı bir agency_id ile eşleştirin."));
  }
}

void check_jp_translations_present(const JpRun& run) {
  if (!run.records.translations.empty()) return;
  run.notices.push_back(
      notice(run.counter, "JPN_004", EntityType::Feed, std::nullopt, std::nullopt, "translations.txt", std::nullopt,
             "translations", std::nullopt, std::nullopt,
             "GTFS-JP feed'inde translations.txt eksik — profil bunu (özellikle stop_name kana/ja-Hrkt okumaları için) "
             "zorunlu kılar.",
             "translations.txt ekleyin ve en azından stop_name için language=ja-Hrkt (かな) çevirileri sağlayın."));
}

void check_jp_missing_agency_ids(const JpRun& run) {
  const auto& r = run.records;
  std::uint64_t agencies = 0;
  for (const auto& a : r.agency) agencies += blank(a.agency_id) ? 1 : 0;
  if (agencies > 0)
    run.notices.push_back(
        notice(run.counter, "JPN_011", EntityType::Feed, std::nullopt, std::nullopt, "agency.txt", std::nullopt,
               "agency_id", std::to_string(agencies), "dolu",
               fmt::format("GTFS-JP: {} işleticide agency_id eksik — JP profilinde tek işletici olsa bile agency_id "
                           "zorunludur.",
                           agencies),
               "agency.txt'teki her satıra benzersiz bir agency_id girin."));
  std::uint64_t routes = 0;
  for (const auto& route : r.routes) routes += blank(route.agency_id) ? 1 : 0;
  if (routes > 0)
    run.notices.push_back(
        notice(run.counter, "JPN_011", EntityType::Feed, std::nullopt, std::nullopt, "routes.txt", std::nullopt,
               "agency_id", std::to_string(routes), "dolu",
               fmt::format("GTFS-JP: {} hatta agency_id eksik; JP profilinde routes.agency_id zorunludur.", routes),
               "routes.txt'teki her hatta agency.txt'te tanımlı bir agency_id girin."));
}

void check_jp_corporate_numbers(const JpRun& run) {
  for (const auto& a : run.records.agency) {
    if (blank(a.agency_id) || valid_corporate_number(*a.agency_id)) continue;
    run.notices.push_back(notice(
        run.counter, "JPN_032", EntityType::Agency, *a.agency_id, *a.agency_id, "agency.txt", a.line, "agency_id",
        *a.agency_id, "13 ASCII digits, optionally followed by '_' and a non-empty branch id",
        fmt::format("GTFS-JP V3'te agency_id法人番号 biçiminde olmalı: '{}' 13 haneli ASCII gövdeyi karşılamıyor.",
                    *a.agency_id),
        "agency_id'yi 13 haneli ASCII Corporate Number olarak yazın; gerekiyorsa '_' ile boş olmayan dal kimliği "
        "ekleyin."));
  }
}

void check_jp_feed_lang(const JpRun& run) {
  if (run.records.feed_info.empty()) return;
  const auto& info = run.records.feed_info.front();
  if (!k2::common::looks_like_bcp47(info.feed_lang) || is_ja(info.feed_lang)) return;
  run.notices.push_back(notice(run.counter, "JPN_023", EntityType::Feed, std::nullopt, std::nullopt, "feed_info.txt",
                               info.line, "feed_lang", info.feed_lang, "ja",
                               "Açık GTFS-JP profilinde feed_lang değeri 'ja' olmalıdır.",
                               "feed_info.txt içindeki feed_lang değerini ja yapın."));
}

void check_jp_agency_locale(const JpRun& run) {
  for (const auto& a : run.records.agency) {
    if (a.agency_lang && k2::common::looks_like_bcp47(*a.agency_lang) && !is_ja(*a.agency_lang))
      run.notices.push_back(notice(run.counter, "JPN_024", EntityType::Agency, agency_key(a), agency_key(a),
                                   "agency.txt", a.line, "agency_lang", *a.agency_lang, "ja",
                                   "Açık GTFS-JP profilinde agency_lang değeri 'ja' olmalıdır.",
                                   "agency.txt içindeki agency_lang değerini ja yapın."));
    if (platform::tz::is_known(a.agency_timezone) && a.agency_timezone != "Asia/Tokyo")
      run.notices.push_back(notice(run.counter, "JPN_025", EntityType::Agency, agency_key(a), agency_key(a),
                                   "agency.txt", a.line, "agency_timezone", a.agency_timezone, "Asia/Tokyo",
                                   "Açık GTFS-JP profilinde agency_timezone değeri Asia/Tokyo olmalıdır.",
                                   "agency.txt içindeki agency_timezone değerini Asia/Tokyo yapın."));
  }
}

void check_jp_currencies(const JpRun& run) {
  std::map<std::string_view, Tally> tally;
  for (const auto& fare : run.records.fare_attributes) {
    if (fare.currency_type == "JPY" || !k2::common::iso4217_minor_unit(fare.currency_type)) continue;
    tally[fare.currency_type].add(fare.fare_id, fare.line);
  }
  for (const auto& [currency, t] : tally) {
    const std::string first = t.examples.front();
    push_tally(run,
               notice(run.counter, "JPN_026", EntityType::Fare, first, first, "fare_attributes.txt", t.line,
                      "currency_type", std::string(currency), "JPY",
                      fmt::format("Açık GTFS-JP profilinde currency_type değeri JPY olmalıdır; {} ücret kaydı '{}' "
                                  "kullanıyor. Örnekler: {}.",
                                  t.count, currency, fmt::format("{}", fmt::join(t.examples, ", "))),
                      "fare_attributes.txt içindeki currency_type değerini JPY yapın."),
               t, run.profile_name);
  }
}

void check_jp_route_types(const JpRun& run) {
  std::map<std::uint32_t, Tally> tally;
  for (const auto& route : run.records.routes)
    if (route.route_type && *route.route_type != 3) tally[*route.route_type].add(route.route_id, route.line);
  for (const auto& [type, t] : tally) {
    const std::string first = t.examples.front();
    push_tally(run,
               notice(run.counter, "JPN_027", EntityType::Route, first, first, "routes.txt", t.line, "route_type",
                      std::to_string(type), "3",
                      fmt::format("GTFS-JP V3 otobüs profilinde route_type={} kullanan {} hat var; 3 olmalıdır. "
                                  "Örnekler: {}.",
                                  type, t.count, fmt::format("{}", fmt::join(t.examples, ", "))),
                      "Açık V3 profilinde routes.txt içindeki route_type değerlerini 3 yapın."),
               t, "v3");
  }
}

void check_jp_office_names(const JpRun& run) {
  for (const auto& o : run.records.office_jp) {
    if (o.office_id.empty() || !blank(o.office_name)) continue;
    run.notices.push_back(notice(
        run.counter, "JPN_005", EntityType::Agency, o.office_id, o.office_id, "office_jp.txt", o.line, "office_name",
        std::nullopt, std::nullopt,
        fmt::format("office_jp.txt'teki '{}' ofisinin office_name değeri boş — GTFS-JP'de zorunludur.", o.office_id),
        "office_jp.txt'te her office_id için office_name değerini doldurun."));
  }
}

void check_jp_feed_info_present(const JpRun& run) {
  if (!run.records.feed_info.empty()) return;
  run.notices.push_back(
      notice(run.counter, "JPN_007", EntityType::Feed, std::nullopt, std::nullopt, "feed_info.txt", std::nullopt,
             "feed_info", std::nullopt, std::nullopt,
             "GTFS-JP feed'inde feed_info.txt eksik — profil bunu (feed_lang=ja, yayıncı bilgisi) zorunlu kılar.",
             "feed_info.txt ekleyin ve feed_lang=ja ile yayıncı bilgilerini doldurun."));
}

void check_jp_agency_jp_rows(const JpRun& run) {
  const auto& rows = run.records.agency_jp;
  if (rows.empty()) return;
  for (const auto& a : rows) {
    if (!blank(a.agency_id)) continue;
    run.notices.push_back(notice(run.counter, "JPN_012", EntityType::Agency, std::nullopt, std::nullopt,
                                 "agency_jp.txt", a.line, "agency_id", std::string(), "dolu",
                                 "agency_jp.txt satırında agency_id eksik — GTFS-JP bu alanı zorunlu kılar.",
                                 "agency_jp.txt'teki her satırı agency.txt'te tanımlı bir agency_id ile eşleştirin."));
  }
  for (const auto& a : rows) {
    const std::string_view zip = row_field(a.row_map, "agency_zip_number");
    if (zip.empty() || (zip.size() == 7 && ascii_digits(zip))) continue;
    run.notices.push_back(notice(
        run.counter, "JPN_013", EntityType::Agency, a.agency_id, a.agency_id, "agency_jp.txt", a.line,
        "agency_zip_number", std::string(zip), "7 ASCII rakam",
        fmt::format("agency_zip_number '{}' geçersiz; GTFS-JP posta kodunu tire olmadan 7 rakam olarak ister.", zip),
        "agency_zip_number değerini tire olmadan 7 ASCII rakam olarak girin."));
  }
}

void check_jp_office_ids(const JpRun& run) {
  const auto& rows = run.records.office_jp;
  if (rows.empty()) return;
  absl::flat_hash_map<std::string_view, std::uint64_t> first_line;
  for (const auto& o : rows) {
    const std::string_view id = trim(o.office_id);
    if (id.empty()) {
      run.notices.push_back(notice(run.counter, "JPN_014", EntityType::Agency, std::nullopt, std::nullopt,
                                   "office_jp.txt", o.line, "office_id", std::string(), "dolu ve tekil",
                                   "office_jp.txt satırında office_id eksik — her ofis kaydı benzersiz bir kimlik "
                                   "taşımalıdır.",
                                   "office_jp.txt'teki her satıra benzersiz bir office_id girin."));
      continue;
    }
    const auto [it, inserted] = first_line.try_emplace(id, o.line);
    if (inserted) continue;
    const std::string text(id);
    run.notices.push_back(notice(run.counter, "JPN_014", EntityType::Agency, text, text, "office_jp.txt", o.line,
                                 "office_id", text, "unique",
                                 fmt::format("office_id '{}' tekrarlanıyor (ilk görünüm: satır {}).", id, it->second),
                                 "Her ofis kaydı için benzersiz bir office_id kullanın."));
  }
}

void check_jp_office_contacts(const JpRun& run) {
  const auto& rows = run.records.office_jp;
  for (const auto& o : rows) {
    if (o.row_map.empty()) continue;
    if (const auto url = raw_cell(o.row_map, "office_url")) {
      const std::string_view value = trim(*url);
      if (!value.empty() && !k2::common::looks_like_url(value))
        run.notices.push_back(
            notice(run.counter, "JPN_020", EntityType::Agency, o.office_id, o.office_id, "office_jp.txt", o.line,
                   "office_url", std::string(value), "http:// veya https:// URL",
                   fmt::format("office_url '{}' geçerli bir http/https URL'si gibi görünmüyor.", value),
                   "office_url için geçerli bir http/https URL'si kullanın."));
    }
    if (const auto phone = raw_cell(o.row_map, "office_phone")) {
      const std::string_view value = trim(*phone);
      if (!value.empty() && !valid_phone(value))
        run.notices.push_back(
            notice(run.counter, "JPN_020", EntityType::Agency, o.office_id, o.office_id, "office_jp.txt", o.line,
                   "office_phone", std::string(value), "telefon numarası",
                   fmt::format("office_phone '{}' geçerli bir telefon numarası gibi görünmüyor.", value),
                   "office_phone alanına aranabilir bir telefon numarası girin."));
    }
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
