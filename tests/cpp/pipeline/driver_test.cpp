/*
 * Checks two parts of the driver: the refusal of settings that disable a rule which may not be
 * disabled, and the summary built from agency and feed_info records. The refusal is tested through
 * the full entry point with an empty buffer, so its place ahead of the archive check is covered
 * too.
 */
#include "pipeline/src/driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/result_json.hpp"

namespace {

using gtfs_core::enums::FatalCode;

struct DisabledCase {
  // A null message means that the text is not compared; the error code and both parameters still
  // are.
  std::vector<std::string> ids;
  std::vector<std::string> jp_ids;
  const char* variant;
  const char* rule_id;
  const char* message;
};

TEST(DriverDisabledRules, FirstOffendingIdEndsTheCall) {
  const DisabledCase cases[] = {
      {{"NOPE_001"},
       {},
       "disabled_rule_unknown",
       "NOPE_001",
       "disabled_rule_ids: 'NOPE_001' bilinen bir kural kimliği değil."},
      {{"ARC_001"},
       {},
       "disabled_rule_spec",
       "ARC_001",
       "disabled_rule_ids: 'ARC_001' bir Spec kuralı; yayın kararı bu kurallara dayandığı için kapatılamaz."},
      // The GTFS-JP list is checked whatever the feed, and named as disabled_rule_ids too.
      {{},
       {"JPN_999"},
       "disabled_rule_unknown",
       "JPN_999",
       "disabled_rule_ids: 'JPN_999' bilinen bir kural kimliği değil."},
      {{"ARC_001"}, {"JPN_999"}, "disabled_rule_spec", "ARC_001", nullptr},
      {{"arc_001"}, {}, "disabled_rule_unknown", "arc_001", nullptr},
  };
  // When both lists hold a bad id, the general list is reported first: ARC_001 wins over JPN_999.
  // Ids are case-sensitive, so "arc_001" counts as unknown, not as a Spec rule.
  for (const DisabledCase& c : cases) {
    gtfs_config::ValidatorConfig settings;
    settings.disabled_rule_ids = c.ids;
    settings.disabled_rule_ids_gtfs_jp = c.jp_ids;
    // An empty buffer is no archive: the settings error must come first.
    auto r = gtfs_pipeline::validate_bytes_inspected({}, settings, 20250101);
    ASSERT_FALSE(r.has_value()) << c.rule_id;
    EXPECT_EQ(r.error().code, FatalCode::InvalidInput);
    // Compares the whole map, so an additional parameter would fail as well.
    EXPECT_EQ(r.error().params, (std::map<std::string, std::string>{{"rule_id", c.rule_id}, {"variant", c.variant}}));
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  EXPECT_FALSE(gtfs_pipeline::check_disabled_rules(gtfs_config::ValidatorConfig{}));
}

TEST(DriverFeedSummary, AgenciesAndFeedInfo) {
  gtfs_pipeline::k2::EntityRecords records;
  for (int i = 0; i < 250; ++i) {
    gtfs_pipeline::k2::agency::AgencyRecord a;
    a.agency_id = "A" + std::to_string(i);
    // Ends in a non-breaking space in UTF-8, which must be trimmed like the ordinary spaces.
    a.agency_name = "  Metro\xc2\xa0";
    a.agency_url = "https://m.example";
    a.agency_phone = "   ";
    records.agency.push_back(a);
  }
  records.agency[1].agency_name = "";
  auto s = gtfs_pipeline::build_feed_summary(records);
  // The count covers all 250 records, while the list stops at the first 100.
  EXPECT_EQ(s.agency_count, 250u);
  ASSERT_EQ(s.agencies.size(), 100u);
  EXPECT_EQ(s.agencies[0].agency_name, "Metro");
  // A name that is empty stays as an empty text, whereas a blank phone becomes absent.
  EXPECT_EQ(s.agencies[1].agency_name, "");
  EXPECT_FALSE(s.agencies[0].agency_phone);
  EXPECT_FALSE(s.agencies[0].agency_timezone);  // empty text cleans to nothing
  EXPECT_FALSE(s.feed_info);

  // With two rows, only the first one is used.
  records.feed_info.resize(2);
  records.feed_info[0].feed_publisher_name = "Yayıncı";
  records.feed_info[0].feed_version = " 3 ";
  records.feed_info[1].feed_publisher_name = "İkinci";
  s = gtfs_pipeline::build_feed_summary(records);
  ASSERT_TRUE(s.feed_info);
  EXPECT_EQ(s.feed_info->feed_publisher_name, "Yayıncı");
  EXPECT_EQ(s.feed_info->feed_version, "3");
  EXPECT_FALSE(s.feed_info->feed_lang);

  std::string out;
  // For a default result the summary shrinks to its count; empty lists and absent feed info are
  // left out.
  gtfs_core::result::ValidationResult r;
  gtfs_core::result_json::write_validation_result(out, r);
  EXPECT_TRUE(out.ends_with("\"feed_summary\":{\"agency_count\":0}}"));
}

}  // namespace
