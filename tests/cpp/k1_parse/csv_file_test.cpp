/*
 * Feeds short CSV texts to the parser for known GTFS files and compares the notices, the kept rows
 * and the outcome flags. A helper makes one call with a fresh counter and notice list, and another
 * reduces the notices to the fields under test, in the order in which they were raised. Tables of
 * cases cover header and row findings; the single tests after them cover encoding, quoting,
 * emptiness, row limits and streamed files. The last tests check the column tables and the header
 * reader for unknown files.
 */
#include "pipeline/src/k1_parse/csv_file.hpp"

#include <gtest/gtest.h>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/inventory.hpp"

namespace k1 = gtfs_pipeline::k1_parse;
using gtfs_core::Severity;

namespace {

// What a test compares of a notice.
struct Seen {
  std::string rule;
  // No value means that the notice concerns the whole file rather than one line.
  std::optional<std::uint64_t> line;
  // An absent value and an empty one differ: a repeated column with an empty name is reported with
  // the field "", not with no field.
  std::optional<std::string> field;
  std::optional<std::string> observed;
  std::string message;
  friend bool operator==(const Seen&, const Seen&) = default;
  // Used by the test framework when a comparison fails. Absent values print as "-", so they can be
  // told apart from empty strings.
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.rule << " line=" << (s.line ? std::to_string(*s.line) : "-") << " field=" << s.field.value_or("-")
              << " observed=" << s.observed.value_or("-") << " msg=" << s.message;
  }
};

// Keeps the order of the notices, so comparing the result with a list also checks the order in
// which they were raised. Severity, id and details are left out and have their own test.
std::vector<Seen> seen(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<Seen> out;
  for (const auto& n : notices) out.push_back({n.rule_id, n.line, n.field, n.observed_value, n.message});
  return out;
}

struct Run {
  k1::KnownFileOutcome outcome;
  std::vector<gtfs_core::notice::Notice> notices;
  // Numbers the notices: the id of the first one ends in #1. Each run starts again at zero, so ids
  // do not depend on other tests.
  std::uint32_t counter = 0;
};

// The defaults describe a core file that is parsed in full, with a row limit these small texts do
// not reach. Tests override only what they are about.
Run run(std::string_view file, std::string_view text, bool streamed = false, bool core = true,
        std::uint32_t max_rows = 1'000'000) {
  Run r;
  // The counter and the notice list are passed in to be updated, so they must belong to the same
  // Run as the returned outcome.
  r.outcome = k1::process_known_file(file, text, streamed, core, max_rows, r.counter, r.notices);
  return r;
}

// Every notice of a file carries these.
void expect_file_notices(const Run& r, std::string_view file) {
  for (const auto& n : r.notices) {
    EXPECT_EQ(n.entity_type, gtfs_core::EntityType::File) << n.rule_id;
    EXPECT_EQ(n.entity_id, std::string(file)) << n.rule_id;
    EXPECT_EQ(n.file, std::string(file)) << n.rule_id;
    // None of these findings fills the expected value; where a column count was expected, it is
    // part of the observed text.
    EXPECT_FALSE(n.expected_value) << n.rule_id;
    EXPECT_FALSE(n.remediation.empty()) << n.rule_id;
  }
}

struct NoticeCase {
  const char* name;
  const char* file;
  // A std::string and not a C string, because one case holds a NUL byte in its data and needs an
  // explicit length.
  std::string text;
  std::vector<Seen> expected;
  // Makes the framework print a failing case by its name instead of dumping the bytes of the
  // struct.
  friend void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }
};

class K1FileNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(K1FileNotices, Findings) {
  const auto& c = GetParam();
  // Runs with the default arguments, so the cases in both tables are treated as core files and
  // parsed in full.
  const auto r = run(c.file, c.text);
  EXPECT_EQ(seen(r.notices), c.expected);
  expect_file_notices(r, c.file);
}

// A column is reported once per surplus occurrence: level_id three times gives two ARC_015. Two
// empty names give one ARC_019 for the header, one ARC_015 for the repeat and an ARC_017 for each
// cell. Names are compared with case, so Stop_id is unknown, and the jp_ prefix exempts a column
// only in lower case. Padding is reported but then trimmed, so "stop_id\t" still counts as
// stop_id. Missing required columns follow the order of the required list.
const NoticeCase HEADER_CASES[] = {
    {"padded_header_cell",
     "stops.txt",
     " stop_id,stop_name\ns1,A\n",
     {{"ARC_014", 1, " stop_id", "\" stop_id\"", "'stops.txt' başlığında ' stop_id' sütununda gereksiz boşluk var."}}},
    {"two_empty_names",
     "stops.txt",
     "stop_id,,\ns1,,\n",
     {{"ARC_019", 1, std::nullopt, "(boş)", "'stops.txt' başlığında boş sütun adı var."},
      {"ARC_015", 1, "", "", "'stops.txt' dosyasında '' sütunu tekrarlanıyor."},
      {"ARC_017", 1, "", "", "'stops.txt' dosyasında '' GTFS spesifikasyonunda tanımlı değil."},
      {"ARC_017", 1, "", "", "'stops.txt' dosyasında '' GTFS spesifikasyonunda tanımlı değil."}}},
    {"three_times_gives_two",
     "levels.txt",
     "level_id,level_index,level_id,level_id\nL,1,L,L\n",
     {{"ARC_015", 1, "level_id", "level_id", "'levels.txt' dosyasında 'level_id' sütunu tekrarlanıyor."},
      {"ARC_015", 1, "level_id", "level_id", "'levels.txt' dosyasında 'level_id' sütunu tekrarlanıyor."}}},
    {"unknown_columns_and_jp_prefix",
     "stops.txt",
     "stop_id,jp_note,JP_note,Stop_id\ns,a,b,c\n",
     {{"ARC_017", 1, "JP_note", "JP_note", "'stops.txt' dosyasında 'JP_note' GTFS spesifikasyonunda tanımlı değil."},
      {"ARC_017", 1, "Stop_id", "Stop_id", "'stops.txt' dosyasında 'Stop_id' GTFS spesifikasyonunda tanımlı değil."}}},
    {"missing_required_in_list_order",
     "agency.txt",
     "agency_id,agency_timezone\nA,Europe/Istanbul\n",
     {{"ARC_025", 1, "agency_name", "", "'agency.txt' dosyasında zorunlu 'agency_name' sütunu başlıkta yok."},
      {"ARC_025", 1, "agency_url", "", "'agency.txt' dosyasında zorunlu 'agency_url' sütunu başlıkta yok."}}},
    {"jp_file_unknown_column_no_required",
     "office_jp.txt",
     "office_id,extra\nO,x\n",
     {{"ARC_017", 1, "extra", "extra", "'office_jp.txt' dosyasında 'extra' GTFS spesifikasyonunda tanımlı değil."}}},
    {"padded_cell_is_known_after_trim",
     "stops.txt",
     "stop_id\t\ns1\n",
     {{"ARC_014", 1, "stop_id\t", "\"stop_id\\t\"",
       "'stops.txt' başlığında 'stop_id\t' sütununda gereksiz boşluk var."}}},
};
// The case name becomes part of the test name, so it must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Header, K1FileNotices, ::testing::ValuesIn(HEADER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

const NoticeCase ROW_CASES[] = {
    {"fewer_and_more_fields",
     "levels.txt",
     "level_id,level_index,level_name\nL1,0\nL2,1,N,x\n",
     {{"ARC_012", 2, std::nullopt, "2 columns (expected 3)",
       "'levels.txt' 2. satırda sondaki 1 isteğe bağlı alan atlanmış (2 sütun, başlık: 3)."},
      {"ARC_012", 3, std::nullopt, "4 columns (expected 3)",
       "'levels.txt' 3. satırda fazla alan: 4 (beklenen 3) — kaçmamış virgül veya format hatası."}}},
    {"blank_rows",
     "levels.txt",
     "level_id,level_index\n,\n  , \t\nL,1\n",
     {{"ARC_018", 2, std::nullopt, std::nullopt, "'levels.txt' 2. satırı tamamen boş."},
      {"ARC_018", 3, std::nullopt, std::nullopt, "'levels.txt' 3. satırı tamamen boş."}}},
    {"header_repeat",
     "levels.txt",
     "level_id,level_index\nL,1\n level_id , level_index\nlevel_id,level_index,x\n",
     {{"ARC_034", 3, std::nullopt, std::nullopt,
       "'levels.txt' 3. satırı başlık satırının tekrarı — veri olarak okunuyor."},
      {"ARC_012", 4, std::nullopt, "3 columns (expected 2)",
       "'levels.txt' 4. satırda fazla alan: 3 (beklenen 2) — kaçmamış virgül veya format hatası."}}},
    {"problem_character_once",
     "levels.txt",
     "level_id,level_index\nL\x01,1\nM\x01,2\n",
     {{"ARC_021", 2, std::nullopt, "U+0001",
       "'levels.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+0001)."}}},
    {"tab_then_nul",
     "levels.txt",
     std::string("level_id,level_index\nL\t,1\nM\0,2\n", 31),
     {{"ARC_030", 2, std::nullopt, "U+0009",
       "'levels.txt' dosyasında bir alan değeri sekme (TAB) karakteri içeriyor (U+0009)."},
      {"ARC_021", 3, std::nullopt, "U+0000",
       "'levels.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+0000)."},
      {"DQ_016", 2, "level_id", "1 rows",
       "'levels.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: level_id."}}},
    {"quoted_line_break",
     "areas.txt",
     "area_id,area_name\nL,\"a\r\nb\"\n",
     {{"ARC_030", 2, std::nullopt, "U+000D",
       "'areas.txt' dosyasında bir alan değeri satır başı (CR) karakteri içeriyor (U+000D)."}}},
    {"letters_and_spaces_pass", "areas.txt", "area_id,area_name\nL,\u00e9 \u6f22\u5b57 \u00a0x\u0085y\n", {}},
    {"private_use_and_replacement",
     "areas.txt",
     "area_id,area_name\nL,\ufffd\nM,\ue000\n",
     {{"ARC_021", 2, std::nullopt, "U+FFFD",
       "'areas.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+FFFD)."}}},
    {"padding_past_header_ignored",
     "areas.txt",
     "area_id\nL, x\n",
     {{"ARC_012", 2, std::nullopt, "2 columns (expected 1)",
       "'areas.txt' 2. satırda fazla alan: 2 (beklenen 1) — kaçmamış virgül veya format hatası."}}},
    {"padding_counts_rows",
     "stops.txt",
     "stop_id,stop_name,stop_lat\n s1 ,A , 12\ns2,B,1\ns3,\u00a0C,1\n",
     {{"DQ_016", 2, "stop_id, stop_lat, stop_name", "2 rows",
       "'stops.txt' dosyasında 2 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: stop_id, stop_lat, "
       "stop_name."}}},
    {"markup_rows_and_tts",
     "stops.txt",
     "stop_id,stop_name,tts_stop_name\ns1,<b>A</b>,<b>x</b>\ns2,AT&T,\ns3,Fish &amp chips,\n",
     {{"ARC_032", 2, "stop_name", "<b>",
       "'stops.txt' dosyasında 2 satırda HTML işareti var (ör. '<b>'); etkilenen sütunlar: stop_name."}}},
    {"summaries_in_order",
     "stops.txt",
     "stop_id,stop_name\n\"s1\"x, <i>A</i>\n",
     {{"DQ_016", 2, "stop_name", "1 rows",
       "'stops.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: stop_name."},
      {"ARC_032", 2, "stop_name", "<i>",
       "'stops.txt' dosyasında 1 satırda HTML işareti var (ör. '<i>'); etkilenen sütunlar: stop_name."},
      {"ARC_033", 2, std::nullopt, "1 rows · kapanış tırnağından sonra karakter var",
       "'stops.txt' RFC 4180'e uymuyor: kapanış tırnağından sonra karakter var (1 satırda; ilk örnek: 's1')."}}},
    {"header_deviation_counts_line_one",
     "levels.txt",
     "level_id,le\"vel\nL,1\n",
     {{"ARC_017", 1, "le\"vel", "le\"vel", "'levels.txt' dosyasında 'le\"vel' GTFS spesifikasyonunda tanımlı değil."},
      {"ARC_025", 1, "level_index", "", "'levels.txt' dosyasında zorunlu 'level_index' sütunu başlıkta yok."},
      {"ARC_033", 1, std::nullopt, "1 rows · tırnaksız alan tırnak işareti içeriyor",
       "'levels.txt' RFC 4180'e uymuyor: tırnaksız alan tırnak işareti içeriyor (1 satırda; ilk örnek: "
       "'le\"vel')."}}},
};
INSTANTIATE_TEST_SUITE_P(Rows, K1FileNotices, ::testing::ValuesIn(ROW_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(K1FileNoticeFields, FewerFieldsIsInfoAndDq016HasDetails) {
  // The row " s1" has one field of two and is also padded, so it gives both notices. The column
  // count comes first because padding is only summed up at the end.
  const auto r = run("stops.txt", "stop_id,stop_name\n s1\ns2,B\n");
  ASSERT_EQ(r.notices.size(), 2u);
  EXPECT_EQ(r.notices[0].rule_id, "ARC_012");
  EXPECT_EQ(r.notices[0].severity, Severity::INFO);
  EXPECT_EQ(r.notices[1].rule_id, "DQ_016");
  ASSERT_TRUE(r.notices[1].details);
  // The sample keeps the cell as it stood in the file, in quotes, so that the leading space can be
  // seen.
  EXPECT_EQ(r.notices[1].details->at("raw_samples"), "stop_id=\" s1\"");
  EXPECT_EQ(r.notices[1].details->at("identity_whitespace_fields"), "stop_id");
  // Too many fields is critical while too few is only information, although both use ARC_012. An
  // extra field may come from an unescaped comma, which shifts the values after it.
  const auto more = run("stops.txt", "stop_id\ns1,x\n");
  ASSERT_EQ(more.notices.size(), 1u);
  EXPECT_EQ(more.notices[0].severity, Severity::CRITICAL);
  EXPECT_EQ(more.notices[0].id, "k1/ARC_012#1");
}

TEST(K1File, RawFileKeepsDataRowsOnly) {
  // Of the five lines after the header, two are kept. The empty line, the row with only a comma
  // and the repeated header are all dropped. Quotes are resolved in what remains: "L,2" is one
  // value, and the doubled quote in "1""" becomes a single one.
  const auto r = run("levels.txt", "level_id , level_index\n\nL1,0\n,\nlevel_id,level_index\n\"L,2\",\"1\"\"\"\n");
  ASSERT_TRUE(r.outcome.raw_file);
  const auto& f = *r.outcome.raw_file;
  EXPECT_EQ(f.name, "levels.txt");
  // The header was written with spaces around the comma; the stored names are trimmed.
  EXPECT_EQ(f.headers, (std::vector<std::string>{"level_id", "level_index"}));
  ASSERT_EQ(f.rows.size(), 2u);
  EXPECT_EQ(f.rows[0], (std::vector<platform::SmallStr>{"L1", "0"}));
  EXPECT_EQ(f.rows[1], (std::vector<platform::SmallStr>{"L,2", "1\""}));
  EXPECT_FALSE(f.archive_name);
  EXPECT_EQ(r.outcome.empty, k1::EmptyKind::None);
  EXPECT_FALSE(r.outcome.unavailable);
}

TEST(K1File, ByteOrderMarkIsReportedAndDropped) {
  const std::string text = "\xEF\xBB\xBFlevel_id,level_index\n";
  const auto r = run("levels.txt", text);
  ASSERT_FALSE(r.notices.empty());
  // The mark belongs to the file and not to a row, so the notice has no line number.
  EXPECT_EQ(seen(r.notices)[0],
            (Seen{"ARC_010", std::nullopt, std::nullopt, "UTF-8 BOM (EF BB BF)",
                  "'levels.txt' dosyasında UTF-8 BOM var — bazı parser'lar BOM'u ilk alan adının parçası olarak "
                  "okur."}));
  EXPECT_EQ(r.notices.size(), 1u);  // the header reads level_id, not BOM + level_id
  ASSERT_TRUE(r.outcome.raw_file);
  EXPECT_EQ(r.outcome.raw_file->headers[0], "level_id");
  // The size is counted after the three bytes of the mark have been removed.
  EXPECT_EQ(r.outcome.raw_file->bytes, text.size() - 3);
  EXPECT_TRUE(r.outcome.raw_file->rows.empty());
  // A file with a header but no rows still yields a raw file; only the empty kind tells that there
  // is no data.
  EXPECT_EQ(r.outcome.empty, k1::EmptyKind::HeaderOnly);
}

TEST(K1File, NotUtf8) {
  // 0xDF starts a two-byte UTF-8 sequence, but the letter e cannot continue it, so the text is
  // invalid. The literal is split because e is also a hex digit and would otherwise be read as
  // part of the escape.
  const std::string latin1 =
      "stop_id,stop_name\ns1,Bahnhofstra\xDF"
      "e\n";
  const auto core = run("stops.txt", latin1, false, true);
  EXPECT_EQ(seen(core.notices), (std::vector<Seen>{{"ARC_002", std::nullopt, std::nullopt, std::nullopt,
                                                    "'stops.txt' UTF-8 kodlamasıyla okunamıyor."}}));
  EXPECT_TRUE(core.outcome.unavailable);
  EXPECT_FALSE(core.outcome.raw_file);
  // The same bytes in a file that is not core give a second notice, ARC_003, saying that the file
  // was skipped. For a core file only ARC_002 is raised, and in both cases the file counts as
  // unavailable.
  const auto optional = run("levels.txt", latin1, false, false);
  EXPECT_EQ(seen(optional.notices), (std::vector<Seen>{{"ARC_002", std::nullopt, std::nullopt, std::nullopt,
                                                        "'levels.txt' UTF-8 kodlamasıyla okunamıyor."},
                                                       {"ARC_003", std::nullopt, std::nullopt, std::nullopt,
                                                        "'levels.txt' UTF-8 dışı olduğu için dosya atlandı."}}));
  EXPECT_TRUE(optional.outcome.unavailable);
}

TEST(K1File, UnclosedQuoteDropsEverythingElse) {
  // The padded header cell and the short row would give notices; an
  // unclosed quote leaves only ARC_013 and consumes one counter value.
  const auto r = run("stops.txt", " stop_id,stop_name\ns1\ns2,\"open\n");
  EXPECT_EQ(seen(r.notices),
            (std::vector<Seen>{{"ARC_013", std::nullopt, std::nullopt, "Kapanmamış tırnak işareti (unclosed quote)",
                                "'stops.txt' CSV tokenization hatası: Kapanmamış tırnak işareti "
                                "(unclosed quote)"}}));
  // Findings that are thrown away must not use up numbers, or the ids of later notices would have
  // gaps.
  EXPECT_EQ(r.counter, 1u);
  EXPECT_EQ(r.notices[0].id, "k1/ARC_013#1");
  EXPECT_TRUE(r.outcome.unavailable);
  EXPECT_FALSE(r.outcome.raw_file);
}

TEST(K1File, EmptyKinds) {
  EXPECT_EQ(run("levels.txt", "").outcome.empty, k1::EmptyKind::NoRow);
  // Lines without any characters are not rows, so no header is found and there is nothing to keep.
  EXPECT_FALSE(run("levels.txt", "\n\r\n").outcome.raw_file);
  EXPECT_EQ(run("levels.txt", "\n\r\n").outcome.empty, k1::EmptyKind::NoRow);
  // A row with only a comma is different: the header exists, so a raw file is returned, but the
  // blank row does not count as data.
  const auto blank_rows = run("levels.txt", "level_id,level_index\n,\n");
  EXPECT_EQ(blank_rows.outcome.empty, k1::EmptyKind::HeaderOnly);
  ASSERT_TRUE(blank_rows.outcome.raw_file);
}

TEST(K1File, RowLimit) {
  // The limit counts data rows without the header. With a limit of 2, the third row breaks it, and
  // the message says "at least 3" because it does not claim a final total.
  const auto r = run("levels.txt", "level_id,level_index\nA,1\nB,2\nC,3\n", false, false, 2);
  EXPECT_EQ(seen(r.notices), (std::vector<Seen>{{"ARC_022", std::nullopt, std::nullopt, "3",
                                                 "'levels.txt' dosyasında en az 3 satır var; 2 satır sınırını "
                                                 "aşıyor."}}));
  // Exactly two rows are still within the limit.
  EXPECT_TRUE(run("levels.txt", "level_id,level_index\nA,1\nB,2\n", false, false, 2).notices.empty());
}

TEST(K1File, StreamedFilesKeepOnlyTheHeader) {
  // The text stops inside an open quote, as a prefix cut from a larger file may. Parsed in full it
  // would give ARC_013; when streamed, what follows the header is not judged, and the file is not
  // called empty although no rows are kept.
  const auto r = run("stop_times.txt", "trip_id,stop_sequence,stop_id\nT,1\nT,x,\"open", true);
  EXPECT_TRUE(r.notices.empty());
  ASSERT_TRUE(r.outcome.raw_file);
  EXPECT_TRUE(r.outcome.raw_file->rows.empty());
  EXPECT_EQ(r.outcome.raw_file->headers, (std::vector<std::string>{"trip_id", "stop_sequence", "stop_id"}));
  EXPECT_EQ(r.outcome.empty, k1::EmptyKind::None);
  // Header checks still run.
  const auto missing = run("stop_times.txt", "trip_id,stop_sequence\n", true);
  EXPECT_EQ(seen(missing.notices),
            (std::vector<Seen>{
                {"ARC_025", 1, "stop_id", "", "'stop_times.txt' dosyasında zorunlu 'stop_id' sütunu başlıkta yok."}}));
  // Either location_id or location_group_id satisfies the requirement for stop_id, so each of them
  // alone removes the notice seen above.
  EXPECT_EQ(run("stop_times.txt", "trip_id,stop_sequence,location_id\n", true).notices.size(), 0u);
  EXPECT_EQ(run("stop_times.txt", "trip_id,stop_sequence,location_group_id\n", true).notices.size(), 0u);
}

TEST(K1File, StreamedCalendarDatesNeedsTwoNonBlankLines) {
  // The second line holds only spaces and a carriage return, so it counts as blank and the file as
  // having only a header.
  EXPECT_EQ(run("calendar_dates.txt", "service_id,date,exception_type\r\n  \r\n", true).outcome.empty,
            k1::EmptyKind::HeaderOnly);
  // The data line has no line end but still counts, so a prefix that stops in the middle of a row
  // is enough to show that data exists.
  EXPECT_EQ(run("calendar_dates.txt", "service_id,date,exception_type\nS,20240101,1", true).outcome.empty,
            k1::EmptyKind::None);
  // Other streamed files are never judged empty from their prefix.
  EXPECT_EQ(run("trips.txt", "route_id,service_id,trip_id\n", true).outcome.empty, k1::EmptyKind::None);
}

TEST(KnownColumns, TableSizes) {
  std::size_t known = 0, required = 0, with_required = 0;
  for (std::string_view f : k1::KNOWN_FILES) {
    known += k1::known_columns(f).size();
    required += k1::required_fields(f).size();
    with_required += k1::required_fields(f).empty() ? 0 : 1;
    // A required column missing from the known ones would be reported as unknown when present and
    // as missing when absent, so no header could satisfy both checks.
    for (auto r : k1::required_fields(f)) {
      const auto k = k1::known_columns(f);
      EXPECT_NE(std::find(k.begin(), k.end(), r), k.end()) << f << " " << r;
    }
  }
  // Totals over all known files. Adding or removing a column in the tables must be matched here,
  // which catches an accidental loss of an entry.
  EXPECT_EQ(known, 244u);
  EXPECT_EQ(required, 79u);
  EXPECT_EQ(with_required, 31u);
  // File names are matched with case, and a name without a table gives an empty list rather than
  // an error.
  EXPECT_TRUE(k1::known_columns("Stops.txt").empty());
  EXPECT_TRUE(k1::known_columns("notes.txt").empty());
}

TEST(UnknownFileHeader, TrimmedCells) {
  // Only the first row matters: the open quote on the third line does no harm. The byte order mark
  // and the padding are removed from the names.
  EXPECT_EQ(k1::unknown_file_header("\xEF\xBB\xBF a ,b\n1,2\n\"open"), (std::vector<std::string>{"a", "b"}));
  // No header is returned for empty text, for invalid UTF-8, or when the quote is left open in the
  // header row itself.
  EXPECT_FALSE(k1::unknown_file_header(""));
  EXPECT_FALSE(k1::unknown_file_header("a\xFF\n"));
  EXPECT_FALSE(k1::unknown_file_header("\"open"));
}

}  // namespace
