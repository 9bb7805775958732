/*
 * Runs the shapes.txt validator over small CSV texts and compares what comes out: the notices in
 * their exact order, and the point records with their table of shape ids. Each text goes through
 * run(), which packs it into a zip and hands it over together with a header file made from the
 * same text. The table-driven cases pin the notices alone, while the tests after them pin record
 * fields, duplicate detection and number reading. Number results are held against std::strtod with
 * exact equality, so an error in the last bit fails.
 */
#include "pipeline/src/k2/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace shapes = gtfs_pipeline::k2::shapes;
using k2_fixture::Row;

// The validator takes the CSV twice, as a header file and as the zip's single entry, so both must
// come from the same string. The total starts at zero on each call, which keeps one case from
// affecting the next. If validation returns an error, the expectation records a failure and an
// empty result is returned, so the value of a failed result is not touched.
shapes::ShapesValidated run(const std::string& csv) {
  const auto zip = zip_test::single_entry("shapes.txt", csv);
  std::uint64_t total = 0;
  auto out = shapes::validate_shapes_with_limits(k2_fixture::header_file("shapes.txt", csv), zip, nullptr, total);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : shapes::ShapesValidated{};
}

// One table entry. The name becomes part of the test's name, where gtest accepts ASCII letters,
// digits and underscores, and it must be unique in the table. The expected rows stand in the order
// the validator emits them.
struct Case {
  std::string name;
  std::string csv;
  std::vector<Row> expected;
};

const std::string H = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n";

std::vector<Case> cases() {
  return {
      {"sequences",
       H + "A,1,1,5,\nA,1,1,5,\nB,1,1,5,\n,1,1,7,\n,1,1,7,\nA,1,1,,\nA,1,1,x,\nA,1,1,4,\n",
       {{"SHP_008", 3, "A", "shape_pt_sequence", "5", std::nullopt,
         "shape_id 'A' için shape_pt_sequence 5 yineleniyor."},
        {"SHP_001", 5, std::nullopt, "shape_id", "", std::nullopt, "shape_id zorunludur."},
        {"SHP_001", 6, std::nullopt, "shape_id", "", std::nullopt, "shape_id zorunludur."},
        {"SHP_008", 6, std::nullopt, "shape_pt_sequence", "7", std::nullopt,
         "shape_id '' için shape_pt_sequence 7 yineleniyor."},
        {"SHP_004", 7, "A", "shape_pt_sequence", "", std::nullopt, "shape_pt_sequence zorunludur."},
        {"SHP_004", 8, "A", "shape_pt_sequence", "x", std::nullopt, "shape_pt_sequence 'x' geçersiz."}}},
      // Shapes that interleave, and a sequence that falls back to an earlier value.
      {"sequences_out_of_order",
       H + "A,1,1,1,\nB,1,1,1,\nA,1,1,3,\nA,1,1,2,\nB,1,1,2,\nA,1,1,3,\nB,1,1,1,\n",
       {{"SHP_008", 7, "A", "shape_pt_sequence", "3", std::nullopt,
         "shape_id 'A' için shape_pt_sequence 3 yineleniyor."},
        {"SHP_008", 8, "B", "shape_pt_sequence", "1", std::nullopt,
         "shape_id 'B' için shape_pt_sequence 1 yineleniyor."}}},
      {"coordinates",
       H + "A,90,-180,1,\nA,-90,180,2,\nA,90.5,180.25,3,\nA,abc,inf,4,\nA, ,,5,\n",
       {{"SHP_002", 4, "A", "shape_pt_lat", "90.5", "[-90, 90]", "shape_pt_lat 90.5 değeri [-90, 90] aralığı dışında."},
        {"SHP_003", 4, "A", "shape_pt_lon", "180.25", "[-180, 180]",
         "shape_pt_lon 180.25 değeri [-180, 180] aralığı dışında."},
        {"SHP_002", 5, "A", "shape_pt_lat", "abc", "[-90, 90]", "shape_pt_lat 'abc' geçersiz."},
        {"SHP_003", 5, "A", "shape_pt_lon", "inf", "[-180, 180]", "shape_pt_lon 'inf' geçersiz."},
        {"SHP_002", 6, "A", "shape_pt_lat", "", "[-90, 90]", "shape_pt_lat zorunludur."},
        {"SHP_003", 6, "A", "shape_pt_lon", "", "[-180, 180]", "shape_pt_lon zorunludur."},
        {"DQ_016", 6, "shapes.txt", "shape_pt_lat", "1 rows", std::nullopt,
         "'shapes.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: shape_pt_lat."}}},
      {"distances",
       H + "A,1,1,1,-0.5\nA,1,1,2,-0\nA,1,1,3,\nA,1,1,4,ten\nA,1,1,5,0\n",
       {{"SHP_021", 2, "A", "shape_dist_traveled", "-0.5", ">= 0", "shape_dist_traveled negatif olamaz."},
        {"SHP_021", 5, "A", "shape_dist_traveled", "ten", ">= 0",
         "shape_dist_traveled 'ten' sayı olarak okunamıyor."}}},
      // Missing forms need the column in the header; other forms do not.
      {"columns_not_in_header", "shape_id\nA\n", {}},
      {"blank_rows",
       H + ",,,,\nA,1,1,1,\n ,,,\n",
       {{"ARC_018", 2, "shapes.txt", std::nullopt, std::nullopt, std::nullopt, "'shapes.txt' 2. satırı tamamen boş."},
        {"ARC_012", 4, "shapes.txt", std::nullopt, "4 columns (expected 5)", std::nullopt,
         "'shapes.txt' 4. satırda sondaki 1 isteğe bağlı alan atlanmış (4 sütun, başlık: 5)."},
        {"ARC_018", 4, "shapes.txt", std::nullopt, std::nullopt, std::nullopt, "'shapes.txt' 4. satırı tamamen boş."}}},
      {"problem_characters_once",
       H + "A\a,1,1,1,\nB\a,1,1,2,\n\"C\nD\",1,1,3,\n\"E\tF\",1,1,4,\n",
       {{"ARC_021", 2, "shapes.txt", std::nullopt, "U+0007", std::nullopt,
         "'shapes.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+0007)."},
        {"ARC_030", 4, "shapes.txt", std::nullopt, "U+000A", std::nullopt,
         "'shapes.txt' dosyasında bir alan değeri satır sonu (LF) karakteri içeriyor (U+000A)."}}},
      {"replaced_bytes",
       H + "A\xff,1,1,1,\n",
       {{"ARC_021", 2, "shapes.txt", std::nullopt, "U+FFFD", std::nullopt,
         "'shapes.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+FFFD)."}}},
      // Closing order: ARC_013, ARC_033, the INFO ARC_009, then DQ_016.
      {"closing_order",
       H + " A ,1,1,1,\n" + H + "\"x\"y,1,1,1,\n\"open",
       {{"ARC_034", 3, "shapes.txt", std::nullopt, std::nullopt, std::nullopt,
         "'shapes.txt' 3. satırı başlık satırının tekrarı — veri olarak okunuyor."},
        {"ARC_012", 5, "shapes.txt", std::nullopt, "1 columns (expected 5)", std::nullopt,
         "'shapes.txt' 5. satırda sondaki 4 isteğe bağlı alan atlanmış (1 sütun, başlık: 5)."},
        {"SHP_004", 5, "open", "shape_pt_sequence", "", std::nullopt, "shape_pt_sequence zorunludur."},
        {"SHP_002", 5, "open", "shape_pt_lat", "", "[-90, 90]", "shape_pt_lat zorunludur."},
        {"SHP_003", 5, "open", "shape_pt_lon", "", "[-180, 180]", "shape_pt_lon zorunludur."},
        {"ARC_013", std::nullopt, "shapes.txt", std::nullopt, "Kapanmamış tırnak işareti (unclosed quote)",
         std::nullopt,
         "'shapes.txt' CSV tokenization hatası: Kapanmamış tırnak işareti (unclosed quote) — kaydın kalanı "
         "okunamadı."},
        {"ARC_033", 4, "shapes.txt", std::nullopt, "1 rows · kapanış tırnağından sonra karakter var", std::nullopt,
         "'shapes.txt' RFC 4180'e uymuyor: kapanış tırnağından sonra karakter var (1 satırda; ilk örnek: 'x')."},
        {"DQ_016", 2, "shapes.txt", "shape_id", "1 rows", std::nullopt,
         "'shapes.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: shape_id."}}},
      // Blank rows and header copies are not data rows; a last line that
      // opens a quote and holds nothing else is a blank line.
      {"no_data_row",
       H + H + ",,,,\n\"",
       {{"ARC_034", 2, "shapes.txt", std::nullopt, std::nullopt, std::nullopt,
         "'shapes.txt' 2. satırı başlık satırının tekrarı — veri olarak okunuyor."},
        {"ARC_018", 3, "shapes.txt", std::nullopt, std::nullopt, std::nullopt, "'shapes.txt' 3. satırı tamamen boş."},
        {"ARC_013", std::nullopt, "shapes.txt", std::nullopt, "Kapanmamış tırnak işareti (unclosed quote)",
         std::nullopt,
         "'shapes.txt' CSV tokenization hatası: Kapanmamış tırnak işareti (unclosed quote) — kaydın kalanı "
         "okunamadı."},
        {"ARC_009", std::nullopt, "shapes.txt", std::nullopt, std::nullopt, std::nullopt,
         "'shapes.txt' dosyasında başlık satırı var ama veri satırı yok."}}},
  };
}

class ShapesRows : public ::testing::TestWithParam<Case> {};

TEST_P(ShapesRows, GiveExactNotices) {
  // Whole vectors are compared, so an additional, missing or reordered notice fails as well as a
  // wrong field. An empty expected list therefore asserts that the text gives no notice.
  EXPECT_EQ(k2_fixture::rows_of(run(GetParam().csv).notices), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapesRows, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Shapes, PointsAndShapeIdTable) {
  const auto out = run(H + "A,1.5,2.5,1,0\nA,1,1,2,\nA,1,1,3,\nB,1,1,1,\nB,91,x,z,-1\nA,1,1,4,\n ,1,1,1,\n");
  // Index 0 is the empty id although no row here uses it; the other ids follow in order of first
  // appearance. The single space is not trimmed, so it gets an entry apart from the empty one.
  EXPECT_EQ(out.shape_ids, (std::vector<platform::SmallStr>{"", "A", "B", " "}));
  std::vector<std::uint32_t> ids;
  for (const auto& p : out.records) ids.push_back(p.shape_id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 1, 1, 2, 2, 1, 3}));
  const auto& a = out.records[0];
  EXPECT_EQ(a.shape_pt_lat, 1.5);
  EXPECT_EQ(a.shape_pt_lon, 2.5);
  EXPECT_EQ(a.shape_pt_sequence, 1u);
  EXPECT_EQ(a.shape_dist_traveled, 0.0);
  EXPECT_EQ(a.line, 2u);
  // A blank distance is stored as NaN while a written 0 stays 0.0, so the two remain distinct. NaN
  // compares unequal to itself, hence isnan.
  EXPECT_TRUE(std::isnan(out.records[1].shape_dist_traveled));
  const auto& bad = out.records[4];
  EXPECT_EQ(bad.shape_pt_lat, 91.0);  // kept after its notice
  EXPECT_TRUE(std::isnan(bad.shape_pt_lon));
  EXPECT_EQ(bad.shape_pt_sequence, shapes::NO_SEQUENCE);
  EXPECT_EQ(bad.shape_dist_traveled, -1.0);
  // There is one record per row, so a field that enlarges the record costs memory in proportion to
  // the file.
  EXPECT_EQ(sizeof(shapes::ShapePointRecord), 40u);
}

// A sequence written as the largest 32-bit value is a value like any other,
// also once the duplicate sets are built from the points already read.
TEST(Shapes, LargestSequenceIsAValue) {
  const auto out = run(H + "A,1,1,4294967295,\nA,1,1,x,\nA,1,1,1,\nA,1,1,4294967295,\n");
  EXPECT_EQ(test_support::rule_ids(out.notices), (std::vector<std::string>{"SHP_004", "SHP_008"}));
  EXPECT_EQ(out.notices[1].line, 5u);
}

}  // namespace

namespace {

// Coordinates read exactly as the general decimal reader reads them, in the
// plain forms and in the others.
TEST(Shapes, CoordinatesReadExactly) {
  // The text with the leading zeros rounds to exactly 90.0 as a double, which the inclusive
  // latitude range still admits.
  const std::vector<std::string> texts = {"0.1",  "41.0123456789012",
                                          "-0.3", "+12.5",
                                          "7.",   ".5",
                                          "-.25", "1e1",
                                          "1E-3", "00000000000000000089.999999999999999999",
                                          "45",   "0.000000000000000000001"};
  std::string csv = H;
  for (std::size_t i = 0; i < texts.size(); ++i) csv += "A," + texts[i] + ",0," + std::to_string(i + 1) + ",\n";
  const auto out = run(csv);
  ASSERT_EQ(out.records.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(out.records[i].shape_pt_lat, std::strtod(texts[i].c_str(), nullptr)) << texts[i];
  EXPECT_TRUE(out.notices.empty());
}

// Digit runs of every length up to the exact range, read eight bytes at a
// time in the middle of a record and byte by byte at its end, with a
// neighbour after the text that the wide reads may see: each value is the
// one the general reader gives.
TEST(Shapes, DigitRunsOfEveryLengthReadExactly) {
  std::vector<std::string> texts;
  const std::string digits = "9876543210123456789";
  // With 3 whole digits and 17 asked for after the point, substr stops at the end of the 19
  // digits, so that text has 16 decimals.
  for (std::size_t whole = 0; whole <= 3; ++whole)
    for (std::size_t frac = 0; frac <= 17; ++frac) {
      if (whole + frac == 0) continue;
      // The sign follows the parity of the two lengths, so both signs occur among the short and
      // the long runs.
      std::string t = (whole + frac) % 2 ? "-" : "";
      t += digits.substr(0, whole);
      // An odd whole part without decimals still gets its point, giving "-9.", while an even one
      // stays a bare integer such as "98".
      if (frac > 0 || whole % 2) {
        t += '.';
        t += digits.substr(whole, frac);
      }
      texts.push_back(t);
    }
  std::string csv = H;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The distance column gets the text without its sign, since a negative distance would draw a
    // notice and keep its minus.
    const std::string positive = texts[i][0] == '-' ? texts[i].substr(1) : texts[i];
    // One whole digit and two decimals give the row "A,-9.87,1234567,20,9.87". The longitude is
    // out of range, so notices are expected here and the test does not check them.
    csv += "A," + texts[i] + ",1234567," + std::to_string(i + 1) + "," + positive + "\n";
  }
  const auto out = run(csv);
  // Stops the test on a lost row, before the loop indexes the records.
  ASSERT_EQ(out.records.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Out-of-range latitudes stay after their notice.
    const double lat = std::strtod(texts[i].c_str(), nullptr);
    EXPECT_EQ(out.records[i].shape_pt_lat, lat) << texts[i];
    EXPECT_EQ(out.records[i].shape_dist_traveled, std::fabs(lat)) << texts[i];
  }
}

}  // namespace
