#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "pipeline/src/whitespace_suppression.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::fare_attributes {

using platform::SmallStr;

struct FareAttributeRecord {
  std::string fare_id;
  std::optional<double> price;
  std::string currency_type;
  std::uint64_t line = 0;
};

struct FareAttributesValidated {
  std::vector<FareAttributeRecord> records;
  std::vector<gtfs_core::notice::Notice> notices;
  whitespace_suppression::WhitespaceSuppressions suppressions;
};

// `whitespace_root`: fare_attributes.txt carries a stage-k1 DQ_016 notice, so
// findings caused only by padding are counted instead of reported.
FareAttributesValidated validate_fare_attributes_inner(const k1_parse::RawFile& file, bool whitespace_root);

}  // namespace gtfs_pipeline::k2::fare_attributes
