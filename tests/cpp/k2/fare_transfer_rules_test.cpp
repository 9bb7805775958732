/*
 * Runs the fare transfer rules validator over small tables and checks its notices as exact text
 * and its records field by field. A table of cases drives the notice test: each case holds rows
 * and the full ordered list of notices they should give, so a missing, extra or reordered notice
 * fails it. A second test reads the records back and shows which bad values survive parsing and
 * which are dropped.
 */
#include "pipeline/src/k2/fare_transfer_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace ftr = gtfs_pipeline::k2::fare_transfer_rules;
using k2_fixture::show_all;

// The cells in the rows below follow this order, so 'A,B,,60,3,2,' leaves transfer_count and
// fare_product_id empty.
constexpr std::string_view HEADER =
    "from_leg_group_id,to_leg_group_id,transfer_count,duration_limit,duration_limit_type,fare_transfer_type,"
    "fare_product_id";

struct Case {
  const char* name;
  std::vector<std::string_view> rows;
  std::vector<std::string> notices;
};

// In the duration pair, a number that parses but is out of range still counts as given, while one
// that does not parse counts as missing: 0 without a type gives FTR_006 and FTR_011, and 'abc'
// with type 1 gives FTR_006 and then FTR_007. Leg groups are compared as written, so 'A' and 'A '
// differ and need no count. Without a from_leg_group_id the pairing rules stay silent, as the last
// transfer_count row shows.
const Case CASES[] = {
    {"clean rows", {"A,A,-1,600,0,0,P1", "A,A, 5 ,,,1,", "A,B,,60,3,2,", ",,,,,0,"}, {}},
    {"fare_transfer_type forms",
     {"A,B,,,,3,", "A,B,,,,-1,", "A,B,,,,,"},
     {"FTR_001 L2 fare_transfer_type id='A' obs='3' exp='0–2' | fare_transfer_type geçerli bir enum değeri değil.",
      "FTR_001 L3 fare_transfer_type id='A' obs='-1' exp='0–2' | 'fare_transfer_type' için u32 bekleniyor, alınan: -1",
      "FTR_001 L4 fare_transfer_type id='A' obs=- exp='0–2' | fare_transfer_type zorunludur."}},
    {"duration limit and its type",
     {"A,B,,0,,0,", "A,B,,abc,1,0,", "A,B,,,7,0,", "A,B,,60,x,0,"},
     {"FTR_006 L2 duration_limit id='A' obs='0' exp='> 0' | duration_limit pozitif olmalıdır.",
      "FTR_011 L2 duration_limit_type id='A' obs=- exp='dolu' | duration_limit tanımlandığında duration_limit_type de "
      "belirtilmelidir.",
      "FTR_006 L3 duration_limit id='A' obs='abc' exp='> 0' | 'duration_limit' için u32 bekleniyor, alınan: abc",
      "FTR_007 L3 duration_limit id='A' obs=- exp='dolu' | duration_limit_type tanımlandığında duration_limit de "
      "belirtilmelidir.",
      "FTR_005 L4 duration_limit_type id='A' obs='7' exp='0–3' | duration_limit_type geçerli bir enum değeri değil.",
      "FTR_007 L4 duration_limit id='A' obs=- exp='dolu' | duration_limit_type tanımlandığında duration_limit de "
      "belirtilmelidir.",
      "FTR_005 L5 duration_limit_type id='A' obs='x' exp='0–3' | 'duration_limit_type' için u32 bekleniyor, alınan: x",
      "FTR_011 L5 duration_limit_type id='A' obs=- exp='dolu' | duration_limit tanımlandığında duration_limit_type de "
      "belirtilmelidir."}},
    {"transfer_count values and the leg-group pairing",
     {"A,A,0,,,0,", "A,A,-2,,,0,", "A,A,x,,,0,", "A,A,,,,0,", "A,B,2,,,0,", "A,A ,,,,0,", "A,B,0,,,0,", ",B,3,,,0,"},
     {"FTR_008 L2 transfer_count id='A' obs='0' exp='-1 or > 0' | transfer_count -1 veya pozitif bir tam sayı "
      "olmalıdır.",
      "FTR_008 L3 transfer_count id='A' obs='-2' exp='-1 or > 0' | transfer_count -1 veya pozitif bir tam sayı "
      "olmalıdır.",
      "FTR_008 L4 transfer_count id='A' obs='x' exp='-1 or > 0' | transfer_count sayısal bir değer değil.",
      "FTR_009 L5 transfer_count id='A' obs=- exp='dolu' | from_leg_group_id ile to_leg_group_id aynı olduğunda "
      "transfer_count zorunludur.",
      "FTR_010 L6 transfer_count id='A' obs='2' exp='(boş)' | from_leg_group_id ile to_leg_group_id farklı olduğunda "
      "transfer_count tanımlanamaz.",
      "FTR_008 L8 transfer_count id='A' obs='0' exp='-1 or > 0' | transfer_count -1 veya pozitif bir tam sayı "
      "olmalıdır.",
      // An invalid count is still a given count.
      "FTR_010 L8 transfer_count id='A' obs='0' exp='(boş)' | from_leg_group_id ile to_leg_group_id farklı olduğunda "
      "transfer_count tanımlanamaz."}},
    {"header only", {}, {}},
};

TEST(K2FareTransferRules, RowsGiveExactNotices) {
  for (const Case& c : CASES) {
    // Puts the case name into a failure message, since all cases run through the same
    // expectations.
    SCOPED_TRACE(c.name);
    const auto file = k2_fixture::raw_file("fare_transfer_rules.txt", HEADER, c.rows);
    const auto out = ftr::validate_fare_transfer_rules(file);
    EXPECT_EQ(show_all(out.notices), c.notices);
    // A row with faults still gives a record, so the two counts must match, including 0 for the
    // table with a header only.
    EXPECT_EQ(out.records.size(), c.rows.size());
  }
}

TEST(K2FareTransferRules, Records) {
  // The first row pads its ids and its count and holds codes outside their ranges, to show that
  // notices do not strip such values from the record.
  auto file = k2_fixture::raw_file("fare_transfer_rules.txt", HEADER,
                                   {" A , A , -1 ,0,9,3, P1 ", "A,A,5,,,,", "A,A,0,,,,", "  ,,,,,,  "});
  const auto out = ftr::validate_fare_transfer_rules(file);
  ASSERT_EQ(out.records.size(), 4u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.from_leg_group_id, " A ");
  EXPECT_EQ(a.to_leg_group_id, " A ");
  // The count is parsed from ' -1 ', so padding is accepted here although the ids around it keep
  // theirs.
  EXPECT_EQ(a.transfer_count, -1);
  EXPECT_EQ(a.duration_limit, 0u);
  EXPECT_EQ(a.duration_limit_type, 9u);
  EXPECT_EQ(a.fare_transfer_type, 3u);
  EXPECT_EQ(a.fare_product_id, " P1 ");
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(out.records[1].transfer_count, 5);
  // A count of 0 is neither -1 nor positive and is left out of the record, unlike the
  // duration_limit of 0 above, which is kept.
  EXPECT_EQ(out.records[2].transfer_count, std::nullopt);
  // The last row has only spaces in its first and last cells; such text becomes absent, not a
  // string of spaces.
  EXPECT_EQ(out.records[3].from_leg_group_id, std::nullopt);
  EXPECT_EQ(out.records[3].fare_product_id, std::nullopt);
  for (const auto& n : out.notices) EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Row);
  // Without a from_leg_group_id the notices carry no entity.
  EXPECT_EQ(out.notices.back().entity_id, std::nullopt);
}

}  // namespace
