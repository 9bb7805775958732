#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::fare_leg_join_rules {

using platform::SmallStr;

struct FareLegJoinRuleRecord {
  std::uint64_t line = 0;
};

// Reads fare_leg_join_rules.txt into records; it reports nothing itself.
std::vector<FareLegJoinRuleRecord> parse_fare_leg_join_rules(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_leg_join_rules
