/*
 * Runs small frequencies.txt tables through validate_frequencies and checks the notices, typed
 * records and departure counts that come back. Rows go from a string list through file_of into a
 * RawFile; the notices are turned into text by show_all and compared whole, so their order and
 * wording count too. Other tests look at the records directly or hand them one at a time to
 * run_count. The tests share constant tables and no changing state.
 */
#include "pipeline/src/k2/frequencies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace fq = gtfs_pipeline::k2::frequencies;
using k2_fixture::show_all;

constexpr std::string_view HEADER = "trip_id,start_time,end_time,headway_secs,exact_times";

struct Case {
  const char* name;
  std::vector<std::string_view> rows;
  std::vector<std::string> notices;
};

gtfs_pipeline::k1_parse::RawFile file_of(std::string_view header, const std::vector<std::string_view>& rows) {
  return k2_fixture::raw_file("frequencies.txt", header, rows);
}

const Case CASES[] = {
    {"clean rows: touching windows, 60 s, exact_times written +1 or 01, hours past 24",
     {"T1,06:00:00,07:00:00,600,0", "T1,07:00:00,08:00:00,60,", "T2,06:00:00,07:00:00,700,1",
      "T3,05:00:00,25:00:00,3600,+1", "T4,05:00:00,25:00:00,3600,01"},
     {}},
    {"required values and their syntax",
     {"  ,06:00:00,07:00:00,600,", "T1,6:00,07:00:00,600,", "T2,,,,", "T3,06:00:00,07:0:00,-5,",
      "T4,06:00:00,07:00:00,abc,x"},
     {"FRQ_001 L2 trip_id id=- obs='' exp=- | trip_id zorunludur.",
      "FRQ_002 L3 start_time id='T1' obs='6:00' exp='HH:MM:SS' | 'start_time' için HH:MM:SS bekleniyor, alınan: 6:00",
      "FRQ_002 L4 start_time id='T2' obs='' exp='HH:MM:SS' | start_time zorunludur.",
      "FRQ_003 L4 end_time id='T2' obs='' exp='HH:MM:SS' | end_time zorunludur.",
      "FRQ_004 L4 headway_secs id='T2' obs='' exp='> 0' | headway_secs zorunludur.",
      "FRQ_003 L5 end_time id='T3' obs='07:0:00' exp='HH:MM:SS' | 'end_time' için [H]H:MM:SS bekleniyor "
      "(dakika/saniye iki basamaklı), alınan: 07:0:00",
      "FRQ_004 L5 headway_secs id='T3' obs='-5' exp='> 0' | 'headway_secs' için u32 bekleniyor, alınan: -5",
      "FRQ_004 L6 headway_secs id='T4' obs='abc' exp='> 0' | 'headway_secs' için u32 bekleniyor, alınan: abc",
      "FRQ_007 L6 exact_times id='T4' obs='x' exp='0 or 1' | 'exact_times' için u32 bekleniyor, alınan: x"}},
    {"headway range, window order, exact-times boundary",
     {"T1,06:00:00,07:00:00,0,1", "T2,06:00:00,07:00:00,59,", "T3,08:00:00,08:00:00,600,1",
      "T4,06:00:00,07:00:00,600,1", "T5,06:00:00,07:00:00,600,2"},
     {"FRQ_008 L2 headway_secs id='T1' obs='0' exp='> 0' | headway_secs sıfırdan büyük olmalıdır.",
      "FRQ_009 L3 headway_secs id='T2' obs='59s' exp='≥ 60s' | headway_secs '59' saniye — 1 dakikadan kısa frekans "
      "gerçekçi değil.",
      "FRQ_005 L4 end_time id='T3' obs='08:00:00' exp='start_time'dan sonra' | end_time, start_time'dan sonra "
      "olmalıdır.",
      "FRQ_012 L5 end_time id='T4' obs='07:00:00' exp='last departure + 1..599 s' | exact_times=1 iken end_time "
      "(07:00:00) son seferin kalkışına headway (600 sn) kadar uzakta — son sefer belirsiz kalıyor.",
      "FRQ_007 L6 exact_times id='T5' obs='2' exp='0 or 1' | exact_times 0 veya 1 olmalıdır."}},
    {"overlap against a running end, equal starts, reversed rows",
     {"T1,06:00:00,09:00:00,600,", "T1,07:00:00,07:30:00,600,", "T1,08:00:00,08:30:00,600,",
      "T2,10:00:00,11:00:00,600,", "T2,10:00:00,10:30:00,600,", "T3,09:00:00,10:00:00,600,",
      "T3,08:00:00,09:30:00,600,"},
     {"FRQ_011 L3 start_time id='T1' obs='07:00:00' exp='önceki dönemle çakışmamalı' | trip_id 'T1' için frequencies "
      "dönemleri zaman aralığı çakışıyor.",
      "FRQ_011 L4 start_time id='T1' obs='08:00:00' exp='önceki dönemle çakışmamalı' | trip_id 'T1' için frequencies "
      "dönemleri zaman aralığı çakışıyor.",
      "FRQ_011 L6 start_time id='T2' obs='10:00:00' exp='önceki dönemle çakışmamalı' | trip_id 'T2' için frequencies "
      "dönemleri zaman aralığı çakışıyor.",
      "FRQ_011 L7 start_time id='T3' obs='09:00:00' exp='önceki dönemle çakışmamalı' | trip_id 'T3' için frequencies "
      "dönemleri zaman aralığı çakışıyor."}},
    {"windows that do not take part: reversed, other trip spelling, no trip",
     {"T1,11:00:00,13:00:00,600,", "T1,12:00:00,12:00:00,600,", "T1,14:00:00,12:30:00,600,",
      " T1,11:30:00,12:30:00,600,", ",11:30:00,12:30:00,600,"},
     {"FRQ_005 L3 end_time id='T1' obs='12:00:00' exp='start_time'dan sonra' | end_time, start_time'dan sonra "
      "olmalıdır.",
      "FRQ_005 L4 end_time id='T1' obs='12:30:00' exp='start_time'dan sonra' | end_time, start_time'dan sonra "
      "olmalıdır.",
      "FRQ_001 L6 trip_id id=- obs='' exp=- | trip_id zorunludur."}},
    // 1193047 h is 4294969200 s, 1904 s once cut to 32 bits.
    {"hours near 2^32 are compared in 64 bits",
     {"T1,1193047:00:00,01:00:00,600,", "T2,1193047:00:00,1193048:00:00,600,", "T2,00:40:00,01:00:00,600,",
      "T3,4294967295:00:00,4294967295:30:00,600,1"},
     {"FRQ_005 L2 end_time id='T1' obs='01:00:00' exp='start_time'dan sonra' | end_time, start_time'dan sonra "
      "olmalıdır.",
      "FRQ_012 L5 end_time id='T3' obs='4294967295:30:00' exp='last departure + 1..599 s' | exact_times=1 iken "
      "end_time (4294967295:30:00) son seferin kalkışına headway (600 sn) kadar uzakta — son sefer belirsiz "
      "kalıyor."}},
    {"header only", {}, {}},
};

// In the case near 2^32, T2's first window cut to 32 bits would run from 1904 s to 5504 s and seem
// to overlap 2400 to 3600 s, and T1's start would seem to come before its end at 3600 s. The
// listed notices need 64-bit sums.
TEST(K2Frequencies, RowsGiveExactNotices) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto out = fq::validate_frequencies(file_of(HEADER, c.rows));
    EXPECT_EQ(show_all(out.notices), c.notices);
    // A row with bad values still gives a record, so the counts match even where every row is
    // reported.
    EXPECT_EQ(out.records.size(), c.rows.size());
  }
}

TEST(K2Frequencies, Records) {
  const auto out =
      fq::validate_frequencies(file_of(HEADER, {"  ,06:00:00,25:00:00,0,2", "T1,x,07:00:00,abc,", "T2,06:00:00"}));
  ASSERT_EQ(out.records.size(), 3u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.trip_id, "  ");
  EXPECT_EQ(a.start_time, (gtfs_pipeline::k2::common::GtfsTime{6, 0, 0}));
  EXPECT_EQ(a.end_time, (gtfs_pipeline::k2::common::GtfsTime{25, 0, 0}));
  // 0 and 2 break the rules but parse as numbers, so the record keeps them; abc in the next row
  // does not parse and becomes nullopt.
  EXPECT_EQ(a.headway_secs, 0u);
  EXPECT_EQ(a.exact_times, 2u);
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(out.records[1].start_time, std::nullopt);
  EXPECT_EQ(out.records[1].headway_secs, std::nullopt);
  // A short row reads its missing cells as blank.
  EXPECT_EQ(out.records[2].end_time, std::nullopt);
  EXPECT_EQ(out.records[2].raw.get("end_time"), "");
  // The short last row also lacks headway_secs, which is checked after the two times, so its
  // notice comes last.
  EXPECT_EQ(out.notices.back().rule_id, "FRQ_004");
  EXPECT_EQ(out.notices.back().entity_type, gtfs_core::enums::EntityType::Trip);
  // Without a trip_id column there is nothing to require.
  const auto bare = fq::validate_frequencies(file_of("start_time,end_time,headway_secs", {"06:00:00,07:00:00,600"}));
  EXPECT_TRUE(bare.notices.empty());
  EXPECT_EQ(bare.records[0].trip_id, "");
}

TEST(K2Frequencies, RunCountIn64Bits) {
  const auto out = fq::validate_frequencies(
      file_of(HEADER, {"T1,00:00:00,4294967295:00:00,1,", "T1,06:00:00,09:00:00,600,", "T1,06:00:00,06:00:00,600,",
                       "T1,06:00:00,09:00:00,0,", ",06:00:00,09:00:00,600,", "T2,06:00:00,06:09:00,600,"}));
  ASSERT_EQ(out.records.size(), 6u);
  // 4294967295 h at one run a second is 15461882262000 runs, far past 32 bits; the literal is
  // widened first so that the expected product does not wrap either.
  EXPECT_EQ(fq::run_count(out.records[0]), std::uint64_t{4294967295} * 3600);
  // 06:00:00 to 09:00:00 is 10800 s, and 10800 / 600 = 18: a departure at the end itself is not
  // counted.
  EXPECT_EQ(fq::run_count(out.records[1]), 18u);
  // nullopt means the record gives no usable window: here start equals end, in the next headway is
  // 0, then trip_id is blank.
  EXPECT_EQ(fq::run_count(out.records[2]), std::nullopt);
  EXPECT_EQ(fq::run_count(out.records[3]), std::nullopt);
  EXPECT_EQ(fq::run_count(out.records[4]), std::nullopt);
  // 540 s / 600 rounds down to 0, which must stay distinct from nullopt.
  EXPECT_EQ(fq::run_count(out.records[5]), 0u);  // a window, even without a full run
}

}  // namespace
