/*
 * Feeds whole in-memory zip archives to validate_bytes_inspected and checks both the returned
 * result and its JSON envelope. One test uses the plain small feed, one damages a file inside it
 * first, and one passes bytes that are not an archive. Every call yields either a result or a
 * fatal error, so has_value is asserted before anything is read from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/result_json.hpp"
#include "pipeline/src/driver.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

using Files = std::vector<zip_test::StoredFile>;

Files small_feed() {
  return {
      {"agency.txt",
       "agency_id,agency_name,agency_url,agency_timezone\nKB, Kıyı Ulaşım ,https://k.example,Europe/Istanbul\n"},
      {"stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,İskele,38.41,27.12\nS2,Çarşı,38.42,27.13\n"},
      {"routes.txt", "route_id,agency_id,route_short_name,route_type\nR1,KB,1,3\n"},
      {"trips.txt", "route_id,service_id,trip_id\nR1,WK,T1\n"},
      {"stop_times.txt",
       "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT1,07:00:00,07:00:00,S1,1\n"
       "T1,07:05:00,07:05:00,S2,2\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "WK,1,1,1,1,1,0,0,20250101,20251231\n"},
  };
}

std::string ok_json(const gtfs_core::result::ValidationResult& r) {
  std::string out;
  gtfs_core::result_json::write_ok_envelope(out, r);
  return out;
}

TEST(DriverFeed, SmallFeedResultShape) {
  auto zip = zip_test::stored_zip(small_feed());
  auto r = gtfs_pipeline::validate_bytes_inspected(zip, gtfs_config::ValidatorConfig{}, 20250601);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The flag reads backwards from its name: false is a complete run, written to the JSON as
  // COMPLETE, and true is a partial one, written as PARTIAL.
  EXPECT_FALSE(r->validation_status);
  EXPECT_FALSE(r->partial);
  EXPECT_TRUE(r->capped_totals.empty());
  EXPECT_TRUE(r->metrics.coverage_complete);
  EXPECT_TRUE(r->reports.r1.coverage_complete);

  std::vector<std::string> names;
  for (const auto& f : r->metrics.file_stats) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"agency.txt", "calendar.txt", "routes.txt", "stop_times.txt", "stops.txt",
                                             "trips.txt"}));
  // Index 4 holds only because file_stats is ordered by name; small_feed itself lists stops.txt
  // second.
  EXPECT_EQ(r->metrics.file_stats[4].rows, 2u);  // stops.txt, tokenized by stage k1

  for (std::size_t i = 0; i < r->notices.size(); ++i) {
    // The number in an id is the notice's place in the final list, counted from 1 across all
    // rules: index 0 must end in "#1" whichever rule it belongs to.
    const auto& n = r->notices[i];
    EXPECT_TRUE(n.id.ends_with("/" + n.rule_id + "#" + std::to_string(i + 1))) << n.id;
  }
  const std::string json = ok_json(*r);
  EXPECT_TRUE(json.starts_with("{\"Ok\":{\"validation_status\":\"COMPLETE\",\"notices\":[")) << json.substr(0, 80);
  EXPECT_NE(json.find(",\"capped_totals\":{},\"agency_breakdown\":{\"complete\":true,\"agencies\":["),
            std::string::npos);
}

TEST(DriverFeed, UnavailableFileMakesPartialWithSkipLabels) {
  Files files = small_feed();
  // Index 1 is stops.txt, so the order in small_feed matters here. The text is split into two
  // literals because a hex escape takes every hex digit that follows: "\xc7a" would be read as one
  // number.
  files[1].data =
      "stop_id,stop_name\nS1,\xc7"
      "ar\xfe\xfd\n";  // Latin-1: stops.txt is not UTF-8
  auto zip = zip_test::stored_zip(files);
  auto r = gtfs_pipeline::validate_bytes_inspected(zip, gtfs_config::ValidatorConfig{}, 20250601);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->validation_status);
  ASSERT_TRUE(r->partial);
  EXPECT_NE(std::find(r->partial->unavailable_files.begin(), r->partial->unavailable_files.end(), "stops.txt"),
            r->partial->unavailable_files.end());
  EXPECT_TRUE(r->partial->skipped_stages.empty());
  const auto& checks = r->partial->skipped_checks;
  auto spatial = std::find(checks.begin(), checks.end(), "K5::spatial_index");
  auto pathway = std::find(checks.begin(), checks.end(), "K5::pathway_graph");
  // Both searches must succeed before the iterators are compared; the comparison then checks the
  // order of the two labels in the list.
  ASSERT_NE(spatial, checks.end());
  ASSERT_NE(pathway, checks.end());
  EXPECT_LT(spatial, pathway);
  EXPECT_FALSE(r->metrics.coverage_complete);
  EXPECT_FALSE(r->reports.r1.publishable);
  EXPECT_TRUE(ok_json(*r).starts_with("{\"Ok\":{\"validation_status\":\"PARTIAL\",\"partial\":{"));
}

TEST(DriverFeed, FatalArchiveAndDisabledRulesFirst) {
  const std::vector<std::uint8_t> junk{'n', 'o', ' ', 'z', 'i', 'p'};
  auto r = gtfs_pipeline::validate_bytes_inspected(junk, gtfs_config::ValidatorConfig{}, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, gtfs_core::enums::FatalCode::ZipUnreadable);

  // Same unreadable bytes as above, so InvalidInput here shows that the settings are checked
  // before the archive.
  gtfs_config::ValidatorConfig settings;
  settings.disabled_rule_ids_gtfs_jp = {"NOPE_001"};
  r = gtfs_pipeline::validate_bytes_inspected(junk, settings, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, gtfs_core::enums::FatalCode::InvalidInput);
}

}  // namespace
