/*
 * Pins the row-level checks for field counts, problem characters, tabs and line breaks, and HTML
 * markup, along with the two accumulators that condense such findings into one summary per file.
 * The checks are called directly on small cells and compared with their exact Turkish messages, so
 * a change of wording fails here. The accumulators are fed row by row with a line number, the
 * cells and the header names; count, first_line, summary and, for Dq016Acc, evidence_details are
 * then read from that gathered state.
 */
#include "pipeline/src/k1_parse/rows.hpp"

#include <gtest/gtest.h>

#include "pipeline/src/k1_parse/html_entities.hpp"

namespace k1 = gtfs_pipeline::k1_parse;

namespace {

// The arguments after the file name are line, observed field count and header field count. Equal
// counts give no result. With 2 fields against 3 the message names the difference, 1 omitted
// field, while with 4 against 3 it names both counts.
TEST(Arc012Check, FewerAndMoreFields) {
  EXPECT_FALSE(k1::arc012_check("stops.txt", 2, 3, 3));
  const auto fewer = k1::arc012_check("stops.txt", 5, 2, 3);
  ASSERT_TRUE(fewer);
  EXPECT_TRUE(fewer->fewer_fields);
  EXPECT_EQ(fewer->observed, "2 columns (expected 3)");
  EXPECT_EQ(fewer->message, "'stops.txt' 5. satırda sondaki 1 isteğe bağlı alan atlanmış (2 sütun, başlık: 3).");
  EXPECT_EQ(fewer->remediation, "CSV'de sondaki boş alanlar atlanabilir; zorunlu alanlar boş bırakılmamalıdır.");
  const auto more = k1::arc012_check("stops.txt", 7, 4, 3);
  ASSERT_TRUE(more);
  EXPECT_FALSE(more->fewer_fields);
  EXPECT_EQ(more->observed, "4 columns (expected 3)");
  EXPECT_EQ(more->message, "'stops.txt' 7. satırda fazla alan: 4 (beklenen 3) — kaçmamış virgül veya format hatası.");
  EXPECT_EQ(more->remediation, "Her satırın başlık sayısı kadar virgülle ayrılmış değer içerdiğinden emin olun.");
}

TEST(Arc021BadChar, ProblemCharacters) {
  // Here hit is the first offending code point, or nullopt for an acceptable cell. Tab, LF, CR, VT
  // and FF pass, and so do U+0085 and U+F0000. The range from U+E000 is still refused at U+F8FF,
  // but U+F900 passes. The NUL case needs the explicit length 3, since a plain literal would end
  // the string at the NUL.
  struct Case {
    std::string cell;
    std::optional<char32_t> hit;
  } cases[] = {
      {"plain", std::nullopt},
      {"tab\tlf\ncr\rvt\vff\f", std::nullopt},
      {"\u00e9 \u6f22\u5b57 \u00a0 \u0085 \U0001F600 \U000F0000", std::nullopt},
      {std::string("a\0b", 3), 0x00},
      {"x\x01", 0x01},
      {"x\x1f", 0x1F},
      {"x\x7f", 0x7F},
      {"x\ufffd", 0xFFFD},
      {"x\ue000", 0xE000},
      {"x\uf8ff", 0xF8FF},
      {"x\ufff0", 0xFFF0},
      {"x\uf900", std::nullopt},
      {"first\x02then\x03", 0x02},
  };
  for (const auto& c : cases) EXPECT_EQ(k1::arc021_bad_char_in(c.cell), c.hit) << c.cell;
  const std::vector<std::string> row{"ok", "a\x05", "\x06"};
  // Cells are searched from left to right, so the U+0005 in the second cell is reported and not
  // the U+0006 in the third.
  EXPECT_EQ(k1::arc021_bad_char(row), char32_t{0x05});
  EXPECT_EQ(k1::arc021_message("stops.txt", 0x1),
            "'stops.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+0001).");
  EXPECT_EQ(k1::arc021_message("stops.txt", 0xFFFD),
            "'stops.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+FFFD).");
}

TEST(Arc030BadWhitespace, FirstTabOrBreak) {
  // Position decides, not the kind of character: in the second cell CR comes before the tab, and
  // the LF sits in a later cell, so CR is the answer.
  const std::vector<std::string_view> row{"plain", "a\rb\tc", "\n"};
  EXPECT_EQ(k1::arc030_bad_whitespace(row), '\r');
  // A vertical tab is not among the reported characters. This call also passes owned strings where
  // the one above passes views, so both row types must keep compiling.
  EXPECT_FALSE(k1::arc030_bad_whitespace(std::vector<std::string>{"a", "b\v"}));
  EXPECT_EQ(k1::arc030_message("trips.txt", '\t'),
            "'trips.txt' dosyasında bir alan değeri sekme (TAB) karakteri içeriyor (U+0009).");
  EXPECT_EQ(k1::arc030_message("trips.txt", '\n'),
            "'trips.txt' dosyasında bir alan değeri satır sonu (LF) karakteri içeriyor (U+000A).");
  EXPECT_EQ(k1::arc030_message("trips.txt", '\r'),
            "'trips.txt' dosyasında bir alan değeri satır başı (CR) karakteri içeriyor (U+000D).");
}

struct MarkupCase {
  const char* cell;
  std::optional<std::string_view> markup;
};
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of MarkupCase.
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.cell; }

// Tag names match in any letter case ("<Br/>"), entity names do not ("&Amp" fails while "&amp"
// matches). A tag must close before another one opens, so "<b <i>" yields "<i>". A numeric
// reference needs at least one digit and nothing but digits before the semicolon, which rules out
// "&#;" and "&#12a;". A lone ampersand does not end the search: "a & b <i>" still finds "<i>".
const MarkupCase MARKUP_CASES[] = {
    {"a <b>word</b> c", "<b>"},
    {"x </b> y", "</b>"},
    {"<a href=\"x\">link</a>", "<a href=\"x\">"},
    {"1 < 2", std::nullopt},
    {"line<Br/>break", "<Br/>"},
    {"<bogus>", std::nullopt},
    {"<b", std::nullopt},
    {"<b>", "<b>"},
    {"<bx>", std::nullopt},
    {"<b <i>", "<i>"},
    {"<b\u00a0x>", "<b\u00a0x>"},
    {"text <!-- note", "<!--"},
    {"<selectedcontent>", "<selectedcontent>"},
    {"Fish &amp chips", "&amp"},
    {"Fish &amp; chips", "&amp;"},
    {"&amp", "&amp"},
    {"&copy;2024", "&copy;"},
    {"&#169;", "&#169;"},
    {"&#xA9;", "&#xA9;"},
    {"&#XA9;", "&#XA9;"},
    {"&#;", std::nullopt},
    {"&#x;", std::nullopt},
    {"&#12a;", std::nullopt},
    {"AT&T", std::nullopt},
    {"&nosuchname;", std::nullopt},
    {"&CounterClockwiseContourIntegral;", std::nullopt},
    {"&zwnj;", "&zwnj;"},
    {"&AElig;", "&AElig;"},
    {"&aelig", "&aelig"},
    {"&Amp", std::nullopt},
    {"plain text", std::nullopt},
    {"a & b <i>", "<i>"},
};

class FindMarkup : public ::testing::TestWithParam<MarkupCase> {};
TEST_P(FindMarkup, FirstMarkup) { EXPECT_EQ(k1::find_markup(GetParam().cell), GetParam().markup) << GetParam().cell; }
INSTANTIATE_TEST_SUITE_P(Cases, FindMarkup, ::testing::ValuesIn(MARKUP_CASES));

TEST(HtmlEntities, TablesAreSortedAndComplete) {
  const auto names = k1::html_entities::names();
  const auto legacy = k1::html_entities::legacy_names();
  EXPECT_EQ(names.size(), 2125u);
  EXPECT_EQ(legacy.size(), 106u);
  // The order is by byte value, which puts capitals before small letters; hence "AElig" is first
  // and "zwnj" last.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(std::is_sorted(legacy.begin(), legacy.end()));
  EXPECT_EQ(names.front(), "AElig");
  EXPECT_EQ(names.back(), "zwnj");
  // The legacy list has to remain a subset of the names that is_name accepts.
  for (auto n : legacy) EXPECT_TRUE(k1::html_entities::is_name(n)) << n;
}

TEST(Dq016Acc, CountsRowsOnceAndKeepsFirstSamples) {
  const std::vector<std::string> names{"stop_id", "stop_name", "stop_lat", "parent_station"};
  k1::Dq016Acc acc;
  acc.observe(2, std::vector<std::string_view>{"s1", "Main", "1.0", ""}, names);
  EXPECT_FALSE(acc.summary("stops.txt"));
  EXPECT_FALSE(acc.evidence_details());
  // Three padded cells in this row still count as one affected row, and the fifth cell is ignored
  // because the header has only four names.
  acc.observe(3, std::vector<std::string_view>{" s2", "Main ", " 12", "", "  past header"}, names);
  acc.observe(4, std::vector<std::string_view>{"s3", "Other\u00a0", "1", " p"}, names);
  EXPECT_EQ(acc.count, 2u);
  EXPECT_EQ(acc.first_line, 3u);
  const auto s = acc.summary("stops.txt");
  ASSERT_TRUE(s);
  // Columns are listed alphabetically, not in header order.
  EXPECT_EQ(s->columns, "parent_station, stop_id, stop_lat, stop_name");
  EXPECT_EQ(s->observed, "2 rows");
  EXPECT_EQ(s->message,
            "'stops.txt' dosyasında 2 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: parent_station, stop_id, "
            "stop_lat, stop_name.");
  const auto d = acc.evidence_details();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (gtfs_core::notice::Details{
                    {"affected_rows", "2"},
                    {"raw_samples", "parent_station=\" p\"; stop_id=\" s2\"; stop_lat=\" 12\"; stop_name=\"Main \""},
                    {"typed_whitespace_fields", "stop_lat"},
                    {"identity_whitespace_fields", "parent_station, stop_id"},
                    {"cross_file_analysis", "unreliable — lookups keyed on these values cannot match across files"},
                }));
}

TEST(Dq016Acc, DetailsWithoutTypedOrIdentityColumns) {
  k1::Dq016Acc acc;
  acc.observe(2, std::vector<std::string>{"x\t", "ok"}, std::vector<std::string>{"stop_name", "stop_desc"});
  const auto d = acc.evidence_details();
  ASSERT_TRUE(d);
  // The only padded column, stop_name, is neither typed nor an identity column, so those keys and
  // the cross-file entry are absent instead of empty. The tab in the sample appears as a visible
  // backslash and t.
  EXPECT_EQ(*d, (gtfs_core::notice::Details{{"affected_rows", "1"}, {"raw_samples", "stop_name=\"x\\t\""}}));
}

TEST(Arc032Acc, CountsRowsAndSkipsTtsColumn) {
  const std::vector<std::string> names{"stop_name", "tts_stop_name", "stop_desc"};
  k1::Arc032Acc acc;
  // The only markup in this row is in tts_stop_name, which is exempt, so there is still nothing to
  // summarise.
  acc.observe(2, std::vector<std::string_view>{"a", "<b>x</b>", "b"}, names);
  EXPECT_FALSE(acc.summary("stops.txt"));
  acc.observe(3, std::vector<std::string_view>{"<i>a</i>", "", "&amp;"}, names);
  acc.observe(5, std::vector<std::string_view>{"", "", "x<br>", "<b>past header</b>"}, names);
  EXPECT_EQ(acc.count, 2u);
  EXPECT_EQ(acc.first_line, 3u);
  const auto s = acc.summary("stops.txt");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->observed, "<i>");
  EXPECT_EQ(s->columns, "stop_desc, stop_name");
  EXPECT_EQ(s->message,
            "'stops.txt' dosyasında 2 satırda HTML işareti var (ör. '<i>'); etkilenen sütunlar: stop_desc, stop_name.");
}

}  // namespace
