/*
 * Checks the GTFS-JP decision, the row limit notices and the whole k2 stage. The first two groups
 * call one function on hand-filled records or counts. The stage tests hand over a map of RawFiles,
 * with rows in the map or with headers only and the rows in a ZIP built for the test, then check
 * the notices, the records, the error that ended the stage and the archive total, which the caller
 * passes in and the stage raises. The map is moved into the stage, so each call needs a fresh one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k2/k2.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using k2_fixture::raw_file;

struct JpCase {
  const char* name;
  std::function<void(k2::EntityRecords&)> fill;
  bool want;
};

k2::agency::AgencyRecord agency(std::string name, std::string tz, std::optional<std::string> lang) {
  k2::agency::AgencyRecord a;
  a.agency_name = std::move(name);
  a.agency_timezone = std::move(tz);
  a.agency_lang = std::move(lang);
  return a;
}

void feed_lang(k2::EntityRecords& r, std::string lang) {
  k2::feed_info::FeedInfoRecord f;
  f.feed_lang = std::move(lang);
  r.feed_info.push_back(std::move(f));
}

void translation(k2::EntityRecords& r, std::string lang) {
  k2::translations::TranslationRecord t;
  t.language = std::move(lang);
  r.translations.push_back(std::move(t));
}

void stop(k2::EntityRecords& r, std::optional<std::string> name) {
  k2::stops::StopRecord s;
  s.stop_name = std::move(name);
  r.stops.push_back(std::move(s));
}

// Signals stand next to their near misses. ja-Hrkt matches in capitals but not with padding, and
// jpn does not pass for ja. An agency needs both lang ja and the Tokyo zone. Names count only when
// they hold kana, half-width included: 東京バス passes through バス, while 渋谷駅 is kanji alone. The bytes
// e3 81 open a three-byte hiragana sequence but lack its last byte, so they must not count as
// kana.
TEST(K2DetectGtfsJp, EachSignalAloneAndNearMisses) {
  const JpCase cases[] = {
      {"nothing", [](auto&) {}, false},
      {"recorded JP signal", [](auto& r) { r.jp_signal = true; }, true},
      {"feed_lang ja", [](auto& r) { feed_lang(r, "ja"); }, true},
      {"feed_lang ja-JP", [](auto& r) { feed_lang(r, "ja-JP"); }, true},
      {"feed_lang jpn", [](auto& r) { feed_lang(r, "jpn"); }, false},
      {"feed_lang padded", [](auto& r) { feed_lang(r, " ja"); }, false},
      {"only a later feed_info row is ja",
       [](auto& r) {
         // The first row decides: en here hides the ja that follows.
         feed_lang(r, "en");
         feed_lang(r, "ja");
       },
       false},
      {"translation ja-Hrkt", [](auto& r) { translation(r, "ja-Hrkt"); }, true},
      {"translation JA-HRKT", [](auto& r) { translation(r, "JA-HRKT"); }, true},
      {"translation ja", [](auto& r) { translation(r, "ja"); }, false},
      {"translation ja-Hrkt padded", [](auto& r) { translation(r, "ja-Hrkt "); }, false},
      {"ja agency in Tokyo", [](auto& r) { r.agency.push_back(agency("Metro", "asia/tokyo", "ja")); }, true},
      {"en agency in Tokyo", [](auto& r) { r.agency.push_back(agency("Tokyo Metro", "Asia/Tokyo", "en")); }, false},
      {"ja agency in Seoul", [](auto& r) { r.agency.push_back(agency("Metro", "Asia/Seoul", "ja")); }, false},
      {"ja agency, padded zone", [](auto& r) { r.agency.push_back(agency("Metro", "Asia/Tokyo ", "ja")); }, false},
      {"agency without lang in Tokyo", [](auto& r) { r.agency.push_back(agency("Metro", "Asia/Tokyo", std::nullopt)); },
       false},
      {"kana agency name", [](auto& r) { r.agency.push_back(agency("東京バス", "UTC", std::nullopt)); }, true},
      {"half-width katakana agency name", [](auto& r) { r.agency.push_back(agency("ﾊﾞｽ", "UTC", std::nullopt)); },
       true},
      {"kanji-only agency name", [](auto& r) { r.agency.push_back(agency("東京都交通局", "UTC", std::nullopt)); },
       false},
      {"kana stop name", [](auto& r) { stop(r, "しぶや"); }, true},
      {"kanji-only stop name", [](auto& r) { stop(r, "渋谷駅"); }, false},
      {"stop without name", [](auto& r) { stop(r, std::nullopt); }, false},
      {"invalid bytes around kana-like bytes", [](auto& r) { stop(r, "\xe3\x81"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    k2::EntityRecords r;
    c.fill(r);
    EXPECT_EQ(k2::detect_gtfs_jp(r, false), c.want);
  }
  EXPECT_TRUE(k2::detect_gtfs_jp(k2::EntityRecords{}, true));
}

TEST(K2RowLimit, OverTheLimitInFileNameOrder) {
  // A hash map has no fixed order, so the order by name below has to come from sorting. 10 rows
  // are at the limit and pass; 11 are over it.
  absl::flat_hash_map<std::string, std::uint64_t> counts = {
      {"trips.txt", 11}, {"shapes.txt", 10}, {"stop_times.txt", 12}, {"calendar_dates.txt", 400}};
  const auto notices = k2::files_over_row_limit(counts, 10);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].file, "calendar_dates.txt");
  EXPECT_EQ(notices[1].file, "stop_times.txt");
  // Ids are numbered in output order: trips.txt comes third by name and so gets #3.
  EXPECT_EQ(notices[2].id, "k2/ARC_022#3");
  EXPECT_EQ(notices[2].entity_id, "trips.txt");
  EXPECT_EQ(notices[2].observed_value, "11");
  EXPECT_EQ(notices[2].message, "'trips.txt' dosyasında 11 satır var; 10 satır sınırını aşıyor.");
  EXPECT_EQ(notices[2].remediation, "Dosyayı küçük parçalara bölün veya gereksiz satırları kaldırın.");
  EXPECT_FALSE(notices[2].line.has_value());
  // 400 rows against a limit of 400 pass: a file is reported only above the limit.
  EXPECT_TRUE(k2::files_over_row_limit(counts, 400).empty());
}

k2::RawFileMap files(std::initializer_list<std::pair<const char*, const char*>> list) {
  k2::RawFileMap map;
  // Each text starts with its header line, and all its rows go into the RawFile, so these files
  // need no archive.
  for (const auto& [name, csv] : list) map.emplace(name, raw_file(name, csv));
  return map;
}

k2::K2Output run(k2::RawFileMap map, bool jp_signal = false,
                 gtfs_config::GtfsJpProfile profile = gtfs_config::GtfsJpProfile::Auto) {
  gtfs_config::ValidatorConfig settings;
  settings.gtfs_jp_profile = profile;
  std::uint64_t archive_total = 0;
  // The first {} is the archive's bytes: with the rows already in the map there is nothing to read
  // from it. The total is dropped here; the tests that watch it call the stage directly.
  auto out = k2::validate_with_stream_limit_and_jp_signal_and_whitespace_roots(std::move(map), {}, settings, jp_signal,
                                                                               {}, archive_total);
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

// The input lists translations.txt first, yet the notices come out by section: attributions,
// calendar, transfers, translations, fare_media, which is not alphabetical. Each id ends in #1
// because the sections count apart; one shared counter would give #1 to #5.
TEST(K2Stage, SectionsInDispatchOrderWithTheirOwnCounters) {
  auto out = run(files({
      {"translations.txt", "table_name,field_name,language,translation,record_id\nStops,stop_name,en,x,S1"},
      {"calendar.txt", "service_id,monday,start_date,end_date\nS1,0,20240101,20240101"},
      {"attributions.txt", "attribution_id,organization_name,is_producer\nA1,,1"},
      {"transfers.txt", "from_stop_id,to_stop_id,transfer_type\nA,B,9"},
      {"fare_media.txt", "fare_media_id,fare_media_type\nM1,7"},
      {"unused.txt", "a,b\n1,2"},
  }));
  const std::vector<std::string> want = {"k2/ATR_002#1", "k2/CAL_006#1", "k2/TRF_004#1", "k2/TRN_001#1",
                                         "k2/FMD_002#1"};
  EXPECT_EQ(test_support::notice_ids(out.notices), want);
  const auto& r = out.records;
  EXPECT_EQ(r.attributions.size(), 1u);
  EXPECT_EQ(r.calendar.size(), 1u);
  EXPECT_EQ(r.transfers.size(), 1u);
  EXPECT_EQ(r.translations.size(), 1u);
  EXPECT_EQ(r.fare_media.size(), 1u);
  EXPECT_EQ(r.headers.at("unused.txt"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.headers.size(), 6u);
  EXPECT_TRUE(r.row_counts.empty());
  EXPECT_FALSE(r.is_gtfs_jp);
}

TEST(K2Stage, EmptyFeedKeepsEveryFieldEmpty) {
  auto out = run({});
  const auto& r = out.records;
  EXPECT_TRUE(out.notices.empty());
  // Even without shapes.txt the list holds one entry, the empty id at position 0, so its size is
  // not the number of shapes.
  ASSERT_EQ(r.shape_ids.size(), 1u);
  EXPECT_EQ(r.shape_ids[0].view(), "");
  // nullopt says the file is absent. A file that is present without the column gives false
  // instead, as the next test shows for location_group_stops.txt.
  EXPECT_FALSE(r.location_groups_has_group_id.has_value());
  EXPECT_FALSE(r.location_group_stops_has_stop_id.has_value());
  EXPECT_FALSE(r.pattern_jp_present || r.networks_present || r.route_networks_present || r.is_gtfs_jp);
  // The decision still runs on the signal alone.
  EXPECT_TRUE(run({}, true).records.is_gtfs_jp);
}

TEST(K2Stage, PresenceFlagsAndHeaderFlags) {
  auto out = run(files({
      {"pattern_jp.txt", "jp_pattern_id"},
      {"networks.txt", "network_id\nN1"},
      {"location_groups.txt", "location_group_id\nG1"},
      {"location_group_stops.txt", "location_group_id\nG1"},
  }));
  const auto& r = out.records;
  // Presence follows the file, not its rows: pattern_jp.txt has a header only, so the flag is true
  // while the records are empty.
  EXPECT_TRUE(r.pattern_jp_present);
  EXPECT_TRUE(r.pattern_jp.empty());
  EXPECT_TRUE(r.networks_present);
  EXPECT_FALSE(r.route_networks_present);
  EXPECT_EQ(r.networks.size(), 1u);
  EXPECT_EQ(r.location_groups_has_group_id, true);
  EXPECT_EQ(r.location_group_stops_has_group_id, true);
  EXPECT_EQ(r.location_group_stops_has_stop_id, false);
}

// The decision has to be made before the translations section runs, since that section's notices
// depend on it. No signal is passed in, so the JA-HRKT cell alone makes the feed GTFS-JP. Its
// padding does no harm here, although detect_gtfs_jp refuses a padded language in a record.
TEST(K2Stage, JaHrktTranslationCompletesTheDecisionBeforeTheSection) {
  const char* csv =
      "table_name,field_name,language,translation,record_id,record_sub_id\nstops,stop_name, JA-HRKT ,x,S1,none";
  const auto with = [&](gtfs_config::GtfsJpProfile p) { return run(files({{"translations.txt", csv}}), false, p); };
  auto v4 = with(gtfs_config::GtfsJpProfile::V4);
  EXPECT_TRUE(v4.records.is_gtfs_jp);
  // The v4 profile applies because the feed was found to be GTFS-JP first.
  ASSERT_EQ(v4.notices.size(), 1u);
  EXPECT_EQ(v4.notices[0].rule_id, "TRN_014");
  // The same feed under Auto is GTFS-JP too but gives no notice, so the TRN_014 above comes from
  // the profile.
  auto autop = with(gtfs_config::GtfsJpProfile::Auto);
  EXPECT_TRUE(autop.records.is_gtfs_jp);
  EXPECT_TRUE(autop.notices.empty());
  // A plain "ja" translation decides nothing.
  EXPECT_FALSE(run(files({{"translations.txt", "language\nja"}})).records.is_gtfs_jp);
}

// stop_times.txt is read while the other sections run: what it gives, the
// read errors that win and the archive total come out as if it were read
// after them.
TEST(K2Stage, StopTimesReadBesideTheOtherSections) {
  const std::string trips = "route_id,service_id,trip_id\nR,WK,T1\n";
  const std::string stop_times = "trip_id,stop_id,stop_sequence,pickup_type\nT1,S1,1,2\nT1,S2,2,0\n";
  const std::string booking = "booking_rule_id,booking_type\nB,0\n";
  struct Case {
    const char* label;
    bool booking_records, bad_trips, bad_stop_times;
    std::optional<std::string> fatal_file;  // of the read error that ends the stage
  };
  // Where both files are unreadable the stage must name trips.txt, as reading them one after the
  // other would, even if the stop_times.txt read fails sooner.
  const Case cases[] = {
      {"booking rules with a record", true, false, false, std::nullopt},
      {"booking rules header only", false, false, false, std::nullopt},
      {"stop_times unreadable", true, false, true, "stop_times.txt"},
      {"trips unreadable first", true, true, true, "trips.txt"},
      {"trips unreadable alone", true, true, false, "trips.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string booking_csv = c.booking_records ? booking : "booking_rule_id,booking_type\n";
    // A central CRC of 1 does not match the data, so reading that entry fails; nullopt leaves the
    // value to the builder. Method 8 is deflate.
    const auto zip =
        zip_test::build({
                            {.name = "trips.txt",
                             .data = trips,
                             .method = 8,
                             .central_crc = c.bad_trips ? std::optional<std::uint32_t>(1) : std::nullopt},
                            {.name = "stop_times.txt",
                             .data = stop_times,
                             .method = 8,
                             .central_crc = c.bad_stop_times ? std::optional<std::uint32_t>(1) : std::nullopt},
                        })
            .bytes;
    k2::RawFileMap map;
    map.emplace("trips.txt", k2_fixture::header_file("trips.txt", trips));
    map.emplace("stop_times.txt", k2_fixture::header_file("stop_times.txt", stop_times));
    map.emplace("booking_rules.txt", raw_file("booking_rules.txt", booking_csv));
    map.emplace("routes.txt", raw_file("routes.txt", "route_id,route_type\nR,3\nR2,3\n"));
    const std::uint64_t base = 1000;
    // Starts above zero so that a total which is set rather than added to would show.
    std::uint64_t archive_total = base;
    // What work beside the read sees: every other file's records, routes.txt's
    // (validated on the pool) included, and none of stop_times.txt yet.
    std::optional<std::tuple<std::size_t, std::size_t, std::uint64_t>> seen;
    // Copies plain counts at the moment of the call, since data_rows changes later in the stage.
    const auto beside = [&](k2::EntityRecords& r) {
      seen.emplace(r.routes.size(), r.trips.size(), r.stop_times_index.data_rows);
    };
    auto out = k2::validate_with_stream_limit_and_jp_signal_and_whitespace_roots(std::move(map), zip, {}, false, {},
                                                                                 archive_total, beside);
    if (c.fatal_file) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().params.at("file"), *c.fatal_file);
      // A read error before the join leaves the work beside it undone.
      EXPECT_EQ(seen.has_value(), *c.fatal_file == "stop_times.txt");
      continue;
    }
    ASSERT_TRUE(out.has_value());
    // Two routes and one trip are in place while data_rows is still 0; it is 2 once the stage
    // returns. An empty optional would fail here too, so this also proves that the callback ran.
    EXPECT_EQ(seen, std::make_tuple(std::size_t{2}, std::size_t{1}, std::uint64_t{0}));
    const std::vector<std::string> rules = test_support::rule_ids(out->notices);
    // A phone booking without its rule counts only when booking_rules.txt has records.
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "STM_059"), c.booking_records ? 1 : 0);
    EXPECT_EQ(out->records.stop_times_index.data_rows, 2u);
    EXPECT_EQ(out->records.booking_rules.size(), c.booking_records ? 1u : 0u);
    // The total grows by the uncompressed sizes: 1000 + 36 + 62 = 1098. The two files given as
    // rows in the map add nothing.
    EXPECT_EQ(archive_total, base + trips.size() + stop_times.size());
  }
}

// shapes.txt, stops.txt and trips.txt are validated side by side, yet the
// archive-wide cap trips on the file that passes it in file order, and the
// notices keep the section order.
TEST(K2Stage, ArchiveCapCountsTheFilesReadBesideInSectionOrder) {
  const std::string shapes = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH,35.0,139.0,1\n";
  const std::string trips = "route_id,service_id,trip_id\nR,WK,T1\n";
  const std::string stop_times = "trip_id,stop_id,stop_sequence\nT1,S1,1\nT1,S2,2\n";
  const auto zip = zip_test::build({
                                       {.name = "shapes.txt", .data = shapes, .method = 8},
                                       {.name = "trips.txt", .data = trips, .method = 8},
                                       {.name = "stop_times.txt", .data = stop_times, .method = 8},
                                   })
                       .bytes;
  const std::uint64_t cap = gtfs_pipeline::decompress_guard::STANDARD_LIMITS.total_cap;
  const std::uint64_t all = shapes.size() + trips.size() + stop_times.size();
  struct Case {
    const char* label;
    std::uint64_t room;  // below the cap when the stage starts
    std::optional<std::string> fatal_file;
  };
  // The uncompressed sizes are 69, 36 and 46 bytes, 151 in all. With room for 150, shapes and
  // trips use 105, and the 46 of stop_times do not fit in the 45 left. With room for 104, shapes
  // leaves 35, one short for trips. With room for 68, shapes itself is one over.
  const Case cases[] = {
      {"all fit", all, std::nullopt},
      {"stop_times passes it", all - 1, "stop_times.txt"},
      // trips.txt alone would fit in the room; counted after shapes.txt it does not.
      {"trips passes it after shapes", shapes.size() + trips.size() - 1, "trips.txt"},
      {"shapes passes it", shapes.size() - 1, "shapes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    k2::RawFileMap map;
    map.emplace("shapes.txt", k2_fixture::header_file("shapes.txt", shapes));
    map.emplace("trips.txt", k2_fixture::header_file("trips.txt", trips));
    map.emplace("stop_times.txt", k2_fixture::header_file("stop_times.txt", stop_times));
    map.emplace("stops.txt", raw_file("stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,,35.0,139.0\n"));
    map.emplace("transfers.txt", raw_file("transfers.txt", "from_stop_id,to_stop_id,transfer_type\nA,B,9"));
    // Starting just below the cap lets files of a few bytes reach it.
    std::uint64_t archive_total = cap - c.room;
    auto out = k2::validate_with_stream_limit_and_jp_signal_and_whitespace_roots(std::move(map), zip, {}, false, {},
                                                                                 archive_total);
    if (c.fatal_file) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().params.at("file"), *c.fatal_file);
      continue;
    }
    ASSERT_TRUE(out.has_value());
    // Landing exactly on the cap is allowed; one byte more ends the stage, as the second case
    // shows.
    EXPECT_EQ(archive_total, cap);
    EXPECT_EQ(out->records.shapes.size(), 1u);
    EXPECT_EQ(out->records.trips.size(), 1u);
    EXPECT_EQ(out->records.stops.size(), 1u);
    // stops.txt's notices keep their place before transfers.txt's, trips.txt's after.
    const std::vector<std::string> want = {"STP_003", "STP_022", "STP_033", "TRF_004", "TRP_021"};
    EXPECT_EQ(test_support::rule_ids(out->notices), want);
  }
}

}  // namespace
