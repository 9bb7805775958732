#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

bool kana_code_point(char32_t cp) { return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xFF66 && cp <= 0xFF9D); }
bool japanese_code_point(char32_t cp) { return kana_code_point(cp) || (cp >= 0x4E00 && cp <= 0x9FFF); }

// Every character of interest is a three-byte UTF-8 sequence, so a byte scan
// that decodes only well-formed three-byte sequences finds them all and
// cannot be misled by broken text.
template <typename Pred>
bool any_three_byte_char(std::string_view s, Pred pred) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
  for (std::size_t i = 0; i + 2 < s.size();) {
    const unsigned char b = byte(i);
    if ((b & 0xF0u) == 0xE0u && continuation(i + 1) && continuation(i + 2)) {
      const char32_t cp =
          static_cast<char32_t>(((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu));
      if (pred(cp)) return true;
      i += 3;
    } else {
      ++i;
    }
  }
  return false;
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// A name needs a notice when it is Japanese and no reading names its record
// or its exact text.
bool lacks_reading(std::optional<std::string_view> value, std::optional<std::string_view> key,
                   const KanaReadings& readings) {
  if (!value || !is_japanese_text(*value)) return false;
  if (key && readings.record_ids.contains(*key)) return false;
  return !readings.values.contains(*value);
}

// Stations and plain stops need a reading; entrances, nodes and boarding
// areas do not, and neither does a stop whose location_type is unreadable.
bool named_place(const k2::stops::StopRecord& stop) {
  const auto cell = stop.raw.columns ? stop.raw.get("location_type") : std::nullopt;
  if (!cell) return true;
  const std::string_view text = k1_parse::text::trim(*cell);
  if (text.empty()) return true;
  const auto value = k2::common::parse_u32_text(text);
  return value && *value < 2;
}

void check_stops(const JpRun& run) {
  const KanaReadings readings = collect_kana(run.records.translations, "stops", "stop_name");
  for (const auto& stop : run.records.stops) {
    if (!named_place(stop) || !lacks_reading(view(stop.stop_name), stop.stop_id, readings)) continue;
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_001",
         .entity_type = EntityType::Stop,
         .entity_id = stop.stop_id,
         .scope_key = stop.stop_id,
         .file = "stops.txt",
         .line = stop.line,
         .field = "stop_name",
         .expected_value = "ja-Hrkt",
         .message = fmt::format("'{}' durağının adı ('{}') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.",
                                stop.stop_id, *stop.stop_name),
         .remediation = "translations.txt'e bu durak için language=ja-Hrkt (かな) çevirisi ekleyin."}));
  }
}

void check_routes(const JpRun& run) {
  const KanaReadings long_names = collect_kana(run.records.translations, "routes", "route_long_name");
  const KanaReadings short_names = collect_kana(run.records.translations, "routes", "route_short_name");
  const auto report = [&](const k2::routes::RouteRecord& route, std::string_view field, const std::string& value) {
    run.notices.push_back(notice(
        run.counter, {.rule_id = "JPN_008",
                      .entity_type = EntityType::Route,
                      .entity_id = route.route_id,
                      .scope_key = route.route_id,
                      .file = "routes.txt",
                      .line = route.line,
                      .field = field,
                      .expected_value = "ja-Hrkt",
                      .message = fmt::format("'{}' hattının {} değeri ('{}') için kana (ja-Hrkt) okuması eksik — "
                                             "seçilen GTFS-JP profilinde {}.",
                                             route.route_id, field, value, run.requirement_word),
                      .remediation = "translations.txt'e bu hat için language=ja-Hrkt (route adı) çevirisi ekleyin."}));
  };
  for (const auto& route : run.records.routes) {
    if (lacks_reading(view(route.route_long_name), route.route_id, long_names))
      report(route, "route_long_name", *route.route_long_name);
    if (lacks_reading(view(route.route_short_name), route.route_id, short_names))
      report(route, "route_short_name", *route.route_short_name);
  }
}

void check_trips(const JpRun& run) {
  const auto& r = run.records;
  const KanaReadings readings = collect_kana(r.translations, "trips", "trip_headsign");
  for (const auto& trip : r.trips) {
    const std::string_view headsign = k2::trips::TripInternTable::at(r.trip_intern.trip_headsign, trip.trip_headsign);
    const std::optional<std::string_view> value =
        headsign.empty() ? std::nullopt : std::optional<std::string_view>(headsign);
    if (!lacks_reading(value, trip.trip_id.view(), readings)) continue;
    const std::string id(trip.trip_id.view());
    run.notices.push_back(
        notice(run.counter,
               {.rule_id = "JPN_009",
                .entity_type = EntityType::Trip,
                .entity_id = id,
                .scope_key = id,
                .file = "trips.txt",
                .line = trip.line,
                .field = "trip_headsign",
                .expected_value = "ja-Hrkt",
                .message = fmt::format("'{}' seferinin trip_headsign'ı ('{}') için kana (ja-Hrkt) okuması eksik "
                                       "— seçilen GTFS-JP profilinde {}.",
                                       id, headsign, run.requirement_word),
                .remediation = "translations.txt'e bu sefer için language=ja-Hrkt (trip_headsign) çevirisi ekleyin."}));
  }
}

void check_agencies(const JpRun& run) {
  const KanaReadings readings = collect_kana(run.records.translations, "agency", "agency_name");
  for (const auto& agency : run.records.agency) {
    // An empty agency_id names no record, so only a reading by value helps.
    const bool has_id = agency.agency_id && !agency.agency_id->empty();
    const std::optional<std::string_view> id = has_id ? view(agency.agency_id) : std::nullopt;
    if (!lacks_reading(agency.agency_name, id, readings)) continue;
    const std::string key = has_id ? *agency.agency_id : agency.agency_name;
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_010",
         .entity_type = EntityType::Agency,
         .entity_id = key,
         .scope_key = key,
         .file = "agency.txt",
         .line = agency.line,
         .field = "agency_name",
         .expected_value = "ja-Hrkt",
         .message = fmt::format("'{}' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen "
                                "GTFS-JP profilinde {}.",
                                agency.agency_name, run.requirement_word),
         .remediation = "translations.txt'e bu işletici için language=ja-Hrkt (agency_name) çevirisi ekleyin."}));
  }
}

}  // namespace

bool is_japanese_text(std::string_view text) { return any_three_byte_char(text, japanese_code_point); }

bool has_kana(std::string_view text) { return any_three_byte_char(text, kana_code_point); }

bool is_ja_hrkt(std::string_view language) { return k1_parse::text::ascii_iequals(language, "ja-hrkt"); }

KanaReadings collect_kana(const std::vector<k2::translations::TranslationRecord>& translations, std::string_view table,
                          std::string_view field) {
  KanaReadings out;
  for (const auto& t : translations) {
    if (t.table_name != table || t.field_name != field || !is_ja_hrkt(t.language)) continue;
    if (t.record_id) out.record_ids.insert(*t.record_id);
    if (t.field_value) out.values.insert(*t.field_value);
  }
  return out;
}

void check_jp_kana_readings(const JpRun& run) {
  check_stops(run);
  check_routes(run);
  check_trips(run);
  check_agencies(run);
}

}  // namespace gtfs_pipeline::k4_cross_ref
