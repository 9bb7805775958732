#pragma once
// Small tables for the validators of the whole-file tables: a RawFile from
// CSV text (no quoting; one line per row, the first line the header) and one
// line of text per notice, so that a case lists its notices exactly.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"

namespace k2_fixture {

inline std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find(sep, start);
    out.emplace_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

inline gtfs_pipeline::k1_parse::RawFile raw_file(std::string name, std::string_view csv) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  const auto lines = split(csv, '\n');
  f.headers = split(lines.at(0), ',');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty() && i + 1 == lines.size()) break;  // the final line break
    std::vector<platform::SmallStr> row;
    for (const auto& c : split(lines[i], ',')) row.emplace_back(c);
    f.rows.push_back(std::move(row));
  }
  return f;
}

inline std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }

// "RULE|entity id|line|field|observed|expected|message" and, when the notice
// has details, "|key=value;key=value". "-" stands for none.
inline std::string render(const gtfs_core::notice::Notice& n) {
  std::string s =
      fmt::format("{}|{}|{}|{}|{}|{}|{}", n.rule_id, opt(n.entity_id), n.line ? std::to_string(*n.line) : "-",
                  opt(n.field), opt(n.observed_value), opt(n.expected_value), n.message);
  if (n.details) {
    s += "|";
    bool first = true;
    for (const auto& [k, v] : *n.details) {
      if (!first) s += ";";
      s += k + "=" + v;
      first = false;
    }
  }
  return s;
}

inline std::vector<std::string> render_all(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(render(n));
  return out;
}

// Rule ids only, in order.
inline std::vector<std::string> rules(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.rule_id);
  return out;
}

}  // namespace k2_fixture
