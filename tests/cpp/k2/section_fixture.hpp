#pragma once
// Parsed files and notice summaries for the tests of the stage-k2 sections.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"

namespace k2_test {

// A parsed file from CSV text without quoting: the first line is the
// header, each further line a row (cells split at commas, kept as written).
inline gtfs_pipeline::k1_parse::RawFile raw_file(std::string name, std::string_view text) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  bool header = true;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string> cells;
    for (std::size_t start = 0;;) {
      const std::size_t comma = line.find(',', start);
      cells.emplace_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (header) {
      if (!line.empty()) f.headers = std::move(cells);
      header = false;
    } else {
      std::vector<platform::SmallStr> row;
      for (auto& c : cells) row.emplace_back(c);
      f.rows.push_back(std::move(row));
    }
  }
  return f;
}

inline std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

// One line per notice with everything a section decides about it.
inline std::string describe(const gtfs_core::notice::Notice& n) {
  return fmt::format("{} id={} line={} field={} observed={} expected={} | {}", n.rule_id, opt(n.entity_id),
                     n.line ? std::to_string(*n.line) : "-", opt(n.field), opt(n.observed_value), opt(n.expected_value),
                     n.message);
}

inline std::vector<std::string> describe(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(describe(n));
  return out;
}

}  // namespace k2_test
