/*
 * Tests the checks on translations.txt: references to records and stop sequences, rows in the
 * feed's own language, and repeated targets. A Feed reads the rows together with a tiny set of
 * stops, trips and stop times, and run hands them to check_translations in a SectionContext. Tests
 * may still change the records between construction and run, because the entity map is built only
 * inside run. The last test skips Feed and calls the lookup helpers directly, to separate a record
 * that is absent from a table that cannot be checked.
 */
#include "pipeline/src/k4_cross_ref/translation_checks.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cpp/k4_cross_ref/k4_feed_fixture.hpp"

namespace {

using gtfs_pipeline::k2::EntityRecords;
using k345_test::make_index;
using k4_fixture::read;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace k2 = gtfs_pipeline::k2;
namespace k4 = gtfs_pipeline::k4_cross_ref;

// A row with a record_id names its target directly; one without it is matched by the text in
// field_value.
constexpr std::string_view HEADER = "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n";

// Small feed with stop S1, trip T with three stop-time rows and trip NOROWS with none. Notices
// collect in a member, so run is meant to be called once.
struct Feed {
  EntityRecords records;

  // An empty feed_lang skips reading feed_info.txt altogether, which gives a feed with no language
  // to compare with.
  explicit Feed(std::string_view translations, std::string_view feed_lang = "tr") {
    records.stops = read(k2::stops::validate_stops, "stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,Bir,41,29\n");
    k4_fixture::add_trips(records, {{"T", "R"}, {"NOROWS", "R"}});
    records.stop_times_index = make_index({{"T", "S1", 2}, {"T", "S1", 3}, {"T", "S1", 4}});
    // The gap between 2 and 5 matters: 3 lies inside the range but belongs to no row, so a check
    // of the range alone would miss it.
    const std::uint32_t sequences[] = {1, 2, 5};
    for (std::size_t i = 0; i < 3; ++i) records.stop_times_index.rows[i].stop_sequence = sequences[i];
    if (!feed_lang.empty())
      records.feed_info =
          read(k2::feed_info::check_feed_info, "feed_info.txt",
               fmt::format("feed_publisher_name,feed_publisher_url,feed_lang\nP,https://p.example,{}\n", feed_lang));
    // The lambda fixes the reader's second argument, as read passes on only the parsed file.
    records.translations = read([](const auto& f) { return k2::translations::check_translations(f, false); },
                                "translations.txt", std::string(HEADER) + std::string(translations));
  }

  // Files, whitespace roots and stop-time tables are passed empty, so the expected notices rest on
  // the records and the entity map alone.
  std::vector<std::string> run() {
    const auto k3 = gtfs_pipeline::k3_entity_graph::build(records);
    const gtfs_pipeline::FilesContext files{{}, nullptr};
    const k2::WhitespaceRoots roots;
    const k4::StopTimeTables tables;
    std::uint32_t counter = 0;
    gtfs_pipeline::whitespace_suppression::WhitespaceSuppressions ws;
    std::vector<std::string> skipped;
    // Filled by position, so the order has to match the fields of SectionContext. The locals above
    // must be declared first and stay alive until the check returns.
    k4::SectionContext ctx{records, k3.entity_map, 0, files, roots, tables, notices, counter, ws, skipped};
    k4::check_translations(ctx);
    return k2_fixture::render_all(notices);
  }
  std::vector<gtfs_core::notice::Notice> notices;
};

TEST(Translations, StopTimesRowsNameAStopSequenceOfTheirTrip) {
  struct Case {
    std::string row;
    bool reported;
  };
  // The sub id is compared as a number: +2 and 02 both mean 2, which T has. Text that is no whole
  // number, such as "+" or "2.0", matches no row and is reported, as is 4294967295, the largest
  // 32-bit value. A trip without stop-time rows stays silent even for "x".
  const std::vector<Case> cases = {
      {"stop_times,stop_headsign,en,X,T,3,", true},
      {"stop_times,stop_headsign,en,X,T,+2,", false},
      {"stop_times,stop_headsign,en,X,T,02,", false},
      {"stop_times,stop_headsign,en,X,T,-1,", true},
      {"stop_times,stop_headsign,en,X,T,+,", true},
      {"stop_times,stop_headsign,en,X,T,4294967295,", true},
      {"stop_times,stop_headsign,en,X,T,2.0,", true},
      // A trip without stop_times rows has nothing to compare with.
      {"stop_times,stop_headsign,en,X,NOROWS,3,", false},
      {"stop_times,stop_headsign,en,X,GHOST,x,", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Feed f(c.row + "\n");
    const auto out = f.run();
    if (c.reported) {
      // Guards the reads of the first notice that follow.
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(f.notices[0].rule_id, "TRN_010");
      EXPECT_EQ(f.notices[0].entity_id, "T");
      EXPECT_EQ(f.notices[0].scope_key, "T");
      EXPECT_EQ(f.notices[0].line, 2u);
      EXPECT_EQ(f.notices[0].expected_value, "stop_sequence");
      EXPECT_EQ(f.notices[0].field, "record_sub_id");
    } else {
      EXPECT_THAT(out, IsEmpty());
    }
  }
}

TEST(Translations, RecordIdsAreLookedUpOnlyInTablesThatCanBeChecked) {
  struct Case {
    std::string row;
    std::string networks;  // networks.txt rows
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"stops,stop_name,en,X,S9,,",
       "",
       {"TRN_004|S9|2|record_id|S9|-|record_id 'S9' table_name='stops' tablosunda bulunamadı."}},
      {"stops,stop_name,en,X,S1,,", "", {}},
      {"shapes,shape_id,en,X,SH9,,", "", {}},
      {"networks,network_name,en,X,N9,,",
       "N1,Ağ\n",
       {"TRN_004|N9|2|record_id|N9|-|record_id 'N9' table_name='networks' tablosunda bulunamadı."}},
      {"networks,network_name,en,X,N9,,", "", {}},
      {"networks,network_name,en,X,N9,,", ",Adsız\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row + " / " + c.networks);
    Feed f(c.row + "\n");
    // Set after construction but before run, which is when the records are read.
    f.records.networks = read(k2::read_networks, "networks.txt", "network_id,network_name\n" + c.networks);
    EXPECT_THAT(f.run(), ElementsAreArray(c.expected));
  }
}

TEST(Translations, RowsInTheFeedLanguageAreNamedAloneOrCounted) {
  // The feed language is tr. The single match is named with its own line, 3, and the row written
  // as TR adds no notice.
  Feed one("stops,stop_name,en,A,S1,,\nstops,stop_name,tr,Bir,S1,,\nstops,stop_name,TR,Bir,S1,,\n");
  EXPECT_THAT(one.run(), ElementsAre("TRN_007|S1|3|language|tr|≠ tr|Çeviri dili 'tr' feed_lang 'tr' ile aynı — "
                                     "orijinal dilde çeviri gereksiz."));
  std::string rows;
  // Each row has its own field_value, so the five are separate targets and do not also count as
  // repeats of one another.
  for (int i = 0; i < 5; ++i) rows += fmt::format("stops,stop_name,tr,Ad{},,,Bir{}\n", i, i);
  Feed five(rows);
  EXPECT_THAT(five.run(), ElementsAre("TRN_007|-|-|language|5|≠ tr|Feed genelinde 5 çeviri satırı feed_lang ('tr') "
                                      "ile aynı dilde — orijinal dilde çeviri gereksiz."));
  // Five rows collapse into one notice with the count as its value; as it stands for no single
  // row, it belongs to the feed.
  EXPECT_EQ(five.notices[0].entity_type, gtfs_core::enums::EntityType::Feed);
  Feed no_feed_info("stops,stop_name,tr,Bir,S1,,\n", "");
  EXPECT_THAT(no_feed_info.run(), IsEmpty());
}

TEST(Translations, RepeatedTargetsAreDuplicatesOrConflictsAgainstTheFirstRow) {
  Feed f(
      "stops,stop_name,en,One,S1,,\n"
      "stops,stop_name,en,One,S1,,\n"
      "stops,stop_name,en,Uno,S1,,\n"
      "stops,stop_name,en,Two,,,\n"  // neither record_id nor field_value: no key
      "stops,stop_name,en,Two,,,\n"
      "stop_times,stop_headsign,en,X,T,2,\n"
      "stop_times,stop_headsign,en,Y,T,2,\n");
  EXPECT_THAT(
      f.run(),
      ElementsAre("TRN_005|-|3|table_name|field_name|language|record_id|record_sub_id|field_value|stops/"
                  "stop_name/en|-|table_name='stops', field_name='stop_name', language='en' için aynı çeviri "
                  "değeri ('One') birden çok satırda tekrarlanıyor.",
                  "TRN_006|-|4|table_name|field_name|language|record_id|record_sub_id|field_value|stops/"
                  "stop_name/en|-|table_name='stops', field_name='stop_name', language='en' kombinasyonu "
                  "farklı çeviri değerleriyle tekrarlanıyor; hangisinin geçerli olduğu belirsiz.",
                  "TRN_006|-|8|table_name|field_name|language|record_id|record_sub_id|field_value|stop_times/"
                  "stop_headsign/en|-|table_name='stop_times', field_name='stop_headsign', language='en' "
                  "kombinasyonu farklı çeviri değerleriyle tekrarlanıyor; hangisinin geçerli olduğu belirsiz."));
}

TEST(Translations, ExtraRecordIdsLeaveOutEmptyTables) {
  EntityRecords r;
  // The row with the empty id is dropped and N1 remains. In areas.txt the only id is empty, so
  // that table is left out instead of being kept as an empty set.
  r.networks = read(k2::read_networks, "networks.txt", "network_id,network_name\n,A\nN1,B\n");
  r.areas = read(k2::areas::read_areas, "areas.txt", "area_id,area_name\n,A\n");
  const auto extra = k4::translation_extra_record_ids(r);
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_TRUE(extra.at("networks").contains("N1"));
  // The map is left empty so that the answers below differ by table alone.
  const gtfs_pipeline::k3_entity_graph::EntityMap map;
  EXPECT_EQ(k4::translation_record_exists(map, extra, "networks", "N1"), k4::RecordExists::Yes);
  EXPECT_EQ(k4::translation_record_exists(map, extra, "networks", "N2"), k4::RecordExists::No);
  // Areas are not in extra, so the answer is Unchecked and not No, and passing no extra tables
  // does the same to networks. Agency and calendar_dates do not depend on extra: they answer No
  // even against an empty map.
  EXPECT_EQ(k4::translation_record_exists(map, extra, "areas", "A1"), k4::RecordExists::Unchecked);
  EXPECT_EQ(k4::translation_record_exists(map, {}, "networks", "N1"), k4::RecordExists::Unchecked);
  EXPECT_EQ(k4::translation_record_exists(map, extra, "agency", "A1"), k4::RecordExists::No);
  EXPECT_EQ(k4::translation_record_exists(map, extra, "calendar_dates", "S"), k4::RecordExists::No);
}

}  // namespace
