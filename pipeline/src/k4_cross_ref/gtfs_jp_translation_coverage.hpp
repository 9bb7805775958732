#pragma once
// Japanese values that no translation covers, aggregated per value.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/translations.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

enum class JpTranslationLanguage : std::uint8_t { Ja, JaHrkt };

// Which translations.txt rows exist, by the four ways a row can name an
// occurrence. Keys borrow their texts from the translation records.
struct JpTranslationCoverage {
  using Lang = JpTranslationLanguage;
  absl::flat_hash_set<std::tuple<std::string_view, std::string_view, Lang>> by_field;
  absl::flat_hash_set<std::tuple<std::string_view, std::string_view, Lang, std::string_view>> by_record;
  absl::flat_hash_set<std::tuple<std::string_view, std::string_view, Lang, std::string_view, std::string_view>>
      by_record_and_sub;
  absl::flat_hash_set<std::tuple<std::string_view, std::string_view, Lang, std::string_view>> by_value;

  // The ja and ja-Hrkt rows (language in any ASCII case); others are ignored.
  static JpTranslationCoverage build(const std::vector<k2::translations::TranslationRecord>& translations);

  // Whether a translation in `language` covers this occurrence: any row of the
  // field for feed_info, otherwise a row naming the record (for stop_times the
  // record and its stop_sequence), otherwise a row naming the exact value.
  bool has(std::string_view table, std::string_view field, Lang language, std::optional<std::string_view> record_id,
           std::optional<std::string_view> sub_record_id, std::string_view value) const;
};

// One (table, field, value) that lacks translations.
struct JpMissingReading {
  std::uint64_t count = 0;
  bool missing_ja_hrkt = false;
  bool missing_ja = false;
  std::map<std::uint64_t, std::string> examples;  // the 5 smallest lines seen, with their labels
};

struct JpMissingReadings {
  static constexpr std::size_t EXAMPLES = 5;
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, JpMissingReading> aggregates;

  void record_missing(std::string_view table, std::string_view field, std::optional<std::string_view> record_id,
                      std::optional<std::string_view> sub_record_id, std::string_view value, std::uint64_t line,
                      bool missing_ja_hrkt, bool missing_ja);
  // Profile v4: Japanese values without a kana reading.
  void record_v4(const JpTranslationCoverage& coverage, std::string_view table, std::string_view field,
                 std::optional<std::string_view> record_id, std::optional<std::string_view> sub_record_id,
                 std::string_view value, std::uint64_t line);
};

// Profile v3: Japanese values without a kana reading or without a ja
// translation.
void record_v3_translation_pair(const JpTranslationCoverage& coverage, JpMissingReadings& missing,
                                std::string_view table, std::string_view field,
                                std::optional<std::string_view> record_id,
                                std::optional<std::string_view> sub_record_id, std::string_view value,
                                std::uint64_t line);

// JPN_028 and JPN_030 (v3) or JPN_029 (v4); explicit profiles only, when
// translations.txt has records.
void check_jp_translation_coverage(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
