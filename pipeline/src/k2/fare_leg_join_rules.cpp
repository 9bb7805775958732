#include "pipeline/src/k2/fare_leg_join_rules.hpp"

#include <utility>

namespace gtfs_pipeline::k2::fare_leg_join_rules {

std::vector<FareLegJoinRuleRecord> parse_fare_leg_join_rules(const k1_parse::RawFile& file) {
  std::vector<FareLegJoinRuleRecord> records;
  records.reserve(file.rows.size());
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    FareLegJoinRuleRecord rec;
    rec.raw = common::build_row_map(file.headers, file.rows[i]);
    rec.line = static_cast<std::uint64_t>(i) + 2;
    const auto trimmed = [&](std::string_view column) {
      return std::string(common::get_trimmed_field(rec.raw, column).value_or(std::string_view()));
    };
    rec.from_network_id = trimmed("from_network_id");
    rec.to_network_id = trimmed("to_network_id");
    rec.from_stop_id = trimmed("from_stop_id");
    rec.to_stop_id = trimmed("to_stop_id");
    records.push_back(std::move(rec));
  }
  return records;
}

}  // namespace gtfs_pipeline::k2::fare_leg_join_rules
