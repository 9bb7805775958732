#pragma once
// Small feed files for the stage-k2 tests, built from CSV text without
// quoting, and one-line renderings of notices so that a case lists its
// notices exactly. The renderings differ in layout only because each family
// of tests states its expectations in its own form.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace k2_fixture {

// The pieces of `s` between the `sep` characters, kept as written.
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

// One row's cells; a row shorter than the header stays short.
inline std::vector<platform::SmallStr> split_cells(std::string_view line) {
  std::vector<platform::SmallStr> row;
  for (const auto& c : split(line, ',')) row.emplace_back(c);
  return row;
}

// A parsed file from CSV text: the first line is the header (an empty first
// line gives no header), each further line a row; the final line break ends
// the last row.
inline gtfs_pipeline::k1_parse::RawFile raw_file(std::string name, std::string_view csv) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  const auto lines = split(csv, '\n');
  if (!lines[0].empty()) f.headers = split(lines[0], ',');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty() && i + 1 == lines.size()) break;
    f.rows.push_back(split_cells(lines[i]));
  }
  return f;
}

// The same from a header line and its rows given apart (a braced list or
// any range of texts).
template <typename Rows = std::initializer_list<std::string_view>>
gtfs_pipeline::k1_parse::RawFile raw_file(std::string name, std::string_view header, const Rows& rows) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  f.headers = split(header, ',');
  for (const std::string_view r : rows) f.rows.push_back(split_cells(r));
  return f;
}

// The RawFile stage k1 hands on for a streamed file: its name and its header
// names, trimmed, from the first non-blank line of `csv`; the rows stay in
// the archive.
inline gtfs_pipeline::k1_parse::RawFile header_file(std::string name, std::string_view csv) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  std::size_t start = 0;
  while (start < csv.size() && (csv[start] == '\n' || csv[start] == '\r')) ++start;
  for (std::string_view cell : split(csv.substr(start, csv.find_first_of("\r\n", start) - start), ',')) {
    while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
    while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
    f.headers.emplace_back(cell);
  }
  return f;
}

// "RULE|entity id|line|field|observed|expected|message" and, when the notice
// has details, "|key=value;key=value". "-" stands for none.
inline constexpr std::string_view RENDER = "{rule}|{entity}|{line}|{field}|{observed}|{expected}|{message}{details}";
inline std::string render(const gtfs_core::notice::Notice& n) {
  return test_support::notice_text(n, RENDER, test_support::BAR_THEN_SEMICOLONS);
}
inline std::vector<std::string> render_all(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::notice_texts(notices, RENDER, test_support::BAR_THEN_SEMICOLONS);
}

// "RULE id=<entity> line=<line> field=<field> observed=<o> expected=<e> | <message>";
// absent values print as "-", present ones quoted.
inline constexpr std::string_view DESCRIBE =
    "{rule} id={entity_q} line={line} field={field_q} observed={observed_q} expected={expected_q} | {message}";
inline std::string describe(const gtfs_core::notice::Notice& n) { return test_support::notice_text(n, DESCRIBE); }
inline std::vector<std::string> describe(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::notice_texts(notices, DESCRIBE);
}

// "RULE L<line> <field> id=<entity> obs=<observed> exp=<expected> | <message>";
// absent values print as "-", present ones quoted.
inline std::vector<std::string> show_all(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::notice_texts(
      notices, "{rule} L{line} {field} id={entity_q} obs={observed_q} exp={expected_q} | {message}");
}

// Rule ids only, in order, for cases where the texts are checked elsewhere.
using test_support::rule_ids;

// What the tables of the streamed files compare of a notice.
struct Row {
  std::string rule;
  std::optional<std::uint64_t> line;
  std::optional<std::string> entity_id;
  std::optional<std::string> field;
  std::optional<std::string> observed;
  std::optional<std::string> expected;
  std::string message;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    os << r.rule << " line=" << (r.line ? std::to_string(*r.line) : "-") << " id=" << r.entity_id.value_or("-")
       << " field=" << r.field.value_or("-") << " observed=" << r.observed.value_or("-")
       << " expected=" << r.expected.value_or("-") << " '" << r.message << "'";
    return os;
  }
};

inline std::vector<Row> rows_of(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<Row> out;
  for (const auto& n : notices)
    out.push_back({n.rule_id, n.line, n.entity_id, n.field, n.observed_value, n.expected_value, n.message});
  return out;
}

}  // namespace k2_fixture
