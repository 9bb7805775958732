/*
 * Finds Japanese stop, route, trip and agency names that have no ja-Hrkt reading in the
 * translations and raises a notice for each. Stops, routes and trips go through two phases: a
 * parallel test that yields (record, bit) pairs without touching the run's notices or counter,
 * then a parallel build that writes each notice to a slot and number fixed in advance. Agencies
 * are walked one by one at the end. The result has the same order and numbers as a serial walk.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

// Covers the hiragana and katakana blocks and the halfwidth katakana letters. All lie between
// U+0800 and U+FFFF, which the three-byte scan below relies on; a range outside that span would
// never match.
bool kana_code_point(char32_t cp) { return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xFF66 && cp <= 0xFF9D); }
bool japanese_code_point(char32_t cp) { return kana_code_point(cp) || (cp >= 0x4E00 && cp <= 0x9FFF); }

// Every character of interest is a three-byte UTF-8 sequence, so a byte scan
// that decodes only well-formed three-byte sequences finds them all and
// cannot be misled by broken text.
template <typename Pred>
bool any_three_byte_char(std::string_view s, Pred pred) {
  // Plain char may be signed, so bytes are widened as unsigned before masking and shifting.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
  // Writing the bound as i + 2 < size keeps both look-ahead bytes inside the text and avoids the
  // unsigned underflow that size - 2 would give for texts shorter than two bytes.
  for (std::size_t i = 0; i + 2 < s.size();) {
    const unsigned char b = byte(i);
    if ((b & 0xF0u) == 0xE0u && continuation(i + 1) && continuation(i + 2)) {
      // For E3 81 8B the parts are 0x3000, 0x40 and 0x0B, which join to U+304B, a hiragana letter.
      const char32_t cp =
          static_cast<char32_t>(((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu));
      if (pred(cp)) return true;
      i += 3;
    } else {
      // Moving by a single byte lets the scan pick up again at the next lead byte after a shorter,
      // longer or broken sequence.
      ++i;
    }
  }
  return false;
}

// The view points into the caller's string, so the record must outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// A name needs a notice when it is Japanese and no reading names its record
// or its exact text.
bool lacks_reading(std::optional<std::string_view> value, std::optional<std::string_view> key,
                   const KanaReadings& readings) {
  // A missing key skips the match by record and leaves the match by text. One reading by value
  // thus covers all records that carry exactly that name.
  if (!value || !is_japanese_text(*value)) return false;
  if (key && readings.record_ids.contains(*key)) return false;
  return !readings.values.contains(*value);
}

// Stations and plain stops need a reading; entrances, nodes and boarding
// areas do not, and neither does a stop whose location_type is unreadable.
bool named_place(const k2::stops::StopRecord& stop) {
  // A record without raw columns, or without this cell, counts as a plain stop, as does a blank
  // cell below.
  const auto cell = stop.raw.columns ? stop.raw.get("location_type") : std::nullopt;
  if (!cell) return true;
  const std::string_view text = k1_parse::text::trim(*cell);
  if (text.empty()) return true;
  // "0" and "1" pass, "2" fails the bound, and text that does not parse gives no value and so
  // false.
  const auto value = k2::common::parse_u32_text(text);
  return value && *value < 2;
}

// Every stop, trip or route may lack its reading, so a feed of a hundred
// thousand trips raises as many notices. The records of each kind are tested
// side by side, the notices of all kinds given room at once, and each notice
// built side by side with the number a walk in record order would have given
// it.
using Notice = gtfs_core::notice::Notice;
// The function is called from several threads at once, so it may only read shared data, and the
// records it points to must stay alive and unmoved until the notices are built.
struct Raise {
  // (record, bit) of every notice, in the order a walk raises them.
  std::vector<std::pair<std::size_t, std::uint8_t>> raised;
  // Builds the notice of one (record, bit) on a counter that it increments.
  std::function<Notice(std::uint32_t&, std::size_t, std::uint8_t)> make;
};

// `lacks(i)` gives the bits of the notices record i raises, in bit order.
template <typename Lacks>
std::vector<std::pair<std::size_t, std::uint8_t>> lacking(std::size_t records, Lacks lacks) {
  // One byte per record lets threads write neighbouring results without a data race, which packed
  // bits would not allow.
  std::vector<std::uint8_t> bits(records);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records, 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) bits[i] = lacks(i);
  });
  std::vector<std::pair<std::size_t, std::uint8_t>> raised;
  // This pass is serial to keep record order. Each turn emits the lowest set bit and clears it:
  // bits 3 gives 1, then 2, then stops.
  for (std::size_t i = 0; i < records; ++i)
    for (std::uint8_t b = bits[i]; b != 0; b &= static_cast<std::uint8_t>(b - 1))
      raised.emplace_back(i, static_cast<std::uint8_t>(b & -b));
  return raised;
}

// Room for `extra` more notices. A hundred thousand notices take a hundred
// megabytes that the one thread growing the list would fault in alone, so
// the pages of fresh room are touched side by side first.
void reserve_touched(std::vector<Notice>& list, std::size_t extra) {
  // With enough spare capacity nothing is reallocated or touched. Otherwise the reserve may move
  // the list, so references to its elements do not survive this call.
  if (list.capacity() - list.size() >= extra) return;
  list.reserve(list.size() + extra);
  unsigned char* room = reinterpret_cast<unsigned char*>(list.data() + list.size());
  const std::size_t bytes = (list.capacity() - list.size()) * sizeof(Notice);
  constexpr std::size_t kPage = 4096;
  // The page count is rounded up, yet the last write stays in range: 10000 bytes give 3 steps, at
  // offsets 0, 4096 and 8192. The writes land past the list's size, where no notice lives yet.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (bytes + kPage - 1) / kPage, 64), [&](const auto& range) {
    for (std::size_t p = range.begin(); p != range.end(); ++p) room[p * kPage] = 0;
  });
}

// Sizes the list first, so that threads assign to separate elements and never grow it. With the
// counter at 10 and three notices, they start from 10, 11 and 12 on local copies, and the counter
// ends at 13. This holds as long as make advances its counter exactly once per call.
void raise_all(const JpRun& run, const Raise& r) {
  const std::size_t base = run.notices.size();
  run.notices.resize(base + r.raised.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.raised.size(), 256), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      std::uint32_t number = run.counter + static_cast<std::uint32_t>(k);
      run.notices[base + k] = r.make(number, r.raised[k].first, r.raised[k].second);
    }
  });
  // Advanced once after the loop, because the threads read it while building.
  run.counter += static_cast<std::uint32_t>(r.raised.size());
}

Raise stops_lacking(const JpRun& run) {
  const KanaReadings readings = collect_kana(run.records.translations, "stops", "stop_name");
  const auto* stops = &run.records.stops;
  const auto lacks = [&](std::size_t i) -> std::uint8_t {
    const auto& stop = (*stops)[i];
    return named_place(stop) && lacks_reading(view(stop.stop_name), stop.stop_id, readings) ? 1 : 0;
  };
  // The test runs to completion inside lacking, so it may refer to locals. The builder outlives
  // this function and therefore captures the pointer by value.
  return {lacking(stops->size(), lacks), [stops](std::uint32_t& counter, std::size_t i, std::uint8_t) {
            const auto& stop = (*stops)[i];
            return notice(
                counter, {.rule_id = "JPN_001",
                          .entity_type = EntityType::Stop,
                          .entity_id = stop.stop_id,
                          .scope_key = stop.stop_id,
                          .file = "stops.txt",
                          .line = stop.line,
                          .field = "stop_name",
                          .expected_value = "ja-Hrkt",
                          .message = fmt::format(
                              "'{}' durağının adı ('{}') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.",
                              stop.stop_id, *stop.stop_name),
                          .remediation = "translations.txt'e bu durak için language=ja-Hrkt (かな) çevirisi ekleyin."});
          }};
}

// Long and short names have separate reading sets, so a reading by record id for one does not
// excuse the other. A route lacking both raises two notices, the long name first because its bit
// is lower.
Raise routes_lacking(const JpRun& run) {
  const KanaReadings long_names = collect_kana(run.records.translations, "routes", "route_long_name");
  const KanaReadings short_names = collect_kana(run.records.translations, "routes", "route_short_name");
  const auto* routes = &run.records.routes;
  static constexpr std::uint8_t kLong = 1, kShort = 2;
  const auto lacks = [&](std::size_t i) -> std::uint8_t {
    const auto& route = (*routes)[i];
    std::uint8_t bits = 0;
    if (lacks_reading(view(route.route_long_name), route.route_id, long_names)) bits |= kLong;
    if (lacks_reading(view(route.route_short_name), route.route_id, short_names)) bits |= kShort;
    return bits;
  };
  const std::string_view word = run.requirement_word;
  return {lacking(routes->size(), lacks), [routes, word](std::uint32_t& counter, std::size_t i, std::uint8_t bit) {
            const auto& route = (*routes)[i];
            const std::string_view field = bit == kLong ? "route_long_name" : "route_short_name";
            // Dereferencing is sound because a bit is set only for a name that is present.
            const std::string& value = bit == kLong ? *route.route_long_name : *route.route_short_name;
            return notice(
                counter,
                {.rule_id = "JPN_008",
                 .entity_type = EntityType::Route,
                 .entity_id = route.route_id,
                 .scope_key = route.route_id,
                 .file = "routes.txt",
                 .line = route.line,
                 .field = field,
                 .expected_value = "ja-Hrkt",
                 .message = fmt::format("'{}' hattının {} değeri ('{}') için kana (ja-Hrkt) okuması eksik — "
                                        "seçilen GTFS-JP profilinde {}.",
                                        route.route_id, field, value, word),
                 .remediation = "translations.txt'e bu hat için language=ja-Hrkt (route adı) çevirisi ekleyin."});
          }};
}

Raise trips_lacking(const JpRun& run) {
  const auto* r = &run.records;
  const KanaReadings readings = collect_kana(r->translations, "trips", "trip_headsign");
  // Trips hold a reference into the intern table instead of the text. The lambda captures the
  // records pointer by value so that the builder can keep a copy.
  const auto headsign_of = [r](std::size_t i) {
    return k2::trips::TripInternTable::at(r->trip_intern.trip_headsign, r->trips[i].trip_headsign);
  };
  const auto lacks = [&](std::size_t i) -> std::uint8_t {
    const std::string_view headsign = headsign_of(i);
    // An empty headsign is turned into a missing one, which needs no reading.
    const std::optional<std::string_view> value =
        headsign.empty() ? std::nullopt : std::optional<std::string_view>(headsign);
    return lacks_reading(value, r->trips[i].trip_id.view(), readings) ? 1 : 0;
  };
  const std::string_view word = run.requirement_word;
  return {lacking(r->trips.size(), lacks), [r, word, headsign_of](std::uint32_t& counter, std::size_t i, std::uint8_t) {
            const auto& trip = r->trips[i];
            const std::string_view headsign = headsign_of(i);
            const std::string id(trip.trip_id.view());
            return notice(
                counter,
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
                                        id, headsign, word),
                 .remediation = "translations.txt'e bu sefer için language=ja-Hrkt (trip_headsign) çevirisi ekleyin."});
          }};
}

// Runs serially and numbers notices directly on the run's counter, so it must come after the
// parallel kinds have advanced it.
void check_agencies(const JpRun& run) {
  const KanaReadings readings = collect_kana(run.records.translations, "agency", "agency_name");
  for (const auto& agency : run.records.agency) {
    // An empty agency_id names no record, so only a reading by value helps.
    const bool has_id = agency.agency_id && !agency.agency_id->empty();
    const std::optional<std::string_view> id = has_id ? view(agency.agency_id) : std::nullopt;
    if (!lacks_reading(agency.agency_name, id, readings)) continue;
    // Without an id the agency's name stands in as the key of the notice.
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

// One kana or ideograph is enough, even in otherwise Latin text.
bool is_japanese_text(std::string_view text) { return any_three_byte_char(text, japanese_code_point); }

// Text made up of ideographs alone is Japanese by the test above but has no kana.
bool has_kana(std::string_view text) { return any_three_byte_char(text, kana_code_point); }

// ASCII case is ignored, so "JA-HRKT" matches while plain "ja" does not.
bool is_ja_hrkt(std::string_view language) { return k1_parse::text::ascii_iequals(language, "ja-hrkt"); }

KanaReadings collect_kana(const std::vector<k2::translations::TranslationRecord>& translations, std::string_view table,
                          std::string_view field) {
  KanaReadings out;
  for (const auto& t : translations) {
    if (t.table_name != table || t.field_name != field || !is_ja_hrkt(t.language)) continue;
    // The two ways of naming a target are gathered independently, so a row carrying both feeds
    // both sets.
    if (t.record_id) out.record_ids.insert(*t.record_id);
    if (t.field_value) out.values.insert(*t.field_value);
  }
  return out;
}

void check_jp_kana_readings(const JpRun& run) {
  Raise stops, routes, trips;
  // The three scans can overlap because each fills its own result and only reads the records.
  tbb::parallel_invoke([&] { stops = stops_lacking(run); }, [&] { routes = routes_lacking(run); },
                       [&] { trips = trips_lacking(run); });
  // Must wait for the scans, whose sizes it sums. Agencies are counted at their maximum of one
  // notice each, so neither the resizes nor the later push_backs outgrow the touched room.
  reserve_touched(run.notices,
                  stops.raised.size() + routes.raised.size() + trips.raised.size() + run.records.agency.size());
  for (const Raise* r : {&stops, &routes, &trips}) raise_all(run, *r);
  check_agencies(run);
}

}  // namespace gtfs_pipeline::k4_cross_ref
