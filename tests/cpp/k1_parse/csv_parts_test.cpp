// A file read whole is checked in parts side by side: whatever the parts'
// size, the outcome, the notices (ids, folding and all) and the counter must
// be those of one walk over the file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/csv_file.hpp"

namespace k1 = gtfs_pipeline::k1_parse;

namespace {

// PrintTo is found by gtest through argument-dependent lookup. Without it a failing parameter
// would be reported by its raw bytes, which here include control characters and broken UTF-8.
struct Case {
  const char* name;
  const char* file;
  std::string text;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// An absent value prints as a bare dash and a present one in quotes, so an empty string ('') can't
// pass for a missing one.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

// Everything a later step can read of one call, as text.
std::string outcome_text(std::string_view file, std::string_view text, std::size_t part_bytes, bool fold,
                         std::uint32_t max_rows) {
  // The counter starts at 5 and not 0, so ids numbered from a fresh count, not from the caller's,
  // show up in the text.
  std::vector<gtfs_core::notice::Notice> notices;
  std::uint32_t counter = 5;
  const auto out = k1::process_known_file(file, text, false, false, max_rows, counter, notices, fold, part_bytes);
  std::string s =
      fmt::format("counter={} unavailable={} empty={}\n", counter, out.unavailable, static_cast<int>(out.empty));
  // Notices are printed in the order they were delivered and not sorted, so a merge of parts that
  // swaps two of them fails the comparison.
  for (const auto& n : notices) {
    s += fmt::format("{} {} sev={} line={} field={} observed={} | {}", n.id, n.rule_id, static_cast<int>(n.severity),
                     n.line ? std::to_string(*n.line) : "-", opt(n.field), opt(n.observed_value), n.message);
    if (n.details)
      for (const auto& [key, value] : *n.details) s += fmt::format(" [{}={}]", key, value);
    if (n.folded) s += fmt::format(" folded={} {}", n.folded->count, fmt::join(n.folded->first_lines, ","));
    s += '\n';
  }
  // A rejected file prints no headers line at all. If one walk rejects the text and the other
  // accepts it, the two texts differ even when the notices agree.
  if (out.raw_file) {
    s += fmt::format("headers={} bytes={}\n", fmt::join(out.raw_file->headers, "|"), out.raw_file->bytes);
    for (const auto& row : out.raw_file->rows) {
      // Brackets around each cell keep the cell borders visible: cells "a" and "" print as [a][],
      // while one cell "a," prints as [a,].
      std::vector<std::string_view> cells(row.begin(), row.end());
      s += fmt::format("[{}]\n", fmt::join(cells, "]["));
    }
  }
  return s;
}

// The row function is a plain pointer, so the lambdas passed in must not capture. Each one writes
// into scratch and returns a reference to it; scratch lives outside the loop, and += copies the
// text before the next call overwrites it.
std::string rows_of(int count, const std::string& (*row)(int, std::string&)) {
  std::string s, scratch;
  for (int i = 0; i < count; ++i) s += row(i, scratch);
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"clean_quoted_crlf", "fare_rules.txt",
               "\xEF\xBB\xBF\"fare_id\",\"route_id\",\"origin_id\"\r\n" +
                   rows_of(120, [](int i, std::string& s) -> const std::string& {
                     return s = fmt::format("\"F{}\",\"R{}\",\"Z{}\"\r\n", i % 7, i, i % 13);
                   })});
  // Quoted line breaks (LF, CRLF, CR) and escaped quotes: most cuts fall
  // inside a quoted field, one field runs over many parts.
  c.push_back({"quoted_line_breaks", "stops.txt",
               "stop_id,stop_name,stop_desc\n" +
                   rows_of(60,
                           [](int i, std::string& s) -> const std::string& {
                             // Each row holds five line feeds and only the fifth ends it; the
                             // other four, and the lone CR between c and d, lie inside quotes.
                             return s = fmt::format("s{},\"N\n{}\",\"a\r\nb\"\"c\rd\n\ne\"\n", i, i);
                           }) +
                   "s_long,x,\"" + std::string(40, '\n') + "\"\ns_last,y,z\n"});
  // Mixes a row of empty cells, a row of only blanks and a tab, a lone CR after L2,2, a header
  // repeated mid-file and a row that is just a quoted empty string.
  c.push_back({"blank_lines_rows_and_header_repeats", "levels.txt",
               "level_id,level_index\n\n\nL1,1\n,\n\r\nL2,2\r  , \t\nlevel_id,level_index\n\n\"\"\nL3,3\n\n"});
  // Findings in many parts: short and long rows (folded in the stage), the
  // once-per-file characters, padding in other columns later on, markup and
  // deviations in several rows.
  c.push_back({"findings_in_many_parts", "stops.txt",
               "stop_id,stop_name,stop_desc\n" + rows_of(90, [](int i, std::string& s) -> const std::string& {
                 // 90 rows give every remainder ten times; remainders 0 and 8 fall to the default
                 // and make 20 plain rows between the findings.
                 switch (i % 9) {
                   case 1:
                     return s = fmt::format("s{},short\n", i);
                   case 2:
                     return s = fmt::format("s{},a,b,long\n", i);
                   case 3:
                     return s = fmt::format("s{},c\x01{},d\n", i, i);
                   case 4:
                     return s = fmt::format("s{},t\tab{},d\n", i, i);
                   case 5:
                     // Rows 5, 14, 23 and 32 pad the second column; from row 41 on the padding
                     // moves to the third, so later parts meet a column that earlier ones never
                     // saw padded.
                     return s = (i < 40 ? fmt::format("s{}, pad,d\n", i) : fmt::format("s{},p,pad{} \n", i, i));
                   case 6:
                     return s = fmt::format("s{},<b>x{}</b>,d\n", i, i);
                   case 7:
                     // Two deviations in one row: quotes inside an unquoted field, then text after
                     // a closing quote.
                     return s = fmt::format("s{},q\"{}\",\"d\"x\n", i, i);
                   default:
                     return s = fmt::format("s{},n{},d\n", i, i);
                 }
               })});
  // Observations that carry line numbers in parts that raise no notice of
  // their own: padding, markup and deviations only late in the file.
  c.push_back({"late_observations_without_notices", "stops.txt",
               "stop_id,stop_name,stop_desc\n" + rows_of(200, [](int i, std::string& s) -> const std::string& {
                 if (i == 120 || i == 181) return s = fmt::format("s{},q\"{}\",d\n", i, i);
                 if (i == 150 || i == 151) return s = fmt::format("s{}, n{},d \n", i, i);
                 if (i == 170) return s = fmt::format("s{},&amp;{},d\n", i, i);
                 if (i == 190) return s = fmt::format("s{},\"n\"x,d\n", i);
                 return s = fmt::format("s{},\"n{}\",d\n", i, i);
               })});
  // The quote opens after 50 sound rows and swallows the rest, so the parts before it look
  // complete by themselves.
  c.push_back({"unclosed_quote_late", "levels.txt",
               "level_id,level_index\n" + rows_of(50, [](int i, std::string& s) -> const std::string& {
                 return s = fmt::format("L{},\"{}\"\n", i, i);
               }) + "L_open,\"1\nL,2\n"});
  // Here the quote opens in the first data row, so each later line belongs to that field although
  // it looks like a row.
  c.push_back({"unclosed_quote_early", "levels.txt", "level_id,level_index\nL0,\"0\nL1,1\nL2,2\nL3,3\n"});
  c.push_back({"no_final_line_break", "levels.txt", "level_id,level_index\nL1,1\nL2,2\nL3,3"});
  // The last row ends in a comma at the very end of the text, so its second cell is empty and no
  // byte follows to show it.
  c.push_back({"trailing_comma_at_end", "levels.txt", "level_id,level_index\nL1,1\nL2,2\nL3,"});
  c.push_back({"header_only", "levels.txt", "level_id,level_index\n\n\n"});
  c.push_back({"header_over_lines", "levels.txt", "level_id,\"level\n_index\"\nL1,1\nL2,2\n"});
  // Valid two- and three-byte characters come first, then a lead byte with a line feed where its
  // second byte belongs.
  c.push_back(
      {"invalid_utf8_late", "levels.txt", "level_id,level_name\nL1,\xC3\xA9\nL2,\xE6\xBC\xA2\nL3,\xC3\nL4,x\n"});
  // Enough short rows that a part holds more notices than parts keep.
  c.push_back(
      {"many_short_rows", "levels.txt",
       "level_id,level_index\n" + rows_of(3000, [](int, std::string& s) -> const std::string& { return s = "L\n"; })});
  return c;
}

class CsvParts : public ::testing::TestWithParam<Case> {};

TEST_P(CsvParts, GiveWhatOneWalkGives) {
  const Case& c = GetParam();
  // With the largest possible part size the text stays one part, which gives the result the
  // smaller sizes are measured against.
  constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
  for (const bool fold : {false, true}) {
    // One million is out of reach for these texts, the longest having 3000 rows; a limit of 4 is
    // passed early in the long ones, often parts before the end.
    for (const std::uint32_t max_rows : {1'000'000u, 4u}) {
      const std::string whole = outcome_text(c.file, c.text, kWhole, fold, max_rows);
      for (const std::size_t part_bytes : {1, 2, 3, 7, 16, 64, 4096})
        EXPECT_EQ(outcome_text(c.file, c.text, part_bytes, fold, max_rows), whole)
            << "part_bytes=" << part_bytes << " fold=" << fold << " max_rows=" << max_rows;
    }
  }
}

// gtest accepts only letters, digits and underscores in these names and needs them unique, so
// Case::name must keep to both.
INSTANTIATE_TEST_SUITE_P(Texts, CsvParts, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvParts, CutsFollowLineFeeds) {
  // The result lists the borders of the parts, from 0 to the text's size; empty text still gives
  // one part, from 0 to 0.
  EXPECT_EQ(k1::part_cuts("", 4), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(k1::part_cuts("abcdefgh", 2), (std::vector<std::size_t>{0, 8}));
  EXPECT_EQ(k1::part_cuts("a\nb\nc\nd\n", 1), (std::vector<std::size_t>{0, 2, 4, 6, 8}));
  // Each search starts part_bytes after the last cut: from 3 the line feed at 6 gives 7, from 10
  // the one at 10 gives 11, and 14 lies past the end, which gives 12. The line feeds at 2 and 9
  // are passed over.
  EXPECT_EQ(k1::part_cuts("a\r\nbcd\nef\n\ng", 3), (std::vector<std::size_t>{0, 7, 11, 12}));
}

}  // namespace
