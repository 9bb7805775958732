#include "pipeline/src/k2/fare_leg_rules.hpp"

#include <utility>

namespace gtfs_pipeline::k2::fare_leg_rules {

namespace {

using common::RowMap;

std::optional<std::string> lexical(const RowMap& row, std::string_view column) {
  const auto v = common::get_lexical_field(row, column);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

Validated<FareLegRuleRecord> validate_fare_leg_rules(const k1_parse::RawFile& file) {
  Validated<FareLegRuleRecord> out;
  std::uint32_t counter = 0;
  out.records.reserve(file.rows.size());
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    FareLegRuleRecord rec;
    rec.raw = common::build_row_map(file.headers, file.rows[i]);
    rec.line = static_cast<std::uint64_t>(i) + 2;
    const RowMap& row = rec.raw;
    rec.leg_group_id = lexical(row, "leg_group_id");
    const auto priority = common::parse_u32(row, "rule_priority");
    if (priority) {
      rec.rule_priority = *priority;
    } else {
      out.notices.push_back(common::make_k2_notice(
          counter, "FLG_007", gtfs_core::enums::EntityType::Row, rec.leg_group_id, &row, file.name, rec.line,
          "rule_priority", std::string(common::get_trimmed_field(row, "rule_priority").value_or("")),
          std::string(">= 0"), priority.error(), "rule_priority için negatif olmayan bir tam sayı girin."));
    }
    rec.network_id = lexical(row, "network_id");
    rec.from_area_id = lexical(row, "from_area_id");
    rec.to_area_id = lexical(row, "to_area_id");
    rec.from_timeframe_group_id = lexical(row, "from_timeframe_group_id");
    rec.to_timeframe_group_id = lexical(row, "to_timeframe_group_id");
    if (const auto it = row.find(absl::string_view("fare_product_id")); it != row.end())
      rec.fare_product_id = it->second;
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_leg_rules
