/*
 * Runs validate_stops on short stops.txt texts and compares what comes back. The table cases
 * render the whole notice list as text, so wording, order and count are checked together. The
 * later tests look at the missing code and zone notices, which are held back until the rows are
 * done and then come out singly or as one summary, and at the values kept in the records. The
 * helpers build the CSV text with a fixed header, so a row in a case has to follow that column
 * order.
 */
#include "pipeline/src/k2/stops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_core::enums::EntityType;
using gtfs_pipeline::k2::stops::validate_stops;
using k2_fixture::raw_file;
using k2_fixture::render_all;

// One stops.txt and the complete list of notices it must give, in order.
struct Case {
  const char* name;
  std::string csv;
  // A rendered notice is rule, entity, line, field, observed value, expected value and message,
  // joined by '|', with any details last. "-" stands for an absent part and nothing between two
  // bars for an empty string: "stop_id||-" is an empty cell with no expected value.
  std::vector<std::string> notices;
};

class StopRows : public testing::TestWithParam<Case> {};

// Comparing the full list means that an unexpected notice fails the case, so "clean" proves
// silence with an empty list.
TEST_P(StopRows, GiveExactlyTheseNotices) {
  const auto out = validate_stops(raw_file("stops.txt", GetParam().csv));
  EXPECT_EQ(render_all(out.notices), GetParam().notices);
}

// Seven columns; a case appends optional ones after location_type, and its rows need their commas
// in the same order.
const std::string H = "stop_id,stop_code,stop_name,stop_lat,stop_lon,zone_id,location_type";

// The lines are views, some of them into strings joined at the call. Those temporaries last until
// the full call expression ends, and the text is copied into s before that.
std::string rows(std::string header, std::initializer_list<std::string_view> lines) {
  std::string s = std::move(header) + "\n";
  for (const auto l : lines) s.append(l).append("\n");
  return s;
}

// Builds values at a length limit. Fifty "Ğ" take 100 bytes in UTF-8 yet pass the limit of 50 for
// stop_code, so characters are counted, not bytes; 51 "x" are refused.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A repeated code is compared after trimming and refers to the first row with it: S3 names ' ',
// not S2. Coordinates may lie on the limits, so 90 and -180 pass and 90.0001 does not, while " 45"
// is unreadable because of its space. Name and description are compared trimmed and without regard
// to case, also beyond ASCII, as with Σ and σ. Two stops without a code give one summary if no
// stop has a code, but two notices if a third stop has one. Case names must be valid in test
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopRows,
    testing::Values(
        Case{"clean",
             rows(H + ",stop_timezone,wheelchair_boarding,stop_access,platform_code,tts_stop_name,stop_url,stop_desc",
                  {"S1,101,Central,41.0,29.0,Z1,0,Europe/Istanbul,1,2,5,Central station,https://s.example,Main hall",
                   "S2,102,Platform 2,90,-180,Z1,1,,0,0,Gleis5,,,", "S3,,,,,,3,,,,,,,", "S4,,,,,,4,,,,,,,",
                   "S5,,Door,1,1,,2,,,,,,,",
                   "S6," + repeat("Ğ", 50) + "," + repeat("Ş", 100) + ",-90,180,Z2,,,2,,A,,,"}),
             {}},
        Case{"header_only", H + "\n", {"STP_018|-|-|-|-|-|stops.txt dosyasında hiç durak kaydı yok."}},
        Case{"identifier_and_codes",
             rows(H, {" ,C1,A,1,1,Z,", "S2,C1,B,1,1,Z,", "S3, C1 ,C,1,1,Z,", "S4," + repeat("x", 51) + ",D,1,1,Z,"}),
             {"STP_002|-|2|stop_id||-|stop_id zorunludur.",
              "STP_039|S2|3|stop_code|C1|unique within the feed|stop_code 'C1' hem ' ' hem 'S2' duraklarında "
              "kullanılıyor.",
              "STP_039|S3|4|stop_code|C1|unique within the feed|stop_code 'C1' hem ' ' hem 'S3' duraklarında "
              "kullanılıyor.",
              "STP_028|S4|5|stop_code|51|≤50|'S4' durağının stop_code değeri 51 karakter; 50 karakteri aşıyor."}},
        // 3, 4 and invalid types above 4 need no name, place, code or zone;
        // an entrance needs a name and a place but no code or zone.
        Case{"location_types",
             rows(H, {"S1,,,,,,7", "S2,,,,,,x", "S3,,,,,,2", "S4,,,,,,4"}),
             {"STP_008|S1|2|location_type|7|0-4|location_type 7 geçerli bir değer değil (0-4 olmalı).",
              "STP_008|S2|3|location_type|x|0-4|'location_type' için u32 bekleniyor, alınan: x",
              "STP_003|S2|3|stop_name||-|'S2' durağı için durak adı (stop_name) zorunludur.",
              "STP_006|S2|3|stop_lat||[-90, 90]|'S2' durağı için enlem (stop_lat) zorunludur.",
              "STP_007|S2|3|stop_lon||[-180, 180]|'S2' durağı için boylam (stop_lon) zorunludur.",
              "STP_003|S3|4|stop_name||-|'S3' durağı için durak adı (stop_name) zorunludur.",
              "STP_006|S3|4|stop_lat||[-90, 90]|'S3' durağı için enlem (stop_lat) zorunludur.",
              "STP_007|S3|4|stop_lon||[-180, 180]|'S3' durağı için boylam (stop_lon) zorunludur.",
              "STP_022|S2|3|stop_code||-|'S2' durağında stop_code eksik.|affected_stops=1;example_stops=S2",
              "STP_033|S2|3|zone_id|-|-|'S2' durağında zone_id eksik; ücret hesaplamaları etkilenebilir."
              "|affected_stops=1;example_stops=S2"}},
        Case{"coordinates",
             rows(H, {"S1,1,A, 45,inf,Z,", "S2,2,B,NaN,180.5,Z,", "S3,3,C,90.0001,-1e3,Z,", "S4,4,D,-91.5,x,Z,"}),
             {"STP_004|S1|2|stop_lat|45|[-90, 90]|'stop_lat' için sonlu bir f64 bekleniyor, alınan:  45",
              "STP_005|S1|2|stop_lon|inf|[-180, 180]|'stop_lon' için sonlu bir f64 bekleniyor, alınan: inf",
              "STP_004|S2|3|stop_lat|NaN|[-90, 90]|'stop_lat' için sonlu bir f64 bekleniyor, alınan: NaN",
              "STP_005|S2|3|stop_lon|180.5|[-180, 180]|stop_lon 180.5 değeri [-180, 180] aralığı dışında.",
              "STP_003|S3|4|stop_lat|90.0001|[-90, 90]|stop_lat 90.0001 değeri [-90, 90] aralığı dışında.",
              "STP_005|S3|4|stop_lon|-1000|[-180, 180]|stop_lon -1000 değeri [-180, 180] aralığı dışında.",
              "STP_003|S4|5|stop_lat|-91.5|[-90, 90]|stop_lat -91.5 değeri [-90, 90] aralığı dışında.",
              "STP_005|S4|5|stop_lon|x|[-180, 180]|'stop_lon' için sonlu bir f64 bekleniyor, alınan: x"}},
        Case{"names_and_descriptions",
             rows(H + ",stop_desc,tts_stop_name",
                  {"S1,1,Central,1,1,Z,, central ,", "S2,2," + repeat("n", 101) + ",1,1,Z,,,",
                   "S3,3,İstasyon,1,1,Z,,i̇STASYON,<b>Ist</b>", "S4,4,Σ,1,1,Z,,σ,"}),
             {"STP_031|S1|2|stop_desc|central|-|'S1' durağının stop_name ve stop_desc değerleri aynı: 'Central'.",
              "STP_019|S2|3|stop_name|101|≤100|'S2' durağının stop_name değeri 101 karakter; 100 karakteri aşıyor.",
              "STP_031|S3|4|stop_desc|i̇STASYON|-|'S3' durağının stop_name ve stop_desc değerleri aynı: 'İstasyon'.",
              "STP_023|S3|4|tts_stop_name|<b>Ist</b>|-|'S3' durağının tts_stop_name değeri '<' veya '>' karakteri "
              "içeriyor.",
              "STP_031|S4|5|stop_desc|σ|-|'S4' durağının stop_name ve stop_desc değerleri aynı: 'Σ'."}},
        Case{"other_fields",
             rows(H + ",stop_timezone,wheelchair_boarding,stop_access,platform_code,stop_url",
                  {"S1,1,A,1,1,Z,,europe/istanbul,3,3,Gleis 5,www.example", "S2,2,B,1,1,Z,,,x,+x,Track-3,",
                   "S3,3,C,1,1,Z,,,,,PLATFORM A,", "S4,4,D,1,1,Z,,,,,Andén 4,"}),
             {"STP_014|S1|2|stop_timezone|europe/istanbul|-|stop_timezone 'europe/istanbul' geçerli bir IANA saat "
              "dilimi değil.",
              "STP_013|S1|2|wheelchair_boarding|3|0, 1 or 2|wheelchair_boarding 0, 1 veya 2 olmalıdır.",
              "STP_024|S1|2|stop_access|3|0–2|'S1' durağında stop_access '3' geçersiz.",
              "STP_044|S1|2|platform_code|Gleis 5|-|platform_code 'Gleis 5' gereksiz platform/track sözcüğü "
              "içeriyor; yalnız tanımlayıcı olmalı.",
              "STP_042|S1|2|stop_url|www.example|-|stop_url geçerli bir URL değil.",
              "STP_013|S2|3|wheelchair_boarding|x|0, 1 or 2|'wheelchair_boarding' için u32 bekleniyor, alınan: x",
              "STP_024|S2|3|stop_access|+x|0–2|'stop_access' için u32 bekleniyor, alınan: +x",
              "STP_044|S2|3|platform_code|Track-3|-|platform_code 'Track-3' gereksiz platform/track sözcüğü "
              "içeriyor; yalnız tanımlayıcı olmalı.",
              "STP_044|S3|4|platform_code|PLATFORM A|-|platform_code 'PLATFORM A' gereksiz platform/track sözcüğü "
              "içeriyor; yalnız tanımlayıcı olmalı.",
              "STP_044|S4|5|platform_code|Andén 4|-|platform_code 'Andén 4' gereksiz platform/track sözcüğü "
              "içeriyor; yalnız tanımlayıcı olmalı."}},
        // Two stops without a code: one summary where no stop has a code.
        Case{"codes_never_used",
             rows(H, {"S1,,A,1,1,Z,", "S2,,B,1,1,Z,"}),
             {"STP_022|-|-|stop_code|2|-|Feed genelinde stop_code hiç kullanılmamış: 2 durakta eksik — yolcular "
              "durağı kısa kodla tanıyamaz.|affected_stops=2;example_stops=S1, S2"}},
        Case{"codes_partly_used",
             rows(H, {"S1,,A,1,1,Z,", "S2,,B,1,1,Z,", "S3,3,C,1,1,Z,"}),
             {"STP_022|S1|2|stop_code||-|'S1' durağında stop_code eksik.|affected_stops=1;example_stops=S1",
              "STP_022|S2|3|stop_code||-|'S2' durağında stop_code eksik.|affected_stops=1;example_stops=S2"}},
        Case{"one_stop_without_code",
             rows(H, {"S1,,A,1,1,Z,"}),
             {"STP_022|S1|2|stop_code||-|'S1' durağında stop_code eksik.|affected_stops=1;example_stops=S1"}},
        // A stop without id counts but gives no example.
        Case{"summary_examples_skip_missing_ids",
             rows("stop_code,stop_name,stop_lat,stop_lon,zone_id", {",A,1,1,Z", ",B,1,1,Z"}),
             {"STP_022|-|-|stop_code|2|-|Feed genelinde stop_code hiç kullanılmamış: 2 durakta eksik — yolcular "
              "durağı kısa kodla tanıyamaz.|affected_stops=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes n stops that are complete except for the column switched off, so the notices come from
// that column alone.
std::string many_stops(std::size_t n, bool with_code, bool with_zone) {
  std::string csv = H + "\n";
  // Stop i stands on line i + 1, below the header.
  for (std::size_t i = 1; i <= n; ++i)
    csv += fmt::format("S{},{},N,1,1,{},\n", i, with_code ? fmt::format("C{}", i) : "", with_zone ? "Z" : "");
  return csv;
}

// The held-back notices: per row up to their limit, one summary beyond it.
// Either way they used their counter values, so later ids skip them.
TEST(Stops, MissingZonesHeldBackUpTo50) {
  auto out = validate_stops(raw_file("stops.txt", many_stops(50, true, false)));
  ASSERT_EQ(out.notices.size(), 50u);
  EXPECT_EQ(out.notices[49].line, 51u);
  EXPECT_EQ(out.notices[49].id, "k2/STP_033#50");

  out = validate_stops(raw_file("stops.txt", many_stops(51, true, false)));
  // One stop more replaces the separate notices with a single summary.
  ASSERT_EQ(out.notices.size(), 1u);
  const auto& s = out.notices[0];
  // The count covers all 51 stops, but the examples end after the first five.
  EXPECT_EQ(k2_fixture::render(s),
            "STP_033|-|-|zone_id|51|-|51 durakta zone_id eksik — ücret bölgesi tabanlı hesaplamalar etkilenebilir."
            "|affected_stops=51;example_stops=S1, S2, S3, S4, S5");
  // The summary speaks for many stops, so it belongs to the feed and has neither an entity id nor
  // a line.
  EXPECT_EQ(s.entity_type, EntityType::Feed);
  EXPECT_EQ(s.file, "stops.txt");
  EXPECT_EQ(s.remediation, "Ücret hesabı gerekiyorsa ilgili duraklara zone_id ekleyin.");
  // The 51 held-back notices used the numbers 1 to 51 although they are not shown, so the summary
  // takes 52.
  EXPECT_EQ(s.id, "k2/STP_033#52");
}

TEST(Stops, MissingCodesSummaryWhenPartlyUsedBeyond50) {
  std::string csv = many_stops(51, false, true);
  // One stop with a code is enough to switch the wording from "never used" to "partly used".
  // Without it the same 51 stops would give the other message.
  csv += "S52,C52,N,1,1,Z,\n";
  const auto out = validate_stops(raw_file("stops.txt", csv));
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_EQ(k2_fixture::render(out.notices[0]),
            "STP_022|-|-|stop_code|51|-|51 durakta stop_code eksik (feed'de stop_code kısmen kullanılıyor) — "
            "yolcular bu durakları kısa kodla tanıyamaz.|affected_stops=51;example_stops=S1, S2, S3, S4, S5");
  EXPECT_EQ(out.notices[0].remediation,
            "stops.txt'teki ilgili duraklara yolcuların tanıyabileceği stop_code değerleri ekleyin.");
  // Both groups come after the per-row notices, codes first.
  const auto both = validate_stops(raw_file("stops.txt", H + "\nS1,,,1,1,,\nS2,,B,1,1,,\n"));
  // S1 lacks name, code and zone, S2 lacks code and zone. No stop has a code, so the two missing
  // codes merge into one STP_022, while the two missing zones stay separate: four notices in all.
  EXPECT_EQ(test_support::rule_ids(both.notices),
            (std::vector<std::string>{"STP_003", "STP_022", "STP_033", "STP_033"}));
}

// The records hold what could be read, whether or not it is valid; a notice about a value does not
// remove it. The first row has values that read but break rules, the second has values that do not
// read or are blank.
TEST(Stops, RecordsKeepWhatCouldBeRead) {
  const auto out = validate_stops(raw_file(
      "stops.txt",
      "stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,wheelchair_boarding,stop_access,stop_timezone,"
      "level_id,tts_stop_name,stop_url,parent_station\n"
      " S1 , C ,  Central ,95.5,-0.5,9,3,4, Nowhere ,L1 , Tts ,bad,P\n"
      "S2,,,x, 1,x,x,x,,  ,,\n"));
  ASSERT_EQ(out.records.size(), 2u);
  const auto& a = out.records[0];
  // The id keeps its padding, while the code and the name below are trimmed.
  EXPECT_EQ(a.stop_id, " S1 ");
  EXPECT_EQ(a.stop_code, "C");
  EXPECT_EQ(a.stop_name, "Central");
  // Outside [-90, 90] but a readable number, so it is kept, as are the types 9, 3 and 4 below.
  EXPECT_EQ(a.stop_lat, 95.5);
  EXPECT_EQ(a.stop_lon, -0.5);
  EXPECT_EQ(a.location_type, 9u);
  EXPECT_EQ(a.wheelchair_boarding, 3u);
  EXPECT_EQ(a.stop_access, 4u);
  EXPECT_EQ(a.stop_timezone, "Nowhere");
  // Padding is kept here as well, yet the level_id of the second row, made of spaces alone,
  // becomes absent.
  EXPECT_EQ(a.level_id, "L1 ");
  EXPECT_EQ(a.tts_stop_name, "Tts");
  EXPECT_EQ(a.stop_url, "bad");
  EXPECT_EQ(a.raw.get("parent_station"), "P");
  EXPECT_EQ(a.line, 2u);
  const auto& b = out.records[1];
  EXPECT_EQ(b.stop_lat, std::nullopt);
  // The cell is " 1": the leading space makes it unreadable, so it is dropped like the "x" before
  // it.
  EXPECT_EQ(b.stop_lon, std::nullopt);
  EXPECT_EQ(b.location_type, std::nullopt);
  EXPECT_EQ(b.level_id, std::nullopt);
  EXPECT_EQ(b.stop_url, std::nullopt);
  // The second row has 12 cells under 13 columns, so this cell is missing from the text and reads
  // as empty.
  EXPECT_EQ(b.raw.get("parent_station"), "");
}

}  // namespace
