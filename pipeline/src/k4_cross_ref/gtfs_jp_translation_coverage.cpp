/*
 * Reports Japanese source values that lack the translations profile v3 or v4 asks for. The
 * translation rows are first indexed by field, record, sub-record and value; then the profile's
 * values are walked and each is looked up in that index. Gaps are gathered per table, field and
 * value, so a text repeated on many rows gives one notice with a count and a few example lines.
 * The index must be complete before the walk starts, and notices are written only after it ends.
 * With profile auto nothing is done.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_translation_coverage.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using Lang = JpTranslationLanguage;
using OptView = std::optional<std::string_view>;

// Matches the whole tag and ignores ASCII case, so "JA" counts as ja, while "ja-JP" gives nullopt
// and its row takes no part in the coverage.
std::optional<Lang> language_of(std::string_view language) {
  if (k1_parse::text::ascii_iequals(language, "ja")) return Lang::Ja;
  if (is_ja_hrkt(language)) return Lang::JaHrkt;
  return std::nullopt;
}

// Treats an empty cell like an absent one, so that no empty id or value gets into the index. The
// view borrows from `s`.
OptView filled(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return std::string_view(*s);
}

// The label grows with what identifies the row: "line=2" for feed_info, "record_id=S1 (line=7)"
// for a stop, "trip_id=T1,stop_sequence=3 (line=42)" for a stop time. Only stop_times passes a
// sub-record id, which is why that form can name trip_id and stop_sequence outright.
std::string example_label(OptView record_id, OptView sub_record_id, std::uint64_t line) {
  if (!record_id) return fmt::format("line={}", line);
  if (!sub_record_id) return fmt::format("record_id={} (line={})", *record_id, line);
  return fmt::format("trip_id={},stop_sequence={} (line={})", *record_id, *sub_record_id, line);
}

// Walks every occurrence the profile examines, in the order its texts list
// them; `record` receives (table, field, record id, sub-record id, value,
// line) for each present, non-empty value.
template <typename Record>
void stop_headsigns(const k2::stop_times::StopTimesIndex& index, Record&& record) {
  // Spares the walk over the stop times when the feed has no headsigns.
  if (index.headsigns.empty()) return;
  index.iter_trips([&](const platform::SmallStr& trip_id, std::span<const k2::stop_times::CompactStopTime> rows) {
    for (const auto& row : rows) {
      const auto headsign = index.headsign_of(row);
      if (!headsign || headsign->empty()) continue;
      // A row without stop_sequence has no sub-record a translation could name.
      const std::string sequence =
          row.stop_sequence == k2::stop_times::NO_SEQ ? std::string() : std::to_string(row.stop_sequence);
      // The sub-record id is a view into the local `sequence`, so the callback must finish with it
      // before it returns.
      record("stop_times", "stop_headsign", OptView(trip_id.view()),
             sequence.empty() ? std::nullopt : OptView(sequence), *headsign, row.line);
    }
  });
}

// Passes absent fields on as empty views and leaves it to the callback to drop them. Agencies may
// come without an id, and feed_info rows always do, so no record id is passed for those.
template <typename Record>
void v3_occurrences(const k2::EntityRecords& r, Record&& record) {
  const auto text = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
  for (const auto& a : r.agency) {
    const OptView id = a.agency_id ? OptView(*a.agency_id) : std::nullopt;
    record("agency", "agency_url", id, std::nullopt, a.agency_url, a.line);
    record("agency", "agency_fare_url", id, std::nullopt, text(a.agency_fare_url), a.line);
  }
  for (const auto& s : r.stops) {
    record("stops", "stop_desc", OptView(s.stop_id), std::nullopt, row_field(s.raw, "stop_desc"), s.line);
    record("stops", "stop_url", OptView(s.stop_id), std::nullopt, row_field(s.raw, "stop_url"), s.line);
  }
  for (const auto& route : r.routes) {
    record("routes", "route_desc", OptView(route.route_id), std::nullopt, text(route.route_desc), route.line);
    record("routes", "route_url", OptView(route.route_id), std::nullopt, text(route.route_url), route.line);
  }
  for (const auto& trip : r.trips) {
    const OptView id(trip.trip_id.view());
    record("trips", "trip_short_name", id, std::nullopt,
           k2::trips::TripInternTable::at(r.trip_intern.trip_short_name, trip.trip_short_name), trip.line);
    // Descriptions sit in a side map keyed by trip id, and a trip without an entry has nothing to
    // translate.
    const auto desc = r.trip_intern.jp_trip_desc.find(trip.trip_id);
    if (desc != r.trip_intern.jp_trip_desc.end())
      record("trips", "jp_trip_desc", id, std::nullopt, desc->second.view(), trip.line);
  }
  stop_headsigns(r.stop_times_index, record);
  for (const auto& info : r.feed_info) {
    record("feed_info", "feed_publisher_name", std::nullopt, std::nullopt, info.feed_publisher_name, info.line);
    record("feed_info", "feed_publisher_url", std::nullopt, std::nullopt, info.feed_publisher_url, info.line);
  }
}

// Covers far fewer fields than v3: stop headsigns and attribution names. An attribution without an
// id can be covered only by a translation matched on its value.
template <typename Record>
void v4_occurrences(const k2::EntityRecords& r, Record&& record) {
  stop_headsigns(r.stop_times_index, record);
  for (const auto& a : r.attributions)
    record("attributions", "organization_name", a.attribution_id ? OptView(*a.attribution_id) : std::nullopt,
           std::nullopt, a.organization_name, a.line);
}

struct Wording {
  std::string_view rule;
  std::string_view expected;
  // Format string filled at run time with table, field, value, count and examples, in that order.
  // A new text needs the same five placeholders in the same order.
  std::string_view message;
  std::string_view remediation;
  std::string_view variant;
};

// Chooses the rule from the flags of the whole aggregate. If one row lacks only ja-Hrkt and
// another row with the same value lacks only ja, both flags are set and the combined JPN_028 text
// is used.
Wording wording(bool v4, const JpMissingReading& m) {
  if (v4)
    return {"JPN_029", "ja-Hrkt",
            "GTFS-JP V4: {}.{} = '{}' için önerilen ja-Hrkt okuması eksik — {} satırı etkiliyor. Örnekler: {}.",
            "translations.txt'e bu kaynak değeri kapsayan field_value çevirisi veya eksik kayıtların çevirilerini "
            "ekleyin.",
            "aggregate"};
  if (m.missing_ja_hrkt && m.missing_ja)
    return {"JPN_028", "ja-Hrkt,ja",
            "GTFS-JP V3: {}.{} = '{}' için zorunlu ja-Hrkt ve language=ja çevirileri eksik — {} satırı etkiliyor. "
            "Örnekler: {}.",
            "translations.txt'e bu kaynak değeri kapsayan ja-Hrkt ve language=ja çevirilerini ekleyin.",
            "aggregate_both"};
  if (m.missing_ja_hrkt)
    return {"JPN_028", "ja-Hrkt",
            "GTFS-JP V3: {}.{} = '{}' için zorunlu ja-Hrkt çevirisi eksik — {} satırı etkiliyor. Örnekler: {}.",
            "translations.txt'e bu kaynak değeri kapsayan ja-Hrkt çevirisini ekleyin.", "aggregate"};
  // Reached only when ja alone is missing, because record_missing creates no aggregate with both
  // flags off.
  return {"JPN_030", "ja",
          "GTFS-JP V3: {}.{} = '{}' için zorunlu language=ja çevirisi eksik — {} satırı etkiliyor. Örnekler: {}.",
          "translations.txt'e bu kaynak değeri kapsayan language=ja çevirisini ekleyin.", "aggregate"};
}

}  // namespace

// Enters one translation row under each key it can serve. A ja row for stop_times.stop_headsign
// with record T1, sub-record 3 and a field value lands in all four sets. Rows in other languages
// are skipped.
JpTranslationCoverage JpTranslationCoverage::build(
    const std::vector<k2::translations::TranslationRecord>& translations) {
  JpTranslationCoverage c;
  for (const auto& t : translations) {
    const auto lang = language_of(t.language);
    if (!lang) continue;
    const std::string_view table = t.table_name;
    const std::string_view field = t.field_name;
    c.by_field.emplace(table, field, *lang);
    if (const OptView id = filled(t.record_id)) {
      c.by_record.emplace(table, field, *lang, *id);
      // A sub-record id means something only within its record, so it is indexed only when the
      // record id is filled too.
      if (const OptView sub = filled(t.record_sub_id)) c.by_record_and_sub.emplace(table, field, *lang, *id, *sub);
    }
    if (const OptView value = filled(t.field_value)) c.by_value.emplace(table, field, *lang, *value);
  }
  return c;
}

// Looks for a translation of the exact record first and falls back to one given by field value,
// which covers every row holding that text.
bool JpTranslationCoverage::has(std::string_view table, std::string_view field, Lang language, OptView record_id,
                                OptView sub_record_id, std::string_view value) const {
  // feed_info has one record, so any row of the field speaks for it.
  if (table == "feed_info") return by_field.contains(std::make_tuple(table, field, language));
  if (record_id) {
    // For stop times a row naming only the trip is not enough, since a trip has many stops; the
    // sub-record must match as well. Without a sub-record id only the value can match.
    if (table == "stop_times") {
      if (sub_record_id &&
          by_record_and_sub.contains(std::make_tuple(table, field, language, *record_id, *sub_record_id)))
        return true;
    } else if (by_record.contains(std::make_tuple(table, field, language, *record_id))) {
      return true;
    }
  }
  return by_value.contains(std::make_tuple(table, field, language, value));
}

// Adds one occurrence to the aggregate of its table, field and value. The flags only ever turn on,
// so they tell what was missing in at least one occurrence.
void JpMissingReadings::record_missing(std::string_view table, std::string_view field, OptView record_id,
                                       OptView sub_record_id, std::string_view value, std::uint64_t line,
                                       bool missing_ja_hrkt, bool missing_ja) {
  // Must stay ahead of the map access below, which would otherwise create an aggregate, and so a
  // notice, for a fully covered value.
  if (!missing_ja_hrkt && !missing_ja) return;
  JpMissingReading& m = aggregates[std::make_tuple(table, field, value)];
  // Counted before the early return below, so the total includes occurrences that leave no
  // example.
  ++m.count;
  m.missing_ja_hrkt = m.missing_ja_hrkt || missing_ja_hrkt;
  m.missing_ja = m.missing_ja || missing_ja;
  // Only the smallest lines are kept, so most occurrences build no label.
  if (m.examples.size() >= EXAMPLES && line >= m.examples.rbegin()->first) return;
  m.examples.insert_or_assign(line, example_label(record_id, sub_record_id, line));
  if (m.examples.size() > EXAMPLES) m.examples.erase(std::prev(m.examples.end()));
}

// Only the ja-Hrkt reading matters in v4, so a missing ja translation is never flagged. Values
// without Japanese characters need no reading.
void JpMissingReadings::record_v4(const JpTranslationCoverage& coverage, std::string_view table, std::string_view field,
                                  OptView record_id, OptView sub_record_id, std::string_view value,
                                  std::uint64_t line) {
  if (!is_japanese_text(value) || coverage.has(table, field, Lang::JaHrkt, record_id, sub_record_id, value)) return;
  record_missing(table, field, record_id, sub_record_id, value, line, true, false);
}

// Tests the two languages separately, because a value may have one and lack the other. When both
// are covered, both flags are false and record_missing drops the call.
void record_v3_translation_pair(const JpTranslationCoverage& coverage, JpMissingReadings& missing,
                                std::string_view table, std::string_view field, OptView record_id,
                                OptView sub_record_id, std::string_view value, std::uint64_t line) {
  if (!is_japanese_text(value)) return;
  missing.record_missing(table, field, record_id, sub_record_id, value, line,
                         !coverage.has(table, field, Lang::JaHrkt, record_id, sub_record_id, value),
                         !coverage.has(table, field, Lang::Ja, record_id, sub_record_id, value));
}

void check_jp_translation_coverage(const JpRun& run) {
  // The rules differ between v3 and v4, so they apply only once a profile has been chosen.
  if (!run.explicit_profile()) return;
  const bool v4 = run.profile == JpProfile::V4;
  const auto& r = run.records;
  const JpTranslationCoverage coverage = JpTranslationCoverage::build(r.translations);
  JpMissingReadings missing;
  // Both walks report through this one callback, which sends each value to the profile's own test.
  // It holds references to the index and the aggregates, so it must not outlive this call.
  const auto record = [&](std::string_view table, std::string_view field, OptView record_id, OptView sub_record_id,
                          std::string_view value, std::uint64_t line) {
    if (value.empty()) return;
    if (v4)
      missing.record_v4(coverage, table, field, record_id, sub_record_id, value, line);
    else
      record_v3_translation_pair(coverage, missing, table, field, record_id, sub_record_id, value, line);
  };
  if (v4)
    v4_occurrences(r, record);
  else
    v3_occurrences(r, record);

  for (const auto& [key, m] : missing.aggregates) {
    const auto& [table, field, value] = key;
    const Wording w = wording(v4, m);
    std::vector<std::string_view> labels;
    labels.reserve(m.examples.size());
    // The labels are views into the aggregate's own strings and come in line order, so the
    // examples read from the top of the file down.
    for (const auto& [line, label] : m.examples) labels.emplace_back(label);
    const std::string examples = fmt::format("{}", fmt::join(labels, "; "));
    const std::string count = std::to_string(m.count);
    // The first example exists because the first occurrence of a value always stores its label;
    // its line is the smallest one seen. fmt::runtime is needed because the text is picked at run
    // time, so its placeholders are not checked at compile time.
    auto n = notice(run.counter, {.rule_id = w.rule,
                                  .entity_type = EntityType::Feed,
                                  .file = fmt::format("{}.txt", table),
                                  .line = m.examples.begin()->first,
                                  .field = field,
                                  .observed_value = std::string(value),
                                  .expected_value = std::string(w.expected),
                                  .message = fmt::format(fmt::runtime(w.message), table, field, value, count, examples),
                                  .remediation = w.remediation});
    // Overwrites the details as a whole, so missing_languages has to be set afterwards. That entry
    // is left out in v4, where only ja-Hrkt can be missing.
    n.details = gtfs_core::notice::Details{{"message_variant", std::string(w.variant)},
                                           {"table_name", std::string(table)},
                                           {"source_value", std::string(value)},
                                           {"affected_records", count},
                                           {"example_record_ids", examples}};
    if (!v4) n.set_detail("missing_languages", std::string(w.expected));
    run.notices.push_back(std::move(n));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
