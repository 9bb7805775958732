/*
 * Runs small in-memory tables through validate_timeframes and compares the rendered notices as
 * whole strings, so their wording, values and order are all pinned. The expected lists show two
 * stages: per-row findings come first, in line order, and the TFR_005 overlaps follow, since they
 * need rows of the same group and service side by side. A second test looks at the records
 * themselves, their raw cells, and the scope key and id of a notice.
 */
#include "pipeline/src/k2/timeframes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace tf = gtfs_pipeline::k2::timeframes;
using k2_fixture::show_all;

constexpr std::string_view HEADER = "timeframe_group_id,start_time,end_time,service_id";

gtfs_pipeline::k1_parse::RawFile file_of(std::string_view header, const std::vector<std::string_view>& rows) {
  return k2_fixture::raw_file("timeframes.txt", header, rows);
}

struct Case {
  const char* name;
  std::vector<std::string_view> rows;
  std::vector<std::string> notices;
};

// Windows of one group and service are ordered by start, and each is compared with the one just
// before it. For 06:00–12:00, 07:00–08:00 and 09:00–10:00, the second start (25200 s) lies before
// 43200 s and gives '3 / 2', later line first. The third starts after 08:00 and passes, though the
// first window still covers it. In the 2^32 case, G1 cut to 32 bits would span 1904–5504 s and
// falsely overlap 2400–3600 s.
const Case CASES[] = {
    {"clean rows: 24:00:00, both blank, touching windows, other services never compared",
     {"G1,00:00:00,24:00:00,S1", "G1,,,S2", "G2,06:00:00,07:00:00,S1", "G2,07:00:00,08:00:00,S1",
      "G3,23:59:59,24:00:00,S1", "G4,06:00:00,08:00:00,S1", "G4,07:00:00,09:00:00,S2"},
     {}},
    {"per-row checks",
     {"  ,06:00:00,07:00:00,S1", "G1,6:00,,S1", "G1,,10:00:00,S1", "G2,24:00:01,25:00:00,S1",
      "G3,10:00:00,10:00:00,S9"},
     {"TFR_001 L2 timeframe_group_id id=- obs=- exp='dolu' | timeframe_group_id zorunludur.",
      "TFR_003 L3 start_time id='G1' obs='6:00' exp='HH:MM:SS' | 'start_time' için HH:MM:SS bekleniyor, alınan: 6:00",
      "TFR_007 L3 end_time id='G1' obs='' exp='dolu' | start_time tanımlıyken end_time da tanımlanmalıdır.",
      "TFR_007 L4 start_time id='G1' obs='' exp='dolu' | end_time tanımlıyken start_time da tanımlanmalıdır.",
      "TFR_006 L5 start_time id='G2' obs='24:00:01' exp='<= 24:00:00' | start_time değeri 24:00:00'dan büyük olamaz.",
      "TFR_006 L5 end_time id='G2' obs='25:00:00' exp='<= 24:00:00' | end_time değeri 24:00:00'dan büyük olamaz.",
      "TFR_004 L6 end_time id='G3' obs='10:00:00' exp='> start_time' | end_time, start_time'dan büyük olmalıdır."}},
    {"overlap with the previous window only; reported windows take part",
     {"G1,06:00:00,12:00:00,S1", "G1,07:00:00,08:00:00,S1", "G1,09:00:00,10:00:00,S1", "G2,10:00:00,10:00:00,S1",
      "G2,09:00:00,11:00:00,S1"},
     {"TFR_004 L5 end_time id='G2' obs='10:00:00' exp='> start_time' | end_time, start_time'dan büyük olmalıdır.",
      "TFR_005 L3 start_time id='G1' obs='3 / 2' exp=- | timeframe_group_id 'G1' service_id 'S1': 21600–43200s ile "
      "25200s aralıkları örtüşüyor.",
      "TFR_005 L5 start_time id='G2' obs='5 / 6' exp=- | timeframe_group_id 'G2' service_id 'S1': 32400–39600s ile "
      "36000s aralıkları örtüşüyor."}},
    {"an empty group id still names its group",
     {",06:00:00,08:00:00,", ",07:00:00,09:00:00,"},
     {"TFR_001 L2 timeframe_group_id id=- obs=- exp='dolu' | timeframe_group_id zorunludur.",
      "TFR_001 L3 timeframe_group_id id=- obs=- exp='dolu' | timeframe_group_id zorunludur.",
      "TFR_005 L3 start_time id='' obs='3 / 2' exp=- | timeframe_group_id '' service_id '': 21600–28800s ile 25200s "
      "aralıkları örtüşüyor."}},
    // 1193047 h is 4294969200 s, 1904 s once cut to 32 bits.
    {"hours near 2^32 are compared in 64 bits",
     {"G1,1193047:00:00,1193048:00:00,S1", "G1,00:40:00,01:00:00,S1", "G2,4294967295:00:00,01:00:00,S1",
      "G3,1193047:00:00,1193048:00:00,S1", "G3,1193047:30:00,1193047:40:00,S1"},
     {"TFR_006 L2 start_time id='G1' obs='1193047:00:00' exp='<= 24:00:00' | start_time değeri 24:00:00'dan büyük "
      "olamaz.",
      "TFR_006 L2 end_time id='G1' obs='1193048:00:00' exp='<= 24:00:00' | end_time değeri 24:00:00'dan büyük olamaz.",
      "TFR_006 L4 start_time id='G2' obs='4294967295:00:00' exp='<= 24:00:00' | start_time değeri 24:00:00'dan büyük "
      "olamaz.",
      "TFR_004 L4 end_time id='G2' obs='01:00:00' exp='> start_time' | end_time, start_time'dan büyük olmalıdır.",
      "TFR_006 L5 start_time id='G3' obs='1193047:00:00' exp='<= 24:00:00' | start_time değeri 24:00:00'dan büyük "
      "olamaz.",
      "TFR_006 L5 end_time id='G3' obs='1193048:00:00' exp='<= 24:00:00' | end_time değeri 24:00:00'dan büyük olamaz.",
      "TFR_006 L6 start_time id='G3' obs='1193047:30:00' exp='<= 24:00:00' | start_time değeri 24:00:00'dan büyük "
      "olamaz.",
      "TFR_006 L6 end_time id='G3' obs='1193047:40:00' exp='<= 24:00:00' | end_time değeri 24:00:00'dan büyük olamaz.",
      "TFR_005 L6 start_time id='G3' obs='6 / 5' exp=- | timeframe_group_id 'G3' service_id 'S1': "
      "4294969200–4294972800s ile 4294971000s aralıkları örtüşüyor."}},
    {"header only", {}, {}},
};

TEST(K2Timeframes, RowsGiveExactNotices) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto out = tf::validate_timeframes(file_of(HEADER, c.rows));
    EXPECT_EQ(show_all(out.notices), c.notices);
    // A row with findings still yields a record, so the counts must match in each case.
    EXPECT_EQ(out.records.size(), c.rows.size());
  }
}

TEST(K2Timeframes, RecordsAndNoticeShape) {
  const auto out = tf::validate_timeframes(
      file_of(HEADER, {" G1 ,06:00:00,x, S1 ", "G2,06:00:00,08:00:00,S", "G2,07:00:00,09:00:00,S"}));
  ASSERT_EQ(out.records.size(), 3u);
  // Ids keep their surrounding spaces; nothing is trimmed in the record.
  EXPECT_EQ(out.records[0].timeframe_group_id, " G1 ");
  EXPECT_EQ(out.records[0].service_id, " S1 ");
  EXPECT_EQ(out.records[0].start_time, (gtfs_pipeline::k2::common::GtfsTime{6, 0, 0}));
  // A time that does not parse becomes nullopt, while the raw row still holds the text as written.
  EXPECT_EQ(out.records[0].end_time, std::nullopt);
  EXPECT_EQ(out.records[0].raw.get("end_time"), "x");
  ASSERT_EQ(out.notices.size(), 2u);
  // The end cell has text, so it counts as given: "x" brings TFR_003 but no TFR_007, which is for
  // a blank partner.
  EXPECT_EQ(out.notices[0].rule_id, "TFR_003");
  const auto& overlap = out.notices[1];
  EXPECT_EQ(overlap.rule_id, "TFR_005");
  EXPECT_EQ(overlap.entity_type, gtfs_core::enums::EntityType::Row);
  // Built without a row, so the scope falls back to the group id.
  EXPECT_EQ(overlap.scope_key, "G2");
  // TFR_005 occurs once here and still gets suffix 2, so the number is not a count per rule.
  EXPECT_EQ(overlap.id, "k2/TFR_005#2");

  // A missing timeframe_group_id column is not a TFR_001 finding, unlike a blank cell under that
  // column; the record then holds an empty id.
  const auto bare = tf::validate_timeframes(file_of("start_time,end_time", {"06:00:00,07:00:00"}));
  EXPECT_TRUE(bare.notices.empty());
  EXPECT_EQ(bare.records[0].timeframe_group_id, "");
}

}  // namespace
