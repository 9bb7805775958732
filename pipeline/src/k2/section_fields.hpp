#pragma once
// Cell readers shared by the sections that stage k2 runs itself.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"

namespace gtfs_pipeline::k2::section_fields {

// absl's string_view is its own type here, so lookups convert explicitly.
inline absl::string_view key(std::string_view column) { return absl::string_view(column.data(), column.size()); }

inline bool has_column(const common::RowMap& row, std::string_view column) { return row.contains(key(column)); }

// The cell as stored; empty when the column is missing.
inline std::string stored(const common::RowMap& row, std::string_view column) {
  const auto it = row.find(key(column));
  return it == row.end() ? std::string() : it->second;
}

// The cell as stored, when it is not blank.
inline std::optional<std::string> lexical(const common::RowMap& row, std::string_view column) {
  const auto v = common::get_lexical_field(row, column);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// The trimmed cell; empty when the column is missing.
inline std::string trimmed(const common::RowMap& row, std::string_view column) {
  return std::string(common::get_trimmed_field(row, column).value_or(std::string_view()));
}

// The trimmed cell, when it is not blank.
inline std::optional<std::string> trimmed_filled(const common::RowMap& row, std::string_view column) {
  const auto v = common::get_trimmed_field(row, column);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// As written, when the trimmed cell is not empty.
inline std::optional<std::string> filled_as_written(const common::RowMap& row, std::string_view column) {
  const auto v = common::get_trimmed_field(row, column);
  if (!v || v->empty()) return std::nullopt;
  return stored(row, column);
}

inline bool header_has(const k1_parse::RawFile& file, std::string_view column) {
  return std::find(file.headers.begin(), file.headers.end(), column) != file.headers.end();
}

inline std::optional<std::string> non_empty(std::string_view s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(std::string(s));
}

}  // namespace gtfs_pipeline::k2::section_fields
