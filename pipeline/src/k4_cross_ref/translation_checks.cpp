/*
 * Checks the rows of translations.txt in file order and appends the findings to the section's
 * notices. For a row it asks whether record_sub_id names a stop_sequence, whether record_id names
 * a record, whether the language is the feed's own, and whether an earlier row has the same key.
 * The extra id sets are built once before the loop, because the entity map does not index those
 * tables. Findings about the feed's own language are held back until the loop ends, when their
 * number decides between one row notice and a summary. The id sets and the record lookup are also
 * used by the feed-level translation check in xfl.cpp.
 */
#include "pipeline/src/k4_cross_ref/translation_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::translations::TranslationRecord;

constexpr std::string_view FILE_NAME = "translations.txt";

// An absent value and an empty one give the same text, so they cannot be told apart in the
// duplicate key. The view points into the optional's string, which has to outlive it.
std::string_view opt_view(const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; }

// Gathers the ids that id_of reads from the records of one table. The map key is a view of the
// table name, so callers pass a literal that outlives the map.
template <typename Records, typename Id>
void add_ids(ExtraRecordIds& out, std::string_view table, const Records& records, Id&& id_of) {
  TextSet ids;
  for (const auto& r : records) {
    const std::optional<std::string_view> id = id_of(r);
    if (id && !id->empty()) ids.insert(*id);
  }
  // Without an entry the table is later answered as Unchecked. An empty set would instead turn
  // every record_id of that table into a missing record.
  if (!ids.empty()) out.emplace(table, std::move(ids));
}

// An unsigned 32-bit decimal with an optional leading plus sign; the largest
// value is kept back as the index's "no sequence" mark.
std::optional<std::uint32_t> parse_sequence(std::string_view text) {
  // std::from_chars takes no plus sign, so one is cut off here: "+5" reads as 5, while "++5" still
  // fails the digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone "+" is empty by now and is refused, as are blanks, minus signs and decimal points.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 4294967296 fails as out of range, and 4294967295 parses but is refused as the reserved mark.
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0xFFFFFFFFu) return std::nullopt;
  return value;
}

// Whether the trip has stop_times rows, and if so whether one carries the
// sequence that record_sub_id names. None: no rows, nothing to compare.
std::optional<bool> stop_sequence_found(const k2::stop_times::StopTimesIndex& index, std::string_view trip_id,
                                        std::optional<std::uint32_t> sequence) {
  const auto it = index.trip_ranges.find(trip_id);
  if (it == index.trip_ranges.end()) return std::nullopt;
  // A half-open range of positions in index.rows.
  const auto [first, end] = it->second;
  if (first >= end || end > index.rows.size()) return std::nullopt;
  // The trip has rows but the text was no usable number, so it cannot match: "abc" counts as not
  // found rather than as nothing to compare.
  if (!sequence) return false;
  const auto begin = index.rows.begin() + first;
  const auto stop = index.rows.begin() + end;
  // The binary search relies on the rows of one trip standing in ascending stop_sequence. With
  // sequences 1, 5 and 9, a search for 6 stops at 9, and the equality test then gives false.
  const auto found =
      std::lower_bound(begin, stop, *sequence, [](const auto& row, std::uint32_t s) { return row.stop_sequence < s; });
  return found != stop && found->stop_sequence == *sequence;
}

}  // namespace

ExtraRecordIds translation_extra_record_ids(const k2::EntityRecords& records) {
  ExtraRecordIds out;
  // attribution_id is optional, unlike the ids of the tables below, so its absence is passed on as
  // no id.
  add_ids(out, "attributions", records.attributions, [](const auto& r) -> std::optional<std::string_view> {
    if (!r.attribution_id) return std::nullopt;
    return std::string_view(*r.attribution_id);
  });
  const auto id = [](const std::string& s) { return std::optional<std::string_view>(s); };
  add_ids(out, "location_groups", records.location_groups, [&](const auto& r) { return id(r.location_group_id); });
  add_ids(out, "booking_rules", records.booking_rules, [&](const auto& r) { return id(r.booking_rule_id); });
  add_ids(out, "areas", records.areas, [&](const auto& r) { return id(r.area_id); });
  add_ids(out, "networks", records.networks, [&](const auto& r) { return id(r.network_id); });
  add_ids(out, "fare_media", records.fare_media, [&](const auto& r) { return id(r.fare_media_id); });
  add_ids(out, "rider_categories", records.rider_categories, [&](const auto& r) { return id(r.rider_category_id); });
  return out;
}

RecordExists translation_record_exists(const k3_entity_graph::EntityMap& m, const ExtraRecordIds& extra,
                                       std::string_view table, std::string_view record_id) {
  // Answers Yes or No for an index that exists; Unchecked can only come from the fallback at the
  // end.
  const auto in = [&](const auto& index) { return index.contains(record_id) ? RecordExists::Yes : RecordExists::No; };
  if (table == "agency") return in(m.agency_by_id);
  if (table == "stops") return in(m.stop_by_id);
  if (table == "routes") return in(m.route_by_id);
  if (table == "trips") return in(m.trip_by_id);
  if (table == "pathways") return in(m.pathway_by_id);
  if (table == "levels") return in(m.level_by_id);
  if (table == "fare_attributes") return in(m.fare_by_id);
  // Both tables name services, so they share one set: a service known only from calendar_dates.txt
  // also answers for calendar if the set holds it.
  if (table == "calendar" || table == "calendar_dates") return in(m.service_ids);
  const auto it = extra.find(table);
  // Names without an index, such as stop_times and feed_info, end here, so their record_id raises
  // no missing-record notice.
  if (it == extra.end()) return RecordExists::Unchecked;
  return in(it->second);
}

void check_translations(SectionContext& ctx) {
  const k2::EntityRecords& records = ctx.records;
  // Only the first feed_info row gives the feed language. Without a row the text is empty, which
  // switches the same-language test off.
  const std::string_view feed_lang =
      records.feed_info.empty() ? std::string_view() : std::string_view(records.feed_info.front().feed_lang);
  const ExtraRecordIds extra = translation_extra_record_ids(records);

  // The values are views into records.translations, which is not changed while the loop runs.
  absl::flat_hash_map<std::string, std::string_view> seen;  // duplicate key -> first translation
  std::vector<Notice> same_language;

  for (const TranslationRecord& t : records.translations) {
    if (t.table_name == "stop_times" && t.record_id && t.record_sub_id) {
      const auto found = stop_sequence_found(records.stop_times_index, *t.record_id, parse_sequence(*t.record_sub_id));
      // Comparing the optional with false holds only for a definite miss. A trip without
      // stop_times rows gives none, which is not equal to false, so it is passed over.
      if (found == false) {
        ctx.notices.push_back(
            notice(ctx.counter,
                   {.rule_id = "TRN_010",
                    .entity_type = EntityType::Translation,
                    .entity_id = *t.record_id,
                    .scope_key = *t.record_id,
                    .file = FILE_NAME,
                    .line = t.line,
                    .field = "record_sub_id",
                    .observed_value = *t.record_sub_id,
                    .expected_value = "stop_sequence",
                    .message = "record_sub_id, record_id ile belirlenen trip içindeki geçerli bir stop_sequence değil.",
                    .remediation = "record_sub_id değerini ilgili trip içindeki stop_sequence değerine ayarlayın."}));
      }
    }

    if (t.record_id &&
        translation_record_exists(ctx.entity_map, extra, t.table_name, *t.record_id) == RecordExists::No) {
      ctx.notices.push_back(notice(
          ctx.counter,
          {.rule_id = "TRN_004",
           .entity_type = EntityType::Translation,
           .entity_id = *t.record_id,
           .file = FILE_NAME,
           .line = t.line,
           .field = "record_id",
           .observed_value = *t.record_id,
           .message = fmt::format("record_id '{}' table_name='{}' tablosunda bulunamadı.", *t.record_id, t.table_name),
           .remediation = "Mevcut bir kaydın ID'sini kullanın ya da satırı kaldırın."}));
    }

    // The texts are compared as stored, so "tr" and "tr-TR" count as different languages.
    if (!feed_lang.empty() && t.language == feed_lang) {
      // The notice takes its number from the counter here, even if a summary replaces it later.
      // Three such rows use three numbers and the summary a fourth.
      same_language.push_back(
          notice(ctx.counter,
                 {.rule_id = "TRN_007",
                  .entity_type = EntityType::Translation,
                  .entity_id = t.record_id,
                  .scope_key = t.record_id,
                  .file = FILE_NAME,
                  .line = t.line,
                  .field = "language",
                  .observed_value = t.language,
                  .expected_value = fmt::format("≠ {}", feed_lang),
                  .message = fmt::format("Çeviri dili '{}' feed_lang '{}' ile aynı — orijinal dilde çeviri gereksiz.",
                                         t.language, feed_lang),
                  .remediation = "Çevirileri yalnızca feed_lang'dan farklı diller için ekleyin."}));
    }

    // A feed_info row needs no record_id or field_value to name its target; rows of other tables
    // need one of them to be compared at all.
    const bool has_key = t.table_name == "feed_info" || t.record_id || t.field_value;
    if (!t.table_name.empty() && !t.field_name.empty() && !t.language.empty() && has_key) {
      std::string key = fmt::format("{}|{}|{}|{}|{}|{}", t.table_name, t.field_name, t.language, opt_view(t.record_id),
                                    opt_view(t.record_sub_id), opt_view(t.field_value));
      // The first translation stays in the map and later rows are compared with it, not with the
      // row before. For the translations A, B, A the second row gives TRN_006 and the third
      // TRN_005.
      const auto [it, inserted] = seen.try_emplace(std::move(key), t.translation);
      if (!inserted) {
        const bool same = it->second == t.translation;
        const std::string observed = fmt::format("{}/{}/{}", t.table_name, t.field_name, t.language);
        std::string message =
            same ? fmt::format(
                       "table_name='{}', field_name='{}', language='{}' için aynı çeviri değeri ('{}') birden "
                       "çok satırda tekrarlanıyor.",
                       t.table_name, t.field_name, t.language, t.translation)
                 : fmt::format(
                       "table_name='{}', field_name='{}', language='{}' kombinasyonu farklı çeviri "
                       "değerleriyle tekrarlanıyor; hangisinin geçerli olduğu belirsiz.",
                       t.table_name, t.field_name, t.language);
        ctx.notices.push_back(notice(
            ctx.counter, {.rule_id = same ? "TRN_005" : "TRN_006",
                          .entity_type = EntityType::Translation,
                          .file = FILE_NAME,
                          .line = t.line,
                          .field = "table_name|field_name|language|record_id|record_sub_id|field_value",
                          .observed_value = observed,
                          .message = std::move(message),
                          .remediation = same ? notice_factory::Remediation("Yinelenen çeviri satırını kaldırın.")
                                              : notice_factory::Remediation(
                                                    "Aynı kayıt için aynı dilde yalnızca bir çeviri tanımlayın.")}));
      }
    }
  }

  // One row in the feed's own language is named; many are summed up.
  if (same_language.size() == 1) {
    // The notice keeps the number it took in the loop, though it now stands after notices with
    // higher numbers.
    ctx.notices.push_back(std::move(same_language.front()));
  } else if (same_language.size() >= 2) {
    // The summary belongs to the feed and has no line; the row notices gathered above are dropped
    // with the vector.
    ctx.notices.push_back(
        notice(ctx.counter,
               {.rule_id = "TRN_007",
                .entity_type = EntityType::Feed,
                .file = FILE_NAME,
                .field = "language",
                .observed_value = std::to_string(same_language.size()),
                .expected_value = fmt::format("≠ {}", feed_lang),
                .message = fmt::format(
                    "Feed genelinde {} çeviri satırı feed_lang ('{}') ile aynı dilde — orijinal dilde çeviri gereksiz.",
                    same_language.size(), feed_lang),
                .remediation = "feed_lang ile aynı dildeki çeviri satırlarını translations.txt'ten kaldırın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
