#pragma once
// Archives and expected-notice rows for the tests of the streamed files.
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "tests/cpp/platform/zip_builder.hpp"

namespace streamed_test {

// The RawFile stage k1 hands on for a streamed file: its name and its
// header names, trimmed, from the first non-blank line of `csv`.
inline gtfs_pipeline::k1_parse::RawFile raw_file(std::string name, std::string_view csv) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = std::move(name);
  std::size_t start = 0;
  while (start < csv.size() && (csv[start] == '\n' || csv[start] == '\r')) ++start;
  std::string_view first = csv.substr(start, csv.find_first_of("\r\n", start) - start);
  while (true) {
    const std::size_t comma = first.find(',');
    std::string_view cell = first.substr(0, comma);
    while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
    while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
    f.headers.emplace_back(cell);
    if (comma == std::string_view::npos) break;
    first.remove_prefix(comma + 1);
  }
  return f;
}

// Raw DEFLATE at ISA-L's level 2, which reaches the format's high ratios on
// repetitive text.
inline zip_test::Buffer deflate_hard(std::string_view data) {
  zip_test::Buffer out(data.size() / 2 + 1024), level_buf(ISAL_DEF_LVL2_DEFAULT);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = 2;
  s.level_buf = level_buf.data();
  s.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<std::uint32_t>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<std::uint32_t>(out.size());
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  if (isal_deflate(&s) != COMP_OK || s.internal_state.state != ZSTATE_END) throw std::runtime_error("deflate failed");
  out.resize(s.total_out);
  return out;
}

// A one-entry archive holding `csv` as `name`, stored unless `deflate`.
inline zip_test::Buffer archive(const std::string& name, const std::string& csv, bool deflate = false,
                                bool bad_crc = false) {
  zip_test::Entry e;
  e.name = name;
  e.data = csv;
  e.method = deflate ? 8 : 0;
  if (deflate) e.raw_payload = deflate_hard(csv);
  if (bad_crc) e.central_crc = zip_test::crc_of(csv) ^ 1u;
  return zip_test::build({e}).bytes;
}

// What the tables compare of a notice.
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

// Rule ids only, in order.
inline std::vector<std::string> rules_of(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.rule_id);
  return out;
}

}  // namespace streamed_test
