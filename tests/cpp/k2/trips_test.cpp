/*
 * Feeds small trips.txt texts through trips::validate_trips_with_limits and pins down the notices,
 * records and lookup tables that come back. The helper run packs a text into a one-entry archive
 * and validates it; the parameterized cases compare the notices of a text, while a separate test
 * reads the records together with the tables their indexes point into. Two further tests need no
 * file and exercise the parts such a result is built from: the interning of repeated texts and the
 * compact optional fields of a record.
 */
#include "pipeline/src/k2/trips.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace trips = gtfs_pipeline::k2::trips;
using k2_fixture::Row;

// Validates the text as the single entry of an archive. The byte total starts at 0 in each call,
// so no case depends on what another has read.
trips::TripsValidated run(const std::string& csv) {
  const auto zip = zip_test::single_entry("trips.txt", csv);
  std::uint64_t total = 0;
  auto out = trips::validate_trips_with_limits(k2_fixture::header_file("trips.txt", csv), zip, nullptr, total);
  EXPECT_TRUE(out.has_value());
  // After a failed expectation the caller gets an empty result, so its comparisons fail normally
  // instead of reading a value that is not there.
  return out ? std::move(*out) : trips::TripsValidated{};
}

struct Case {
  // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits and
  // underscores only.
  std::string name;
  std::string csv;
  std::vector<Row> expected;
};

std::vector<Case> cases() {
  // A row without bikes_allowed brings TRP_021 into the expected list, so cases about other
  // columns fill it with 0, which counts as given.
  const std::string h = "trip_id,route_id,service_id,bikes_allowed\n";
  // TRP_021 carries the line of the first row that lacks the value, or no line when no row has
  // one. It names at most five trips, and an ellipsis stands for missing rows left unnamed, also
  // for one without a trip_id: bikes_tie_up lacks 3 values, names T7 and T8 and ends in the
  // ellipsis.
  return {
      {"required_ids",
       h + ",R,S,0\nT2,,S,0\nT3,R,,0\nT4, ,S,0\nT5,R\n",
       {{"TRP_001", 2, std::nullopt, "trip_id", "", std::nullopt, "trip_id zorunludur."},
        {"TRP_031", 3, std::nullopt, "route_id", "", std::nullopt, "route_id zorunludur."},
        {"TRP_035", 4, std::nullopt, "service_id", "", "(dolu)",
         "service_id zorunludur; boş bırakılan sefer hiçbir takvime bağlanmaz."},
        {"ARC_012", 6, "trips.txt", std::nullopt, "2 columns (expected 4)", std::nullopt,
         "'trips.txt' 6. satırda sondaki 2 isteğe bağlı alan atlanmış (2 sütun, başlık: 4)."},
        {"TRP_035", 6, std::nullopt, "service_id", "", "(dolu)",
         "service_id zorunludur; boş bırakılan sefer hiçbir takvime bağlanmaz."},
        {"DQ_016", 5, "trips.txt", "route_id", "1 rows", std::nullopt,
         "'trips.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: route_id."},
        {"TRP_021", 6, std::nullopt, "bikes_allowed", "1/5", "0",
         "5 seferin 1 tanesinde bikes_allowed belirtilmemiş (20%). Örnek seferler: T5."}}},
      {"columns_not_in_header", "bikes_allowed,trip_headsign\n0,\n", {}},
      {"short_name_characters",
       "trip_id,trip_short_name,bikes_allowed\nT1,abcdefghijklmnopqrst,0\nT2,abcdefghijklmnopqrstu,0\n"
       "T3,ççççççççççççççççççççç,0\n,abcdefghijklmnopqrstu,0\n",
       {{"TRP_014", 3, "T2", "trip_short_name", "21", "≤20", "trip_short_name 21 karakter; 20'yi aşmamalıdır."},
        {"TRP_014", 4, "T3", "trip_short_name", "21", "≤20", "trip_short_name 21 karakter; 20'yi aşmamalıdır."},
        {"TRP_001", 5, std::nullopt, "trip_id", "", std::nullopt, "trip_id zorunludur."},
        {"TRP_014", 5, std::nullopt, "trip_short_name", "21", "≤20",
         "trip_short_name 21 karakter; 20'yi aşmamalıdır."}}},
      {"enumerations",
       "trip_id,direction_id,wheelchair_accessible,bikes_allowed,cars_allowed\nT1,+1,2,0,2\nT2,-1,x,x,7\n"
       "T3, 1.0 ,3,3,y\nT4,5,,1,\n",
       {{"TRP_005", 3, "T2", "direction_id", "-1", "0 or 1", "direction_id '-1' geçersiz; 0 veya 1 olmalıdır."},
        {"TRP_006", 3, "T2", "wheelchair_accessible", "x", "0, 1 or 2",
         "wheelchair_accessible 'x' sayı olarak okunamıyor."},
        {"TRP_007", 3, "T2", "bikes_allowed", "x", "0, 1 or 2", "bikes_allowed 'x' sayı olarak okunamıyor."},
        {"TRP_032", 3, "T2", "cars_allowed", "7", "0, 1 or 2", "cars_allowed 0, 1 veya 2 olmalıdır."},
        {"TRP_005", 4, "T3", "direction_id", "1.0", "0 or 1", "direction_id '1.0' geçersiz; 0 veya 1 olmalıdır."},
        {"TRP_006", 4, "T3", "wheelchair_accessible", "3", "0, 1 or 2", "wheelchair_accessible 0, 1 veya 2 olmalıdır."},
        {"TRP_007", 4, "T3", "bikes_allowed", "3", "0, 1 or 2", "bikes_allowed 0, 1 veya 2 olmalıdır."},
        {"TRP_032", 4, "T3", "cars_allowed", "y", "0, 1 or 2", "cars_allowed 'y' sayı olarak okunamıyor."},
        {"TRP_005", 5, "T4", "direction_id", "5", "0 or 1", "direction_id 5 geçersiz; 0 veya 1 olmalıdır."},
        {"DQ_016", 4, "trips.txt", "direction_id", "1 rows", std::nullopt,
         "'trips.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: direction_id."}}},
      // One missing of eight is 12.5 %, three of eight 37.5 %: ties go to the even neighbour.
      {"bikes_tie_down",
       h + "T1,R,S,1\nT2,R,S,1\nT3,R,S,1\nT4,R,S,1\nT5,R,S,1\nT6,R,S,1\nT7,R,S,1\nT8,R,S,\n",
       {{"TRP_021", 9, std::nullopt, "bikes_allowed", "1/8", "0",
         "8 seferin 1 tanesinde bikes_allowed belirtilmemiş (12%). Örnek seferler: T8."}}},
      {"bikes_tie_up",
       h + "T1,R,S,1\nT2,R,S,1\nT3,R,S,1\nT4,R,S,1\nT5,R,S,1\n,R,S,\nT7,R,S,\nT8,R,S,\n",
       {{"TRP_001", 7, std::nullopt, "trip_id", "", std::nullopt, "trip_id zorunludur."},
        {"TRP_021", 7, std::nullopt, "bikes_allowed", "3/8", "0",
         "8 seferin 3 tanesinde bikes_allowed belirtilmemiş (38%). Örnek seferler: T7, T8, …."}}},
      {"bikes_examples_capped",
       h + "T1,R,S,1\nT2,R,S,\nT3,R,S,\nT4,R,S,\nT5,R,S,\nT6,R,S,\nT7,R,S,\n",
       {{"TRP_021", 3, std::nullopt, "bikes_allowed", "6/7", "0",
         "7 seferin 6 tanesinde bikes_allowed belirtilmemiş (86%). Örnek seferler: T2, T3, T4, T5, T6, …."}}},
      // An unreadable value counts neither as missing nor as present.
      {"bikes_none_present",
       "trip_id\nT1\nT2\nT3\n",
       {{"TRP_021", std::nullopt, std::nullopt, "bikes_allowed", "3/3", "0",
         "Bu feed'de bikes_allowed alanı hiçbir seferde belirtilmemiş (3 sefer)."}}},
      {"bikes_unreadable_uncounted",
       h + "T1,R,S,x\nT2,R,S,\n",
       {{"TRP_007", 2, "T1", "bikes_allowed", "x", "0, 1 or 2", "bikes_allowed 'x' sayı olarak okunamıyor."},
        {"TRP_021", std::nullopt, std::nullopt, "bikes_allowed", "1/1", "0",
         "Bu feed'de bikes_allowed alanı hiçbir seferde belirtilmemiş (1 sefer)."}}},
      {"safe_duration",
       "trip_id,safe_duration_factor,safe_duration_offset,bikes_allowed\nT1,1.5,-2e1,0\nT2,inf,NaN,0\n"
       ",\"1,5\",,0\n",
       {{"TRP_034", 3, "T2", "safe_duration_factor", "inf", "ondalık sayı",
         "safe_duration_factor 'inf' ondalık sayı olarak okunamıyor."},
        {"TRP_034", 3, "T2", "safe_duration_offset", "NaN", "ondalık sayı",
         "safe_duration_offset 'NaN' ondalık sayı olarak okunamıyor."},
        {"TRP_001", 4, std::nullopt, "trip_id", "", std::nullopt, "trip_id zorunludur."},
        {"TRP_034", 4, "", "safe_duration_factor", "1,5", "ondalık sayı",
         "safe_duration_factor '1,5' ondalık sayı olarak okunamıyor."}}},
      {"header_only",
       h + "\n" + h,
       {{"ARC_034", 2, "trips.txt", std::nullopt, std::nullopt, std::nullopt,
         "'trips.txt' 2. satırı başlık satırının tekrarı — veri olarak okunuyor."},
        {"ARC_035", std::nullopt, "trips.txt", std::nullopt, "trips.txt", std::nullopt,
         "Zorunlu GTFS dosyası 'trips.txt' hiç veri satırı içermiyor."}}},
  };
}

class TripsRows : public ::testing::TestWithParam<Case> {};

TEST_P(TripsRows, GiveExactNotices) {
  EXPECT_EQ(k2_fixture::rows_of(run(GetParam().csv).notices), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Trips, TripsRows, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Trips, RecordsHoldParsedValuesAndIndexes) {
  // Each row holds a pair to tell apart: R1 with and without a trailing space, SH with and without
  // a leading one, a headsign with and without padding, and T1 given twice.
  const auto out =
      run("trip_id,route_id,service_id,shape_id,trip_headsign,block_id,direction_id,wheelchair_accessible,"
          "bikes_allowed,cars_allowed,safe_duration_factor,safe_duration_offset,jp_trip_desc\n"
          "T1,R1,S1, SH,  Centre ,B1,+1,3,1,2,1.5,-0.5,desc one\n"
          "T2,R1,S1,   ,Centre,,x,,,,inf,,\n"
          "T3,R2,S2,SH, ,B1,5,0,0,0,,,\n"
          "T1,R1 ,S1,,,,,,,,,,desc two\n");
  const auto& t = out.intern;
  // The repeated T1 keeps a record of its own. The assertion ends the test here if the count is
  // off, because the records are read by position below.
  ASSERT_EQ(out.records.size(), 4u);
  // Slot 0 holds the empty text, so index 0 in a record means no value. Other texts take the next
  // slot when first seen, and ids are not trimmed, so "R1 " gets slot 3 beside "R1" in slot 1.
  EXPECT_EQ(t.route_id, (std::vector<platform::SmallStr>{"", "R1", "R2", "R1 "}));
  EXPECT_EQ(t.service_id, (std::vector<platform::SmallStr>{"", "S1", "S2"}));
  EXPECT_EQ(t.shape_id, (std::vector<platform::SmallStr>{"", " SH", "SH"}));    // raw, a cell of spaces is none
  EXPECT_EQ(t.trip_headsign, (std::vector<platform::SmallStr>{"", "Centre"}));  // trimmed
  EXPECT_EQ(t.block_id, (std::vector<platform::SmallStr>{"", "B1"}));
  std::vector<std::uint32_t> routes, shapes, headsigns;
  for (const auto& r : out.records) {
    routes.push_back(r.route_id);
    shapes.push_back(r.shape_id);
    headsigns.push_back(r.trip_headsign);
  }
  EXPECT_EQ(routes, (std::vector<std::uint32_t>{1, 1, 2, 3}));
  // Row 2 has three spaces as its shape_id and gets 0 like the empty cell of row 4, while " SH"
  // and "SH" stay apart as 1 and 2.
  EXPECT_EQ(shapes, (std::vector<std::uint32_t>{1, 0, 2, 0}));
  // Trimming makes the first two headsigns one text, so both rows share index 1; the single space
  // in row 3 trims to nothing and gives 0.
  EXPECT_EQ(headsigns, (std::vector<std::uint32_t>{1, 1, 0, 0}));
  const auto& a = out.records[0];
  EXPECT_EQ(a.direction_id, 1u);
  EXPECT_EQ(a.wheelchair_accessible, 3u);  // kept after its notice
  EXPECT_EQ(a.bikes_allowed, 1u);
  EXPECT_EQ(a.cars_allowed, 2u);
  EXPECT_EQ(a.safe_duration_factor, 1.5);
  EXPECT_EQ(a.safe_duration_offset, -0.5);
  EXPECT_EQ(a.line, 2u);
  const auto& b = out.records[1];
  EXPECT_FALSE(b.direction_id);  // unreadable
  EXPECT_FALSE(b.safe_duration_factor);
  // A number outside the allowed values stays in the record as well; only text that cannot be read
  // as a number leaves the field empty.
  EXPECT_EQ(out.records[2].direction_id, 5u);
  // The flags agree with the header, which names trip_headsign and jp_trip_desc but not
  // trip_short_name.
  EXPECT_TRUE(t.has_trip_headsign);
  EXPECT_FALSE(t.has_trip_short_name);
  EXPECT_TRUE(t.has_jp_trip_desc);
  // Keyed by trip_id, so both T1 rows share one entry; T2 and T3 have an empty description and add
  // none.
  ASSERT_EQ(t.jp_trip_desc.size(), 1u);
  EXPECT_EQ(t.jp_trip_desc.at(platform::SmallStr("T1")), platform::SmallStr("desc two"));  // the later row wins
}

// Keys must not refer to the texts of a list that moves as it grows: many
// short values (stored inline) force many reallocations.
TEST(Trips, InternSurvivesGrowth) {
  // The list starts with the empty text, which is why a lookup of "" gives 0 and the first new
  // text gets 1.
  std::vector<platform::SmallStr> list{platform::SmallStr()};
  trips::InternLookup lookup(list);
  EXPECT_EQ(trips::intern_idx("", list, lookup), 0u);
  // A new text is appended and its slot returned: v0 gets 1 and v4999 gets 5000.
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(trips::intern_idx(fmt::format("v{}", i), list, lookup), i + 1);
  // The second pass has to find each text where it was put. A key left pointing at moved storage
  // would miss, and the text would be appended again with an index above 5000.
  for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(trips::intern_idx(fmt::format("v{}", i), list, lookup), i + 1);
  EXPECT_EQ(list.size(), 5001u);
  EXPECT_EQ(trips::intern_idx("", list, lookup), 0u);
}

// The record's compact optionals keep every value std::optional keeps: the
// largest unsigned value and zero are values, not the missing one.
TEST(Trips, CompactOptionalsKeepEveryValue) {
  // No value, zero and the largest value: the three states that a reserved marker number inside
  // the 32 bits would confuse.
  for (const std::optional<std::uint32_t> v :
       {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(0), std::optional<std::uint32_t>(0xFFFFFFFFu)}) {
    trips::OptionalU32 o;
    o = v;
    EXPECT_EQ(static_cast<std::optional<std::uint32_t>>(o), v);
    EXPECT_EQ(o.has_value(), v.has_value());
    EXPECT_EQ(o.value_or(7), v.value_or(7));
    // An empty field must not compare equal to 0, just as an empty std::optional does not.
    EXPECT_EQ(o == 0u, v == 0u);
  }
  // The values are finite throughout, zero and a very large negative one included; infinities and
  // NaN are not tried here.
  for (const std::optional<double> v : {std::optional<double>(), std::optional<double>(0.0),
                                        std::optional<double>(-1e308), std::optional<double>(1.5)}) {
    trips::OptionalFinite o;
    o = v;
    EXPECT_EQ(static_cast<std::optional<double>>(o), v);
    EXPECT_EQ(o.has_value(), v.has_value());
  }
  // A fresh record starts with these fields missing, not with zero.
  EXPECT_FALSE(trips::TripRecord().direction_id);
  EXPECT_FALSE(trips::TripRecord().safe_duration_offset);
}

}  // namespace
