/*
 * Copies the rows of the leg join table into records, one for one and in file order. Four
 * identifier columns are looked up once, read trimmed for each row and stored beside the raw row
 * and its line number. Nothing is checked or dropped, so a row with blank identifiers still yields
 * a record.
 */
#include "pipeline/src/k2/fare_leg_join_rules.hpp"

#include <utility>

#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::fare_leg_join_rules {

std::vector<FareLegJoinRuleRecord> parse_fare_leg_join_rules(const k1_parse::RawFile& file) {
  std::vector<FareLegJoinRuleRecord> records;
  records.reserve(file.rows.size());
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const row_access::Col from_network_id = row_access::column(table, "from_network_id");
  const row_access::Col to_network_id = row_access::column(table, "to_network_id");
  const row_access::Col from_stop_id = row_access::column(table, "from_stop_id");
  const row_access::Col to_stop_id = row_access::column(table, "to_stop_id");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(table, file.rows[i]);
    FareLegJoinRuleRecord rec;
    rec.line = static_cast<std::uint64_t>(i) + 2;
    // Makes an owned string, so a record does not depend on the cell; no value becomes an empty
    // string.
    const auto trimmed = [&](const row_access::Col& c) {
      return std::string(row.trimmed(c).value_or(std::string_view()));
    };
    rec.from_network_id = trimmed(from_network_id);
    rec.to_network_id = trimmed(to_network_id);
    rec.from_stop_id = trimmed(from_stop_id);
    rec.to_stop_id = trimmed(to_stop_id);
    rec.raw = row.to_raw(columns);
    records.push_back(std::move(rec));
  }
  return records;
}

}  // namespace gtfs_pipeline::k2::fare_leg_join_rules
