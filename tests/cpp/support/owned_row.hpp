#pragma once
// A data row that owns its header and cells, for tests of what reads one.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/src/k2/row_access.hpp"

namespace test_support {

struct OwnedRow {
  std::shared_ptr<const gtfs_pipeline::k2::row_access::ColumnTable> table;
  std::vector<platform::SmallStr> cells;

  OwnedRow(const std::vector<std::string>& header, const std::vector<std::string>& values)
      : table(gtfs_pipeline::k2::row_access::ColumnTable::from_header(header)) {
    for (const auto& v : values) cells.emplace_back(v);
  }
  // The row as a validator reads it.
  gtfs_pipeline::k2::row_access::Row row() const { return {*table, cells}; }
  // The row as a record keeps it.
  gtfs_pipeline::k2::row_access::RawRow raw() const { return row().to_raw(table); }

  // Readers by column name.
  std::optional<std::string_view> cell(std::string_view column) const { return row().cell(row().col(column)); }
  std::optional<std::string_view> trimmed(std::string_view column) const {
    return row().trimmed(row().col(column));
  }
  std::optional<std::string_view> lexical(std::string_view column) const {
    return row().lexical(row().col(column));
  }
};

// A row of one column.
inline OwnedRow one(std::string column, std::string value) { return OwnedRow({std::move(column)}, {std::move(value)}); }

}  // namespace test_support
