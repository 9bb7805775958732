// The record scanner's block-at-a-time paths against its byte-at-a-time
// one: the same record ends, blank flags and counts, wherever the line ends
// fall against the 64-byte blocks and the ends of the pieces fed.
#include "pipeline/src/k2/record_scanner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using gtfs_pipeline::k2::stop_times::RecordScanner;
using Ends = std::vector<std::pair<std::size_t, bool>>;

// Every record end, the text fed in pieces of `step` bytes (0: at once).
Ends ends_of(const std::string& text, std::size_t step) {
  RecordScanner s;
  Ends out;
  const auto on_end = [&](std::size_t next, bool blank) { out.emplace_back(next, blank); };
  const std::size_t piece = step == 0 ? text.size() : step;
  for (std::size_t from = 0; from < text.size(); from += piece)
    s.feed(text.data(), from, std::min(text.size(), from + piece), true, on_end);
  s.finish(text.size(), on_end);
  return out;
}

// Records and blank ones as the bulk count gives them, with the ends it
// reports one by one where it cannot count in bulk.
std::pair<std::uint64_t, std::uint64_t> counts_of(const std::string& text, std::size_t step) {
  RecordScanner s;
  std::uint64_t records = 0, blanks = 0;
  const auto on_end = [&](std::size_t, bool blank) {
    ++records;
    blanks += blank ? 1 : 0;
  };
  const std::size_t piece = step == 0 ? text.size() : step;
  for (std::size_t from = 0; from < text.size(); from += piece)
    s.feed(text.data(), from, std::min(text.size(), from + piece), false, on_end);
  s.finish(text.size(), on_end);
  return {records + s.records, blanks + s.blanks};
}

enum class Quoting { none, some, all };

// Rows of varying length with the line ends of `ends` in turn, blank lines
// among them, after `lead` bytes of a first field, so that every end falls
// at every place of a block in one text or another. With quotes: quoted
// line breaks, escaped quotes, empty quoted fields and records of one, and
// quotes the reader takes as text (inside an unquoted field, after a
// closing quote).
std::string rows(std::size_t lead, const std::vector<std::string>& ends, Quoting quoting) {
  std::string s(lead, 'x');
  std::uint32_t r = 12345;
  for (int k = 0; k < 400; ++k) {
    r = r * 1103515245u + 12345u;
    if (quoting == Quoting::all) {
      s += fmt::format("\"T{}\",\"08:{:02}:00\",\"S{}\",\"\"", k, k % 60, r % 997);
      if (k % 7 == 0) s += ",\"a \"\"b\"\" c\"";
      if (k % 29 == 0) s += ",\"\"\"\"";
    } else {
      s += fmt::format("T{},08:{:02}:00,S{}", k, k % 60, r % 997);
    }
    if (quoting != Quoting::none && k % 13 == 0) s += ",\"a,\r\nb\"";
    if (quoting != Quoting::none && k % 17 == 0) s += ",\"\"";
    if (quoting != Quoting::none && k % 23 == 0) s += ",a\"b";
    if (quoting != Quoting::none && k % 31 == 0) s += ",\"ab\"c\"d";
    s += std::string((r >> 8) % 40, quoting == Quoting::all && k % 3 == 0 ? '"' : 'y');
    s += ends[k % ends.size()];
    if (k % 11 == 0) s += ends[(k / 11) % ends.size()];                  // a blank line
    if (quoting != Quoting::none && k % 19 == 0) s += "\"\"" + ends[0];  // a record of one empty quoted field
  }
  return s;
}

TEST(RecordScanner, BlockPathsMatchByteSteps) {
  struct Case {
    const char* label;
    std::vector<std::string> ends;
    Quoting quoting;
  };
  const std::vector<Case> cases = {
      {"LF", {"\n"}, Quoting::none},
      {"CRLF", {"\r\n"}, Quoting::none},
      {"CRLF and LF", {"\r\n", "\n", "\r\n"}, Quoting::none},
      {"lone CR among CRLF", {"\r\n", "\r", "\r\n", "\n"}, Quoting::none},
      {"CRLF with quotes", {"\r\n"}, Quoting::some},
      {"LF, all quoted", {"\n"}, Quoting::all},
      {"CRLF, all quoted", {"\r\n"}, Quoting::all},
      {"lone CR, all quoted", {"\r\n", "\r", "\n"}, Quoting::all},
  };
  for (const Case& c : cases) {
    for (std::size_t lead = 0; lead < 64; ++lead) {
      const std::string text = rows(lead, c.ends, c.quoting);
      const Ends want = ends_of(text, 1);
      ASSERT_GT(want.size(), 300u);
      std::uint64_t blank = 0;
      for (const auto& e : want) blank += e.second ? 1 : 0;
      ASSERT_GT(blank, 20u);
      for (const std::size_t step :
           {std::size_t{0}, std::size_t{64}, std::size_t{65}, std::size_t{100}, std::size_t{127}, std::size_t{1000}}) {
        SCOPED_TRACE(fmt::format("{} lead {} step {}", c.label, lead, step));
        EXPECT_EQ(ends_of(text, step), want);
        EXPECT_EQ(counts_of(text, step), std::make_pair(std::uint64_t{want.size()}, blank));
      }
    }
  }
}

TEST(RecordScanner, CrLfPairAtTheEndOfAPiece) {
  // The CR is the last byte fed: its LF, fed next, belongs to the same end.
  for (std::size_t lead = 60; lead < 70; ++lead) {
    const std::string text = std::string(lead, 'a') + "\r\n" + std::string(70, 'b') + "\r\n\r\nc";
    SCOPED_TRACE(lead);
    const Ends want = {{lead + 2, false}, {lead + 74, false}, {lead + 76, true}, {lead + 77, false}};
    EXPECT_EQ(ends_of(text, lead + 1), want);
    EXPECT_EQ(ends_of(text, 0), want);
    EXPECT_EQ(counts_of(text, lead + 1), std::make_pair(std::uint64_t{4}, std::uint64_t{1}));
  }
}

}  // namespace
