#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::fare_leg_join_rules {

using platform::SmallStr;

// Unlike the other fares v2 records, the identifiers here are trimmed; empty
// when the column is missing or blank.
struct FareLegJoinRuleRecord {
  std::string from_network_id;
  std::string to_network_id;
  std::string from_stop_id;
  std::string to_stop_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Reads fare_leg_join_rules.txt into records; it reports nothing itself.
std::vector<FareLegJoinRuleRecord> parse_fare_leg_join_rules(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_leg_join_rules
