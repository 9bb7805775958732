/*
 * Checks the ja-Hrkt rows of translations.txt in two independent passes. The first resolves the
 * target of a row, its table, field, record and sub-record, against id sets built from the records
 * and the stop times index, and raises JPN_019 if it does not resolve. The second looks at the
 * text itself and raises JPN_021 for blank readings, for readings that differ from the first one
 * of the same target and for readings without kana. Rows in other languages are skipped by both.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_kana_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::translations::TranslationRecord;
using IdSet = absl::flat_hash_set<std::string_view>;

constexpr std::string_view FILE_NAME = "translations.txt";

// Collects the non-empty ids that the callback returns. The set keeps views, so the callback must
// return a view into the record itself, and the records must outlive the set.
template <typename Records, typename Id>
IdSet ids_of(const Records& records, Id id) {
  IdSet out;
  for (const auto& r : records) {
    const std::optional<std::string_view> v = id(r);
    if (v && !v->empty()) out.insert(*v);
  }
  return out;
}

// The record ids a kana row may name, per table.
struct TargetIds {
  IdSet stops, trips, agency, routes, levels, pathways, attributions;

  explicit TargetIds(const k2::EntityRecords& r) {
    using V = std::optional<std::string_view>;
    // Takes the optional by reference; a by-value parameter would leave the view pointing at a
    // destroyed copy.
    const auto opt = [](const std::optional<std::string>& s) { return s ? V(*s) : std::nullopt; };
    stops = ids_of(r.stops, [](const auto& s) { return V(s.stop_id); });
    trips = ids_of(r.trips, [](const auto& t) { return V(t.trip_id.view()); });
    agency = ids_of(r.agency, [&](const auto& a) { return opt(a.agency_id); });
    routes = ids_of(r.routes, [](const auto& route) { return V(route.route_id); });
    levels = ids_of(r.levels, [](const auto& l) { return V(l.level_id); });
    pathways = ids_of(r.pathways, [](const auto& p) { return V(p.pathway_id); });
    attributions = ids_of(r.attributions, [&](const auto& a) { return opt(a.attribution_id); });
  }

  bool record_exists(std::string_view table, const std::optional<std::string>& record_id) const {
    // A row without record_id names no record, so there is nothing that could be missing.
    if (!record_id) return true;
    const std::string_view id = *record_id;
    if (table == "stops") return stops.contains(id);
    // A stop_times row is identified by its trip_id, with the sequence checked apart in
    // trip_has_sequence.
    if (table == "trips" || table == "stop_times") return trips.contains(id);
    if (table == "agency") return agency.contains(id);
    if (table == "routes") return routes.contains(id);
    if (table == "levels") return levels.contains(id);
    if (table == "pathways") return pathways.contains(id);
    if (table == "attributions") return attributions.contains(id);
    // feed_info has no record ids; the other tables are not looked up.
    return table != "feed_info";
  }
};

// The stop_sequence a stop_times row names: an unsigned 32-bit decimal with an
// optional "+"; the largest value marks "no sequence" in the index and never
// names a row.
std::optional<std::uint32_t> sequence_of(std::string_view text) {
  const auto v = k2::common::parse_u32_text(text);
  if (!v || *v == k2::stop_times::NO_SEQ) return std::nullopt;
  return v;
}

bool trip_has_sequence(const k2::stop_times::StopTimesIndex& index, std::string_view trip_id, std::uint32_t seq) {
  const auto rows = index.trip_rows(trip_id);
  if (!rows || rows->empty()) return false;
  // Binary search, so the rows must be sorted by stop_sequence. With sequences 1, 5 and 10, asking
  // for 5 stops at an equal row, while asking for 6 stops at 10 and gives false.
  const auto it = std::lower_bound(rows->begin(), rows->end(), seq,
                                   [](const auto& row, std::uint32_t s) { return row.stop_sequence < s; });
  return it != rows->end() && it->stop_sequence == seq;
}

bool valid_target(const JpRun& run, const TargetIds& ids, const TranslationRecord& t) {
  const bool field_ok = k2::translations::table_has_field(t.table_name, t.field_name);
  const bool exists = ids.record_exists(t.table_name, t.record_id);
  // Outside stop_times a sub-record is not expected: the field and the record must be valid, and
  // record_sub_id must be absent or, except under v4, the word none in any letter case.
  if (t.table_name != "stop_times") {
    if (!field_ok || !exists) return false;
    if (!t.record_sub_id) return true;
    // The older profiles write "none" where a table has no sub-records.
    return run.profile != JpProfile::V4 &&
           k1_parse::text::ascii_iequals(k1_parse::text::trim(*t.record_sub_id), "none");
  }
  // For stop_times the ids build on each other: no record_id allows no record_sub_id, record_id
  // alone needs a known trip, and both together need a row of that trip with that sequence.
  if (!t.record_id) return !t.record_sub_id && field_ok;
  if (!t.record_sub_id) return field_ok && exists;
  const auto seq = sequence_of(*t.record_sub_id);
  return seq && trip_has_sequence(run.records.stop_times_index, *t.record_id, *seq) && field_ok && exists;
}

}  // namespace

void check_jp_kana_row_targets(const JpRun& run) {
  const auto& translations = run.records.translations;
  // Building the id sets walks several whole tables, so a feed without kana rows returns before
  // that.
  if (std::none_of(translations.begin(), translations.end(),
                   [](const TranslationRecord& t) { return is_ja_hrkt(t.language); }))
    return;
  const TargetIds ids(run.records);
  for (const auto& t : translations) {
    // Rows for an unknown table are passed over, not reported as a bad target.
    if (!is_ja_hrkt(t.language) || !k2::translations::is_known_translation_table(t.table_name)) continue;
    if (valid_target(run, ids, t)) continue;
    // Shows the most specific text the row has: record_id, else field_value, else field_name.
    const std::string observed = t.record_id ? *t.record_id : t.field_value ? *t.field_value : t.field_name;
    run.notices.push_back(notice(
        run.counter,
        {.rule_id = "JPN_019",
         .entity_type = EntityType::Translation,
         .entity_id = t.record_id,
         .scope_key = t.record_id,
         .file = FILE_NAME,
         .line = t.line,
         .field = "record_id|record_sub_id|field_name",
         .observed_value = observed,
         .message = "ja-Hrkt çevirisi geçerli bir tablo alanını veya mevcut GTFS kaydını göstermiyor.",
         .remediation = "table_name, field_name, record_id ve stop_times için record_sub_id değerlerini kaynak GTFS "
                        "kayıtlarıyla eşleştirin."}));
  }
}

void check_jp_kana_row_readings(const JpRun& run) {
  struct First {
    // Points into the translation record, which stays in place during the loop.
    std::string_view translation;
    std::uint64_t line;
  };
  absl::flat_hash_map<std::string, First> readings;
  const auto text = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
  for (const auto& t : run.records.translations) {
    if (!is_ja_hrkt(t.language)) continue;
    // A blank reading is reported once and not stored, so it can neither become the reference nor
    // conflict with one.
    if (k1_parse::text::trim(t.translation).empty()) {
      run.notices.push_back(notice(
          run.counter, {.rule_id = "JPN_021",
                        .entity_type = EntityType::Translation,
                        .entity_id = t.record_id,
                        .scope_key = t.record_id,
                        .file = FILE_NAME,
                        .line = t.line,
                        .field = "translation",
                        .observed_value = t.translation,
                        .expected_value = "dolu Japonca kana",
                        .message = "GTFS-JP ja-Hrkt çevirisi boş.",
                        .remediation = "ja-Hrkt translation alanını Hiragana veya Katakana okumasıyla doldurun."}));
      continue;
    }
    // The key joins the five parts that make up a target; stop_name of stop S1 gives
    // "stops|stop_name|S1||". An absent part and an empty part look the same.
    std::string target = fmt::format("{}|{}|{}|{}|{}", t.table_name, t.field_name, text(t.record_id),
                                     text(t.record_sub_id), text(t.field_value));
    const auto [it, inserted] = readings.try_emplace(std::move(target), First{t.translation, t.line});
    // The first reading of a target stays, so every later conflict names it.
    if (!inserted && it->second.translation != t.translation)
      run.notices.push_back(
          notice(run.counter,
                 {.rule_id = "JPN_021",
                  .entity_type = EntityType::Translation,
                  .entity_id = t.record_id,
                  .scope_key = t.record_id,
                  .file = FILE_NAME,
                  .line = t.line,
                  .field = "translation",
                  .observed_value = t.translation,
                  .expected_value = std::string(it->second.translation),
                  .message = fmt::format("Aynı ja-Hrkt çeviri hedefi ilk satır {} ile çelişiyor.", it->second.line),
                  .remediation = "Aynı çeviri hedefi için tek ve tutarlı bir kana değeri bırakın."}));
    // Not an alternative to the conflict test: a row that differs from the first reading and has
    // no kana gets both notices.
    if (!has_kana(t.translation))
      run.notices.push_back(notice(
          run.counter, {.rule_id = "JPN_021",
                        .entity_type = EntityType::Translation,
                        .entity_id = t.record_id,
                        .scope_key = t.record_id,
                        .file = FILE_NAME,
                        .line = t.line,
                        .field = "translation",
                        .observed_value = t.translation,
                        .expected_value = "Hiragana/Katakana",
                        .message = "ja-Hrkt çevirisi Hiragana veya Katakana içermiyor; yalnız Kanji yeterli değildir.",
                        .remediation = "ja-Hrkt translation alanına Japonca okunuşu yazın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
