/*
 * Tests several rules of check_remaining_analytics: letter case of names, missing headsigns,
 * unused stops, platforms far from their station, stations without platforms, and long or distant
 * transfers. Small builders append records to a Feed and give them line numbers that reappear in
 * the expected texts. notices() then builds the indexes, runs the whole family and keeps one
 * rule's notices, and run() turns those into text. Parameterized tests compare the full texts,
 * while the NoticeFields tests look at what the text leaves out, such as scope key, file and
 * remediation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/src/k6_analytics/remaining_analytics.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::dlat_km;
using k6_fixture::Feed;
using platform::SmallStr;
namespace k2 = gtfs_pipeline::k2;

constexpr double LAT = k6_fixture::BASE_LAT;
constexpr double LON = k6_fixture::BASE_LON;

// The whole family on the feed; the notices of one rule, one text each.
std::vector<gtfs_core::notice::Notice> notices(const Feed& f, std::string_view rule,
                                               const gtfs_config::ValidatorConfig& config = {}) {
  setenv("GTFS_QUIET", "1", 1);
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  const ShapeIndex shapes = ShapeIndex::build(f.r);
  const RailIndex rail = RailIndex::build(f.r);
  // Left empty: the rules tested here must find what they need in the records, the indexes and the
  // config.
  const gtfs_pipeline::k5_derived::DerivedData derived;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_remaining_analytics(f.r, derived, config, st, shapes, rail.shapes, out, counter);
  std::vector<gtfs_core::notice::Notice> got;
  // The output mixes the notices of the whole family. Filtering keeps their relative order, which
  // the expected lists depend on. The notice numbers run across rules, so run() leaves them out of
  // its text.
  for (auto& n : out)
    if (n.rule_id == rule) got.push_back(std::move(n));
  return got;
}

// "entity|line|field|observed|expected|message" and "|key=value" per detail.
std::vector<std::string> run(const Feed& f, std::string_view rule, const gtfs_config::ValidatorConfig& config = {}) {
  return test_support::notice_texts(notices(f, rule, config),
                                    "{entity}|{line}|{field}|{observed}|{expected}|{message}{details}",
                                    test_support::BAR_EACH);
}

// Tests fill this by position, as in {"P", 0, "Peron", "S1", AT_612}, so a new member belongs at
// the end. A stop sits on the base point unless told otherwise. A nullopt name and an empty one
// are different inputs with different expected texts.
struct StopSpec {
  std::string id;
  std::optional<std::uint32_t> location_type;
  std::optional<std::string> name = std::nullopt;
  std::string parent = "";  // the raw parent_station cell
  std::optional<double> lat = LAT, lon = LON;
  std::string lat_cell = "", lon_cell = "";  // raw cells, for untyped coordinates
};

// Fills the typed fields and the raw cells separately, so a test can make them disagree, for
// example a coordinate that is absent as a number but present as text.
void add_stop(Feed& f, const StopSpec& s) {
  k2::stops::StopRecord r;
  r.stop_id = s.id;
  r.location_type = s.location_type;
  r.stop_name = s.name;
  r.stop_lat = s.lat;
  r.stop_lon = s.lon;
  // Cells are matched to columns by position, so this order must stay that of `r.raw.cells` below.
  const std::vector<std::string> header{"stop_id", "stop_lat", "stop_lon", "parent_station"};
  r.raw.columns = k2::row_access::ColumnTable::from_header(header);
  r.raw.cells = {SmallStr(s.id), SmallStr(s.lat_cell), SmallStr(s.lon_cell), SmallStr(s.parent)};
  r.line = f.r.stops.size() + 2;
  f.r.stops.push_back(std::move(r));
}

// Stop times that only mark stops as used.
void use_stops(Feed& f, const std::vector<std::string>& ids) {
  // Fills the set of used ids without adding any rows, so rules that read stop_times rows find
  // nothing extra.
  for (const auto& id : ids) f.r.stop_times_index.stop_id_set.insert(SmallStr(id));
}

// A short name can be absent or empty. The expected texts need the difference from a filled one: a
// route with an empty short name is named by its route_id.
void route(Feed& f, std::string id, std::optional<std::string> short_name, std::optional<std::string> long_name,
           std::optional<std::string> desc = std::nullopt) {
  k2::routes::RouteRecord r;
  r.route_id = std::move(id);
  r.route_short_name = std::move(short_name);
  r.route_long_name = std::move(long_name);
  r.route_desc = std::move(desc);
  r.route_type = 3;
  r.line = f.r.routes.size() + 2;
  f.r.routes.push_back(std::move(r));
}

// A trip with a headsign; an index past the intern table when `dangling`.
void headsign_trip(Feed& f, std::string_view id, std::string_view headsign, bool dangling = false) {
  k2::trips::TripRecord t;
  t.trip_id = SmallStr(id);
  // Index 1000 is far beyond what these feeds intern, so a rule has to check the index before
  // looking the text up. The headsign argument is ignored in that case.
  t.trip_headsign = dangling ? 1000 : test_support::intern(f.r.trip_intern.trip_headsign, headsign);
  // Intern skips the empty text; a text of spaces is stored as written.
  t.line = f.r.trips.size() + 2;
  f.r.trips.push_back(std::move(t));
}

// stop_times rows of one trip with their stop_headsign texts (empty: none).
void headsign_rows(Feed& f, std::string_view trip, const std::vector<std::pair<std::uint32_t, std::string>>& rows) {
  // Headsign texts are stored by line and not with the row, so line numbers must be unique across
  // the trips of one feed: a second text on the same line would replace the first.
  std::vector<k6_fixture::Call> calls;
  for (const auto& [line, text] : rows) {
    calls.push_back({"S", k6_fixture::NO_SEQ, line});
    if (!text.empty()) f.r.stop_times_index.headsigns[line] = SmallStr(text);
  }
  f.stop_times(trip, calls);
}

// The caller chooses the line, unlike in the other builders, because tests with repeated pairs
// check which of the rows is named.
void transfer(Feed& f, std::string from, std::string to, std::optional<std::uint32_t> type,
              std::optional<std::uint32_t> min_time, std::uint64_t line) {
  k2::transfers::TransferRecord t;
  t.from_stop_id = std::move(from);
  t.to_stop_id = std::move(to);
  t.transfer_type = type;
  t.min_transfer_time = min_time;
  t.line = line;
  f.r.transfers.push_back(std::move(t));
}

// ---- letter case

struct CaseCase {
  // Both flags may be false, for a text that neither rule reports; no case sets both.
  const char* name;
  const char* text;
  bool caps, lower;
};

class LetterCase : public ::testing::TestWithParam<CaseCase> {};

// Each text is run through both rules, so a text reported by the wrong rule fails as surely as one
// that is missed.
TEST_P(LetterCase, StopNamesAreTestedByUnicodeCase) {
  const CaseCase& c = GetParam();
  Feed f;
  add_stop(f, {"S1", std::nullopt, c.text});
  use_stops(f, {"S1"});
  const std::string caps = fmt::format("S1|2|stop_name|{0}|-|'S1' durağının adı tamamen büyük harf: '{0}'.", c.text);
  const std::string lower = fmt::format("S1|2|stop_name|{0}|-|'S1' durağının adı tamamen küçük harf: '{0}'.", c.text);
  EXPECT_EQ(run(f, "DQ_018"), c.caps ? std::vector<std::string>{caps} : std::vector<std::string>{});
  EXPECT_EQ(run(f, "DQ_019"), c.lower ? std::vector<std::string>{lower} : std::vector<std::string>{});
}

// The cases fix the least number of letters: four capitals are passed over and five are reported,
// while for small letters two are passed over and three are reported. Only letters count, so "A-1
// HAT 12" has four and "12 abc" has three. One letter of the other case is enough to clear a text
// of both rules, and letters without case satisfy neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, LetterCase,
    ::testing::Values(
        CaseCase{"six_capitals", "MERKEZ", true, false}, CaseCase{"four_capitals", "ABCD", false, false},
        CaseCase{"dotted_capital_i", "İSTANBUL", true, false}, CaseCase{"turkish_capitals", "ŞİŞLİ", true, false},
        CaseCase{"digits_do_not_count", "A-1 HAT 12", false, false}, CaseCase{"mixed", "Merkez", false, false},
        CaseCase{"one_small_letter", "ABCDe", false, false}, CaseCase{"greek_capitals", "ΑΘΗΝΑ", true, false},
        CaseCase{"lower", "merkez", false, true}, CaseCase{"turkish_lower", "çarşı", false, true},
        CaseCase{"two_letters", "ab", false, false}, CaseCase{"three_letters", "abc", false, true},
        CaseCase{"digits_before", "12 abc", false, true}, CaseCase{"one_capital", "abc D", false, false},
        CaseCase{"caseless_letters", "新宿駅西口前", false, false}, CaseCase{"digits_only", "123456", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every scan once, with the records each scan must pass over.
Feed mixed_case_feed(bool caps) {
  // Works byte by byte, which is enough for the ASCII texts below but not for Turkish letters,
  // which take two bytes in UTF-8. The cast to unsigned char is needed because std::toupper is
  // undefined for negative values other than EOF.
  const auto t = [caps](std::string s) {
    if (!caps) return s;
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  Feed f;
  add_stop(f, {"S1", std::nullopt, t("merkez istasyon")});
  add_stop(f, {"S2", std::nullopt});                      // no name
  add_stop(f, {"", std::nullopt, t("bos kimlik")});       // no id
  add_stop(f, {"S3", 1, t("liman")});                     // stations count too
  route(f, "R1", "12", t("merkez - liman"));              // short name
  route(f, "R2", "", t("sahil yolu"), t("sahil hatti"));  // empty short name
  route(f, "", "9", t("kimliksiz hat"));
  headsign_trip(f, "T1", t("otogar"));
  headsign_trip(f, "", t("kimliksiz"));
  // Written in mixed case whatever `caps` says, so neither form of the feed may report it.
  headsign_trip(f, "T2", "Otogar");
  headsign_trip(f, "T3", "", true);
  // One text on three rows: the smallest line stands for it.
  headsign_rows(f, "T1", {{40, t("liman yonu")}, {41, t("iskele")}, {42, ""}});
  // T2 comes later but holds the smallest line of the shared text, 12 against 40 in T1. A rule
  // that kept the first row it met would name the wrong line.
  headsign_rows(f, "T2", {{12, t("liman yonu")}, {30, t("liman yonu")}, {31, "Karma"}});
  return f;
}

// The feed in one letter case: the rule of that case reports it, the other
// rule nothing.
struct CaseForm {
  const char* name;
  bool caps;
  const char* rule;
  const char* other_rule;
  std::vector<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const CaseForm& c, std::ostream* os) { *os << c.name; }

class LetterCaseForm : public ::testing::TestWithParam<CaseForm> {};

// Running the opposite rule on the same feed shows that the mixed-case and missing texts don't
// slip into either rule.
TEST_P(LetterCaseForm, ReportsExactly) {
  const CaseForm& c = GetParam();
  EXPECT_EQ(run(mixed_case_feed(c.caps), c.rule), c.expected);
  EXPECT_TRUE(run(mixed_case_feed(c.caps), c.other_rule).empty());
}

// The order is part of the expectation: stops, then routes with the long name before the
// description, then trips, then stop headsigns by line. The two rules name a route differently: R1
// appears as '12', its short name, in capitals but as 'R1' in small letters. R2 has an empty short
// name and is named by its id in both.
INSTANTIATE_TEST_SUITE_P(
    Forms, LetterCaseForm,
    ::testing::Values(
        CaseForm{"AllCapsScansInOrder",
                 true,
                 "DQ_018",
                 "DQ_019",
                 {
                     "S1|2|stop_name|MERKEZ ISTASYON|-|'S1' durağının adı tamamen büyük harf: 'MERKEZ ISTASYON'.",
                     "S3|5|stop_name|LIMAN|-|'S3' durağının adı tamamen büyük harf: 'LIMAN'.",
                     "R1|2|route_long_name|MERKEZ - LIMAN|-|'12' hattının uzun adı tamamen büyük harf: 'MERKEZ - "
                     "LIMAN'.",
                     "R2|3|route_long_name|SAHIL YOLU|-|'R2' hattının uzun adı tamamen büyük harf: 'SAHIL YOLU'.",
                     "R2|3|route_desc|SAHIL HATTI|-|'R2' hattının açıklaması tamamen büyük harf: 'SAHIL HATTI'.",
                     "T1|2|trip_headsign|OTOGAR|-|'T1' seferinin yön adı tamamen büyük harf: 'OTOGAR'.",
                     "-|12|stop_headsign|LIMAN YONU|-|stop_headsign değeri tamamen büyük harf: 'LIMAN YONU'.",
                     "-|41|stop_headsign|ISKELE|-|stop_headsign değeri tamamen büyük harf: 'ISKELE'.",
                 }},
        CaseForm{"AllLowerNamesRoutesByTheirId",
                 false,
                 "DQ_019",
                 "DQ_018",
                 {
                     "S1|2|stop_name|merkez istasyon|-|'S1' durağının adı tamamen küçük harf: 'merkez istasyon'.",
                     "S3|5|stop_name|liman|-|'S3' durağının adı tamamen küçük harf: 'liman'.",
                     "R1|2|route_long_name|merkez - liman|-|'R1' hattının uzun adı tamamen küçük harf: 'merkez - "
                     "liman'.",
                     "R2|3|route_long_name|sahil yolu|-|'R2' hattının uzun adı tamamen küçük harf: 'sahil yolu'.",
                     "R2|3|route_desc|sahil hatti|-|'R2' hattının açıklaması tamamen küçük harf: 'sahil hatti'.",
                     "T1|2|trip_headsign|otogar|-|'T1' seferinin yön adı tamamen küçük harf: 'otogar'.",
                     "-|12|stop_headsign|liman yonu|-|stop_headsign değeri tamamen küçük harf: 'liman yonu'.",
                     "-|41|stop_headsign|iskele|-|stop_headsign değeri tamamen küçük harf: 'iskele'.",
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LetterCase, NoticeFieldsAndRemediations) {
  const auto caps = notices(mixed_case_feed(true), "DQ_018");
  const auto lower = notices(mixed_case_feed(false), "DQ_019");
  // Stops the test before the loop indexes eight notices that may not be there.
  ASSERT_EQ(caps.size(), 8u);
  ASSERT_EQ(lower.size(), 8u);
  using gtfs_core::enums::EntityType;
  // The arrays below run parallel to the expected lists above: two stops, three route texts, one
  // trip and two stop headsigns. Adding a reported record to mixed_case_feed means extending each
  // of them.
  const EntityType types[] = {EntityType::Stop,  EntityType::Stop, EntityType::Route, EntityType::Route,
                              EntityType::Route, EntityType::Trip, EntityType::Row,   EntityType::Row};
  const char* files[] = {"stops.txt",  "stops.txt", "routes.txt",     "routes.txt",
                         "routes.txt", "trips.txt", "stop_times.txt", "stop_times.txt"};
  const char* caps_fix[] = {"Durak adını düzgün harf kuralıyla yazın (ör. 'Merkez İstasyon').",
                            "Durak adını düzgün harf kuralıyla yazın (ör. 'Merkez İstasyon').",
                            "Hat adını düzgün harf kuralıyla yazın.",
                            "Hat adını düzgün harf kuralıyla yazın.",
                            "Hat açıklamasını düzgün harf kuralıyla yazın.",
                            "Yön adını düzgün harf kuralıyla yazın.",
                            "Yön adını düzgün harf kuralıyla yazın.",
                            "Yön adını düzgün harf kuralıyla yazın."};
  const char* lower_fix[] = {"Durak adını başlık harfiyle yazın (ör. 'Merkez İstasyon').",
                             "Durak adını başlık harfiyle yazın (ör. 'Merkez İstasyon').",
                             "Hat adını başlık harfiyle yazın.",
                             "Hat adını başlık harfiyle yazın.",
                             "Hat açıklamasını başlık harfiyle yazın.",
                             "Yön adını başlık harfiyle yazın.",
                             "Yön adını başlık harfiyle yazın.",
                             "Yön adını başlık harfiyle yazın."};
  for (std::size_t i = 0; i < 8; ++i) {
    for (const auto* n : {&caps[i], &lower[i]}) {
      EXPECT_EQ(n->entity_type, types[i]) << i;
      EXPECT_EQ(n->file, files[i]) << i;
      // Holds for the stop headsigns too, which belong to no entity: there both values are absent.
      EXPECT_EQ(n->scope_key, n->entity_id) << i;
      EXPECT_FALSE(n->expected_value) << i;
      EXPECT_FALSE(n->details) << i;
    }
    EXPECT_EQ(caps[i].remediation.view(), caps_fix[i]) << i;
    EXPECT_EQ(lower[i].remediation.view(), lower_fix[i]) << i;
  }
}

TEST(LetterCase, OneNoticePerDistinctStopHeadsign) {
  Feed f;
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  for (std::uint32_t line = 600; line > 100; --line) rows.emplace_back(line, "MERKEZ");
  headsign_rows(f, "T1", rows);
  headsign_rows(f, "T2", {{50, "LIMAN"}, {700, "MERKEZ"}});
  EXPECT_EQ(run(f, "DQ_018"), (std::vector<std::string>{
                                  "-|50|stop_headsign|LIMAN|-|stop_headsign değeri tamamen büyük harf: 'LIMAN'.",
                                  "-|101|stop_headsign|MERKEZ|-|stop_headsign değeri tamamen büyük harf: 'MERKEZ'.",
                              }));
}

// ---- missing trip_headsign

struct HeadsignCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> trips;  // trip_id, headsign ("~" past the table)
  std::vector<std::string> expected;
};

class MissingHeadsign : public ::testing::TestWithParam<HeadsignCase> {};

// The "~" marker makes the trip's headsign index dangle; the text itself is not stored.
TEST_P(MissingHeadsign, CountsTripsWithoutHeadsign) {
  const HeadsignCase& c = GetParam();
  Feed f;
  for (const auto& [id, h] : c.trips) headsign_trip(f, id, h, h == "~");
  EXPECT_EQ(run(f, "DQ_020"), c.expected);
}

// There is no tolerated share: one trip in two is enough. The 4 of 10 are the blank T2, the
// dangling T3, the empty T4 and T10, whose single character is the ideographic space and so must
// be trimmed as Unicode white space. A trip without an id is not counted as missing, though its
// headsign is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingHeadsign,
    ::testing::Values(
        HeadsignCase{"all_present", {{"T1", "A"}, {"T2", "B"}}, {}}, HeadsignCase{"no_trips", {}, {}},
        HeadsignCase{"one_missing_is_enough",
                     {{"T1", "A"}, {"T2", ""}},
                     {"-|-|trip_headsign|1/2|-|trips.txt'te önerilen trip_headsign alanı 1/2 satırda boş — yolcu "
                      "bilgi sistemleri için doldurulması önerilir."}},
        HeadsignCase{"blank_and_dangling_count",
                     {{"T1", "A"},
                      {"T2", "  "},
                      {"T3", "~"},
                      {"T4", ""},
                      {"T5", "B"},
                      {"T6", "C"},
                      {"T7", "D"},
                      {"T8", "E"},
                      {"T9", "F"},
                      {"T10", "\u3000"}},
                     {"-|-|trip_headsign|4/10|-|trips.txt'te önerilen trip_headsign alanı 4/10 satırda boş — yolcu "
                      "bilgi sistemleri için doldurulması önerilir."}},
        HeadsignCase{"empty_trip_id_not_counted", {{"", ""}, {"T1", "A"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MissingHeadsign, NoticeFields) {
  Feed f;
  headsign_trip(f, "T1", "");
  const auto got = notices(f, "DQ_020");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entity_type, gtfs_core::enums::EntityType::Feed);
  EXPECT_EQ(got[0].file, "trips.txt");
  // The notice speaks for the whole feed, so it has no entity, scope or line to point at.
  EXPECT_FALSE(got[0].entity_id || got[0].scope_key || got[0].line || got[0].expected_value);
  EXPECT_EQ(got[0].remediation.view(), "trips.txt'teki trip_headsign sütununu doldurun.");
}

// ---- stops that no trip serves

TEST(UnusedStop, OnlyPlatformsNoTripServes) {
  // A platform here is a stop whose location_type is 0 or absent; types 1 to 4 are passed over.
  // GROUP is on no trip but belongs to a location group, which counts as use. P2 has no name and
  // is shown by its id, while P3 has an empty name and is shown with empty quotes.
  Feed f;
  add_stop(f, {"USED", std::nullopt, "Kullanılan"});
  add_stop(f, {"GROUP", 0, "Bölge"});
  add_stop(f, {"P1", 0, "Liman"});
  add_stop(f, {"P2", std::nullopt});
  add_stop(f, {"P3", std::nullopt, ""});
  add_stop(f, {"ST", 1});
  add_stop(f, {"E", 2});
  add_stop(f, {"N", 3});
  add_stop(f, {"B", 4});
  add_stop(f, {"", std::nullopt});
  use_stops(f, {"USED"});
  f.r.location_group_stops.push_back({"G", "GROUP", 2});
  // An empty stop_id in a group, beside the stop with an empty id above: neither may lead to a
  // notice.
  f.r.location_group_stops.push_back({"G", "", 3});
  EXPECT_EQ(run(f, "STP_020"), (std::vector<std::string>{
                                   "P1|4|-|-|-|'Liman' durağı (kod: 'P1') hiçbir seferde kullanılmıyor.",
                                   "P2|5|-|-|-|'P2' durağı (kod: 'P2') hiçbir seferde kullanılmıyor.",
                                   "P3|6|-|-|-|'' durağı (kod: 'P3') hiçbir seferde kullanılmıyor.",
                               }));
  const auto got = notices(f, "STP_020");
  EXPECT_EQ(got[0].entity_type, gtfs_core::enums::EntityType::Stop);
  EXPECT_EQ(got[0].scope_key, "P1");
  EXPECT_EQ(got[0].file, "stops.txt");
  EXPECT_EQ(got[0].remediation.view(), "Durağı kaldırın veya ilgili bir sefere ekleyin.");
}

// ---- platforms far from their station

struct FarCase {
  const char* name;
  std::vector<StopSpec> stops;
  std::vector<std::string> expected;
};

class FarPlatform : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarPlatform, MeasuresAgainstTheParent) {
  Feed f;
  for (const auto& s : GetParam().stops) add_stop(f, s);
  gtfs_config::ValidatorConfig config;
  config.stop_far_from_parent_m = 500;
  EXPECT_EQ(run(f, "STP_029", config), GetParam().expected);
}

// 612 m north of the base point, where S1 stands by default, and so beyond the 500 m that the test
// configures.
const double AT_612 = LAT + dlat_km(0.612);
const std::string FAR_612 =
    "P|3|parent_station|612m|≤ 500m|'P' kodlu 'Peron' durağı üst istasyonundan (S1) 612m uzakta (eşik: "
    "500m).|parent_id=S1";

// The raw cells stand in when a typed coordinate is absent, for the platform as well as the
// parent, with blanks around the number or the parent id trimmed. A cell that is no number, such
// as "abc", leaves the stop without a place and unreported. Seventeen significant digits bring a
// double back exactly, so the distance remains 612 m. The parent's own location_type doesn't
// matter, but an entrance is not measured.
INSTANTIATE_TEST_SUITE_P(
    Cases, FarPlatform,
    ::testing::Values(
        FarCase{"near", {{"S1", 1}, {"P", 0, "Peron", "S1", LAT + dlat_km(0.4996)}}, {}},
        FarCase{"far", {{"S1", 1}, {"P", 0, "Peron", "S1", AT_612}}, {FAR_612}},
        FarCase{"padded_parent_cell", {{"S1", 1}, {"P", std::nullopt, "Peron", " S1\t", AT_612}}, {FAR_612}},
        FarCase{"parent_not_in_stops", {{"S2", 1}, {"P", 0, "Peron", "S1", AT_612}}, {}},
        FarCase{"parent_without_coordinates",
                {{"S1", 1, std::nullopt, "", std::nullopt, std::nullopt}, {"P", 0, "Peron", "S1", AT_612}},
                {}},
        FarCase{
            "platform_without_coordinates", {{"S1", 1}, {"P", 0, "Peron", "S1", std::nullopt, LON, "abc", "29"}}, {}},
        FarCase{"raw_coordinates_of_the_platform",
                {{"S1", 1},
                 {"P", 0, "Peron", "S1", std::nullopt, std::nullopt, fmt::format(" {:.17g} ", AT_612),
                  fmt::format("{:.17g}", LON)}},
                {FAR_612}},
        FarCase{"raw_coordinates_of_the_parent",
                {{"S1", 1, std::nullopt, "", std::nullopt, LON, fmt::format("{:.17g}", LAT), "29"},
                 {"P", 0, "Peron", "S1", AT_612}},
                {FAR_612}},
        FarCase{"entrance_is_not_a_platform", {{"S1", 1}, {"P", 2, "Peron", "S1", AT_612}}, {}},
        FarCase{"any_parent_with_coordinates", {{"S1", 0}, {"P", 0, "Peron", "S1", AT_612}}, {FAR_612}},
        FarCase{"no_name_shows_the_id",
                {{"S1", 1}, {"P", 0, std::nullopt, "S1", AT_612}},
                {"P|3|parent_station|612m|≤ 500m|'P' kodlu 'P' durağı üst istasyonundan (S1) 612m uzakta (eşik: "
                 "500m).|parent_id=S1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FarPlatform, TheThresholdItselfIsNotFar) {
  Feed f;
  add_stop(f, {"S1", 1});
  add_stop(f, {"P", 0, "Peron", "S1", AT_612});
  gtfs_config::ValidatorConfig config;
  // Has to equal the distance computed by the rule to the last bit, so it uses the same function
  // on the same coordinates, platform first, and not the nominal 612.
  const double d = haversine_km(AT_612, LON, LAT, LON) * 1000.0;
  config.stop_far_from_parent_m = d;
  EXPECT_TRUE(run(f, "STP_029", config).empty());
  // The largest double below d. Lowering the limit by this one step must produce the notice, which
  // shows that the comparison is strict.
  config.stop_far_from_parent_m = std::nextafter(d, 0.0);
  ASSERT_EQ(notices(f, "STP_029", config).size(), 1u);
  const auto n = notices(f, "STP_029", config)[0];
  EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Stop);
  EXPECT_EQ(n.scope_key, "P");
  EXPECT_EQ(n.file, "stops.txt");
  EXPECT_EQ(n.remediation.view(), "Durak koordinatlarını veya parent_station referansını düzeltin.");
}

// ---- stations without platforms

TEST(StationWithoutPlatforms, OnlyPlatformsCount) {
  // The stops that point at a station are added after it, so the parents in use have to be
  // collected before any station is judged: ST2 would otherwise be reported. ST4 has no name, and
  // its id takes the name's place in the text.
  Feed f;
  add_stop(f, {"ST1", 1, "Gar"});          // only an entrance points at it
  add_stop(f, {"ST2", 1, "Liman"});        // a platform points at it
  add_stop(f, {"ST3", 1, "İskele"});       // through a padded cell
  add_stop(f, {"ST4", 1});                 // nothing at all, no name
  add_stop(f, {"", 1, "Boş"});             // no id
  add_stop(f, {"E1", 2, "Giriş", "ST1"});  //
  add_stop(f, {"N1", 3, "Düğüm", "ST4"});  //
  add_stop(f, {"P2", 0, "Peron", "ST2"});  //
  // An absent location_type counts as a platform and the padded cell is trimmed, so ST3 is not
  // reported.
  add_stop(f, {"P3", std::nullopt, "", " ST3 "});
  const std::string tail =
      "istasyonunun hiç peronu yok — hiçbir durak (location_type=0) onu parent_station olarak kullanmıyor; yalnız "
      "giriş/düğüm kayıtları bağlı olabilir.";
  EXPECT_EQ(run(f, "STP_030"), (std::vector<std::string>{
                                   fmt::format("ST1|2|-|-|-|'ST1' kodlu 'Gar' {}", tail),
                                   fmt::format("ST4|5|-|-|-|'ST4' kodlu 'ST4' {}", tail),
                               }));
  const auto got = notices(f, "STP_030");
  EXPECT_EQ(got[0].entity_type, gtfs_core::enums::EntityType::Stop);
  EXPECT_EQ(got[0].scope_key, "ST1");
  EXPECT_EQ(got[0].file, "stops.txt");
  EXPECT_EQ(got[0].remediation.view(),
            "İstasyona bağlı peronlarda (location_type=0) parent_station alanını doldurun veya istasyonu kaldırın.");
}

// ---- average minimum transfer time

struct AverageCase {
  const char* name;
  std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> transfers;  // type, time
  std::vector<std::string> expected;
};

class LongTransfers : public ::testing::TestWithParam<AverageCase> {};

// The line numbers only keep the records distinct; the notice covers the whole feed and names none
// of them.
TEST_P(LongTransfers, AveragesTimedTransfers) {
  Feed f;
  std::uint64_t line = 2;
  for (const auto& [type, time] : GetParam().transfers) transfer(f, "A", "B", type, time, line++);
  EXPECT_EQ(run(f, "OPR_014"), GetParam().expected);
}

// The minutes are passed as text and not computed from `avg`, so that the expected rounding is
// stated by each case and not repeated from the rule.
std::string opr014(std::uint64_t avg, std::uint64_t n, std::string_view minutes) {
  return fmt::format(
      "-|-|min_transfer_time|{0}s ({1})|≤ 600s|Feed genelinde {1} zamanlı aktarmanın ortalama min_transfer_time "
      "değeri {0}s ({2} dakika).",
      avg, n, minutes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongTransfers,
    ::testing::Values(AverageCase{"just_above", {{2, 600}, {2, 602}}, {opr014(601, 2, "10.0")}},
                      AverageCase{"at_the_limit", {{2, 600}, {2, 600}}, {}},
                      AverageCase{"rounded_down", {{2, 1}, {2, 2}}, {}},
                      AverageCase{"rounded_down_above", {{2, 601}, {2, 602}}, {opr014(601, 2, "10.0")}},
                      AverageCase{"tie_goes_to_even", {{2, 615}}, {opr014(615, 1, "10.2")}},
                      AverageCase{"stored_above_the_tie", {{2, 603}}, {opr014(603, 1, "10.1")}},
                      AverageCase{"untimed_types_ignored",
                                  {{0, 5000}, {1, 5000}, {3, 5000}, {std::nullopt, 5000}, {2, std::nullopt}, {2, 700}},
                                  {opr014(700, 1, "11.7")}},
                      AverageCase{"no_timed_transfer", {{0, 5000}, {2, std::nullopt}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LongTransfers, NoticeFields) {
  Feed f;
  transfer(f, "A", "B", 2, 900, 2);
  const auto got = notices(f, "OPR_014");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entity_type, gtfs_core::enums::EntityType::Feed);
  EXPECT_EQ(got[0].file, "transfers.txt");
  EXPECT_FALSE(got[0].entity_id || got[0].scope_key || got[0].line || got[0].details);
  EXPECT_EQ(got[0].remediation.view(),
            "Aktarma sürelerini gözden geçirin; uzun aktarmalar yolcu deneyimini olumsuz etkiler.");
}

// ---- transfers between distant stops

std::string trf011(std::string_view from, std::string_view to, std::uint64_t line, std::string_view dist,
                   std::uint64_t rows = 1) {
  // The entity and the field each contain a bar of their own, "S1|S2" and
  // "from_stop_id|to_stop_id", so this text has two more bars than those of other rules. The
  // repeat count adds both a sentence and a detail, and only when the pair occurs more than once.
  std::string s = fmt::format(
      "{0}|{1}|{2}|from_stop_id|to_stop_id|{3}m|≤ 2000m|'{0}' → '{1}' aktarması {3}m uzaklıkta — yürüyüş mesafesi "
      "2000m eşiğini aşıyor.",
      from, to, line, dist);
  if (rows > 1) s += fmt::format(" Bu çift {0} aktarma satırında tekrarlanıyor.|transfer_rows={0}", rows);
  return s;
}

struct DistantCase {
  const char* name;
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> transfers;  // from, to, line
  std::vector<std::string> expected;
};

class DistantTransfer : public ::testing::TestWithParam<DistantCase> {};

// S1 at the base, S2 2000.4 m north, NEAR 1999.9 m north, NULL near (0, 0),
// FAR 12 km north of NULL (itself away from (0, 0)).
TEST_P(DistantTransfer, PairsInStopIdOrder) {
  Feed f;
  f.stop("S1", LAT, LON);
  f.stop("S2", LAT + dlat_km(2.0004), LON);
  f.stop("S3", LAT + dlat_km(5), LON);
  f.stop("NEAR", LAT + dlat_km(1.9999), LON);
  f.stop("NULL", 0.05, 0.05);
  f.stop("FAR", 0.05 + dlat_km(12), 0.05);
  f.stop("NOWHERE", std::nullopt, std::nullopt);
  // Type 0 and no minimum time: the distance rule applies without either being set to a timed
  // transfer.
  for (const auto& [from, to, line] : GetParam().transfers) transfer(f, from, to, 0, std::nullopt, line);
  EXPECT_EQ(run(f, "TRF_011"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DistantTransfer,
    ::testing::Values(DistantCase{"just_beyond", {{"S1", "S2", 4}}, {trf011("S1", "S2", 4, "2000")}},
                      DistantCase{"just_within", {{"S1", "NEAR", 4}}, {}},
                      DistantCase{"same_stop", {{"S1", "S1", 4}}, {}}, DistantCase{"empty_from", {{"", "S2", 4}}, {}},
                      DistantCase{"unknown_or_unplaced_stop", {{"S1", "X", 4}, {"S1", "NOWHERE", 5}}, {}},
                      DistantCase{"near_null_island", {{"NULL", "FAR", 4}, {"FAR", "NULL", 5}}, {}},
                      DistantCase{
                          "repeated_pair",
                          {{"S1", "S2", 5}, {"S1", "S2", 9}, {"S1", "NEAR", 10}, {"S1", "S2", 12}, {"S2", "S1", 13}},
                          {trf011("S1", "S2", 5, "2000", 3), trf011("S2", "S1", 13, "2000")}},
                      DistantCase{"sorted_by_from_then_to",
                                  {{"S3", "S1", 2}, {"S2", "S3", 3}, {"S1", "S3", 4}, {"S1", "S2", 5}},
                                  {trf011("S1", "S2", 5, "2000"), trf011("S1", "S3", 4, "5000"),
                                   trf011("S2", "S3", 3, "3000"), trf011("S3", "S1", 2, "5000")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DistantTransfer, NoticeFields) {
  Feed f;
  f.stop("S1", LAT, LON);
  f.stop("S2", LAT + dlat_km(3), LON);
  transfer(f, "S1", "S2", 0, std::nullopt, 2);
  const auto got = notices(f, "TRF_011");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entity_type, gtfs_core::enums::EntityType::Transfer);
  EXPECT_EQ(got[0].scope_key, "S1|S2");
  EXPECT_EQ(got[0].file, "transfers.txt");
  // The pair occurs once, so there is no transfer_rows detail.
  EXPECT_FALSE(got[0].details);
  EXPECT_EQ(got[0].remediation.view(),
            "Aktarma tanımını gözden geçirin; çok uzak duraklar arasındaki aktarma yolcular için zorlayıcı olabilir.");
}

}  // namespace
