#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::translations {

struct TranslationRecord {
  std::string table_name;   // trimmed
  std::string field_name;   // trimmed
  std::string language;     // trimmed
  std::string translation;  // trimmed
  // As written, when the trimmed cell is not empty.
  std::optional<std::string> record_id;
  std::optional<std::string> record_sub_id;
  std::optional<std::string> field_value;  // trimmed, when not empty
  std::uint64_t line = 0;
};

// One of the table names a translation may name (exact, case-sensitive).
bool is_known_translation_table(std::string_view table);

// Whether the table has the column: the listed columns of the common tables,
// otherwise any standard column of the table.
bool table_has_field(std::string_view table, std::string_view column);

// Some row's "language" cell, trimmed, is "ja-Hrkt" in any ASCII case.
bool has_ja_hrkt_language(const k1_parse::RawFile& file);

// `jp_v4`: the feed counts as GTFS-JP and the v4 profile is selected, so a
// record_sub_id of "none" is no longer accepted outside stop_times.
Validated<TranslationRecord> check_translations(const k1_parse::RawFile& file, bool jp_v4);

}  // namespace gtfs_pipeline::k2::translations
