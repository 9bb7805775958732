/*
 * Builds one record per row of the leg rule table, in file order. Identifiers are copied as they
 * stand, and the one column checked here is rule_priority, whose parse failure raises a notice.
 * Such a row still gets its record, so the number of records equals the number of rows.
 */
#include "pipeline/src/k2/fare_leg_rules.hpp"

#include <utility>

#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::fare_leg_rules {

Validated<FareLegRuleRecord> validate_fare_leg_rules(const k1_parse::RawFile& file) {
  Validated<FareLegRuleRecord> out;
  std::uint32_t counter = 0;
  out.records.reserve(file.rows.size());
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const row_access::Col leg_group_id = row_access::column(table, "leg_group_id");
  const row_access::Col rule_priority = row_access::column(table, "rule_priority");
  const row_access::Col network_id = row_access::column(table, "network_id");
  const row_access::Col from_area_id = row_access::column(table, "from_area_id");
  const row_access::Col to_area_id = row_access::column(table, "to_area_id");
  const row_access::Col from_timeframe_group_id = row_access::column(table, "from_timeframe_group_id");
  const row_access::Col to_timeframe_group_id = row_access::column(table, "to_timeframe_group_id");
  const row_access::Col fare_product_id = row_access::column(table, "fare_product_id");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(table, file.rows[i]);
    FareLegRuleRecord rec;
    rec.line = static_cast<std::uint64_t>(i) + 2;
    // Read before the priority, because the notice below uses it as its entity id.
    rec.leg_group_id = row_access::owned(row.lexical(leg_group_id));
    const auto priority = row.parse_u32(rule_priority);
    // A blank priority is a success without a value, so the record holds nullopt and no notice is
    // raised. Text such as "-1" or "abc" is a failure, as the parser takes unsigned digits only.
    if (priority) {
      rec.rule_priority = *priority;
    } else {
      // rule_priority stays nullopt after a failure, so from the record alone it looks like a
      // blank one; the notice and the raw row keep the difference.
      out.notices.push_back(
          common::make_k2_notice(counter, &row,
                                 {.rule_id = "FLG_007",
                                  .entity_type = gtfs_core::enums::EntityType::Row,
                                  .entity_id = rec.leg_group_id,
                                  .file = file.name,
                                  .line = rec.line,
                                  .field = "rule_priority",
                                  .observed_value = std::string(row.trimmed(rule_priority).value_or("")),
                                  .expected_value = std::string(">= 0"),
                                  .message = priority.error(),
                                  .remediation = "rule_priority için negatif olmayan bir tam sayı girin."}));
    }
    rec.network_id = row_access::owned(row.lexical(network_id));
    rec.from_area_id = row_access::owned(row.lexical(from_area_id));
    rec.to_area_id = row_access::owned(row.lexical(to_area_id));
    rec.from_timeframe_group_id = row_access::owned(row.lexical(from_timeframe_group_id));
    rec.to_timeframe_group_id = row_access::owned(row.lexical(to_timeframe_group_id));
    // Not optional, unlike the identifiers above: a missing column and an empty cell both end up
    // as an empty string.
    rec.fare_product_id = std::string(row.cell(fare_product_id).value_or(std::string_view()));
    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_leg_rules
