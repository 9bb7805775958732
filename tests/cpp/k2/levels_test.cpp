#include "pipeline/src/k2/levels.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::levels::validate_levels;
using k2_fixture::raw_file;
using k2_fixture::render_all;

// The name becomes part of the test's name, so gtest needs it unique and made of letters, digits
// and underscores.
struct Case {
  const char* name;
  std::string csv;
  std::vector<std::string> notices;
};

class LevelRows : public testing::TestWithParam<Case> {};

// Vector equality makes order and count matter: an extra, missing or swapped notice fails the
// case.
TEST_P(LevelRows, GiveExactlyTheseNotices) {
  const auto out = validate_levels(raw_file("levels.txt", GetParam().csv));
  EXPECT_EQ(render_all(out.notices), GetParam().notices);
}

// Needed because "Ğ" takes two bytes in UTF-8, so the fill constructor of std::string cannot
// repeat it. 200 of them are 400 bytes and still pass the 255 limit, which therefore counts
// characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelRows,
    testing::Values(
        Case{"clean",
             "level_id,level_index,level_name\nL1,-1.5,Basement\nL2,0,Street\nL3,2e0," + std::string(255, 'n') +
                 "\nL4,3," + repeat("Ğ", 200) + "\n",
             {}},
        Case{"header_only", "level_id,level_index,level_name\n", {}},
        Case{"index",
             "level_id,level_index,level_name\nL1, 1,A\nL2,inf,B\nL3,,C\nL4,x,D\n",
             {"LVL_002|L1|2|level_index|1|-|'level_index' için sonlu bir f64 bekleniyor, alınan:  1",
              "LVL_002|L2|3|level_index|inf|-|'level_index' için sonlu bir f64 bekleniyor, alınan: inf",
              "LVL_007|L3|4|level_index||-|level_index zorunludur.",
              "LVL_002|L4|5|level_index|x|-|'level_index' için sonlu bir f64 bekleniyor, alınan: x"}},
        Case{"name",
             "level_id,level_index,level_name\nL1,1," + std::string(256, 'n') + "\n  ,2,   \n",
             {"LVL_005|L1|2|level_name|256 karakter|≤ 255 karakter|'L1' katmanının level_name değeri 256 karakter — "
              "255 sınırını aşıyor.",
              "LVL_008|-|3|level_id||-|level_id zorunludur.",
              "LVL_003|  |3|level_name||-|level_name önerilen ancak eksik."}},
        // Without the name column every row misses its name; without the
        // index column nothing is said about it.
        Case{"missing_columns",
             "level_id\nL1\nL2\n",
             {"LVL_003|L1|2|level_name||-|level_name önerilen ancak eksik.",
              "LVL_003|L2|3|level_name||-|level_name önerilen ancak eksik."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first row has a blank id and a padded name; the second stops after two cells, so its
// level_name is absent.
TEST(Levels, RecordsKeepWhatCouldBeRead) {
  const auto out = validate_levels(raw_file("levels.txt", "level_id,level_index,level_name\n  ,-2.5, Hall \nL2, 1\n"));
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].level_id, "  ");
  EXPECT_EQ(out.records[0].level_index, -2.5);
  EXPECT_EQ(out.records[0].level_name, "Hall");
  EXPECT_EQ(out.records[0].raw.get("level_name"), " Hall ");
  EXPECT_EQ(out.records[1].level_index, std::nullopt);
  EXPECT_EQ(out.records[1].level_name, std::nullopt);
  EXPECT_EQ(out.records[1].line, 3u);
  // A padded number fails only because of the padding.
  EXPECT_TRUE(out.notices.at(1).whitespace_derived);
  // Index 1, because the blank id of the first row has already given notice 0.
  EXPECT_EQ(out.notices.at(1).rule_id, "LVL_002");
}

}  // namespace
