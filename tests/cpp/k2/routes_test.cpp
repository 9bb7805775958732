/*
 * Checks validate_routes on short routes.txt texts, first for the rules that look at one row and
 * then for those that compare routes with each other. Row notices come in file order and the group
 * notices on shared names follow them, so one case can show both. The group cases have their own
 * table and test, because these notices carry a fixed file name and their grouping and order need
 * closer checks. The last two tests cover the values kept in the records and a direct call of
 * parse_continuous_field, where the caller supplies the notice list and the counter.
 */
#include "pipeline/src/k2/routes.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/support/owned_row.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::routes::validate_routes;
using k2_fixture::raw_file;
using k2_fixture::render_all;

// The csv is a borrowed pointer: a case must pass a literal or text that outlives the run, as
// NAMES does at namespace scope.
struct Case {
  const char* name;
  const char* csv;
  std::vector<std::string> notices;
};

class RouteRows : public testing::TestWithParam<Case> {};

// Exact equality, so group notices that the rows happen to cause must be listed too, after the row
// notices.
TEST_P(RouteRows, GiveExactlyTheseNotices) {
  const auto out = validate_routes(raw_file("routes.txt", GetParam().csv));
  EXPECT_EQ(render_all(out.notices), GetParam().notices);
}

// Twelve letters of two bytes each, 24 bytes in all. The expected notice says 12 and is only the
// advice on six characters, so the stricter limit of 12 counts characters and lets 12 itself pass.
const std::string SHORT_12 = std::string("R3,") + "ĞĞĞĞĞĞĞĞĞĞĞĞ" + ",,3";
// Exactly at the limit for long names: R6 uses it as it is and gets no notice, while R7 adds one
// letter and is reported with 101.
const std::string LONG_100 = std::string(100, 'x');
// Must stay below the two strings it is built from, as namespace-scope objects are initialised in
// order of definition. R1 and R2 have the same seven-letter short name, but only R1, without a
// long name, gets the advice on six characters. R4 has 13 letters and breaks the harder limit
// despite its long name. The shared names also bring two group notices: R1 and R2 share ABCDEFG,
// R2 and R4 share Centre.
const std::string NAMES =
    "route_id,route_short_name,route_long_name,route_type\n"
    "R1,ABCDEFG,,3\n"
    "R2,ABCDEFG,Centre,3\n" +
    SHORT_12 + "\nR4,ABCDEFGHIJKLM,Centre,3\nR5,,," + "3\nR6,," + LONG_100 + ",3\nR7,," + LONG_100 + "y,3\n";

// The contrast test works on the unrounded ratio: 959595 on FFFFFF is about 2.995, which prints as
// 3.00 and is still reported, while 949494 gives about 3.03 and passes in the clean case. With a
// malformed colour in the pair no contrast is reported. A missing route_type column gives no
// notice, but a blank cell under that column does. A route_desc has to equal a name once padding
// and case are set aside; "Centre east" merely contains one and passes. "İ" lowercases to an i
// with a combining dot, which is how row C matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteRows,
    testing::Values(
        Case{"clean",
             "route_id,agency_id,route_short_name,route_long_name,route_type,route_url,route_color,route_text_color,"
             "continuous_pickup,continuous_drop_off,route_sort_order,route_desc,cemv_support\n"
             "R1,A,1,Centre,3,https://r.example,FF0000,ffffff,0,3,7,Via the old bridge,2\n"
             "R2,A,2,,7,,949494,FFFFFF,,,,,\n"
             "R3,A,,Airport,11,,,,,,,,\n"
             "R4,A,4,,12,,,,,,,,\n",
             {}},
        Case{"header_only", "route_id,route_short_name,route_type\n", {}},
        Case{"missing_id_and_names",
             "route_id,route_short_name,route_long_name\n,,\n   ,x,\n",
             {"RTS_031|-|2|route_id||-|route_id zorunludur.",
              "RTS_003|-|2|route_short_name|route_long_name|-|-|route_short_name ve route_long_name alanlarının "
              "her ikisi de boş; en az biri zorunludur.",
              "RTS_031|-|3|route_id||-|route_id zorunludur."}},
        Case{"name_lengths",
             NAMES.c_str(),
             {"RTS_021|R1|2|route_short_name|7|≤6 (Google)|'R1' hattının route_short_name değeri 7 karakter; "
              "Google Transit 6 karakteri tavsiye ediyor.",
              "RTS_021|R3|4|route_short_name|12|≤6 (Google)|'R3' hattının route_short_name değeri 12 karakter; "
              "Google Transit 6 karakteri tavsiye ediyor.",
              "RTS_010|R4|5|route_short_name|13|≤12|'R4' hattının route_short_name değeri 13 karakter; kısa "
              "isimler 12 karakteri aşmamalıdır.",
              "RTS_003|R5|6|route_short_name|route_long_name|-|-|route_short_name ve route_long_name alanlarının "
              "her ikisi de boş; en az biri zorunludur.",
              "RTS_011|R7|8|route_long_name|101|≤100|'R7' hattının route_long_name değeri 101 karakter; 100 "
              "karakteri aşıyor.",
              "RTS_026|R1|2|route_short_name|ABCDEFG|-|'ABCDEFG' kısa hat adı, farklı uzun adlı şu hatlar "
              "tarafından paylaşılıyor: R1, R2.|conflicting_routes=R1, R2",
              "RTS_027|R2|3|route_long_name|Centre|-|'Centre' uzun hat adı, farklı kısa adlı şu hatlar tarafından "
              "paylaşılıyor: R2, R4.|conflicting_routes=R2, R4"}},
        // 100-1799 are tested before the core list.
        Case{"route_type",
             "route_id,route_short_name,route_type\nA,a,8\nB,b,100\nC,c,1799\nD,d,1800\nE,e,x\nF,f,  \nG,g,+7\n",
             {"RTS_004|A|2|route_type|8|0-7,11,12|route_type 8 geçerli bir GTFS hat tipi değil.",
              "RTS_030|B|3|route_type|100|0-7,11,12|route_type 100 çekirdek GTFS enum'unda yok; genişletilmiş (HVT) "
              "hat tipi.",
              "RTS_030|C|4|route_type|1799|0-7,11,12|route_type 1799 çekirdek GTFS enum'unda yok; genişletilmiş "
              "(HVT) hat tipi.",
              "RTS_004|D|5|route_type|1800|0-7,11,12|route_type 1800 geçerli bir GTFS hat tipi değil.",
              "RTS_004|E|6|route_type|x|-|'route_type' için u32 bekleniyor, alınan: x",
              "RTS_004|F|7|route_type||-|route_type zorunludur."}},
        Case{"url_and_colours",
             "route_id,route_short_name,route_url,route_color,route_text_color\n"
             "A,a,www.example,#FF0000,FF000\n"
             "B,b,,999999,FFFFFF\n"
             "C,c,,959595,FFFFFF\n"
             "D,d,, FF0000,FF000G\n"
             "E,e,,123456,123456\n",
             {"RTS_005|A|2|route_url|www.example|-|route_url geçerli bir URL değil.",
              "RTS_006|A|2|route_color|#FF0000|6 haneli hex|route_color 6 karakterli hex renk kodu olmalıdır.",
              "RTS_007|A|2|route_text_color|FF000|6 haneli hex|route_text_color 6 karakterli hex renk kodu "
              "olmalıdır.",
              "RTS_008|B|3|route_text_color|2.85|>= 3.0|route_text_color ile route_color arasındaki kontrast oranı "
              "düşük (2.85).",
              "RTS_008|C|4|route_text_color|3.00|>= 3.0|route_text_color ile route_color arasındaki kontrast oranı "
              "düşük (3.00).",
              "RTS_006|D|5|route_color| FF0000|6 haneli hex|route_color 6 karakterli hex renk kodu olmalıdır.",
              "RTS_007|D|5|route_text_color|FF000G|6 haneli hex|route_text_color 6 karakterli hex renk kodu "
              "olmalıdır.",
              "RTS_008|E|6|route_text_color|1.00|>= 3.0|route_text_color ile route_color arasındaki kontrast oranı "
              "düşük (1.00)."}},
        Case{"continuous_sort_and_cemv",
             "route_id,route_short_name,continuous_pickup,continuous_drop_off,route_sort_order,cemv_support\n"
             "A,a,4,-1,-3,3\nB,b,3,0, 5,x\n",
             {"RTS_013|A|2|continuous_pickup|4|0-3|continuous_pickup alanı 0, 1, 2 veya 3 olmalıdır.",
              "RTS_018|A|2|continuous_drop_off|-1|0-3|'continuous_drop_off' için u32 bekleniyor, alınan: -1",
              "RTS_029|A|2|route_sort_order|-3|negatif olmayan tam sayı|'route_sort_order' için u32 bekleniyor, "
              "alınan: -3",
              "RTS_024|A|2|cemv_support|3|0, 1 or 2|cemv_support 0, 1 veya 2 olmalıdır.",
              "RTS_029|B|3|route_sort_order|5|negatif olmayan tam sayı|'route_sort_order' için u32 bekleniyor, "
              "alınan:  5",
              "RTS_024|B|3|cemv_support|x|0, 1 or 2|'cemv_support' için u32 bekleniyor, alınan: x"}},
        Case{"description_repeats_a_name",
             "route_id,route_short_name,route_long_name,route_desc\n"
             "A,line 1,,Line 1\nB,LINE 1,Line 1, line 1 \nC,İ,,i̇\nD,x,Centre,Centre east\n",
             {"RTS_023|A|2|route_desc|Line 1|-|'A' hattının route_desc değeri route_short_name ile aynı: 'Line 1'."
              "|matched_field=route_short_name",
              "RTS_023|B|3|route_desc|line 1|-|'B' hattının route_desc değeri route_long_name, route_short_name ile "
              "aynı: 'line 1'.|matched_field=route_long_name, route_short_name",
              "RTS_023|C|4|route_desc|i̇|-|'C' hattının route_desc değeri route_short_name ile aynı: 'i̇'."
              "|matched_field=route_short_name",
              // The two names of B and the one of C group with A's.
              "RTS_026|A|2|route_short_name|line 1|-|'line 1' kısa hat adı, farklı uzun adlı şu hatlar tarafından "
              "paylaşılıyor: A, B.|conflicting_routes=A, B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds two expectations, because a group case may cause row notices as well: a route_type of 700
// gives RTS_030 although no names are reported as shared.
struct GroupCase {
  const char* name;
  const char* rows;  // after the header route_id,agency_id,route_short_name,route_long_name,route_type
  // Rule ids of the whole result, row rules included and repeats kept, as with the three RTS_019
  // of key_order.
  std::vector<std::string> rules;
  std::vector<std::string> group_notices;  // the group notices only
};

class RouteGroups : public testing::TestWithParam<GroupCase> {};

// Checks the rule ids of the whole result first, then picks out the three group rules and compares
// only those in full.
TEST_P(RouteGroups, ReportSharedNames) {
  const std::string csv =
      std::string("route_id,agency_id,route_short_name,route_long_name,route_type\n") + GetParam().rows;
  // The group rules name the file literally; the row rules take the input's name.
  const auto out = validate_routes(raw_file("feed/routes.txt", csv));
  EXPECT_EQ(test_support::rule_ids(out.notices), GetParam().rules);
  // Filled in the order of the result, so the comparison at the end also checks the order in which
  // groups are reported.
  std::vector<std::string> groups;
  for (const auto& n : out.notices)
    if (n.rule_id == "RTS_019" || n.rule_id == "RTS_026" || n.rule_id == "RTS_027") {
      // The rendered text does not contain the file name, hence the separate check on n.file.
      groups.push_back(k2_fixture::render(n));
      EXPECT_EQ(n.file, "routes.txt");
    } else {
      // Row notices repeat the path given to raw_file, directory included.
      EXPECT_EQ(n.file, "feed/routes.txt");
    }
  EXPECT_EQ(groups, GetParam().group_notices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteGroups,
    testing::Values(
        GroupCase{"same_name",
                  "R1,A,10,Centre,3\nR2, A ,10,centre,3\n",
                  {"RTS_019"},
                  {"RTS_019|R1|2|route_long_name|10 — Centre|-|'10 — Centre' adı birden fazla hatta kullanılıyor: "
                   "R1, R2.|conflicting_routes=R1, R2"}},
        GroupCase{
            "other_route_type_or_agency", "R1,A,10,Centre,3\nR2,A,10,Centre,700\nR3,B,10,Centre,3\n", {"RTS_030"}, {}},
        GroupCase{"short_name_with_other_long_names",
                  "R1,A,10,Centre,3\nR2,A,10,Airport,3\nR3,A,10,,3\n",
                  {"RTS_026"},
                  {"RTS_026|R1|2|route_short_name|10|-|'10' kısa hat adı, farklı uzun adlı şu hatlar tarafından "
                   "paylaşılıyor: R1, R2, R3.|conflicting_routes=R1, R2, R3"}},
        GroupCase{"long_name_with_other_short_names",
                  "R1,A,10,Centre,3\nR2,A,11,CENTRE,3\n",
                  {"RTS_027"},
                  {"RTS_027|R1|2|route_long_name|Centre|-|'Centre' uzun hat adı, farklı kısa adlı şu hatlar "
                   "tarafından paylaşılıyor: R1, R2.|conflicting_routes=R1, R2"}},
        // Keys sort by short name, long name, then type with none first.
        GroupCase{"key_order",
                  "B1,A,b,,3\nN1,A,a,,\nB2,A,b,,3\nT1,A,a,,2\nN2,A,a,,\nT2,A,a,,2\n",
                  {"RTS_004", "RTS_004", "RTS_019", "RTS_019", "RTS_019"},
                  {"RTS_019|N1|3|route_long_name|a|-|'a' adı birden fazla hatta kullanılıyor: N1, N2."
                   "|conflicting_routes=N1, N2",
                   "RTS_019|T1|5|route_long_name|a|-|'a' adı birden fazla hatta kullanılıyor: T1, T2."
                   "|conflicting_routes=T1, T2",
                   "RTS_019|B1|2|route_long_name|b|-|'b' adı birden fazla hatta kullanılıyor: B1, B2."
                   "|conflicting_routes=B1, B2"}},
        // The shown name comes from the first record of the first entry's id.
        GroupCase{"display_name_from_the_route_index",
                  "X,A,7,Old,3\nR1,A,10,,3\nX,A,10,,3\n",
                  {"RTS_019"},
                  {"RTS_019|R1|3|route_long_name|10|-|'10' adı birden fazla hatta kullanılıyor: R1, X."
                   "|conflicting_routes=R1, X"}},
        GroupCase{"all_three_in_order",
                  "R1,A,10,Centre,3\nR2,A,10,Centre,3\nR3,A,10,Airport,3\nR4,A,11,Airport,3\n",
                  {"RTS_019", "RTS_026", "RTS_027"},
                  {"RTS_019|R1|2|route_long_name|10 — Centre|-|'10 — Centre' adı birden fazla hatta kullanılıyor: "
                   "R1, R2.|conflicting_routes=R1, R2",
                   "RTS_026|R1|2|route_short_name|10|-|'10' kısa hat adı, farklı uzun adlı şu hatlar tarafından "
                   "paylaşılıyor: R1, R2, R3.|conflicting_routes=R1, R2, R3",
                   "RTS_027|R3|4|route_long_name|Airport|-|'Airport' uzun hat adı, farklı kısa adlı şu hatlar "
                   "tarafından paylaşılıyor: R3, R4.|conflicting_routes=R3, R4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first row fills the columns with padded or invalid values, the second leaves them empty or
// blank. Together they show which cells are trimmed, which are kept as written and which become
// nullopt.
TEST(Routes, RecordsKeepWhatCouldBeRead) {
  const auto out = validate_routes(raw_file(
      "routes.txt",
      "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type,route_url,route_color,"
      "route_text_color,continuous_pickup,continuous_drop_off,route_sort_order,network_id,jp_office_id,cemv_support\n"
      " R1 , A , 10 , Centre , Desc ,1800,bad,#FF0000,ffffff,4,x,9, N , J ,5\n"
      ",  ,,,,,,,,,,,  ,,\n"));
  // Even the row with nothing in it yields a record, and the checks below index both.
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  // Ids keep their padding here, as do agency_id, network_id and jp_office_id further down.
  EXPECT_EQ(r.route_id, " R1 ");
  EXPECT_EQ(r.agency_id, " A ");
  // Names and the description are trimmed, unlike the ids; the original text is still available
  // through raw.
  EXPECT_EQ(r.route_short_name, "10");
  EXPECT_EQ(r.route_long_name, "Centre");
  EXPECT_EQ(r.route_desc, "Desc");
  // 1800 is no valid route type, but it reads as a number and is kept, as are the 4 of
  // continuous_pickup and the 5 of cemv_support.
  EXPECT_EQ(r.route_type, 1800u);
  // Failing the URL check does not clear the field, and the malformed route_color below is kept in
  // the same way.
  EXPECT_EQ(r.route_url, "bad");
  EXPECT_EQ(r.route_color, "#FF0000");
  EXPECT_EQ(r.route_text_color, "ffffff");
  EXPECT_EQ(r.continuous_pickup, 4u);
  // "x" cannot be read as a number, so here there is no value to keep.
  EXPECT_EQ(r.continuous_drop_off, std::nullopt);
  EXPECT_EQ(r.route_sort_order, 9u);
  EXPECT_EQ(r.network_id, " N ");
  EXPECT_EQ(r.jp_office_id, " J ");
  EXPECT_EQ(r.cemv_support, 5u);
  EXPECT_EQ(r.raw.get("route_desc"), " Desc ");
  EXPECT_EQ(r.line, 2u);
  const auto& e = out.records[1];
  // An empty route_id stays an empty string, whereas a blank agency_id becomes nullopt. Code that
  // looks for missing values has to test the two differently.
  EXPECT_EQ(e.route_id, "");
  EXPECT_EQ(e.agency_id, std::nullopt);
  EXPECT_EQ(e.network_id, std::nullopt);
  EXPECT_EQ(e.route_type, std::nullopt);
}

// Calls the parser of one field directly, which shows what it takes from its caller: the rule id,
// the column, the route id, the line and the file name, plus a list and a counter it updates.
TEST(Routes, ContinuousFieldOfARow) {
  // The row has a single column, so the second call below asks for one that does not exist.
  const test_support::OwnedRow owned({"continuous_pickup"}, {"5"});
  const auto row = owned.row();
  std::vector<gtfs_core::notice::Notice> out;
  // Starts above zero to show that numbering goes on from the caller's count: the next notice gets
  // number 5.
  std::uint32_t counter = 4;
  const auto v = gtfs_pipeline::k2::routes::parse_continuous_field(row, out, counter, "RTS_013", "continuous_pickup",
                                                                   std::string("R9"), 7, "routes.txt");
  // The value is returned although it lies outside 0-3; the notice alone tells that it was
  // rejected.
  EXPECT_EQ(v, 5u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(k2_fixture::render(out[0]),
            "RTS_013|R9|7|continuous_pickup|5|0-3|continuous_pickup alanı 0, 1, 2 veya 3 olmalıdır.");
  EXPECT_EQ(out[0].remediation, "Alanı geçerli bir GTFS sürekli servis değerine ayarlayın (0-3).");
  // The id joins the rule with the counter after its increase from 4 to 5, so notices sharing a
  // counter get different ids.
  EXPECT_EQ(out[0].id, "k2/RTS_013#5");
  // An absent column gives no value and is not an error, even with no route id to name.
  EXPECT_EQ(gtfs_pipeline::k2::routes::parse_continuous_field(row, out, counter, "RTS_018", "continuous_drop_off",
                                                              std::nullopt, 7, "routes.txt"),
            std::nullopt);
  // Still the one notice of the first call.
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
