#include "pipeline/src/k2/fare_leg_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/src/k2/fare_leg_join_rules.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace flr = gtfs_pipeline::k2::fare_leg_rules;
namespace flj = gtfs_pipeline::k2::fare_leg_join_rules;
using k2_fixture::raw_file;
using k2_fixture::show_all;

TEST(K2FareLegRules, RulePriorityAndTheThreeFillings) {
  // The rows try five forms of priority: '+3' parses to 3, '-1' is refused, blank stays silent, '
  // 2' fails on its padding, and 4294967296 is one above the largest 32-bit unsigned value.
  const auto file = raw_file(
      "fare_leg_rules.txt",
      "leg_group_id,network_id,from_area_id,to_area_id,from_timeframe_group_id,to_timeframe_group_id,fare_product_id,"
      "rule_priority",
      {"L1,N1,A1,A2,T1,T2,P1,+3", "  , N1 ,,,,, ,-1", "L3,,,,,,,", "L4,,,,,,P4, 2", "L5,,,,,,P5,4294967296"});
  const auto out = flr::validate_fare_leg_rules(file);
  EXPECT_EQ(show_all(out.notices),
            (std::vector<std::string>{
                "FLG_007 L3 rule_priority id=- obs='-1' exp='>= 0' | 'rule_priority' için u32 bekleniyor, alınan: -1",
                "FLG_007 L5 rule_priority id='L4' obs='2' exp='>= 0' | 'rule_priority' için u32 bekleniyor, alınan:  2",
                "FLG_007 L6 rule_priority id='L5' obs='4294967296' exp='>= 0' | 'rule_priority' için u32 bekleniyor, "
                "alınan: 4294967296"}));
  ASSERT_EQ(out.records.size(), 5u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.leg_group_id, "L1");
  EXPECT_EQ(a.network_id, "N1");
  EXPECT_EQ(a.from_area_id, "A1");
  EXPECT_EQ(a.to_area_id, "A2");
  EXPECT_EQ(a.from_timeframe_group_id, "T1");
  EXPECT_EQ(a.to_timeframe_group_id, "T2");
  EXPECT_EQ(a.fare_product_id, "P1");
  EXPECT_EQ(a.rule_priority, 3u);
  EXPECT_EQ(a.line, 2u);
  const auto& b = out.records[1];
  EXPECT_EQ(b.leg_group_id, std::nullopt);  // blank
  EXPECT_EQ(b.network_id, " N1 ");          // raw when not blank
  EXPECT_EQ(b.from_area_id, std::nullopt);
  EXPECT_EQ(b.fare_product_id, " ");  // raw, even blank
  EXPECT_EQ(b.rule_priority, std::nullopt);
  EXPECT_EQ(out.records[2].rule_priority, std::nullopt);  // blank gives no notice either
  EXPECT_EQ(out.records[2].fare_product_id, "");
  EXPECT_EQ(out.notices[0].entity_type, gtfs_core::enums::EntityType::Row);
  // ' 2' would be a valid priority once trimmed, so the notice is marked as a matter of
  // whitespace.
  EXPECT_TRUE(out.notices[1].whitespace_derived);

  // A missing fare_product_id column reads as an empty string, just as an empty cell does, and not
  // as an absent value.
  const auto no_product = flr::validate_fare_leg_rules(raw_file("fare_leg_rules.txt", "leg_group_id", {"L1"}));
  EXPECT_EQ(no_product.records[0].fare_product_id, "");
  EXPECT_TRUE(flr::validate_fare_leg_rules(raw_file("fare_leg_rules.txt", "leg_group_id", {})).records.empty());
}

TEST(K2FareLegJoinRules, TrimmedTextsAndMissingColumns) {
  // The second row has one cell for four columns; it must still give a record, with the other
  // fields empty.
  const auto recs = flj::parse_fare_leg_join_rules(raw_file(
      "fare_leg_join_rules.txt", "from_network_id,to_network_id,from_stop_id,to_stop_id", {" N1 ,N2,,", "N3"}));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].from_network_id, "N1");
  EXPECT_EQ(recs[0].to_network_id, "N2");
  EXPECT_EQ(recs[0].from_stop_id, "");
  EXPECT_EQ(recs[0].to_stop_id, "");
  EXPECT_EQ(recs[0].raw.get("from_network_id"), " N1 ");
  EXPECT_EQ(recs[1].to_network_id, "");  // short row
  EXPECT_EQ(recs[1].line, 3u);
  const auto missing = flj::parse_fare_leg_join_rules(raw_file("fare_leg_join_rules.txt", "from_network_id", {"N"}));
  EXPECT_EQ(missing[0].to_stop_id, "");
  EXPECT_TRUE(flj::parse_fare_leg_join_rules(raw_file("fare_leg_join_rules.txt", "from_network_id", {})).empty());
}

}  // namespace
