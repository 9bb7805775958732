#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "pipeline/src/whitespace_suppression.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::fare_attributes {

using platform::SmallStr;

struct FareAttributeRecord {
  std::string fare_id;                          // raw cell; empty when the column is missing
  std::optional<double> price;                  // finite values only; a negative price stays
  std::string currency_type;                    // trimmed
  std::optional<std::uint32_t> payment_method;  // any parsed value, also one outside 0..1
  std::optional<std::uint32_t> transfers;       // any parsed value, also one outside 0..2
  std::optional<std::string> agency_id;         // raw cell, when not blank
  std::optional<std::uint32_t> transfer_duration;
  row_access::RawRow raw;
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

// Reads an enumeration column of fare_attributes.txt. A value outside
// `allowed` is reported and returned all the same; a failure that only
// padding causes is counted in `suppressions` when `whitespace_root` is set.
std::optional<std::uint32_t> parse_enum_u32(const row_access::Row& row, std::vector<gtfs_core::notice::Notice>& notices,
                                            std::uint32_t& counter, std::string_view rule_id,
                                            const row_access::Col& column, std::span<const std::string_view> allowed,
                                            const std::optional<std::string>& entity_id, std::uint64_t line,
                                            std::string_view file, bool whitespace_root,
                                            whitespace_suppression::WhitespaceSuppressions& suppressions);

}  // namespace gtfs_pipeline::k2::fare_attributes
