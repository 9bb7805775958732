/*
 * Feeds transfers.txt text to check_transfers and compares the rendered notices, in row order,
 * with exact strings. It then checks that the records keep values the notices complain about, and
 * that a missing column is treated differently from an empty cell.
 */
#include "pipeline/src/k2/transfers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::transfers::check_transfers;
using k2_fixture::describe;
using k2_fixture::raw_file;

constexpr const char* GGL = "(in-seat aktarma) Google Transit tarafından yoksayılıyor.";

TEST(K2Transfers, RowNoticesInOrder) {
  // The first row has type 5 and no stops, and gets only GGL_001: the stop ids are not demanded
  // there. Type 7 in the third row does demand them. "+7" is read as the number 7, so the notice
  // shows '7'. "abc" gives two findings under type 2, one for the bad number and one for the value
  // that is then missing.
  const auto v = check_transfers(raw_file("transfers.txt",
                                          "from_stop_id,to_stop_id,transfer_type,min_transfer_time,from_trip_id\n"
                                          ",,5,,\n"
                                          "A,B,6,,\n"
                                          "A,,+7,,\n"
                                          "A,B,2,,\n"
                                          "A,B,2,abc,\n"
                                          " ,B,,, T1 \n"
                                          "A,B,x,,\n"
                                          "A,B,0,60,   "));
  // The id is built only when both stop cells are non-empty as written: a single space counts,
  // giving ' |B', although the same cell is reported as a missing from_stop_id.
  const std::vector<std::string> want = {
      fmt::format("GGL_001 id=- line=2 field='transfer_type' observed='5' expected=- | transfer_type=5 {}", GGL),
      "TRF_004 id='A|B' line=3 field='transfer_type' observed='6' expected='0–5' | transfer_type '6' geçersiz.",
      "TRF_004 id=- line=4 field='transfer_type' observed='7' expected='0–5' | transfer_type '7' geçersiz.",
      "TRF_002 id=- line=4 field='to_stop_id' observed='' expected=- | to_stop_id zorunludur.",
      "TRF_005 id='A|B' line=5 field='min_transfer_time' observed='' expected=- | transfer_type=2 için "
      "min_transfer_time zorunludur.",
      "TRF_005 id='A|B' line=6 field='min_transfer_time' observed='abc' expected='>= 0' | 'min_transfer_time' için "
      "u32 bekleniyor, alınan: abc",
      "TRF_005 id='A|B' line=6 field='min_transfer_time' observed='' expected=- | transfer_type=2 için "
      "min_transfer_time zorunludur.",
      "TRF_001 id=' |B' line=7 field='from_stop_id' observed='' expected=- | from_stop_id zorunludur.",
      "TRF_004 id='A|B' line=8 field='transfer_type' observed='x' expected='0–5' | 'transfer_type' için u32 "
      "bekleniyor, alınan: x",
  };
  EXPECT_EQ(describe(v.notices), want);
  // Each of the eight rows keeps its record, and the indexed checks below rely on that count.
  ASSERT_EQ(v.records.size(), 8u);
  EXPECT_EQ(v.records[1].transfer_type, 6u);  // out of range, still kept
  EXPECT_EQ(v.records[4].min_transfer_time, std::nullopt);
  EXPECT_EQ(v.records[5].from_stop_id, " ");
  EXPECT_EQ(v.records[5].from_trip_id, " T1 ");  // as written
  // A trip id of spaces alone is read as absent, whereas " T1 " keeps its spaces.
  EXPECT_EQ(v.records[7].from_trip_id, std::nullopt);
  EXPECT_EQ(v.records[7].min_transfer_time, 60u);
}

TEST(K2Transfers, MissingStopColumnIsNoFinding) {
  const auto v = check_transfers(raw_file("transfers.txt", "to_stop_id,transfer_type\n,1\nB,1"));
  const std::vector<std::string> want = {
      "TRF_002 id=- line=2 field='to_stop_id' observed='' expected=- | to_stop_id zorunludur."};
  EXPECT_EQ(describe(v.notices), want);
}

}  // namespace
