/*
 * Checks that CSV text is split into the right records, and that deviations from RFC 4180 are
 * counted and described without stopping the parse. A table of small texts drives tokenize_csv
 * with and without a record limit, and separate tests cover unclosed quotes, long fields, raw byte
 * ranges and a cursor that reads one part of a text. Two helpers are tested as well: cutting bytes
 * at a UTF-8 boundary and trimming header names. The last test compares a corpus of CSV files with
 * JSON companions, and is skipped when the corpus is absent.
 */
#include "pipeline/src/k1_parse/tokenizer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cpp/support/shared_dir.hpp"

namespace k1 = gtfs_pipeline::k1_parse;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies every cell into an owned string, so that a whole result can be compared with literal rows
// in one step.
Rows rows_of(const k1::CsvRecords& r) {
  Rows out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    auto& row = out.emplace_back();
    for (auto c : r.record(i)) row.emplace_back(c);
  }
  return out;
}

// The cases are filled by position, so the order of the members matters. The defaults describe a
// complete read without deviations, which lets such a case stop after rows.
struct TokCase {
  const char* name;
  std::string text;
  // Counts the data records after the header: 0 keeps the header alone, nullopt reads everything.
  std::optional<std::uint64_t> limit;
  Rows rows;
  // Set only when a non-blank record follows the limit. "h\n\n\n" with limit 0 is not truncated,
  // "h\nd\n" is.
  bool truncated = false;
  // Counts records, not single deviations. In two_deviations_one_record the second record breaks
  // the rules twice and the fourth once, which makes 2.
  std::uint64_t dev_count = 0;
  // A record number, not a line of text. In record_numbers_skip_blank_lines the faulty record
  // begins on the fifth text line but is record 3, because the blank line and the break inside
  // quotes are not counted.
  std::optional<std::uint64_t> dev_first_line = std::nullopt;
  std::optional<std::string> dev_kind = std::nullopt;
  // Holds at most 40 characters of the first deviating field, counted as characters and not bytes:
  // é, the quote and 38 times y. For text after a closing quote it holds just the quoted part, so
  // "a"b gives a.
  std::optional<std::string> dev_example = std::nullopt;
};
// Keeps test listings readable: the case is named, not dumped as bytes.
void PrintTo(const TokCase& c, std::ostream* os) { *os << c.name; }

// These two must be defined above TOK_CASES, which copies them: dynamic initialisation within one
// source file follows the order of definition.
const std::string Q1(k1::KIND_QUOTE_IN_UNQUOTED);
const std::string Q2(k1::KIND_TEXT_AFTER_QUOTE);

// A line holding only an empty quoted field counts as blank and is dropped, yet an empty field
// next to others is kept. A lone CR ends a record just as LF and CRLF do, so in "a\r\rb" the
// second CR closes a blank record. Once text follows a closing quote, later quotes in that field
// are ordinary characters: "a"b"c" becomes ab"c".
const TokCase TOK_CASES[] = {
    {"empty", "", std::nullopt, {}},
    {"no_final_break", "a,b\n1,2", std::nullopt, {{"a", "b"}, {"1", "2"}}},
    {"final_break_adds_none", "a,b\n1,2\n", std::nullopt, {{"a", "b"}, {"1", "2"}}},
    {"blank_lines_skipped", "h\n\n\"\"\nx\n", std::nullopt, {{"h"}, {"x"}}},
    {"trailing_comma_at_end", "a,b\n1,", std::nullopt, {{"a", "b"}, {"1", ""}}},
    {"trailing_comma_before_break", "a,b\n1,\n", std::nullopt, {{"a", "b"}, {"1", ""}}},
    {"line_ends", "a\r\nb\nc\rd", std::nullopt, {{"a"}, {"b"}, {"c"}, {"d"}}},
    {"cr_cr_is_blank_record", "a\r\rb", std::nullopt, {{"a"}, {"b"}}},
    {"tab_and_semicolon_do_not_delimit", "a\tb;c", std::nullopt, {{"a\tb;c"}}},
    {"quoted_with_breaks_and_commas", "h\n\"x,\ny\r\nz\",2", std::nullopt, {{"h"}, {"x,\ny\r\nz", "2"}}},
    {"doubled_quote", "\"a\"\"b\"", std::nullopt, {{"a\"b"}}},
    {"quoted_closed_by_last_byte", "a,\"b\"", std::nullopt, {{"a", "b"}}},
    {"quoted_empty_field", "a,\"\",c", std::nullopt, {{"a", "", "c"}}},
    {"quote_in_unquoted", "h\na\"b\n", std::nullopt, {{"h"}, {"a\"b"}}, false, 1, 2, Q1, "a\"b"},
    {"text_after_closing_quote", "h\n\"a\"b,c\n", std::nullopt, {{"h"}, {"ab", "c"}}, false, 1, 2, Q2, "a"},
    {"text_after_quote_keeps_quotes", "\"a\"b\"c\",d", std::nullopt, {{"ab\"c\"", "d"}}, false, 1, 1, Q2, "a"},
    {"two_deviations_one_record",
     "h\nx\"y,\"p\"q\nok\nz\"\n",
     std::nullopt,
     {{"h"}, {"x\"y", "pq"}, {"ok"}, {"z\""}},
     false,
     2,
     2,
     Q1,
     "x\"y"},
    {"example_is_40_chars",
     "a\"" + std::string(50, 'x'),
     std::nullopt,
     {{"a\"" + std::string(50, 'x')}},
     false,
     1,
     1,
     Q1,
     "a\"" + std::string(38, 'x')},
    {"example_counts_characters",
     "\u00e9\"" + std::string(45, 'y'),
     std::nullopt,
     {{"\u00e9\"" + std::string(45, 'y')}},
     false,
     1,
     1,
     Q1,
     "\u00e9\"" + std::string(38, 'y')},
    {"record_numbers_skip_blank_lines",
     "h\n\n\"q\nq\"\nb\"\n",
     std::nullopt,
     {{"h"}, {"q\nq"}, {"b\""}},
     false,
     1,
     3,
     Q1,
     "b\""},
    {"limit0_header_only_blank_tail", "h\n\n\n", 0, {{"h"}}},
    {"limit0_truncates", "h\nd\n", 0, {{"h"}}, true},
    {"limit1_keeps_one", "h\n1\n2\n3\n", 1, {{"h"}, {"1"}}, true},
    {"limit_exact_count_not_truncated", "h\n1\n", 1, {{"h"}, {"1"}}},
    // The record past the limit is only probed: its deviations do not count
    // and a quote it leaves open (a prefix cut) is no failure.
    {"limit_probe_ignores_deviation", "h\na\"b\n", 0, {{"h"}}, true},
    {"limit_probe_ignores_open_quote", "h\n\"abc", 0, {{"h"}}, true},
};

class TokenizeCsv : public ::testing::TestWithParam<TokCase> {};

TEST_P(TokenizeCsv, Records) {
  const auto& c = GetParam();
  const auto r = k1::tokenize_csv(c.text, c.limit);
  // Has to be an ASSERT, because the lines below dereference the result and it holds no records
  // after a failure.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(rows_of(*r), c.rows);
  EXPECT_EQ(r->truncated, c.truncated);
  EXPECT_EQ(r->rfc4180.count, c.dev_count);
  EXPECT_EQ(r->rfc4180.first_line, c.dev_first_line);
  EXPECT_EQ(r->rfc4180.kind, c.dev_kind);
  EXPECT_EQ(r->rfc4180.example, c.dev_example);
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation other than underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizeCsv, ::testing::ValuesIn(TOK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizeCsvErrors, UnclosedQuoteFails) {
  // In the fourth text the two final quotes form an escaped quote, so the field is still open when
  // the input ends.
  for (const std::string text : {"\"", "a,\"", "h\n\"abc", "h\n\"ab\"\"", "h\n1\n\"x\ny"}) {
    const auto r = k1::tokenize_csv(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), k1::UNCLOSED_QUOTE_TEXT);
  }
}

// Fields crossing the 64-byte blocks of the scanner, and rewritten fields in
// many records, stay intact.
TEST(TokenizeCsvLarge, LongFieldsAcrossBlocks) {
  std::string text = "a,b\n";
  Rows expected{{"a", "b"}};
  for (int i = 0; i < 500; ++i) {
    // The two lengths cycle with periods 131 and 77, which share no factor, so field ends and
    // quotes fall at constantly shifting offsets within the 64-byte blocks.
    std::string plain(static_cast<std::size_t>(i % 131), 'p');
    std::string escaped = std::string(static_cast<std::size_t>(i % 77), 'e') + "\"" + std::to_string(i);
    std::string quoted;
    for (char ch : escaped) {
      // Doubles the one quote in each value, so every data record needs its second field
      // rewritten. For i = 3 the value eee"3 is written as "eee""3" and must come back unchanged.
      if (ch == '"') quoted += '"';
      quoted += ch;
    }
    text += plain + ",\"" + quoted + "\"\n";
    expected.push_back({plain, escaped});
  }
  const auto r = k1::tokenize_csv(text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rows_of(*r), expected);
  EXPECT_EQ(r->rfc4180.count, 0u);
}

TEST(TokenizeCsvRecords, RawByteRangeExcludesLineBreak) {
  const std::string text = "h1,h2\r\n\"a\nb\",c\r\nlast";
  const auto r = k1::tokenize_csv(text);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 3u);
  auto raw = [&](std::size_t i) {
    // Cuts from the original text, so the quotes around a field are still there. The three ranges
    // are 0 to 5, 7 to 14 and 16 to 20, with the end exclusive and each CRLF falling between them.
    return text.substr(r->records[i].byte_begin, r->records[i].byte_end - r->records[i].byte_begin);
  };
  EXPECT_EQ(raw(0), "h1,h2");
  EXPECT_EQ(raw(1), "\"a\nb\",c");
  EXPECT_EQ(raw(2), "last");
}

// A cursor over one part of a text reads the records that start in it, the
// last one to its end however far past the part it runs, numbers them on
// from the records before, and leaves blank records after the part to the
// next one.
TEST(CsvCursorPart, ReadsTheRecordsThatStartInIt) {
  const std::string text = "h\na,\"x\ny\"\n\n\nb,2\nc,3\n";
  // Records start at 0 (h), 2 (a), 10 and 11 (blank), 12 (b) and 16 (c).
  const auto read = [&](std::size_t begin, std::size_t stop) {
    // The last argument is the number of records that came before this part, so the first one read
    // here is number 11.
    k1::CsvCursor cursor(text, begin, stop, 10);
    std::vector<std::string_view> cells;
    std::vector<std::string> seen;
    while (cursor.next(cells) == k1::CsvCursor::Step::Record)
      seen.push_back(fmt::format("{}:{}|{}", cursor.record_number(), cells[0], cells.back()));
    // The final position is where the next part has to begin. The first three reads below join up
    // this way: 10, then 11, then 16.
    seen.push_back(fmt::format("@{}", cursor.position()));
    return seen;
  };
  EXPECT_EQ(read(2, 5), (std::vector<std::string>{"11:a|x\ny", "@10"}));
  EXPECT_EQ(read(10, 11), (std::vector<std::string>{"@11"}));
  // The blank record at 11 is passed over without using up a number, so b is record 11. It starts
  // before 13, hence it is read to its end, and c at 16 is left alone.
  EXPECT_EQ(read(11, 13), (std::vector<std::string>{"11:b|2", "@16"}));
  EXPECT_EQ(read(2, text.size()), (std::vector<std::string>{"11:a|x\ny", "12:b|2", "13:c|3", "@20"}));
}

TEST(Utf8Boundary, CutsOnlyAnIncompleteTail) {
  struct Case {
    // One literal in the table is split after \xFF because the letter b would otherwise be read as
    // a further hex digit. Its invalid byte comes before the cut-off one, and since the first
    // fault decides, nothing is removed.
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"ab\xC3", "ab"},              // first byte of é
      {"ab\xE6\xBC", "ab"},          // two of three bytes of 漢
      {"ab\xF0\x9F\x98", "ab"},      // three of four bytes of an emoji
      {"ab\xC3\xA9", "ab\xC3\xA9"},  // complete
      {"a\xFF"
       "b\xC3",
       "a\xFF"
       "b\xC3"},                   // first fault is an invalid byte
      {"a\xE0\x80", "a\xE0\x80"},  // overlong start: invalid, not incomplete
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    k1::truncate_to_utf8_boundary(s);
    EXPECT_EQ(s, c.out);
    // The same cases run on a byte vector, so both container types must give the same cut.
    std::vector<std::uint8_t> v(c.in.begin(), c.in.end());
    k1::truncate_to_utf8_boundary(v);
    EXPECT_EQ(std::string(v.begin(), v.end()), c.out);
  }
}

TEST(HeaderNames, TrimsUnicodeWhiteSpace) {
  const std::vector<std::string_view> cells{" stop_id", "stop_name\t", "\u00a0stop_lat\u3000", "", "  "};
  // Blank cells stay as empty names, so each name keeps the index of its column.
  EXPECT_EQ(k1::header_names(cells), (std::vector<std::string>{"stop_id", "stop_name", "stop_lat", "", ""}));
}

// csv-spectrum: each CSV parses to the rows of its JSON companion. The JSON
// files are arrays of flat string objects, so a small reader suffices.
std::vector<std::vector<std::pair<std::string, std::string>>> read_spectrum_json(const std::string& s) {
  // Pairs in file order instead of a map, because the test compares keys with the header by
  // position.
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  // Expects i on the opening quote and leaves it just past the closing one. Only n, r and t are
  // translated; any other escaped character stands for itself, which covers quotes and
  // backslashes.
  auto str = [&] {
    std::string v;
    ++i;  // opening quote
    while (s[i] != '"') {
      if (s[i] == '\\') {
        ++i;
        const char e = s[i];
        v += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      } else {
        v += s[i];
      }
      ++i;
    }
    ++i;
    return v;
  };
  skip();
  ++i;  // [
  while (true) {
    skip();
    if (s[i] == ']') break;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    ++i;  // {
    auto& obj = out.emplace_back();
    while (true) {
      skip();
      if (s[i] == '}') {
        ++i;
        break;
      }
      if (s[i] == ',') {
        ++i;
        continue;
      }
      std::string k = str();
      skip();
      ++i;  // :
      skip();
      obj.emplace_back(std::move(k), str());
    }
  }
  return out;
}

TEST(TokenizeCsvSpectrum, MatchesExpectedRows) {
  const std::filesystem::path dir = test_support::shared_dir() / "testdata" / "csv";
  // Without the corpus the test is reported as skipped, not as passed.
  if (!std::filesystem::exists(dir / "csvs")) GTEST_SKIP() << "csv-spectrum corpus not found at " << dir;
  auto slurp = [](const std::filesystem::path& p) {
    // Binary mode keeps CRLF line ends as they are on disk, so the tokenizer sees the real bytes.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  int checked = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "csvs")) {
    const std::string csv = slurp(e.path());
    const auto expected = read_spectrum_json(slurp(dir / "json" / (e.path().stem().string() + ".json")));
    const auto r = k1::tokenize_csv(csv);
    ASSERT_TRUE(r.has_value()) << e.path();
    // The JSON has one object per data row, while the parsed records also include the header.
    ASSERT_EQ(r->size(), expected.size() + 1) << e.path();
    for (std::size_t row = 0; row < expected.size(); ++row) {
      const auto header = r->record(0);
      const auto cells = r->record(row + 1);
      ASSERT_EQ(cells.size(), expected[row].size()) << e.path();
      for (std::size_t k = 0; k < cells.size(); ++k) {
        EXPECT_EQ(header[k], expected[row][k].first) << e.path();
        EXPECT_EQ(cells[k], expected[row][k].second) << e.path();
      }
    }
    EXPECT_EQ(r->rfc4180.count, 0u) << e.path();
    ++checked;
  }
  // An empty directory would otherwise pass without having compared anything.
  EXPECT_GT(checked, 0);
}

}  // namespace
