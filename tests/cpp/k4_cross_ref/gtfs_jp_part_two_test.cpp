// Kana readings, route and pattern files, v4 required fields, translation
// coverage and the ja-Hrkt rows of the GTFS-JP checks, on hand-made records.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/src/k4_cross_ref/gtfs_jp_kana_rows.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_route_files.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_translation_coverage.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_config::GtfsJpProfile;
using gtfs_core::notice::Notice;
using gtfs_pipeline::FilesContext;
using gtfs_pipeline::k2::EntityRecords;
using gtfs_pipeline::k4_cross_ref::JpMissingReadings;
using gtfs_pipeline::k4_cross_ref::JpRun;
using gtfs_pipeline::k4_cross_ref::JpTranslationCoverage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lang = gtfs_pipeline::k4_cross_ref::JpTranslationLanguage;
using OptText = std::optional<std::string>;

namespace k2 = gtfs_pipeline::k2;
namespace k4 = gtfs_pipeline::k4_cross_ref;
namespace k3 = gtfs_pipeline::k3_entity_graph;

// Appends one translations.txt row. The last three arguments decide how the row finds its target:
// by record, by record and sub-record, or by source value. Left out, they stay nullopt, meaning
// the row does not give that column.
void add_translation(EntityRecords& r, std::string table, std::string field, std::string language,
                     std::string translation, OptText record_id = std::nullopt, OptText sub_id = std::nullopt,
                     OptText value = std::nullopt) {
  k2::translations::TranslationRecord t;
  t.table_name = std::move(table);
  t.field_name = std::move(field);
  t.language = std::move(language);
  t.translation = std::move(translation);
  t.record_id = std::move(record_id);
  t.record_sub_id = std::move(sub_id);
  t.field_value = std::move(value);
  t.line = r.translations.size() + 2;
  r.translations.push_back(std::move(t));
}

// One stop_times row of a trip: its stop_sequence, line and headsign.
struct Row {
  std::string trip_id;
  // The value 4294967295, the largest 32-bit number, marks a row without a stop_sequence; the
  // coverage and target tests below rely on it.
  std::uint32_t stop_sequence;
  std::uint32_t line;
  // The default lets a row be written with three values when its headsign does not matter; such a
  // row gets no entry in the headsign table.
  std::optional<std::string> headsign{};
};

// Rows must come grouped by trip and sorted by stop_sequence within it.
k2::stop_times::StopTimesIndex index_of(const std::vector<Row>& rows) {
  // Builds by hand the index the checks read, keeping its parts in step: the compact rows, a range
  // of rows for each trip, the trip order and set, and the headsigns.
  k2::stop_times::StopTimesIndex idx;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    k2::stop_times::CompactStopTime c;
    c.stop_sequence = rows[i].stop_sequence;
    c.line = rows[i].line;
    idx.rows.push_back(c);
    const platform::SmallStr trip(rows[i].trip_id);
    // A new trip starts with the empty range (i, i); for a known trip try_emplace changes nothing
    // and returns the existing entry.
    auto [range, fresh] = idx.trip_ranges.try_emplace(trip, i, i);
    // The end is exclusive and moves with each row: rows T1, T1, T2 give T1 the range 0 to 2 and
    // T2 the range 2 to 3. If T1 came back after T2, its range would swallow the T2 row, hence the
    // grouping rule above.
    range->second.second = i + 1;
    // Only the first row of a trip records it, so trip_order holds each trip once, in order of
    // appearance.
    if (fresh) {
      idx.trip_order.push_back(trip);
      idx.trip_id_set.insert(trip);
    }
    if (rows[i].headsign) {
      // Headsigns are kept by the row's line and not by its position, so rows that carry one need
      // different line numbers.
      idx.headsigns.emplace(rows[i].line, platform::SmallStr(*rows[i].headsign));
      // The flag is set along with the entry so that the index does not contradict itself about
      // having headsigns.
      idx.has_stop_headsign = true;
    }
  }
  return idx;
}

// Holds what one check run needs. The tests fill records and leave map and files as constructed,
// so what they expect follows from the records, the profile and the pattern_jp switch.
struct Fixture {
  EntityRecords records;
  k3::EntityMap map;
  FilesContext files;
  std::vector<Notice> notices;
  // Source of the number after # in notice ids; it carries on from one run to the next within a
  // fixture.
  std::uint32_t counter = 0;

  // Bundles the members for one check. Results land in this fixture's notices and counter, so a
  // test reads f.notices afterwards and has to clear it before a second run if it wants to see
  // only the new ones.
  JpRun run(GtfsJpProfile profile, bool pattern_jp = false) {
    const std::string_view name = profile == GtfsJpProfile::V3 ? "v3" : profile == GtfsJpProfile::V4 ? "v4" : "auto";
    // This word ends up inside the messages: the kana notices raised under v4 below end in
    // "önerilen".
    const std::string_view word = profile == GtfsJpProfile::V3   ? "zorunlu"
                                  : profile == GtfsJpProfile::V4 ? "önerilen"
                                                                 : "beklenen";
    return JpRun{records, map, files, profile, name, word, pattern_jp, notices, counter};
  }
  std::vector<std::string> found() const { return k345_test::describe(notices); }
};

// Both functions work on UTF-8 text and answer whether at least one character falls in their
// ranges. In this table each text with kana is also Japanese, but not the other way round:
// ideographs count as Japanese without being kana.
TEST(GtfsJpText, JapaneseScriptAndKanaRanges) {
  struct Case {
    std::string text;
    bool japanese;
    bool kana;
  };
  // The ranges are probed at their edges: U+4E00 and U+9FFF count while their neighbours U+4DFF
  // and U+A000 do not, and half-width forms count from U+FF66 to U+FF9D. The last byte strings are
  // malformed on purpose: a cut-off sequence yields no character, and a stray byte must not hide
  // the valid one that follows it.
  const std::vector<Case> cases = {
      {"Shinjuku", false, false},
      {"駅", true, false},               // U+99C5
      {"\u4E00", true, false},           // first ideograph
      {"\u9FFF", true, false},           // last ideograph
      {"\u4DFF\uA000", false, false},    // just outside the ideographs
      {"\u3040", true, true},            // first of the kana block
      {"\u30FF", true, true},            // last of the kana block
      {"A\uFF66", true, true},           // first half-width Katakana
      {"\uFF9D", true, true},            // last counted half-width form
      {"\uFF9E\uFF9F", false, false},    // half-width sound marks are not counted
      {"\xE3\x81", false, false},        // a cut-off kana sequence
      {"\xFF\xE3\x81\x82", true, true},  // a stray byte before あ
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(k4::is_japanese_text(c.text), c.japanese);
    EXPECT_EQ(k4::has_kana(c.text), c.kana);
  }
}

TEST(GtfsJpDates, GregorianDaysOfEightDigits) {
  // 2000 and 0000 are divisible by 400 and so have a 29 February, as does 2024, which is divisible
  // by 4 but not by 100.
  for (const char* valid : {"20240229", "20000229", "00000229", "20241231", "19990101"})
    EXPECT_TRUE(k4::valid_gtfs_jp_date(valid)) << valid;
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, and April has no day 31.
  // Surrounding blanks are not trimmed, and full-width digits do not count as digits although they
  // look like a date.
  for (const char* invalid : {"19000229", "20230229", "20241301", "20240100", "20240431", "2024-1-1", "202401011",
                              "2024010", "", "2024010a", " 20240101", "２０２４０１０１"})
    EXPECT_FALSE(k4::valid_gtfs_jp_date(invalid)) << invalid;
}

// Puts covered, uncovered and exempt records of four kinds side by side. A name needs a reading if
// it is Japanese and no ja-Hrkt row covers it, either through the record id or through the same
// source value.
TEST(GtfsJpKanaReadings, ReadingsByRecordOrValueInRuleOrder) {
  Fixture f;
  auto& r = f.records;
  const auto stop = [&](std::string id, std::optional<std::string> name, std::string location_type) {
    k2::stops::StopRecord s;
    s.stop_id = id;
    s.stop_name = std::move(name);
    // The location type reaches the check through the raw cells and not through a typed field, so
    // each stop carries its own small header and matching cells.
    std::vector<std::string> header = {"stop_id", "location_type"};
    s.raw.columns = k2::row_access::ColumnTable::from_header(header);
    // Cells are matched to the header by position, so the two lists must keep the same order.
    s.raw.cells = {platform::SmallStr(id), platform::SmallStr(location_type)};
    s.line = r.stops.size() + 2;
    r.stops.push_back(std::move(s));
  };
  stop("S1", "駅東", "");        // reported
  stop("S2", "駅前", " 1 ");     // station, covered by value
  stop("S3", "本町", "0");       // covered by record
  stop("S4", "本町", "2");       // entrance: not checked
  stop("S5", "本町", "-1");      // unreadable: not checked
  stop("S6", "Hommachi", "");    // Latin only
  stop("S7", "ﾎﾝﾏﾁ", "+1");      // half-width Katakana, station
  stop("S8", std::nullopt, "");  // no name
  // Without raw columns there is no location type to read; the stop is still checked and reported
  // as S9.
  k2::stops::StopRecord bare;    // no raw cells at all
  bare.stop_id = "S9";
  bare.stop_name = "橋";
  bare.line = 11;
  r.stops.push_back(bare);
  // Language tags are compared without regard to case, so these two spellings count as ja-Hrkt.
  // This row names no record and covers by value any stop called 駅前.
  add_translation(r, "stops", "stop_name", "JA-HRKT", "えきまえ", std::nullopt, std::nullopt, "駅前");
  add_translation(r, "stops", "stop_name", "ja-hrkt", "ほんまち", "S3");
  // A row in plain ja gives the written form and not the reading, so S9 stays reported.
  add_translation(r, "stops", "stop_name", "ja", "橋", "S9");  // not a reading

  k2::routes::RouteRecord route;
  route.route_id = "R1";
  route.route_long_name = "駅前線";
  route.route_short_name = "急行";
  route.line = 2;
  // push_back copies, so the same variable can be changed into R2 and pushed again. Both routes
  // keep the same two Japanese names, and only R2 has readings for them.
  r.routes.push_back(route);
  route.route_id = "R2";
  route.line = 3;
  r.routes.push_back(route);
  add_translation(r, "routes", "route_long_name", "ja-Hrkt", "えきまえせん", "R2");
  add_translation(r, "routes", "route_short_name", "ja-Hrkt", "きゅうこう", "R2");

  k2::trips::TripRecord trip;
  // Trips do not hold their headsign but a number into this shared table; T1's number 1 leads to
  // 駅前, as its notice shows.
  r.trip_intern.trip_headsign.emplace_back("駅前");
  trip.trip_id = platform::SmallStr("T1");
  trip.trip_headsign = 1;
  trip.line = 2;
  r.trips.push_back(trip);
  trip.trip_id = platform::SmallStr("T2");
  trip.trip_headsign = 7;  // outside the table: no headsign
  trip.line = 3;
  r.trips.push_back(trip);

  k2::agency::AgencyRecord agency;
  // The three agencies share one name and differ in their id, so the outcome depends on the id
  // alone; only A1 ends up covered.
  agency.agency_name = "市営バス";
  agency.line = 2;
  r.agency.push_back(agency);  // no agency_id: named by its name
  agency.agency_id = "";
  agency.line = 3;
  r.agency.push_back(agency);  // an empty agency_id names no record either
  agency.agency_id = "A1";
  agency.line = 4;
  r.agency.push_back(agency);
  add_translation(r, "agency", "agency_name", "ja-Hrkt", "しえいばす", "");
  add_translation(r, "agency", "agency_name", "ja-Hrkt", "しえいばす", "A1");

  k4::check_jp_kana_readings(f.run(GtfsJpProfile::V4));
  // Notices come rule by rule, and by record within a rule, with one running number across the
  // rules. A route with two uncovered names raises two notices, the long name first. The stop rule
  // calls the reading mandatory even under v4, while the others use the word chosen by the
  // profile.
  EXPECT_THAT(
      f.found(),
      ElementsAre(
          "k4/JPN_001#1 JPN_001 id='S1' file='stops.txt' line=2 field='stop_name' observed=- expected='ja-Hrkt' | "
          "'S1' durağının adı ('駅東') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.",
          "k4/JPN_001#2 JPN_001 id='S7' file='stops.txt' line=8 field='stop_name' observed=- expected='ja-Hrkt' | "
          "'S7' durağının adı ('ﾎﾝﾏﾁ') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.",
          "k4/JPN_001#3 JPN_001 id='S9' file='stops.txt' line=11 field='stop_name' observed=- expected='ja-Hrkt' | "
          "'S9' durağının adı ('橋') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.",
          "k4/JPN_008#4 JPN_008 id='R1' file='routes.txt' line=2 field='route_long_name' observed=- "
          "expected='ja-Hrkt' | 'R1' hattının route_long_name değeri ('駅前線') için kana (ja-Hrkt) okuması eksik — "
          "seçilen GTFS-JP profilinde önerilen.",
          "k4/JPN_008#5 JPN_008 id='R1' file='routes.txt' line=2 field='route_short_name' observed=- "
          "expected='ja-Hrkt' | 'R1' hattının route_short_name değeri ('急行') için kana (ja-Hrkt) okuması eksik — "
          "seçilen GTFS-JP profilinde önerilen.",
          "k4/JPN_009#6 JPN_009 id='T1' file='trips.txt' line=2 field='trip_headsign' observed=- expected='ja-Hrkt' | "
          "'T1' seferinin trip_headsign'ı ('駅前') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde "
          "önerilen.",
          "k4/JPN_010#7 JPN_010 id='市営バス' file='agency.txt' line=2 field='agency_name' observed=- "
          "expected='ja-Hrkt' | '市営バス' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP "
          "profilinde önerilen.",
          "k4/JPN_010#8 JPN_010 id='市営バス' file='agency.txt' line=3 field='agency_name' observed=- "
          "expected='ja-Hrkt' | '市営バス' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP "
          "profilinde önerilen."));
}

// Thousands of records are tested and their notices built side by side: the
// notices still follow the list already there, kind by kind in record
// order, numbered on from the counter.
TEST(GtfsJpKanaReadings, ManyRecordsRaiseInRecordOrderAfterTheList) {
  Fixture f;
  auto& r = f.records;
  // Large enough for the work to be split up; the results must look as if one loop had produced
  // them.
  constexpr std::size_t kRecords = 9000;
  r.trip_intern.trip_headsign.emplace_back("駅前");
  for (std::size_t i = 0; i < kRecords; ++i) {
    const std::string id = std::to_string(i);
    k2::stops::StopRecord s;
    s.stop_id = "S" + id;
    // Every third stop has a Latin name and needs no reading, which leaves 6000 of the 9000 stops
    // to report.
    s.stop_name = i % 3 == 0 ? "Ekimae" : "駅前";
    s.line = i + 2;
    r.stops.push_back(s);
    k2::routes::RouteRecord route;
    route.route_id = "R" + id;
    route.route_long_name = "本線";
    // Every second route also has a short name, so the routes raise 9000 + 4500 = 13500 notices.
    if (i % 2 == 0) route.route_short_name = "急行";
    route.line = i + 2;
    r.routes.push_back(route);
    k2::trips::TripRecord trip;
    trip.trip_id = platform::SmallStr("T" + id);
    trip.trip_headsign = i % 5 == 0 ? 7 : 1;  // 7 is outside the table: no headsign
    trip.line = i + 2;
    r.trips.push_back(trip);
    // Every fourth trip is covered by its own id. Every fifth has no headsign, so 12 of each 20
    // trips are left, 5400 in total.
    if (i % 4 == 0) add_translation(r, "trips", "trip_headsign", "ja-Hrkt", "えきまえ", "T" + id);
  }
  // Three notices are already in the list, and the check must append behind them without touching
  // their places.
  f.notices.resize(3);
  // The counter differs from the list size on purpose: ids have to continue from the counter, not
  // from the number of notices.
  f.counter = 40;

  // The expected list is built with one plain loop per kind, in the order stops, routes, trips,
  // because the kinds must not be interleaved.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kRecords; ++i)
    if (i % 3 != 0) expected.push_back("JPN_001 S" + std::to_string(i));
  for (std::size_t i = 0; i < kRecords; ++i) {
    expected.push_back("JPN_008 R" + std::to_string(i) + " route_long_name");
    if (i % 2 == 0) expected.push_back("JPN_008 R" + std::to_string(i) + " route_short_name");
  }
  for (std::size_t i = 0; i < kRecords; ++i)
    if (i % 5 != 0 && i % 4 != 0) expected.push_back("JPN_009 T" + std::to_string(i));

  k4::check_jp_kana_readings(f.run(GtfsJpProfile::V4));
  // Fatal, since the loop below indexes the list up to this size. The total is 6000 + 13500 + 5400
  // = 24900 notices.
  ASSERT_EQ(f.notices.size(), 3 + expected.size());
  EXPECT_EQ(f.counter, 40 + expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    // Skips the three notices that were there before the run.
    const Notice& n = f.notices[3 + k];
    std::string seen = n.rule_id + " " + n.entity_id.value_or("-");
    // Only routes can raise two notices for one record, so only their text needs the field to tell
    // them apart.
    if (n.rule_id == "JPN_008") seen += " " + n.field.value_or("-");
    // Fatal as well, because a single shift would otherwise repeat the failure for thousands of
    // notices.
    ASSERT_EQ(seen, expected[k]) << k;
    // The counter is raised before it is used: after 40 the first new id ends in #41.
    ASSERT_EQ(n.id, "k4/" + n.rule_id + "#" + std::to_string(41 + k)) << k;
  }
}

TEST(GtfsJpRouteFiles, RoutesJpPatternJpAndTripPatterns) {
  Fixture f;
  auto& r = f.records;
  // R1 is the only route in routes.txt, so any other id in routes_jp.txt is undefined.
  k2::routes::RouteRecord route;
  route.route_id = "R1";
  r.routes.push_back(route);
  const auto route_jp = [&](std::string id, std::optional<std::string> date) {
    k2::RouteJpRecord rj;
    rj.id = std::move(id);
    rj.route_update_date = std::move(date);
    rj.line = r.routes_jp.size() + 2;
    r.routes_jp.push_back(std::move(rj));
  };
  route_jp("R1", "20240229");
  route_jp("R9", "2024-1-1");
  // An id made only of blanks counts as missing, and no reference notice is raised for it.
  route_jp("  ", std::nullopt);
  route_jp("R9", std::nullopt);
  route_jp("R1", std::nullopt);
  const auto pattern = [&](std::string id, std::optional<std::string> date) {
    k2::PatternJpRecord p;
    p.id = std::move(id);
    p.route_update_date = std::move(date);
    p.line = r.pattern_jp.size() + 2;
    r.pattern_jp.push_back(std::move(p));
  };
  pattern("P1", "20241301");
  pattern("", std::nullopt);
  pattern("P1", std::nullopt);
  // Trips refer to this table by position: T0 takes the default entry and raises nothing, T1 takes
  // P1, which is defined, and T2 takes P2, which is not.
  r.trip_intern.jp_pattern_id = {platform::SmallStr(), platform::SmallStr("P1"), platform::SmallStr("P2")};
  for (std::uint32_t i = 0; i < 3; ++i) {
    k2::trips::TripRecord t;
    t.trip_id = platform::SmallStr("T" + std::to_string(i));
    t.jp_pattern_id = i;
    t.line = i + 2;
    r.trips.push_back(t);
  }

  k4::check_jp_route_pattern_files(f.run(GtfsJpProfile::V3, true));
  const auto got = test_support::notice_texts(f.notices, "{rule} {file} {line0} {entity} | {message}");
  EXPECT_THAT(got, ElementsAre("JPN_015 routes_jp.txt 3 R9 | routes_jp.txt route_id 'R9' routes.txt'te tanımlı değil.",
                               "JPN_015 routes_jp.txt 4 - | routes_jp.txt satırında route_id eksik.",
                               "JPN_015 routes_jp.txt 5 R9 | routes_jp.txt route_id 'R9' tekrarlanıyor (ilk görünüm: "
                               "satır 3).",
                               "JPN_015 routes_jp.txt 5 R9 | routes_jp.txt route_id 'R9' routes.txt'te tanımlı değil.",
                               "JPN_015 routes_jp.txt 6 R1 | routes_jp.txt route_id 'R1' tekrarlanıyor (ilk görünüm: "
                               "satır 2).",
                               "JPN_016 pattern_jp.txt 2 P1 | pattern_jp.txt route_update_date '20241301' geçerli bir "
                               "tarih değil.",
                               "JPN_016 routes_jp.txt 3 R9 | routes_jp.txt route_update_date '2024-1-1' geçerli bir "
                               "tarih değil.",
                               "JPN_017 pattern_jp.txt 3 - | pattern_jp.txt satırında jp_pattern_id eksik — dosya "
                               "mevcutsa bu alan zorunludur.",
                               "JPN_017 pattern_jp.txt 4 P1 | jp_pattern_id 'P1' tekrarlanıyor (ilk görünüm: satır 2).",
                               "JPN_018 trips.txt 4 T2 | 'T2' seferindeki jp_pattern_id 'P2' pattern_jp.txt'te "
                               "tanımlı değil."));

  // Without pattern_jp.txt anywhere the trips' values are not compared.
  f.notices.clear();
  // Only the two Japanese files are emptied. The trips keep their pattern ids, which is what the
  // next two runs are about.
  r.routes_jp.clear();
  r.pattern_jp.clear();
  k4::check_jp_route_pattern_files(f.run(GtfsJpProfile::V3, false));
  EXPECT_THAT(f.notices, IsEmpty());
  // With the file present but empty every value is undefined.
  k4::check_jp_route_pattern_files(f.run(GtfsJpProfile::Auto, true));
  // Now both P1 of T1 and P2 of T2 are undefined, while T0 still raises nothing.
  EXPECT_EQ(f.notices.size(), 2u);
}

// Missing values are gathered by file and field. One affected agency is named with its own id and
// line, whereas several affected stops share a notice without id and line, listing examples
// instead.
TEST(GtfsJpV4Fields, OneNoticePerFileAndFieldGroupedWhenSeveral) {
  Fixture f;
  auto& r = f.records;
  k2::agency::AgencyRecord agency;
  agency.agency_id = "A1";
  agency.agency_lang = "ja";
  agency.line = 2;
  r.agency.push_back(agency);
  agency.agency_id = "A2";
  agency.agency_lang.reset();
  agency.line = 3;
  r.agency.push_back(agency);
  // Stops built without raw columns count as lacking location_type. Six of the seven do, and the
  // examples stop at five, so S7 is counted but not listed.
  for (int i = 1; i <= 7; ++i) {
    k2::stops::StopRecord s;
    s.stop_id = "S" + std::to_string(i);
    if (i == 4) {  // this one has the column (an empty cell is fine)
      std::vector<std::string> header = {"stop_id", "location_type"};
      s.raw.columns = k2::row_access::ColumnTable::from_header(header);
      s.raw.cells = {platform::SmallStr(s.stop_id), platform::SmallStr()};
    }
    s.line = static_cast<std::uint64_t>(i) + 1;
    r.stops.push_back(s);
  }
  k2::feed_info::FeedInfoRecord info;
  // A version made only of blanks counts as missing.
  info.feed_version = " ";
  // The start date counts as given as soon as the optional holds a value, even a default one; the
  // end date is left unset and is reported.
  info.feed_start_date = k2::common::ServiceDate{};
  info.line = 2;
  r.feed_info.push_back(info);
  r.feed_info.push_back(k2::feed_info::FeedInfoRecord{});  // only the first record counts

  k4::check_jp_v4_required_fields(f.run(GtfsJpProfile::V4));
  std::vector<std::string> got;
  for (const auto& n : f.notices) {
    std::string details;
    // Appends the details in the map's order, so the expected text also proves that the feed_info
    // notices carry no example ids.
    for (const auto& [k, v] : n.details.value_or(gtfs_core::notice::Details{})) details += " " + k + "=" + v;
    got.push_back(fmt::format("{} {} {} {} {} obs={}{} | {} | {}", static_cast<int>(n.entity_type),
                              n.entity_id.value_or("-"), n.file.value_or("-"), n.line.value_or(0),
                              n.field.value_or("-"), n.observed_value.value_or("-"), details, n.message,
                              n.remediation));
  }
  // The notices are sorted by file and then by field, which puts feed_end_date before feed_version
  // although the fields were filled in another order.
  EXPECT_THAT(
      got,
      ElementsAre("2 A2 agency.txt 3 agency_lang obs=1 affected_records=1 example_record_ids=A2 | GTFS-JP v4'te "
                  "agency.txt içindeki agency_lang alanı 1 kayıtta eksik veya boş. | agency.txt'teki agency_lang "
                  "alanını doldurun.",
                  "0 - feed_info.txt 2 feed_end_date obs=1 affected_records=1 | GTFS-JP v4'te feed_info.txt "
                  "içindeki feed_end_date alanı 1 kayıtta eksik veya boş. | feed_info.txt'teki ilgili zorunlu alanı "
                  "doldurun.",
                  "0 - feed_info.txt 2 feed_version obs=1 affected_records=1 | GTFS-JP v4'te feed_info.txt içindeki "
                  "feed_version alanı 1 kayıtta eksik veya boş. | feed_info.txt'teki ilgili zorunlu alanı doldurun.",
                  "0 - stops.txt 0 location_type obs=6 affected_records=6 example_record_ids=S1, S2, S3, S5, S6 | "
                  "GTFS-JP v4'te stops.txt içindeki location_type alanı 6 kayıtta eksik veya boş. | stops.txt "
                  "içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun."));
  // None of these notices has a scope key, not even the one that names a single agency.
  for (const auto& n : f.notices) EXPECT_FALSE(n.scope_key.has_value());
}

// Builds the lookup from seven translation rows and asks it about single occurrences. A row can
// match by record, by record and sub-record for stop_times, by source value, or for feed_info by
// field alone.
TEST(GtfsJpCoverage, WhichRowsCoverAnOccurrence) {
  EntityRecords r;
  // Here the sub-record is compared as text, so 01 does not stand for 1. The target check further
  // down reads it as a number instead.
  add_translation(r, "stop_times", "stop_headsign", "ja-Hrkt", "えき", "T1", "01");
  add_translation(r, "stop_times", "stop_headsign", "ja-Hrkt", "えき", "T1", "2");
  add_translation(r, "stop_times", "stop_headsign", "ja-Hrkt", "えき", "T3");
  // Carries a sub-record that only stop_times would use, and an upper-case language tag; neither
  // keeps it from covering S1 in ja.
  add_translation(r, "stops", "stop_desc", "JA", "駅", "S1", "x");
  add_translation(r, "routes", "route_desc", "ja-hrkt", "えき", std::nullopt, std::nullopt, "駅");
  // Both the record id and the source value fit nothing, yet the row covers the field, because
  // feed_info is matched by field and language only.
  add_translation(r, "feed_info", "feed_publisher_name", "ja-Hrkt", "かいしゃ", "ignored", std::nullopt, "other");
  // An English row covers neither language of interest, which the question about 本 confirms.
  add_translation(r, "routes", "route_desc", "en", "Station", std::nullopt, std::nullopt, "本");
  const auto coverage = JpTranslationCoverage::build(r.translations);
  // One question to the lookup: an occurrence of a value in a table and field, the language
  // wanted, and the expected answer.
  struct Case {
    const char* name;
    std::string_view table, field;
    Lang lang;
    std::optional<std::string_view> record, sub;
    std::string_view value;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"sub-record 01 is not stop_sequence 1", "stop_times", "stop_headsign", Lang::JaHrkt, "T1", "1", "駅", false},
      {"exact sub-record", "stop_times", "stop_headsign", Lang::JaHrkt, "T1", "2", "駅", true},
      {"stop_times record without sub-record covers nothing", "stop_times", "stop_headsign", Lang::JaHrkt, "T3", "1",
       "駅", false},
      {"other tables ignore the sub-record", "stops", "stop_desc", Lang::Ja, "S1", std::nullopt, "駅", true},
      {"language kept apart", "stops", "stop_desc", Lang::JaHrkt, "S1", std::nullopt, "駅", false},
      {"by value", "routes", "route_desc", Lang::JaHrkt, "R7", std::nullopt, "駅", true},
      {"by value, other value", "routes", "route_desc", Lang::JaHrkt, "R7", std::nullopt, "本", false},
      {"feed_info by field", "feed_info", "feed_publisher_name", Lang::JaHrkt, std::nullopt, std::nullopt, "社", true},
      {"feed_info other language", "feed_info", "feed_publisher_name", Lang::Ja, std::nullopt, std::nullopt, "社",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(coverage.has(c.table, c.field, c.lang, c.record, c.sub, c.value), c.covered) << c.name;
}

TEST(GtfsJpCoverage, AggregatesKeepTheFiveSmallestLines) {
  JpMissingReadings m;
  for (std::uint64_t line : {40, 9, 12, 30, 7, 9, 50, 3, 8})
    m.record_missing("stop_times", "stop_headsign", "T1", std::to_string(line), "駅", line, line != 30, line == 30);
  // With neither language missing the call leaves no trace, so there is still one aggregate and
  // not a second one for stops.
  m.record_missing("stops", "stop_desc", std::nullopt, std::nullopt, "駅", 5, false, false);  // nothing missing
  ASSERT_EQ(m.aggregates.size(), 1u);
  const auto& a = m.aggregates.begin()->second;
  EXPECT_EQ(a.count, 9u);
  EXPECT_TRUE(a.missing_ja_hrkt);
  EXPECT_TRUE(a.missing_ja);
  std::vector<std::string> labels;
  for (const auto& [line, label] : a.examples) labels.push_back(label);
  EXPECT_THAT(labels, ElementsAre("trip_id=T1,stop_sequence=3 (line=3)", "trip_id=T1,stop_sequence=7 (line=7)",
                                  "trip_id=T1,stop_sequence=8 (line=8)", "trip_id=T1,stop_sequence=9 (line=9)",
                                  "trip_id=T1,stop_sequence=12 (line=12)"));
}

// Under v3 a Japanese value needs both a reading and a ja text. Occurrences with the same table,
// field and value are joined into one notice that names the languages missing in at least one of
// them.
TEST(GtfsJpCoverage, V3ReportsEachValueOnceWithItsMissingLanguages) {
  Fixture f;
  auto& r = f.records;
  // 駅前 occurs on three rows and is reported once. The row with the largest 32-bit number has no
  // stop_sequence, and Station is not Japanese and needs nothing.
  r.stop_times_index = index_of({{"T1", 1, 2, "駅前"},
                                 {"T1", 2, 3, "駅前"},
                                 {"T2", 1, 4, "駅前"},
                                 {"T2", 4294967295u, 5, "本町"},
                                 {"T2", 3, 6, "Station"}});
  k2::stops::StopRecord s;
  s.stop_id = "S1";
  std::vector<std::string> header = {"stop_id", "stop_desc", "stop_url"};
  s.raw.columns = k2::row_access::ColumnTable::from_header(header);
  // The description is padded with blanks, yet it is reported as 駅 and matched by the ja row
  // below, so the value is trimmed first.
  s.raw.cells = {platform::SmallStr("S1"), platform::SmallStr(" 駅 "), platform::SmallStr()};
  s.line = 2;
  r.stops.push_back(s);
  k2::feed_info::FeedInfoRecord info;
  info.feed_publisher_name = "市";
  info.line = 2;
  r.feed_info.push_back(info);
  // Covers only stop 1 of T1, and the next row only stop 2. Each of these stops still lacks the
  // other language, so both count as affected.
  add_translation(r, "stop_times", "stop_headsign", "ja", "駅前", "T1", "1");
  add_translation(r, "stop_times", "stop_headsign", "ja-Hrkt", "えきまえ", "T1", "2");
  add_translation(r, "stops", "stop_desc", "ja", "駅", std::nullopt, std::nullopt, "駅");
  // With this row and the next the publisher name has both languages, so feed_info raises nothing.
  add_translation(r, "feed_info", "feed_publisher_name", "ja-Hrkt", "し");
  add_translation(r, "feed_info", "feed_publisher_name", "ja", "市");

  k4::check_jp_translation_coverage(f.run(GtfsJpProfile::V3));
  std::vector<std::string> got = test_support::notice_texts(
      f.notices, "{rule} {file} {line0} {field} obs={observed} exp={expected}{details} | {message} | {remediation}",
      test_support::SPACE_EACH);
  // Within a field the values are sorted by their bytes, which puts 本町 before 駅前 although its line
  // is later. The line of a notice is the smallest line among its occurrences.
  EXPECT_THAT(
      got,
      ElementsAre(
          // A row without stop_sequence is labelled by its trip alone.
          "JPN_028 stop_times.txt 5 stop_headsign obs=本町 exp=ja-Hrkt,ja affected_records=1 example_record_ids="
          "record_id=T2 (line=5) message_variant=aggregate_both missing_languages=ja-Hrkt,ja source_value=本町 "
          "table_name=stop_times | GTFS-JP V3: stop_times.stop_headsign = '本町' için zorunlu ja-Hrkt ve language=ja "
          "çevirileri eksik — 1 satırı etkiliyor. Örnekler: record_id=T2 (line=5). | translations.txt'e bu kaynak "
          "değeri kapsayan ja-Hrkt ve language=ja çevirilerini ekleyin.",
          // T1/1 lacks only the reading, T1/2 only the ja text, T2/1 both.
          "JPN_028 stop_times.txt 2 stop_headsign obs=駅前 exp=ja-Hrkt,ja affected_records=3 example_record_ids="
          "trip_id=T1,stop_sequence=1 (line=2); trip_id=T1,stop_sequence=2 (line=3); trip_id=T2,stop_sequence=1 "
          "(line=4) message_variant=aggregate_both missing_languages=ja-Hrkt,ja source_value=駅前 "
          "table_name=stop_times | GTFS-JP V3: stop_times.stop_headsign = '駅前' için zorunlu ja-Hrkt ve language=ja "
          "çevirileri eksik — 3 satırı etkiliyor. Örnekler: trip_id=T1,stop_sequence=1 (line=2); "
          "trip_id=T1,stop_sequence=2 (line=3); trip_id=T2,stop_sequence=1 (line=4). | translations.txt'e bu kaynak "
          "değeri kapsayan ja-Hrkt ve language=ja çevirilerini ekleyin.",
          "JPN_028 stops.txt 2 stop_desc obs=駅 exp=ja-Hrkt affected_records=1 example_record_ids=record_id=S1 "
          "(line=2) message_variant=aggregate missing_languages=ja-Hrkt source_value=駅 table_name=stops | GTFS-JP "
          "V3: stops.stop_desc = '駅' için zorunlu ja-Hrkt çevirisi eksik — 1 satırı etkiliyor. Örnekler: "
          "record_id=S1 (line=2). | translations.txt'e bu kaynak değeri kapsayan ja-Hrkt çevirisini ekleyin."));

  // v4 examines only the headsigns and attributions, and only the reading.
  f.notices.clear();
  // No id is set, so its example can be labelled only by the line.
  k2::attributions::AttributionRecord at;
  at.organization_name = "協会";
  at.line = 3;
  r.attributions.push_back(at);
  k4::check_jp_translation_coverage(f.run(GtfsJpProfile::V4));
  got.clear();
  for (const auto& n : f.notices)
    got.push_back(fmt::format("{} {} {} {} {} {}", n.rule_id, n.file.value_or("-"), n.line.value_or(0),
                              n.observed_value.value_or("-"), n.details->at("example_record_ids"),
                              n.details->contains("missing_languages")));
  EXPECT_THAT(got, ElementsAre("JPN_029 attributions.txt 3 協会 line=3 false",
                               "JPN_029 stop_times.txt 5 本町 record_id=T2 (line=5) false",
                               "JPN_029 stop_times.txt 2 駅前 trip_id=T1,stop_sequence=1 (line=2); "
                               "trip_id=T2,stop_sequence=1 (line=4) false"));
}

// Each case puts one ja-Hrkt row into a fixed small feed and asks whether its target exists. A row
// that points nowhere must raise exactly one JPN_019 notice.
TEST(GtfsJpKanaRows, TargetsOfKanaRows) {
  struct Case {
    const char* name;
    GtfsJpProfile profile;
    std::string table, field;
    // How the row names its target; nullopt means the column is not given.
    OptText record, sub, value;
    bool valid;
  };
  // For stop_times the sub-record is read as a number: 5, +5 and 05 find sequence 5, while a
  // leading blank or a minus sign is refused. 4294967301 is 2^32 + 5 and would turn into 5 if it
  // were cut to 32 bits, so it must be rejected. For agency, the word none is accepted as no
  // sub-record under v3 and auto, in any case and with blanks around it, but not under v4. A table
  // the check does not know raises nothing.
  const std::vector<Case> cases = {
      {"unknown stop", GtfsJpProfile::V3, "stops", "stop_name", "S9", std::nullopt, std::nullopt, false},
      {"known stop", GtfsJpProfile::V3, "stops", "stop_name", "S1", std::nullopt, std::nullopt, true},
      {"stop by value", GtfsJpProfile::V3, "stops", "stop_name", std::nullopt, std::nullopt, "駅", true},
      {"unknown field", GtfsJpProfile::V3, "stops", "no_such_field", "S1", std::nullopt, std::nullopt, false},
      {"feed_info with a record id", GtfsJpProfile::V3, "feed_info", "feed_publisher_name", "1", std::nullopt,
       std::nullopt, false},
      {"feed_info without", GtfsJpProfile::V3, "feed_info", "feed_publisher_name", std::nullopt, std::nullopt,
       std::nullopt, true},
      {"sub-record none, v3", GtfsJpProfile::V3, "agency", "agency_name", "A1", " NoNe ", std::nullopt, true},
      {"sub-record none, auto", GtfsJpProfile::Auto, "agency", "agency_name", "A1", "none", std::nullopt, true},
      {"sub-record none, v4", GtfsJpProfile::V4, "agency", "agency_name", "A1", "none", std::nullopt, false},
      {"other sub-record", GtfsJpProfile::V3, "agency", "agency_name", "A1", "1", std::nullopt, false},
      {"stop_times sequence", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "5", std::nullopt, true},
      {"stop_times plus sign", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "+5", std::nullopt, true},
      {"stop_times leading zero", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "05", std::nullopt, true},
      {"stop_times missing sequence", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "4", std::nullopt, false},
      {"stop_times no-sequence mark", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "4294967295",
       std::nullopt, false},
      {"stop_times overflow", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "4294967301", std::nullopt,
       false},
      {"stop_times minus", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", "-5", std::nullopt, false},
      {"stop_times padded", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T1", " 5", std::nullopt, false},
      {"stop_times trip without rows", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T2", "1", std::nullopt,
       false},
      {"stop_times unknown trip", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T9", std::nullopt, std::nullopt,
       false},
      {"stop_times trip only", GtfsJpProfile::V4, "stop_times", "stop_headsign", "T2", std::nullopt, std::nullopt,
       true},
      {"stop_times by value", GtfsJpProfile::V4, "stop_times", "stop_headsign", std::nullopt, std::nullopt, "駅", true},
      {"stop_times sub without record", GtfsJpProfile::V4, "stop_times", "stop_headsign", std::nullopt, "5", "駅",
       false},
      {"table translations cannot name", GtfsJpProfile::V3, "not_a_table", "x", "X", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that earlier rows and notices cannot affect the count below.
    Fixture f;
    auto& r = f.records;
    k2::stops::StopRecord s;
    s.stop_id = "S1";
    r.stops.push_back(s);
    k2::agency::AgencyRecord a;
    a.agency_id = "A1";
    r.agency.push_back(a);
    for (const char* id : {"T1", "T2"}) {
      k2::trips::TripRecord t;
      t.trip_id = platform::SmallStr(id);
      r.trips.push_back(t);
    }
    // T1 has the sequences 1, 5 and 9, which makes 4 a gap inside its range; T2 exists as a trip
    // but has no rows at all.
    r.stop_times_index = index_of({{"T1", 1, 2}, {"T1", 5, 3}, {"T1", 9, 4}});
    add_translation(r, c.table, c.field, "Ja-Hrkt", "えき", c.record, c.sub, c.value);
    // Its field and record do not exist either, so it would raise a second notice if rows in other
    // languages were examined.
    add_translation(r, c.table, "no_such_field", "ja", "駅", "S9");  // not a kana row
    k4::check_jp_kana_row_targets(f.run(c.profile));
    ASSERT_EQ(f.notices.size(), c.valid ? 0u : 1u);
    if (c.valid) continue;
    const Notice& n = f.notices[0];
    EXPECT_EQ(n.rule_id, "JPN_019");
    EXPECT_EQ(n.entity_id, c.record);
    // Entity and scope both repeat the record id as given; for a row without one both are absent.
    EXPECT_EQ(n.scope_key, c.record);
    // The observed value is the record id if there is one, otherwise the source value, otherwise
    // the field name.
    EXPECT_EQ(n.observed_value, c.record ? c.record : c.value ? c.value : OptText(c.field));
    EXPECT_EQ(n.field, "record_id|record_sub_id|field_name");
    EXPECT_EQ(n.line, 2u);
  }
}

// The rows share a target when they agree in table, field and record or value. Each later reading
// is compared with the first one for its target, not with the row just before it.
TEST(GtfsJpKanaRows, EmptyConflictingAndKanaLessReadings) {
  Fixture f;
  auto& r = f.records;
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "えき", "S1");  // 2
  // Katakana against Hiragana is a conflict, although both spell the same sound: readings are
  // compared as written.
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "エキ", "S1");  // 3: conflicts with line 2
  // Repeating the first reading is no conflict, even with the differing row 3 in between.
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "えき", "S1");  // 4: agrees with line 2
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "駅", "S1");    // 5: conflict and no kana
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "", "S2");      // 6: empty only
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "ｴｷ", "S3");    // 7: half-width is kana
  add_translation(r, "stops", "stop_name", "ja", "駅", "S1");         // 8: not a kana row
  add_translation(r, "stops", "stop_name", "ja-Hrkt", "Eki", std::nullopt, std::nullopt, "駅");  // 9: no kana
  k4::check_jp_kana_row_readings(f.run(GtfsJpProfile::Auto));
  std::vector<std::string> got;
  for (const auto& n : f.notices)
    got.push_back(fmt::format("{} {} obs={} exp={} | {}", n.line.value_or(0), n.entity_id.value_or("-"),
                              n.observed_value.value_or("-"), n.expected_value.value_or("-"), n.message));
  EXPECT_THAT(got, ElementsAre("3 S1 obs=エキ exp=えき | Aynı ja-Hrkt çeviri hedefi ilk satır 2 ile çelişiyor.",
                               "5 S1 obs=駅 exp=えき | Aynı ja-Hrkt çeviri hedefi ilk satır 2 ile çelişiyor.",
                               "5 S1 obs=駅 exp=Hiragana/Katakana | ja-Hrkt çevirisi Hiragana veya Katakana içermiyor; "
                               "yalnız Kanji yeterli değildir.",
                               "6 S2 obs= exp=dolu Japonca kana | GTFS-JP ja-Hrkt çevirisi boş.",
                               "9 - obs=Eki exp=Hiragana/Katakana | ja-Hrkt çevirisi Hiragana veya Katakana içermiyor; "
                               "yalnız Kanji yeterli değildir."));
}

}  // namespace
