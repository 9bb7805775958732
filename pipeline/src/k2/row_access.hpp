#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/src/k2/common.hpp"
#include "platform/small_str.hpp"

// Row access for the validators of the whole-file tables: one column-position
// table per file and a cell vector per row (a repeated column name resolves
// to its later column, a short row's missing cells are empty, cells beyond
// the header are ignored).
namespace gtfs_pipeline::k2::row_access {

using platform::SmallStr;

// Header name -> position of its last occurrence.
struct ColumnTable {
  std::vector<std::string> header;
  // (hash of the name, position), sorted: built side by side for a header of
  // a million names, of which a file reads a few.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_hash;

  static std::shared_ptr<const ColumnTable> from_header(std::span<const std::string> header);
  std::optional<std::uint32_t> find(std::string_view column) const;
};

// One column resolved once per file.
struct Col {
  std::string_view name;
  std::optional<std::uint32_t> pos;  // none: the header lacks the column
  bool present() const { return pos.has_value(); }
};

class Row;

// The cells of one data row as a record keeps them: column name -> raw cell.
struct RawRow {
  std::shared_ptr<const ColumnTable> columns;
  std::vector<SmallStr> cells;  // at most one per header column

  // The raw cell; absent when the header lacks the column, empty for a cell
  // missing at the end of a short row.
  std::optional<std::string_view> get(std::string_view column) const;
  bool contains(std::string_view column) const { return columns && columns->find(column).has_value(); }
  // Whether the file had no columns (or the record kept no row).
  bool empty() const { return !columns || columns->header.empty(); }
  // The row to read; a record that kept no cells reads as a row of no columns.
  Row row() const;
};

// A borrowed data row during one validator's pass.
class Row {
 public:
  Row(const ColumnTable& columns, std::span<const SmallStr> cells) : columns_(columns), cells_(cells) {}

  Col col(std::string_view name) const { return {name, columns_.find(name)}; }
  // Whether the file had no columns at all.
  bool empty() const { return columns_.header.empty(); }

  // The raw cell; absent when the column is missing.
  std::optional<std::string_view> cell(const Col& c) const {
    if (!c.pos) return std::nullopt;
    return *c.pos < cells_.size() ? cells_[*c.pos].view() : std::string_view();
  }
  // The cell without surrounding Unicode white space (empty for a blank
  // cell); absent when the column is missing.
  std::optional<std::string_view> trimmed(const Col& c) const;
  // The trimmed cell as an owned text, empty when absent.
  std::string trimmed_text(const Col& c) const { return std::string(trimmed(c).value_or(std::string_view())); }
  // The cell as written, when its trimmed text is not empty.
  std::optional<std::string> filled_as_written(const Col& c) const {
    const auto v = trimmed(c);
    if (!v || v->empty()) return std::nullopt;
    return std::string(cell(c).value_or(std::string_view()));
  }
  // The cell as stored; absent when the column is missing or the cell blank.
  std::optional<std::string_view> lexical(const Col& c) const;
  // The stored cell as an unsigned number (common::parse_u32_text); fails
  // with "'{column}' için u32 bekleniyor, alınan: {raw}". None when the
  // column is missing or the cell blank, as for the parsers below.
  common::ParseResult<std::uint32_t> parse_u32(const Col& c) const;
  // As common::parse_service_date_text.
  common::ParseResult<common::ServiceDate> parse_service_date(const Col& c) const;
  // As common::parse_gtfs_time_text.
  common::ParseResult<common::GtfsTime> parse_gtfs_time(const Col& c) const;
  // The raw cell as a finite decimal number (common::parse_decimal, nothing
  // trimmed); fails with "'{column}' için sonlu bir f64 bekleniyor, alınan:
  // {raw}". None when the column is missing or the cell blank.
  common::ParseResult<double> parse_finite_f64(const Col& c) const;

  // The row's cells for a record that keeps them; `columns` is this row's table.
  RawRow to_raw(const std::shared_ptr<const ColumnTable>& columns) const;

 private:
  const ColumnTable& columns_;
  std::span<const SmallStr> cells_;
};

// An owned copy of a borrowed optional text (entity ids are borrowed from the
// file's cells until a notice needs them).
inline std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// A row's entity id: its identifier cell when the column is present and the
// cell not empty (a cell of spaces counts).
inline std::optional<std::string_view> entity_id(std::optional<std::string_view> id_cell) {
  if (id_cell && !id_cell->empty()) return id_cell;
  return std::nullopt;
}

// Resolves a column of a file's header.
inline Col column(const ColumnTable& columns, std::string_view name) { return {name, columns.find(name)}; }

}  // namespace gtfs_pipeline::k2::row_access
