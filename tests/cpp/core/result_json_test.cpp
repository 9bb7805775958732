/*
 * Checks the JSON text of results, notices, fatal errors and agency breakdowns, byte for byte or
 * by searching for fragments. The tests fill the structures in memory, hand them to a result_json
 * writer and compare the string that comes back. A string used for a second call is cleared first,
 * so that the check sees only the second text. One test takes the text written in order as the
 * reference for the worker pool, and the last one covers the trimming of feed summary values
 * instead of JSON.
 */
#include "core/src/result_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace gtfs_core;

std::string dbl(double v) {
  std::string s;
  result_json::write_double(s, v);
  return s;
}
std::string str(std::string_view v) {
  std::string s;
  result_json::write_string(s, v);
  return s;
}

TEST(ResultJsonForms, NumbersAndStrings) {
  struct Case {
    std::string got;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {dbl(0.0), "0.0"},
      {dbl(-0.0), "-0.0"},
      {dbl(1.0), "1.0"},
      {dbl(2.5), "2.5"},
      {dbl(120.0), "120.0"},
      {dbl(0.25), "0.25"},
      {dbl(1e-5), "0.00001"},
      {dbl(1e-6), "1e-6"},
      {dbl(1.5e-7), "1.5e-7"},
      {dbl(1e15), "1000000000000000.0"},
      {dbl(1e16), "1e+16"},
      {dbl(2.5e300), "2.5e+300"},
      {dbl(-89.3), "-89.3"},
      {dbl(std::nan("")), "null"},
      {dbl(inf), "null"},
      {dbl(-inf), "null"},
      {str("plain"), "\"plain\""},
      {str("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {str("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\""},
      {str(std::string_view("\x01\x1f\x00", 3)), "\"\\u0001\\u001f\\u0000\""},
      {str("/\x7f"), "\"/\x7f\""},
      {str("Gidiş \xe3\x80\x80"), "\"Gidiş \xe3\x80\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

notice::Notice sample_notice() {
  notice::Notice n;
  n.id = "k2/TRP_001#1";
  n.rule_id = "TRP_001";
  n.severity = enums::Severity::HIGH;
  n.rule_class = enums::RuleClass::QUALITY;
  n.entity_type = enums::EntityType::Trip;
  n.entity_id = "T1";
  n.file = "trips.txt";
  n.line = 5;
  n.title = "t";
  n.message = "m";
  n.remediation = "r";
  n.blocks = {"TRP_002"};
  n.base_effort = 2;
  n.whitespace_derived = true;
  return n;
}

TEST(ResultJsonForms, NoticeKeyOrderAndLeaveOuts) {
  notice::Notice n = sample_notice();
  std::string out;
  result_json::write_notice(out, n);
  // Fixes the key order as well as the values. Unset members such as scope_key are written as
  // null, but the unset service_id gets no key, and neither does whitespace_derived although it is
  // true.
  EXPECT_EQ(out,
            "{\"id\":\"k2/TRP_001#1\",\"rule_id\":\"TRP_001\",\"severity\":\"HIGH\",\"rule_class\":\"QUALITY\","
            "\"entity_type\":\"Trip\",\"entity_id\":\"T1\",\"scope_key\":null,\"file\":\"trips.txt\",\"line\":5,"
            "\"field\":null,\"observed_value\":null,\"expected_value\":null,\"details\":null,\"title\":\"t\","
            "\"message\":\"m\",\"remediation\":\"r\",\"blocks\":[\"TRP_002\"],\"base_effort\":2}");

  // Details that are present but empty have to come out as {}, distinct from the null of absent
  // details.
  n.details.emplace();
  n.service_id = "S1";
  n.line.reset();
  out.clear();
  result_json::write_notice(out, n);
  EXPECT_NE(out.find("\"line\":null"), std::string::npos);
  EXPECT_NE(out.find("\"details\":{},"), std::string::npos);
  EXPECT_TRUE(out.ends_with(",\"base_effort\":2,\"service_id\":\"S1\"}"));
}

TEST(ResultJsonForms, EmptyResultLayout) {
  // Nothing is set, so the expected text also records the defaults: status COMPLETE, r5 scores of
  // 100.0 beside an overall_score of 0.0, no partial key, and a feed_summary without agencies or
  // feed_info.
  result::ValidationResult r;
  std::string out;
  result_json::write_ok_envelope(out, r);
  const std::string items = "{\"items\":[]}";
  const std::string want =
      "{\"Ok\":{\"validation_status\":\"COMPLETE\",\"notices\":[],\"reports\":{\"r1\":{\"publishable\":false,"
      "\"coverage_complete\":false,\"blocker_notice_ids\":[]},\"r2\":" +
      items + ",\"r3\":" + items + ",\"r4\":" + items +
      ",\"r5\":{\"score\":100.0,\"pub_score\":100.0,\"spec_score\":100.0,\"interop_score\":100.0,"
      "\"quality_score\":100.0,\"analytics_score\":100.0},\"r7\":" +
      items + ",\"r8\":" + items + ",\"r9\":" + items +
      "},\"metrics\":{\"stop_count\":0,\"route_count\":0,\"trip_count\":0,\"shape_count\":0,"
      "\"active_service_days\":0,\"avg_daily_trips\":0.0,\"feed_start_date\":null,\"feed_end_date\":null,"
      "\"service_start_date\":null,\"service_end_date\":null,\"spec_notice_count\":0,\"interop_notice_count\":0,"
      "\"quality_notice_count\":0,\"analytics_notice_count\":0,\"overall_score\":0.0,\"coverage_complete\":false,"
      "\"file_stats\":[],\"is_gtfs_jp\":false,\"gtfs_jp_profile\":null},\"name_index\":{\"stops\":{},\"routes\":{},"
      "\"trips\":{},\"trip_routes\":{},\"trip_directions\":{},\"stop_coords\":{},\"trip_first_dep\":{},"
      "\"shape_routes\":{},\"shape_coords\":{},\"trip_shapes\":{},\"trip_stops\":{},\"shape_trips\":{},"
      "\"route_shapes\":{},\"map_data_deferred\":false},\"capped_totals\":{},\"agency_breakdown\":{\"complete\":true,"
      "\"agencies\":[],\"rules\":{}},\"feed_summary\":{\"agency_count\":0}}}";
  EXPECT_EQ(out, want);
}

TEST(ResultJsonForms, FilledMembers) {
  result::ValidationResult r;
  // The status is a flag: true is written as PARTIAL, the default as COMPLETE.
  r.validation_status = true;
  r.partial.emplace();
  r.partial->unavailable_files = {"stops.txt"};
  r.metrics.file_stats = {{"agency.txt", 1, 120}};
  r.metrics.avg_daily_trips = 3.0;
  r.metrics.gtfs_jp_profile = "v4";
  r.name_index.stop_coords["S1"] = {35.5, 139.0};
  // Pairs become two-element arrays. A route may stand twice, and an empty name stays as "".
  r.name_index.shape_routes["SH"] = {{"R1", "Gidiş"}, {"R1", ""}};
  r.reports.r9.items.push_back(
      {"ARC_001", {enums::R9Label::Blocker, enums::R9Label::QuickWin}, 4.0, 3.0, 7.4, 1, 0, 1, 1.0, {"k1/ARC_001#1"}});
  r.feed_summary.agency_count = 1;
  // Unlike in a notice, the nullopt members here get no key at all. The empty name counts as
  // present and is written as "".
  r.feed_summary.agencies.push_back(
      {std::nullopt, "", "https://a.example", std::nullopt, "tr", std::nullopt, std::nullopt, std::nullopt});
  r.feed_summary.feed_info.emplace();
  std::string out;
  result_json::write_validation_result(out, r);
  const char* pieces[] = {
      "{\"validation_status\":\"PARTIAL\",\"partial\":{\"root_structural_errors\":[],\"unavailable_files\":"
      "[\"stops.txt\"],\"skipped_stages\":[]},\"notices\":[]",
      "\"r9\":{\"items\":[{\"rule_id\":\"ARC_001\",\"labels\":[\"blocker\",\"quick-win\"],\"priority_score\":4.0,"
      "\"score_delta\":3.0,\"pub_score_delta\":7.4,\"affected_instance_count\":1,\"realized_dependent_count\":0,"
      "\"base_effort\":1,\"fix_effort\":1.0,\"notice_ids\":[\"k1/ARC_001#1\"]}]}",
      "\"avg_daily_trips\":3.0,",
      "\"file_stats\":[{\"name\":\"agency.txt\",\"rows\":1,\"bytes\":120}],\"is_gtfs_jp\":false,"
      "\"gtfs_jp_profile\":\"v4\"}",
      "\"stop_coords\":{\"S1\":[35.5,139.0]}",
      "\"shape_routes\":{\"SH\":[[\"R1\",\"Gidiş\"],[\"R1\",\"\"]]}",
      "\"feed_summary\":{\"agency_count\":1,\"agencies\":[{\"agency_name\":\"\",\"agency_url\":"
      "\"https://a.example\",\"agency_lang\":\"tr\"}],\"feed_info\":{}}}",
  };
  for (const char* p : pieces) EXPECT_NE(out.find(p), std::string::npos) << p;
}

// The text written on the worker pool is the one written in order, for
// arrays shorter and longer than one run and texts that need escapes.
TEST(ResultJsonForms, PoolTextIsTheOrderedText) {
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{3}, std::size_t{4096}, std::size_t{4097}, std::size_t{20000}}) {
    result::ValidationResult r;
    for (std::size_t i = 0; i < count; ++i) {
      Notice n;
      n.id = "k1/ARC_017#" + std::to_string(i);
      n.rule_id = "ARC_017";
      n.file = "agency.txt";
      // The divisors 3, 7 and 5 mix the forms: every third notice has no line, every seventh a
      // field that needs escapes, every fifth a detail. Notice 0 has all three, and so does 105.
      n.line = i % 3 == 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(i);
      n.field = i % 7 == 0 ? std::string("a\"b\n\x01") : "x" + std::to_string(i);
      n.message = "Gidiş '" + std::to_string(i) + "'";
      if (i % 5 == 0) n.set_detail("k", "v\t");
      n.title = "T";
      r.notices.push_back(std::move(n));
      r.reports.r2.items.push_back({"k1/ARC_017#" + std::to_string(i), enums::ReportId::R2, "ARC_017", i % 2 == 0});
    }
    r.reports.r8.items = r.reports.r2.items;
    std::string ordered;
    result_json::write_ok_envelope(ordered, r);
    bool written = false;
    // The callback must have run by the time the call returns, for an empty result too, since the
    // flag is checked right after it.
    EXPECT_EQ(result_json::write_ok_envelope_on_pool(r, [&] { written = true; }), ordered) << count;
    EXPECT_TRUE(written);
  }
}

TEST(ResultJsonForms, FatalEnvelopeBytes) {
  std::string out;
  // The variant is added before rule_id but written after it, so the text follows key order and
  // not call order.
  result_json::write_fatal_envelope(out, FatalError(enums::FatalCode::InvalidInput, "x \"y\"")
                                             .variant("disabled_rule_unknown")
                                             .param("rule_id", "NOPE_1"));
  EXPECT_EQ(out,
            "{\"Fatal\":{\"code\":\"InvalidInput\",\"message\":\"x \\\"y\\\"\",\"params\":{\"rule_id\":\"NOPE_1\","
            "\"variant\":\"disabled_rule_unknown\"}}}");
  out.clear();
  // With no variant and no param, the params key is left out instead of holding {}.
  result_json::write_fatal_envelope(out, FatalError(enums::FatalCode::ZipUnreadable, "m"));
  EXPECT_EQ(out, "{\"Fatal\":{\"code\":\"ZipUnreadable\",\"message\":\"m\"}}");
}

TEST(ResultJsonAgencyBreakdown, RegroupsCountsPerRule) {
  using agency::AgencyAttribution;
  agency::AgencyBreakdown b;
  b.agency_ids = {"A0", "A1"};
  b.agency_names = {"Bir"};  // shorter than the id list
  // Like the names, this list and the positions cover agency 0 only, so A1 has to fall back to an
  // empty name, 0 trips and an empty index list.
  b.trip_counts = {7};
  b.notice_positions = {{0, 2}};
  // Looked up with the last two numbers of an attribution that starts with 2: {2, 0, 4} finds this
  // entry and gives A0 and A1. {2, 0, 9} finds none, yet its count is kept under an empty agency
  // list.
  b.shared_sets[{0, 4}] = {0, 1};
  auto& r = b.rules["STP_001"];
  r.finding_count = 3;
  r.affected_entity_count = 15;
  r.displayed_sample_count = 3;
  // Counts that lead to the same agencies are summed: 3 exact and 2 trimmed give A1 a total of 5,
  // with 2 of them as trim_fallback_count. The eight counts add up to the 15 above.
  r.counts[AgencyAttribution{0, 0, 1}] = 3;  // agency 1, exact
  r.counts[AgencyAttribution{1, 1, 1}] = 2;  // agency 1, after trimming
  r.counts[AgencyAttribution{2, 0, 4}] = 1;  // shared stop of agencies 0 and 1
  r.counts[AgencyAttribution{2, 0, 9}] = 1;  // shared entity missing from the map
  r.counts[AgencyAttribution{3, 3, 0}] = 4;  // UnknownRoute
  // The first number picks the bucket: 4 goes to unsupported, while 5 and 9 both go to
  // not_applicable, giving 2 + 1 = 3.
  r.counts[AgencyAttribution{4, 0, 0}] = 1;
  r.counts[AgencyAttribution{5, 0, 0}] = 2;
  r.counts[AgencyAttribution{9, 0, 0}] = 1;
  // Added last but written first, as the rules come out in id order. Its unset counts appear as
  // zeros.
  b.rules["ARC_001"].finding_count = 1;
  std::string out;
  result_json::write_agency_breakdown(out, b);
  EXPECT_EQ(out,
            "{\"complete\":true,\"agencies\":[{\"agency_id\":\"A0\",\"agency_name\":\"Bir\",\"trip_count\":7,"
            "\"notice_indices\":[0,2]},{\"agency_id\":\"A1\",\"agency_name\":\"\",\"trip_count\":0,"
            "\"notice_indices\":[]}],\"rules\":{\"ARC_001\":{\"finding_count\":1,\"affected_entity_count\":0,"
            "\"displayed_sample_count\":0,\"agency_sets\":[],\"unattributed\":{},\"unsupported\":0,"
            "\"not_applicable\":0},\"STP_001\":{\"finding_count\":3,\"affected_entity_count\":15,"
            "\"displayed_sample_count\":3,\"agency_sets\":[{\"agency_ids\":[],\"affected_entity_count\":1,"
            "\"trim_fallback_count\":0},{\"agency_ids\":[\"A0\",\"A1\"],\"affected_entity_count\":1,"
            "\"trim_fallback_count\":0},{\"agency_ids\":[\"A1\"],\"affected_entity_count\":5,"
            "\"trim_fallback_count\":2}],\"unattributed\":{\"UnknownRoute\":4},\"unsupported\":1,"
            "\"not_applicable\":3}}}");
}

TEST(FeedSummaryClean, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  };
  // Only the ends are trimmed, so the space inside "a b" stays. If nothing is left, the result is
  // nullopt and not an empty string.
  const Case cases[] = {
      {"  Metro  ", "Metro"},
      {"\xc2\xa0Metro\xe3\x80\x80", "Metro"},  // no-break space, ideographic space
      {"\t\r\n", std::nullopt},
      {"", std::nullopt},
      {"a b", "a b"},
      {"\xe2\x80\x8b"
       "x",
       "\xe2\x80\x8b"
       "x"},  // zero-width space is not White_Space
  };
  for (const Case& c : cases) EXPECT_EQ(feed_summary::clean(c.in), c.want) << c.in;
}

}  // namespace
