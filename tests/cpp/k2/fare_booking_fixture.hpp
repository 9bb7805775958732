#pragma once
// Small CSV files built in the tests of the fares, frequencies, timeframes
// and booking rules validators, and one-line renderings of their notices.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"

namespace qv_test {

// `rows` hold comma-separated cells (no quoting); a row shorter than the
// header stays short.
inline std::vector<platform::SmallStr> split_cells(std::string_view line) {
  std::vector<platform::SmallStr> cells;
  while (true) {
    const std::size_t comma = line.find(',');
    cells.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return cells;
}

inline gtfs_pipeline::k1_parse::RawFile raw_file(std::string name, std::string_view header,
                                                 std::initializer_list<std::string_view> rows) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  for (const auto& c : split_cells(header)) f.headers.emplace_back(std::string_view(c));
  for (const std::string_view r : rows) f.rows.push_back(split_cells(r));
  return f;
}

inline std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("-"); }

// "RULE L<line> <field> id=<entity> obs=<observed> exp=<expected> | <message>";
// absent values print as "-", present ones quoted.
inline std::string show(const gtfs_core::notice::Notice& n) {
  return fmt::format("{} L{} {} id={} obs={} exp={} | {}", n.rule_id, n.line ? std::to_string(*n.line) : "-",
                     n.field.value_or("-"), opt(n.entity_id), opt(n.observed_value), opt(n.expected_value), n.message);
}

inline std::vector<std::string> show_all(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(show(n));
  return out;
}

// Rule ids only, for cases where the texts are checked elsewhere.
inline std::vector<std::string> rules_of(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.rule_id);
  return out;
}

}  // namespace qv_test
