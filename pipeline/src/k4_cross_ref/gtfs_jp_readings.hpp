#pragma once
// Kana readings (ja-Hrkt translations) of the Japanese names of stops,
// routes, trips and agencies, and the text tests the other GTFS-JP
// translation checks share.
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/translations.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// At least one character of Hiragana, Katakana (U+3040 to U+30FF),
// half-width Katakana (U+FF66 to U+FF9D) or CJK unified ideographs (U+4E00
// to U+9FFF). Bytes that are no valid UTF-8 are passed over.
bool is_japanese_text(std::string_view text);

// At least one kana character: the first two ranges above, no ideographs.
bool has_kana(std::string_view text);

// "ja-Hrkt" in any ASCII case.
bool is_ja_hrkt(std::string_view language);

// The ja-Hrkt rows of one (table, field): their record ids and their
// field values, borrowed from the translation records.
struct KanaReadings {
  absl::flat_hash_set<std::string_view> record_ids;
  absl::flat_hash_set<std::string_view> values;
};

KanaReadings collect_kana(const std::vector<k2::translations::TranslationRecord>& translations, std::string_view table,
                          std::string_view field);

// JPN_001 (stops), JPN_008 (routes), JPN_009 (trips), JPN_010 (agency), in that order.
void check_jp_kana_readings(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
