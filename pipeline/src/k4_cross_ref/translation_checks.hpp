#pragma once
// Targets, languages and repetitions of translations.txt.
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_translations(SectionContext& ctx);

// Table name -> the identifiers (as stored, empty ones left out) of the
// tables that the entity map does not index; a table without identifiers is
// not entered.
using ExtraRecordIds = absl::flat_hash_map<std::string_view, TextSet>;
ExtraRecordIds translation_extra_record_ids(const k2::EntityRecords& records);

// Whether a translation's record_id names a record of its table. Unchecked:
// the table is neither indexed nor entered in the extra ids.
enum class RecordExists : std::uint8_t { Yes, No, Unchecked };
RecordExists translation_record_exists(const k3_entity_graph::EntityMap& entity_map, const ExtraRecordIds& extra,
                                       std::string_view table_name, std::string_view record_id);

}  // namespace gtfs_pipeline::k4_cross_ref
