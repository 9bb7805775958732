#include "pipeline/src/k2/attributions.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::attributions::check_attributions;
using k2_fixture::describe;
using k2_fixture::raw_file;

TEST(K2Attributions, RowNoticesThenSummaries) {
  const auto v = check_attributions(raw_file("attributions.txt",
                                             "attribution_id,organization_name,is_producer,is_operator,is_authority,"
                                             "attribution_url,attribution_email\n"
                                             "a1,Org,1,,,https://example.com/a,info@example.com\n"
                                             ",Org B,2,,, ,\n"
                                             ",  ,,yes,,nope,not-an-address\n"
                                             "a4,Org,0,0,0,,"));
  const std::vector<std::string> want = {
      "ATR_004 id=- line=3 field='is_producer' observed='2' expected='0 or 1' | is_producer alanı 0 veya 1 olmalıdır.",
      "ATR_002 id=- line=4 field='organization_name' observed='' expected=- | organization_name zorunludur.",
      "ATR_005 id=- line=4 field='is_operator' observed='yes' expected='0 or 1' | 'is_operator' için u32 bekleniyor, "
      "alınan: yes",
      "ATR_007 id=- line=4 field='attribution_url' observed='nope' expected=- | attribution_url geçerli bir URL "
      "değil.",
      "ATR_008 id=- line=4 field='attribution_email' observed='not-an-address' expected=- | attribution_email "
      "geçerli bir e-posta adresi değil.",
      "ATR_001 id=- line=3 field='attribution_id' observed='2 rows' expected=- | attributions.txt dosyasındaki 2 "
      "kayıtta attribution_id yok                  (ör. satır 3); bu kayıtlar tekrarda ayrılamaz.",
      "ATR_003 id=- line=3 field='is_producer|is_operator|is_authority' observed='3 rows' expected='en az bir rol = "
      "1' | attributions.txt dosyasındaki 3 kayıtta hiçbir attribution rolü                  tanımlı değil (ör. "
      "satır 3).",
  };
  EXPECT_EQ(describe(v.notices), want);
  ASSERT_EQ(v.records.size(), 4u);
  EXPECT_EQ(v.records[1].is_producer, 2u);  // out of range, still kept
  EXPECT_EQ(v.records[2].is_operator, std::nullopt);
  EXPECT_EQ(v.records[2].attribution_url, "nope");
  EXPECT_EQ(v.records[1].attribution_url, std::nullopt);  // a blank cell
  EXPECT_EQ(v.records[3].line, 5u);
  EXPECT_EQ(v.notices.front().id, "k2/ATR_004#1");
  EXPECT_EQ(v.notices.back().entity_type, gtfs_core::enums::EntityType::File);
  EXPECT_FALSE(v.notices.back().scope_key.has_value());
}

TEST(K2Attributions, MissingOrganizationColumnIsNoFinding) {
  const auto v = check_attributions(raw_file("attributions.txt", "attribution_id,is_operator\nx,1"));
  EXPECT_EQ(describe(v.notices), std::vector<std::string>{});
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].organization_name, "");
  EXPECT_EQ(v.records[0].row_map.at("attribution_id"), "x");
}

}  // namespace
