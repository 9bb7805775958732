/*
 * Checks the notices and the compact rows that the per-row stop_times rules give for short
 * hand-written CSV rows. run_rows splits the text, passes it row by row to process_row with one
 * chunk and one cache, and joins the resulting notices into a single list. Two tables drive the
 * parameterised tests: the first compares rule, line, field, values and message, and the second
 * adds entity, severity and remediation. The remaining tests look at notice details and at what
 * the chunk keeps. Notices are matched by index, so the expected lists depend on the order in
 * which rows and rules run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;
using gtfs_core::notice::Notice;
using Opt = std::optional<std::string>;

// The result of one run: the chunk stays beside the joined notices, so a test can look at stored
// rows and findings together.
struct RowRun {
  st::StChunk chunk;
  std::vector<Notice> notices;  // per-row notices, then the pending ones
};

// Feeds the rows (lines 2, 3, ...) through the per-row rules.
RowRun run_rows(const std::string& header, const std::vector<std::string>& rows, bool booking = false) {
  // Columns are found from the header text, so a case brings in an optional column simply by
  // extending that text.
  const st::StopTimesColumns cols("stop_times.txt", k2_fixture::split(header, ','));
  RowRun r;
  r.chunk.has_booking_rules = booking;
  // Rows are stored in this single block, which the tests read back through blocks.front().
  r.chunk.blocks.emplace_back();
  // The cache and the chunk outlive the loop, because a rule such as the stop_sequence order needs
  // what earlier rows left behind. A fresh cache for each call keeps cases independent of one
  // another.
  st::RowCache cache;
  std::uint64_t line = 2;
  for (const auto& row : rows) {
    const auto cells = k2_fixture::split(row, ',');
    // The views point into cells, which lives for one iteration. Text that a test reads after the
    // run, such as a headsign, has to be held by the chunk itself.
    const std::vector<std::string_view> views(cells.begin(), cells.end());
    st::process_row(cols, r.chunk, views, line++, cache);
  }
  r.notices = r.chunk.notices;
  for (auto* p : {&r.chunk.stm018_pending, &r.chunk.stm019_pending})
    for (const auto& n : p->kept) r.notices.push_back(n);
  return r;
}

// The part of a notice that the first table compares; entity, severity and remediation are left to
// FullExpected.
struct Expected {
  std::string rule;
  std::uint64_t line;
  // An absent value and an empty one are different expectations: {} means that the notice has no
  // value, "" that it carries an empty string. A missing stop_sequence is observed as "", while
  // the absent partner of a lone arrival_time has no observed value.
  Opt field, observed, expected;
  std::string message;
};

struct Case {
  std::string name;
  std::string header;
  std::vector<std::string> rows;
  std::vector<Expected> notices;
  // Becomes has_booking_rules of the chunk. The STM_059 case sets it; the other cases rely on the
  // default.
  bool booking = false;
};

// Five columns, the base against which short and long rows are measured: ",," has three cells and
// is reported as two left out.
const std::string H = "trip_id,arrival_time,departure_time,stop_id,stop_sequence";
// The middle of the message for a badly shaped time: the quoted field name goes before it and the
// cell text after it. A well-shaped time with 60 seconds, or one with an hour count too large to
// read, has another message.
const std::string TIME2 = "için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: ";

// Within a case the notices follow the rows and, inside a row, the order in which the rules
// report. A repeated header or a row of bare commas yields no complaints about missing ids, so it
// ends before the field rules. MissingIds shows the opposite for an ordinary row: an empty trip_id
// does not stop the check of stop_id.
std::vector<Case> cases() {
  // Worked through: for T1 the sequences 5, 3, 2 give one STM_036, at the 3, and the later 2 adds
  // none; for T2 the pair 4, 4 is reported because equal values do not rise. An unreadable arrival
  // still counts as filled in, so "08:00" with no departure gives STM_003 and STM_034. With
  // timepoint=1 the missing departure gives STM_047 instead of STM_034. A window from 09:00:00 to
  // 09:00:00 is refused, as its start must lie before its end. The unreadable start 9:0:00 gives
  // STM_058 and no order notice.
  return {
      {"RepeatedHeaderOnly",
       H,
       {" trip_id ,arrival_time,departure_time,stop_id,stop_sequence"},
       {{"ARC_034", 2, {}, {}, {}, "'stop_times.txt' 2. satırı başlık satırının tekrarı — veri olarak okunuyor."}}},
      {"CommasOnlyShortRow",
       H,
       {",,"},
       {{"ARC_012",
         2,
         {},
         "3 columns (expected 5)",
         {},
         "'stop_times.txt' 2. satırda sondaki 2 isteğe bağlı alan atlanmış (3 sütun, başlık: 5)."},
        {"ARC_018", 2, {}, {}, {}, "'stop_times.txt' 2. satırı tamamen boş."}}},
      {"SequenceBreaks",
       H,
       {"T1,,,S1,5", "T1,,,S2,3", "T1,,,S3,2", "T2,,,S1,4", "T2,,,S2,4"},
       {{"STM_036", 3, "stop_sequence", "3 @ 'S2'", "> 5 @ 'S1'",
         "'T1' seferinde stop_times satır sırası bozuk: stop_sequence 3 olan 'S2' durağı, daha büyük stop_sequence 5 "
         "olan 'S1' durağından sonra yazılmış. Satırlar artan stop_sequence sırasında olmalı."},
        {"STM_036", 6, "stop_sequence", "4 @ 'S2'", "> 4 @ 'S1'",
         "'T2' seferinde stop_times satır sırası artmıyor: 'S2' durağı da bir önceki 'S1' durağıyla AYNI "
         "stop_sequence (4) değerini taşıyor. Değerler sefer boyunca artmalıdır."}}},
      {"SequenceForms",
       H,
       {"T1,,,S1, 7 ", "T1,,,S2,+8", "T1,,,S3,-1", "T1,,,S4,"},
       {{"STM_005", 4, "stop_sequence", "-1", {}, "'stop_sequence' için u32 bekleniyor, alınan: -1"},
        {"STM_005", 5, "stop_sequence", "", {}, "stop_sequence zorunludur."}}},
      {"Times",
       H,
       {"T1,25:30:00,7:5:00,S1,1", "T1,08:00:60,99999999999:00:00,S1,2", "T1,08:00,,S1,3"},
       {{"STM_004", 2, "departure_time", "7:5:00", "HH:MM:SS", "'departure_time' " + TIME2 + "7:5:00"},
        {"STM_003", 3, "arrival_time", "08:00:60", "HH:MM:SS",
         "'arrival_time' dakika/saniye aralığı geçersiz: 08:00:60"},
        {"STM_004", 3, "departure_time", "99999999999:00:00", "HH:MM:SS",
         "'departure_time' için HH:MM:SS bekleniyor, alınan: 99999999999:00:00"},
        {"STM_003", 4, "arrival_time", "08:00", "HH:MM:SS", "'arrival_time' " + TIME2 + "08:00"},
        {"STM_034",
         4,
         "departure_time",
         {},
         "dolu",
         "trip_id 'T1' satırında arrival_time tanımlı ama departure_time eksik."}}},
      {"Timepoint",
       H + ",timepoint",
       {"T1,,,S1,1,1", "T1,08:00:00,,S1,2,0", "T1,xx,,S1,3,1", "T1,,,S1,4,", "T1,,,S1,5,7"},
       {{"STM_047", 2, "arrival_time|departure_time", "", "dolu",
         "trip_id 'T1' satırında timepoint=1 (kesin zaman noktası) ama arrival_time ve departure_time eksik."},
        {"STM_034",
         3,
         "departure_time",
         {},
         "dolu",
         "trip_id 'T1' satırında arrival_time tanımlı ama departure_time eksik."},
        {"STM_003", 4, "arrival_time", "xx", "HH:MM:SS", "'arrival_time' " + TIME2 + "xx"},
        {"STM_047", 4, "departure_time", "", "dolu",
         "trip_id 'T1' satırında timepoint=1 (kesin zaman noktası) ama departure_time eksik."},
        {"STM_022", 6, "timepoint", "7", "0 or 1", "timepoint 0 veya 1 olmalıdır."}}},
      {"DistanceHeadsignBoarding",
       H + ",shape_dist_traveled,stop_headsign,pickup_type,continuous_pickup",
       {"T1,,,S1,1,-2.5,A=B!,7,x", "T1,,,S1,2,abc,,,", "T1,,,S1,3,nan,,x,"},
       {{"STM_009", 2, "pickup_type", "7", "0-3", "pickup_type 0, 1, 2 veya 3 olmalıdır."},
        {"STM_030", 2, "shape_dist_traveled", "-2.5", ">= 0", "shape_dist_traveled negatif olamaz."},
        {"STM_042",
         2,
         "stop_headsign",
         "'=' karakteri içeriyor",
         {},
         "stop_headsign 'A=B!' Google Transit tarafından desteklenmeyen karakter içeriyor: '='."},
        {"STM_030", 3, "shape_dist_traveled", "abc", ">= 0", "'shape_dist_traveled' için f64 bekleniyor, alınan: abc"},
        {"STM_009", 4, "pickup_type", "x", "0-3", "'pickup_type' için u32 bekleniyor, alınan: x"},
        {"STM_018", 2, "continuous_pickup", "x", "0-3", "'continuous_pickup' için u32 bekleniyor, alınan: x"}}},
      {"BookingOnRequest",
       H + ",pickup_type,drop_off_type",
       {"T1,,,S1,1,2,2", "T1,,,S1,2,0,2"},
       {{"STM_059",
         2,
         "pickup_booking_rule_id",
         {},
         {},
         "trip_id 'T1' pickup_type=2 (telefonla rezervasyon) ama pickup_booking_rule_id eksik."},
        {"STM_059",
         3,
         "drop_off_booking_rule_id",
         {},
         {},
         "trip_id 'T1' drop_off_type=2 (telefonla rezervasyon) ama drop_off_booking_rule_id eksik."}},
       true},
      {"FlexRow",
       "trip_id,stop_id,stop_sequence,pickup_type,drop_off_type,start_pickup_drop_off_window,"
       "end_pickup_drop_off_window,location_id",
       {"T1,S1,1,,,08:00:00,,L1", "T1,,2,1,1,09:00:00,09:00:00,L1", "T1,,3,1,1,9:0:00,10:00:00,L1"},
       {{"STM_051", 2, "pickup_type", "(boş → örtük 0)", "1 or 2",
         "trip_id 'T1' Flex penceresi tanımlı iken pickup_type=0 yasaktır. Alan boş bırakılmış; spec boş değeri 0 "
         "sayar."},
        {"STM_052", 2, "drop_off_type", "(boş → örtük 0)", "1 or 2",
         "trip_id 'T1' Flex penceresi tanımlı iken drop_off_type=0 yasaktır. Alan boş bırakılmış; spec boş değeri 0 "
         "sayar."},
        {"STM_039",
         2,
         "end_pickup_drop_off_window",
         {},
         "HH:MM:SS",
         "trip_id 'T1' location_id/group_id tanımlı ama end_pickup_drop_off_window eksik."},
        {"STM_040",
         2,
         "pickup_booking_rule_id",
         {},
         {},
         "trip_id 'T1' Flex penceresi tanımlı ama pickup/drop_off_booking_rule_id eksik."},
        {"STM_041", 2, "stop_id|location_id|location_group_id", "L1", "(boş)",
         "trip_id 'T1' stop_id ve location_id/group_id aynı anda tanımlı olamaz."},
        {"STM_038",
         3,
         "start_pickup_drop_off_window",
         "09:00:00 >= 09:00:00",
         {},
         "trip_id 'T1' start_pickup_drop_off_window, end_pickup_drop_off_window'dan önce değil."},
        {"STM_040",
         3,
         "pickup_booking_rule_id",
         {},
         {},
         "trip_id 'T1' Flex penceresi tanımlı ama pickup/drop_off_booking_rule_id eksik."},
        {"STM_058", 4, "start_pickup_drop_off_window", "9:0:00", "HH:MM:SS",
         "'start_pickup_drop_off_window' " + TIME2 + "9:0:00"},
        {"STM_040",
         4,
         "pickup_booking_rule_id",
         {},
         {},
         "trip_id 'T1' Flex penceresi tanımlı ama pickup/drop_off_booking_rule_id eksik."}}},
      {"MissingIds",
       H,
       {",08:00:00,08:00:00,,1"},
       {{"STM_046", 2, "trip_id", "", {}, "trip_id zorunludur."},
        {"STM_006", 2, "stop_id", "", {}, "stop_id zorunludur."}}},
  };
}

class StopTimesRows : public testing::TestWithParam<Case> {};

// Compares the full list, so an extra notice fails a case just as a missing one does.
TEST_P(StopTimesRows, ExactNotices) {
  const Case& c = GetParam();
  const RowRun r = run_rows(c.header, c.rows, c.booking);
  // A fatal check, since the loop below indexes r.notices by the length of the expected list.
  ASSERT_EQ(r.notices.size(), c.notices.size());
  for (std::size_t i = 0; i < c.notices.size(); ++i) {
    const Notice& n = r.notices[i];
    const Expected& e = c.notices[i];
    // Names the rule and the position in failure output; several entries of a case can share one
    // rule.
    SCOPED_TRACE(e.rule + " #" + std::to_string(i));
    EXPECT_EQ(n.rule_id, e.rule);
    EXPECT_EQ(n.line, e.line);
    // Both sides are optionals, so an absent value does not match an empty string here.
    EXPECT_EQ(n.field, e.field);
    EXPECT_EQ(n.observed_value, e.observed);
    EXPECT_EQ(n.expected_value, e.expected);
    EXPECT_EQ(n.message, e.message);
    EXPECT_EQ(n.file, "stop_times.txt");
  }
}

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StopTimesRows, testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(StopTimesRows, FieldsBeyondTheMessage) {
  // A short row is an INFO finding; the order notice carries its evidence.
  auto r = run_rows(H, {"T1,,,S1,5", "T1,,,S2,3,"});
  // The second row has six cells under five columns. It is still read, since its sequence 3 is
  // compared with the 5 before it and gives the second notice.
  ASSERT_EQ(r.notices.size(), 2u);
  EXPECT_EQ(r.notices[0].rule_id, "ARC_012");
  // ARC_012 covers rows that are too long as well as too short, and the severity tells them apart:
  // the surplus cell here must not be INFO, the missing cell further down must be.
  EXPECT_NE(r.notices[0].severity, gtfs_core::enums::Severity::INFO);
  EXPECT_EQ(r.notices[1].rule_id, "STM_036");
  EXPECT_EQ(r.notices[1].entity_id, "T1");
  EXPECT_EQ(
      *r.notices[1].details,
      (gtfs_core::notice::Details{{"curr_seq", "3"}, {"curr_stop", "S2"}, {"prev_seq", "5"}, {"prev_stop", "S1"}}));
  r = run_rows(H, {"T1,,,S1"});  // the missing cell reads as empty
  ASSERT_EQ(r.notices.size(), 2u);
  EXPECT_EQ(r.notices[0].severity, gtfs_core::enums::Severity::INFO);
  EXPECT_EQ(r.notices[1].message, "stop_sequence zorunludur.");

  r = run_rows(H + ",timepoint", {"T1,,08:00:00,S1,1,1"});
  // One notice, not two: at a timepoint the missing arrival is reported by the timepoint rule, and
  // the general rule about a lone time stays silent.
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0].details->at("message_variant"), "missing_arrival");
  EXPECT_EQ(r.notices[0].remediation,
            "Kesin zaman noktalarında arrival_time alanını geçerli HH:MM:SS değeriyle doldurun.");
}

// Follows four rows into the compact form. Values that break a rule are still stored where they
// can be read, and markers stand for those that are empty or unreadable.
TEST(StopTimesRows, CompactRows) {
  const auto r = run_rows(H + ",shape_dist_traveled,stop_headsign,pickup_type,drop_off_type",
                          {"T1,25:30:00,25:31:00,S1,1,-2.5, Town ,1,0", "T1,bad,,,2,,,,1",
                           ",08:00:00,08:00:00,S2,3,,,,", "T2,4294967295:00:00,,S1,1,,,,"});
  const auto& b = r.chunk.blocks.front();
  ASSERT_EQ(b.rows.size(), 3u);  // the row without trip_id is not stored
  // 25 * 3600 + 30 * 60 = 91800; hours beyond 24 run on past midnight and are not wrapped.
  EXPECT_EQ(b.rows[0].arrival, 91800u);
  EXPECT_EQ(b.rows[0].departure, 91860u);
  // The negative distance breaks STM_030 but is kept as read; -2.5 is exact in a float, so plain
  // equality holds.
  EXPECT_EQ(b.rows[0].shape_dist_traveled, -2.5f);
  EXPECT_EQ(b.rows[0].line, 2u);
  // BAD_TIME and NO_TIME keep an unreadable time apart from an empty one; this row has one of
  // each.
  EXPECT_EQ(b.rows[1].arrival, st::BAD_TIME);
  EXPECT_EQ(b.rows[1].departure, st::NO_TIME);
  EXPECT_EQ(b.rows[1].stop, st::NO_STOP);
  // An empty distance is stored as NaN, which is unequal even to itself, so EXPECT_EQ could not
  // test it.
  EXPECT_TRUE(std::isnan(b.rows[1].shape_dist_traveled));
  // 4294967295 hours are 15461882262000 seconds, far more than 32 bits hold. The value is capped
  // at MAX_TIME so that a huge time cannot be mistaken for NO_TIME or BAD_TIME.
  EXPECT_EQ(b.rows[2].arrival, st::MAX_TIME);  // held below the markers
  EXPECT_EQ(r.chunk.headsigns.at(2).view(), "Town");
  EXPECT_EQ(r.chunk.no_service_flags.at(2), 1u);
  EXPECT_EQ(r.chunk.no_service_flags.at(3), 2u);
  // S2 occurs only in the row without a trip_id, so stop ids are interned even when their row is
  // not stored. Repeats of S1 add no second entry.
  EXPECT_EQ(r.chunk.stop_intern, (std::vector<platform::SmallStr>{"S1", "S2"}));
  // Counts the unstored row too: four rows read, three kept.
  EXPECT_EQ(r.chunk.data_rows, 4u);
  EXPECT_EQ(r.chunk.dq016.count, 1u);
}

// The seconds a row keeps of each form of time, short forms read in place
// and the rest by the full parser alike.
TEST(StopTimesRows, TimesInSeconds) {
  // For example 7:05:09 is 7 * 3600 + 5 * 60 + 9 = 25509, and padding or extra leading zeros give
  // the same number. The pair 99:59:59 and 100:00:00 crosses from two hour digits to three. The
  // bad forms cover a range error, letters, other separators, a single seconds digit, a sign and a
  // fourth part.
  const std::vector<std::pair<std::string, std::uint32_t>> times = {
      {"7:05:09", 25509},
      {"08:59:59", 32399},
      {"00:00:00", 0},
      {"99:59:59", 359999},
      {"100:00:00", 360000},
      {" 7:05:09 ", 25509},
      {"007:05:09", 25509},
      {"", st::NO_TIME},
      {"08:00:60", st::BAD_TIME},
      {"8:60:00", st::BAD_TIME},
      {"08:0a:00", st::BAD_TIME},
      {"0a:00:00", st::BAD_TIME},
      {"08-00-00", st::BAD_TIME},
      {"8:00:0", st::BAD_TIME},
      {"+8:00:00", st::BAD_TIME},
      {"08:00:00:00", st::BAD_TIME},
  };
  std::vector<std::string> rows;
  // Both time columns get the same text, so the rule about a lone time has nothing to report, and
  // k + 1 keeps stop_sequence rising. That leaves the unreadable times as the sole source of
  // notices.
  for (std::size_t k = 0; k < times.size(); ++k)
    rows.push_back(fmt::format("T1,{0},{0},S1,{1}", times[k].first, k + 1));
  const auto r = run_rows(H, rows);
  const auto& b = r.chunk.blocks.front();
  ASSERT_EQ(b.rows.size(), times.size());
  std::size_t bad = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(times[k].first);
    EXPECT_EQ(b.rows[k].arrival, times[k].second);
    EXPECT_EQ(b.rows[k].departure, times[k].second);
    // A bad text is reported once for arrival and once for departure. Eight bad forms thus make 16
    // notices, and the empty time adds none.
    bad += times[k].second == st::BAD_TIME ? 2 : 0;
  }
  EXPECT_EQ(r.notices.size(), bad);
}

TEST(StopTimesRows, ProblemCharactersOncePerChunk) {
  const auto r = run_rows(H, {"T1,,,S\x01,1", "T1,,,S\t2,2", "T1,,,S\x02\t,3"});
  EXPECT_EQ(test_support::notice_texts(r.notices, "{rule}@{line}:{observed}"),
            (std::vector<std::string>{"ARC_021@2:U+0001", "ARC_030@3:U+0009"}));
}

// The boarding and Flex rules of a row with every field of their notices:
// the trip as entity (absent without a trip_id), the registry's severity and
// the rule's remediation besides what the table above compares.
struct FullExpected {
  std::string rule;
  std::uint64_t line;
  // For STM_037 the observed value is the arrival cell even when it is blank, hence "" there,
  // while STM_034 has no observed value at all.
  Opt entity, field, observed, expected;
  std::string message;
};

struct FullCase {
  std::string name;
  std::string header;
  std::vector<std::string> rows;
  std::vector<FullExpected> notices;
  // GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
  // failure would show the bytes of the struct.
  friend void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }
};

// What depends on the rule alone, kept apart so that the case table need not repeat it for every
// notice.
struct RuleTexts {
  gtfs_core::enums::Severity severity;
  std::string remediation;
};

// As the rule table and the texts give them.
const std::map<std::string, RuleTexts>& rule_texts() {
  using enum gtfs_core::enums::Severity;
  // Shared by the three boarding-type rules below; the map keeps its own copies, so this local may
  // end with the call.
  const std::string enum_fix = "Alanı geçerli bir GTFS biniş/iniş enum değerine (0-3) ayarlayın.";
  // Built on the first call and kept until the program ends, which makes the returned reference
  // valid for callers. A rule newly used in full_cases needs an entry here, because the test looks
  // it up with at().
  static const std::map<std::string, RuleTexts> m = {
      {"STM_003", {CRITICAL, "HH:MM:SS formatında arrival_time girin."}},
      {"STM_004", {CRITICAL, "HH:MM:SS formatında departure_time girin."}},
      {"STM_010", {HIGH, enum_fix}},
      {"STM_018", {MEDIUM, enum_fix}},
      {"STM_019", {MEDIUM, enum_fix}},
      {"STM_034", {MEDIUM, "Her iki zaman alanını birlikte doldurun veya ikisini de boş bırakın."}},
      {"STM_037", {HIGH, "Flex stop_times satırlarında arrival_time ve departure_time alanlarını kaldırın."}},
      {"STM_046", {CRITICAL, "Her stop_times satırına geçerli bir trip_id girin."}},
      {"STM_054",
       {HIGH, "Flex penceresi olan stop_times satırlarında continuous_pickup'ı 1 yapın veya alanı boş bırakın."}},
      {"STM_055",
       {HIGH, "Flex penceresi olan stop_times satırlarında continuous_drop_off'u 1 yapın veya alanı boş bırakın."}},
      {"STM_058", {CRITICAL, "Flex pencere alanlarını HH:MM:SS formatında girin."}},
  };
  return m;
}

const std::string DROP_OFF = H + ",drop_off_type";
// A Flex row that breaks no other rule: boarding by telephone, a booking
// rule, a stop and no location.
const std::string FLEX =
    "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
    "start_pickup_drop_off_window,end_pickup_drop_off_window,pickup_booking_rule_id";
// Has no time columns, so the rules about arrival_time and departure_time cannot mix into the
// continuous boarding cases.
const std::string CONTINUOUS =
    "trip_id,stop_id,stop_sequence,pickup_type,drop_off_type,continuous_pickup,continuous_drop_off,"
    "start_pickup_drop_off_window,end_pickup_drop_off_window,pickup_booking_rule_id";
const std::string RANGE_0_3 = "drop_off_type 0, 1, 2 veya 3 olmalıdır.";
// For text that is not a u32; a readable number above 3 gets RANGE_0_3. The border is 4294967295,
// which still reads, against 4294967296, which does not.
const std::string U32 = "'drop_off_type' için u32 bekleniyor, alınan: ";
const std::string STM_037_TEXT = "trip_id 'T1' Flex penceresi tanımlı iken arrival_time/departure_time yasaktır.";
// The value read and " yasaktır." complete the message. The number is printed, not the cell: "+3"
// appears as 3.
const std::string CP = "trip_id 'T1' Flex penceresi tanımlı iken continuous_pickup=";
const std::string CD = "trip_id 'T1' Flex penceresi tanımlı iken continuous_drop_off=";

// Rows here have a pickup booking rule wherever a Flex window is given, and on-request boarding
// types, so the other Flex rules keep quiet and the listed notices come from the rule under test.
std::vector<FullCase> full_cases() {
  // One bound is enough to make a window, and an unreadable bound counts as well: 8:0:00 gives
  // STM_058 and still STM_037. The times are treated differently: xx with 08:30:00 gives STM_037,
  // but xx with yy or with an empty cell does not, so at least one time must be readable. The
  // value shown is then the arrival text xx, although the departure is the one that read.
  return {
      {"DropOffTypeOutOfRange",
       DROP_OFF,
       {"T1,,,S1,1,4", "T1,,,S1,2,4294967295", ",,,S1,3,9"},
       {{"STM_010", 2, "T1", "drop_off_type", "4", "0-3", RANGE_0_3},
        {"STM_010", 3, "T1", "drop_off_type", "4294967295", "0-3", RANGE_0_3},
        {"STM_046", 4, {}, "trip_id", "", {}, "trip_id zorunludur."},
        {"STM_010", 4, {}, "drop_off_type", "9", "0-3", RANGE_0_3}}},
      {"DropOffTypeUnreadable",
       DROP_OFF,
       {"T1,,,S1,1,x", "T1,,,S1,2,-1", "T1,,,S1,3,4294967296", "T1,,,S1,4,+", "T1,,,S1,5, 1 x "},
       {{"STM_010", 2, "T1", "drop_off_type", "x", "0-3", U32 + "x"},
        {"STM_010", 3, "T1", "drop_off_type", "-1", "0-3", U32 + "-1"},
        {"STM_010", 4, "T1", "drop_off_type", "4294967296", "0-3", U32 + "4294967296"},
        {"STM_010", 5, "T1", "drop_off_type", "+", "0-3", U32 + "+"},
        {"STM_010", 6, "T1", "drop_off_type", "1 x", "0-3", U32 + "1 x"}}},
      {"DropOffTypeValid", DROP_OFF, {"T1,,,S1,1,0", "T1,,,S1,2,3", "T1,,,S1,3,+2", "T1,,,S1,4, 1 ", "T1,,,S1,5,"}, {}},
      {"FlexWindowWithTimes",
       FLEX,
       {"T1,08:30:00,08:30:00,S1,1,2,2,08:00:00,09:00:00,B1", "T1, 08:40:00 ,,S1,2,2,2,08:00:00,09:00:00,B1",
        "T1,,08:50:00,S1,3,2,2,08:00:00,09:00:00,B1"},
       {{"STM_037", 2, "T1", "arrival_time", "08:30:00", "(boş)", STM_037_TEXT},
        {"STM_034",
         3,
         "T1",
         "departure_time",
         {},
         "dolu",
         "trip_id 'T1' satırında arrival_time tanımlı ama departure_time eksik."},
        {"STM_037", 3, "T1", "arrival_time", "08:40:00", "(boş)", STM_037_TEXT},
        {"STM_034",
         4,
         "T1",
         "arrival_time",
         {},
         "dolu",
         "trip_id 'T1' satırında departure_time tanımlı ama arrival_time eksik."},
        {"STM_037", 4, "T1", "arrival_time", "", "(boş)", STM_037_TEXT}}},
      {"FlexOneSidedOrUnreadableWindow",
       FLEX,
       {"T1,08:30:00,08:30:00,S1,1,2,2,,09:00:00,B1", "T1,08:30:00,08:30:00,S1,2,2,2,08:00:00,,B1",
        "T1,08:30:00,08:30:00,S1,3,2,2,8:0:00,09:00:00,B1"},
       {{"STM_037", 2, "T1", "arrival_time", "08:30:00", "(boş)", STM_037_TEXT},
        {"STM_037", 3, "T1", "arrival_time", "08:30:00", "(boş)", STM_037_TEXT},
        {"STM_058", 4, "T1", "start_pickup_drop_off_window", "8:0:00", "HH:MM:SS",
         "'start_pickup_drop_off_window' " + TIME2 + "8:0:00"},
        {"STM_037", 4, "T1", "arrival_time", "08:30:00", "(boş)", STM_037_TEXT}}},
      {"FlexTimesThatDoNotRead",
       FLEX,
       {"T1,xx,08:30:00,S1,1,2,2,08:00:00,09:00:00,B1", "T1,xx,yy,S1,2,2,2,08:00:00,09:00:00,B1",
        "T1,xx,,S1,3,2,2,08:00:00,09:00:00,B1"},
       {{"STM_003", 2, "T1", "arrival_time", "xx", "HH:MM:SS", "'arrival_time' " + TIME2 + "xx"},
        {"STM_037", 2, "T1", "arrival_time", "xx", "(boş)", STM_037_TEXT},
        {"STM_003", 3, "T1", "arrival_time", "xx", "HH:MM:SS", "'arrival_time' " + TIME2 + "xx"},
        {"STM_004", 3, "T1", "departure_time", "yy", "HH:MM:SS", "'departure_time' " + TIME2 + "yy"},
        {"STM_003", 4, "T1", "arrival_time", "xx", "HH:MM:SS", "'arrival_time' " + TIME2 + "xx"},
        {"STM_034",
         4,
         "T1",
         "departure_time",
         {},
         "dolu",
         "trip_id 'T1' satırında arrival_time tanımlı ama departure_time eksik."}}},
      {"FlexNearMisses",
       FLEX,
       {"T1,08:30:00,08:30:00,S1,1,2,2,,,B1", "T1,,,S1,2,2,2,08:00:00,09:00:00,B1",
        "T1, , ,S1,3,2,2,08:00:00,09:00:00,B1"},
       {}},
      {"ContinuousBoardingInAWindow",
       CONTINUOUS,
       {"T1,S1,1,2,2,0,,08:00:00,09:00:00,B1", "T1,S1,2,2,2,2,,08:00:00,09:00:00,B1",
        "T1,S1,3,2,2,3,,08:00:00,09:00:00,B1", "T1,S1,4,2,2,,0,08:00:00,09:00:00,B1", "T1,S1,5,2,2,,2,,09:00:00,B1",
        "T1,S1,6,2,2,,3,08:00:00,,B1", "T1,S1,7,2,2,+3, 0 ,08:00:00,09:00:00,B1"},
       {{"STM_054", 2, "T1", "continuous_pickup", "0", "1 or empty", CP + "0 yasaktır."},
        {"STM_054", 3, "T1", "continuous_pickup", "2", "1 or empty", CP + "2 yasaktır."},
        {"STM_054", 4, "T1", "continuous_pickup", "3", "1 or empty", CP + "3 yasaktır."},
        {"STM_055", 5, "T1", "continuous_drop_off", "0", "1 or empty", CD + "0 yasaktır."},
        {"STM_055", 6, "T1", "continuous_drop_off", "2", "1 or empty", CD + "2 yasaktır."},
        {"STM_055", 7, "T1", "continuous_drop_off", "3", "1 or empty", CD + "3 yasaktır."},
        {"STM_054", 8, "T1", "continuous_pickup", "3", "1 or empty", CP + "3 yasaktır."},
        {"STM_055", 8, "T1", "continuous_drop_off", "0", "1 or empty", CD + "0 yasaktır."}}},
      {"ContinuousBoardingNearMisses",
       CONTINUOUS,
       // Allowed values in a window, and forbidden ones without a window; an
       // unreadable or out-of-range value is its own rule's, kept apart.
       {"T1,S1,1,2,2,1,1,08:00:00,09:00:00,B1", "T1,S1,2,2,2,,,08:00:00,09:00:00,B1", "T1,S1,3,2,2,0,2,,,B1",
        "T1,S1,4,2,2,4,x,08:00:00,09:00:00,B1"},
       {{"STM_018", 5, "T1", "continuous_pickup", "4", "0-3", "continuous_pickup 0, 1, 2 veya 3 olmalıdır."},
        {"STM_019", 5, "T1", "continuous_drop_off", "x", "0-3",
         "'continuous_drop_off' için u32 bekleniyor, alınan: x"}}},
  };
}

class StopTimesRowRules : public testing::TestWithParam<FullCase> {};

TEST_P(StopTimesRowRules, EveryField) {
  const FullCase& c = GetParam();
  // booking stays false, so the chunk has no booking rules in this table.
  const RowRun r = run_rows(c.header, c.rows);
  // Stops the test on a length mismatch before the loop can index past the end of r.notices.
  ASSERT_EQ(r.notices.size(), c.notices.size());
  for (std::size_t i = 0; i < c.notices.size(); ++i) {
    const Notice& n = r.notices[i];
    const FullExpected& e = c.notices[i];
    SCOPED_TRACE(e.rule + " #" + std::to_string(i));
    EXPECT_EQ(n.rule_id, e.rule);
    // at() throws for a rule missing from the table, which fails the test instead of comparing
    // against empty texts.
    const RuleTexts& texts = rule_texts().at(e.rule);
    EXPECT_EQ(n.severity, texts.severity);
    // Holds for a row without a trip_id too: the type stays Trip while the entity id is absent.
    EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Trip);
    EXPECT_EQ(n.entity_id, e.entity);
    EXPECT_EQ(n.file, "stop_times.txt");
    EXPECT_EQ(n.line, e.line);
    EXPECT_EQ(n.field, e.field);
    EXPECT_EQ(n.observed_value, e.observed);
    EXPECT_EQ(n.expected_value, e.expected);
    EXPECT_EQ(n.message, e.message);
    EXPECT_EQ(n.remediation, texts.remediation);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTimesRowRules, testing::ValuesIn(full_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
