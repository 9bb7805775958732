/*
 * Runs small pathways.txt texts through validate_pathways and compares the rendered notices, then
 * the records, with what is expected. Two kinds of notice come back: those of a single row, in
 * file order, and after them summaries that count the rows lacking a recommended value. The table
 * of cases covers both kinds together, since one row can feed either. The separate tests look at
 * what the rendered text leaves out, such as the entity type, the file and the remediation, and at
 * the values kept in the records.
 */
#include "pipeline/src/k2/pathways.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_core::enums::EntityType;
using gtfs_pipeline::k2::pathways::validate_pathways;
using k2_fixture::raw_file;
using k2_fixture::render_all;

// The csv is an owned string because the cases build theirs at run time with rows() and repeat().
struct Case {
  const char* name;
  std::string csv;
  std::vector<std::string> notices;
};

class PathwayRows : public testing::TestWithParam<Case> {};

// The whole list is compared in order, so a case also proves that its rows give no notice beyond
// those listed.
TEST_P(PathwayRows, GiveExactlyTheseNotices) {
  const auto out = validate_pathways(raw_file("pathways.txt", GetParam().csv));
  EXPECT_EQ(render_all(out.notices), GetParam().notices);
}

// Eleven columns, so a full row in the cases below has ten commas. Changing the columns here
// shifts the meaning of each row built with rows().
const std::string H =
    "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,length,traversal_time,stair_count,max_slope,"
    "min_width,signposted_as";

std::string rows(std::initializer_list<std::string_view> lines) {
  std::string s = H + "\n";
  for (const auto l : lines) s.append(l).append("\n");
  return s;
}

// Repeats a whole UTF-8 sequence, which a fill by char cannot do. 200 times "Ğ" is 400 bytes but
// 200 characters, so the clean case shows that the limit of 255 is not one of bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// An expected string reads rule, entity id, line, field, value, expected value and message, with
// "-" for an absent part; a rule on two fields names both, and context follows the message.
// Summaries have no id or line, and their value is the number of rows. Stop ids are compared
// unpadded by nothing: "A" and "A " differ, two cells of two spaces are equal and add PTH_011 to
// the two missing-id notices, while two empty cells do not. A length of -0 is not negative, and a
// stair_count may carry either sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathwayRows,
    testing::Values(
        Case{"clean",
             rows({"P1,A,B,1,1,10,,,0.05,1.2,Exit", "P2,A,B,2,0,,,-12,,,", "P3,A,B,2,0,,,+3,,,", "P4,A,B,4,1,,30,,,,",
                   "P5,A,B,6,0,-0,,,,," + repeat("Ğ", 200), "P6,A,B,7,0,5,,,,,", "P7,A,B,3,1,,9,,0.1,,"}),
             {}},
        Case{"header_only", H + "\n", {}},
        Case{"modes_and_directions",
             rows({"P1,A,B,8,2,,,,,,", "P2,A,B,x,,,,,,,", "P3,A,B,,1,,,,,,"}),
             {"PTH_004|P1|2|pathway_mode|8|1, 2, 3, 4, 5, 6, 7|pathway_mode geçerli bir değer değil.",
              "PTH_005|P1|2|is_bidirectional|2|0, 1|is_bidirectional geçerli bir değer değil.",
              "PTH_004|P2|3|pathway_mode|x|1, 2, 3, 4, 5, 6, 7|'pathway_mode' için u32 bekleniyor, alınan: x",
              "PTH_024|P2|3|is_bidirectional||-|is_bidirectional zorunludur.",
              "PTH_023|P3|4|pathway_mode||-|pathway_mode zorunludur."}},
        // A padded mode fails its parser but still counts as stairs.
        Case{"padded_mode_still_drives_the_summaries",
             rows({"P1,A,B, 2,0,,,,,,"}),
             {"PTH_004|P1|2|pathway_mode|2|1, 2, 3, 4, 5, 6, 7|'pathway_mode' için u32 bekleniyor, alınan:  2",
              "PTH_008|-|-|stair_count|1|-|1 merdiven geçidinde (pathway_mode=2) stair_count eksik."
              "|affected_pathways=1;example_pathways=P1"}},
        Case{"numbers",
             rows({"P1,A,B,1,0,-1,0,0,x,0,", "P2,A,B,5,0,x,y,z,0.05,-0.5,", "P3,A,B,2,0,,,,,nan,"}),
             {"PTH_006|P1|2|length|-1|>= 0|length alanı negatif olamaz.",
              "PTH_007|P1|2|traversal_time|0|> 0|traversal_time alanı pozitif olmalıdır.",
              "PTH_010|P1|2|min_width|0|> 0|min_width alanı pozitif olmalıdır.",
              "PTH_017|P1|2|max_slope|x|-|'max_slope' için sonlu bir f64 bekleniyor, alınan: x",
              "PTH_027|P1|2|stair_count|0|0 dışında tam sayı|stair_count sıfır olamaz — pozitif değer yukarı, "
              "negatif aşağı yönü gösterir.",
              "PTH_006|P2|3|length|x|-|'length' için sonlu bir f64 bekleniyor, alınan: x",
              "PTH_007|P2|3|traversal_time|y|-|'traversal_time' için u32 bekleniyor, alınan: y",
              "PTH_010|P2|3|min_width|-0.5|> 0|min_width alanı pozitif olmalıdır.",
              "PTH_028|P2|3|max_slope|0.05|pathway_mode 1 or 3|max_slope yalnızca pathway_mode 1 veya 3 için "
              "geçerlidir.",
              "PTH_027|P2|3|stair_count|z|0 dışında tam sayı|'stair_count' için i32 bekleniyor, alınan: z",
              "PTH_010|P3|4|min_width|nan|-|'min_width' için sonlu bir f64 bekleniyor, alınan: nan",
              "PTH_008|-|-|stair_count|1|-|1 merdiven geçidinde (pathway_mode=2) stair_count eksik."
              "|affected_pathways=1;example_pathways=P3"}},
        Case{
            "stops_and_exit_gates",
            rows({",,,7,1,1,,,,,", "P2,A,A,6,0,1,,,,,", "P3,A,A ,6,0,1,,,,,", "P4,  ,  ,6,0,1,,,,,"}),
            {"PTH_020|-|2|pathway_id||-|pathway_id zorunludur.", "PTH_021|-|2|from_stop_id||-|from_stop_id zorunludur.",
             "PTH_022|-|2|to_stop_id||-|to_stop_id zorunludur.",
             "PTH_016|-|2|pathway_mode|is_bidirectional|pathway_mode=7, is_bidirectional=1|is_bidirectional=0|"
             "Çıkış kapısı geçitleri çift yönlü olamaz.",
             "PTH_011|P2|3|from_stop_id|to_stop_id|A|-|from_stop_id ve to_stop_id aynı.",
             "PTH_021|P4|5|from_stop_id||-|from_stop_id zorunludur.",
             "PTH_022|P4|5|to_stop_id||-|to_stop_id zorunludur.",
             "PTH_011|P4|5|from_stop_id|to_stop_id|  |-|from_stop_id ve to_stop_id aynı."}},
        Case{"signposted_as",
             rows({"P1,A,B,6,0,1,,,,," + std::string(256, 's'), "P2,A,B,6,0,1,,,,," + std::string(255, 's')}),
             {"PTH_018|P1|2|signposted_as|256 karakter|≤ 255 karakter|signposted_as alanı 256 karakter "
              "uzunluğunda; önerilen maksimum 255."}},
        Case{"slope_without_mode",
             rows({"P1,A,B,,0,,,,0.05,,"}),
             {"PTH_023|P1|2|pathway_mode||-|pathway_mode zorunludur.",
              "PTH_028|P1|2|max_slope|0.05|pathway_mode 1 or 3|max_slope yalnızca pathway_mode 1 veya 3 için "
              "geçerlidir."}},
        // Summaries in their fixed order; an unreadable value does not count
        // as missing, a row without id counts without an example.
        Case{"summaries",
             rows({"P1,A,B,1,0,,,,,,", "P2,A,B,1,0,x,,,x,,", ",A,B,1,0,,,,,,", "P4,A,B,5,0,1,,,,,",
                   "P5,A,B,4,0,1,0,,,,", "P6,A,B,2,0,,,,,,"}),
             {"PTH_006|P2|3|length|x|-|'length' için sonlu bir f64 bekleniyor, alınan: x",
              "PTH_017|P2|3|max_slope|x|-|'max_slope' için sonlu bir f64 bekleniyor, alınan: x",
              "PTH_020|-|4|pathway_id||-|pathway_id zorunludur.",
              "PTH_007|P5|6|traversal_time|0|> 0|traversal_time alanı pozitif olmalıdır.",
              "PTH_009|-|-|max_slope|2|-|2 yürüme yolu geçidinde (pathway_mode=1) max_slope eksik."
              "|affected_pathways=2;example_pathways=P1",
              "PTH_008|-|-|stair_count|1|-|1 merdiven geçidinde (pathway_mode=2) stair_count eksik."
              "|affected_pathways=1;example_pathways=P6",
              "PTH_029|-|-|traversal_time|1|-|1 yürüyen bant/yürüyen merdiven/asansör kaydında önerilen "
              "traversal_time eksik.|affected_pathways=1;example_pathways=P4",
              "PTH_025|-|-|length|2|-|2 walkway/fare gate/exit gate kaydında önerilen length eksik."
              "|affected_pathways=2;example_pathways=P1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven rows lack a length, so the count must reach 7 while the example list stops at W5.
TEST(Pathways, SummaryExamplesAreTheFirstFiveIds) {
  std::string csv = H + "\n";
  // Mode 6 is recommended a length but draws none of the other summaries, which leaves exactly one
  // notice to look at.
  for (int i = 1; i <= 7; ++i) csv += fmt::format("W{},A,B,6,0,,,,,,\n", i);
  const auto out = validate_pathways(raw_file("pathways.txt", csv));
  // An assertion that stops the test, since the next line indexes the first notice.
  ASSERT_EQ(out.notices.size(), 1u);
  const auto& n = out.notices[0];
  EXPECT_EQ(k2_fixture::render(n),
            "PTH_025|-|-|length|7|-|7 walkway/fare gate/exit gate kaydında önerilen length "
            "eksik.|affected_pathways=7;example_pathways=W1, W2, W3, W4, W5");
  // A summary speaks for many rows, so it belongs to the feed, whereas a row's own notice has the
  // entity type Pathway.
  EXPECT_EQ(n.entity_type, EntityType::Feed);
  EXPECT_EQ(n.file, "pathways.txt");
  EXPECT_EQ(n.remediation, "pathway_mode 1, 6 veya 7 olan kayıtlara metre cinsinden length ekleyin.");
}

// The first row breaks several rules at once. A value that can be read stays in the record even
// when a notice rejects it, so code using the records cannot take them as valid.
TEST(Pathways, RecordsKeepWhatCouldBeRead) {
  const auto out =
      validate_pathways(raw_file("pathways.txt", rows({" P1 , A ,B,8, 1,-2,0,0,0.3,-1,Exit", "P2,A,B,,,,,-7,,,"})));
  ASSERT_EQ(out.records.size(), 2u);
  const auto& a = out.records[0];
  // The ids keep their padding, which matters for the comparison of from_stop_id with to_stop_id.
  EXPECT_EQ(a.pathway_id, " P1 ");
  EXPECT_EQ(a.from_stop_id, " A ");
  EXPECT_EQ(a.to_stop_id, "B");
  // 8 is outside the allowed 1 to 7 but parses as a number, so it is kept.
  EXPECT_EQ(a.pathway_mode, 8u);
  // The cell is " 1": the space makes the parse fail, and the field is left without a value.
  EXPECT_EQ(a.is_bidirectional, std::nullopt);
  EXPECT_EQ(a.length, -2.0);
  // Zero breaks the rule that the time be positive, yet it is kept, unlike the zero of
  // stair_count.
  EXPECT_EQ(a.traversal_time, 0u);
  // The cell holds 0, which stair_count does not accept as a value, so it ends up the same as an
  // unreadable one.
  EXPECT_EQ(a.stair_count, std::nullopt);
  EXPECT_EQ(a.max_slope, 0.3);
  EXPECT_EQ(a.min_width, -1.0);
  EXPECT_EQ(a.raw.get("signposted_as"), "Exit");
  // The negative sign is kept; it stands for stairs going down.
  EXPECT_EQ(out.records[1].stair_count, -7);
  EXPECT_EQ(out.records[1].line, 3u);
}

// The remediation lists the values of the column that failed.
TEST(Pathways, EnumRemediationListsTheAllowedValues) {
  // Mode 9 belongs to none of the groups the summaries count, so only the two enum notices are
  // expected.
  const auto out = validate_pathways(raw_file("pathways.txt", rows({"P,A,B,9,2,1,,,,,"})));
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(k2_fixture::render(out.notices[0]),
            "PTH_004|P|2|pathway_mode|9|1, 2, 3, 4, 5, 6, 7|pathway_mode geçerli bir değer değil.");
  EXPECT_EQ(out.notices[0].remediation, "pathway_mode için şu değerlerden birini kullanın: 1, 2, 3, 4, 5, 6, 7.");
  // The second notice has to list 0 and 1, not the seven values of the mode reported just before
  // it.
  EXPECT_EQ(out.notices[1].remediation, "is_bidirectional için şu değerlerden birini kullanın: 0, 1.");
  EXPECT_EQ(out.notices[0].entity_type, EntityType::Pathway);
}

}  // namespace
