/*
 * Checks that check_duplicate_keys reports a repeated key once, at its second occurrence, and with
 * exact text. Tests fill EntityRecords by hand, pass them through scan() and compare the output of
 * lines() with a list. For large tables that list is built alongside the rows by a plain
 * sequential count, which gives the order that split scanning has to reproduce. Single keys,
 * composite keys and calendar dates are covered.
 */
#include "pipeline/src/k6_analytics/duplicate_keys.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cpp/support/notice_text.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using gtfs_pipeline::FilesContext;
using gtfs_pipeline::k6_analytics::check_duplicate_keys;

// Leaves r untouched and starts a fresh list and counter, so a test can add rows and scan again;
// numbering starts at 1 each time.
std::vector<gtfs_core::notice::Notice> scan(const k2::EntityRecords& r, const FilesContext& files = {}) {
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_duplicate_keys(r, files, out, counter);
  return out;
}

// "entity|scope|field|observed|message".
std::vector<std::string> lines(const std::vector<gtfs_core::notice::Notice>& out) {
  return test_support::notice_texts(out, "{entity}|{scope}|{field}|{observed}|{message}");
}

void stop(k2::EntityRecords& r, std::string id) {
  k2::stops::StopRecord s;
  s.stop_id = std::move(id);
  r.stops.push_back(std::move(s));
}

TEST(DuplicateKeys, SingleKeysInOrderOfTheirSecondOccurrence) {
  k2::EntityRecords r;
  // The third S1 adds no second notice, and the two empty ids are not treated as duplicates of
  // each other.
  for (const char* id : {"S1", "S2", "S1", "S2", "S1", "", ""}) stop(r, id);
  EXPECT_EQ(lines(scan(r)),
            (std::vector<std::string>{"S1|S1|stop_id|S1|stop_id 'S1' stops.txt'de birden fazla kez tanımlanmış.",
                                      "S2|S2|stop_id|S2|stop_id 'S2' stops.txt'de birden fazla kez tanımlanmış."}));
  FilesContext unavailable{{"stops.txt"}, nullptr};
  EXPECT_TRUE(scan(r, unavailable).empty());
}

// A table large enough to be scanned side by side reports what a walk in
// file order reports: each repeated key once, at its second occurrence.
TEST(DuplicateKeys, LargeTableInOrderOfSecondOccurrence) {
  k2::EntityRecords r;
  std::uint64_t state = 12345;
  // A fixed seed gives the same table on every run. The shift drops the low bits, which repeat
  // with short periods in this kind of generator; unsigned overflow simply wraps.
  const auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  std::map<std::string, int> seen;
  std::vector<std::string> want;
  for (int i = 0; i < 60000; ++i) {
    // Mostly distinct ids, some repeated two or more times, some empty.
    const std::uint64_t pick = next() % 100;
    // About 1% of ids are empty, 5% come from a pool of 500, and the rest are unique through i.
    // The D and T prefixes keep the two groups from colliding.
    const std::string id = pick == 0 ? "" : pick < 6 ? fmt::format("D{}", next() % 500) : fmt::format("T{}", i);
    k2::trips::TripRecord t;
    t.trip_id = platform::SmallStr(id);
    r.trips.push_back(t);
    // Testing for exactly 2 adds a key once, at its second occurrence. The empty check comes first
    // so that empty ids are never counted.
    if (!id.empty() && ++seen[id] == 2)
      want.push_back(
          fmt::format("{}|{}|trip_id|{}|trip_id '{}' trips.txt'de birden fazla kez tanımlanmış.", id, id, id, id));
  }
  // Guards against a table with too few repeats to prove anything: about 3000 draws from 500 ids
  // should repeat nearly all of them.
  ASSERT_GT(want.size(), 300u);
  EXPECT_EQ(lines(scan(r)), want);
}

TEST(DuplicateKeys, CompositeKeys) {
  k2::EntityRecords r;
  for (int i = 0; i < 2; ++i) {
    k2::fare_rules::FareRuleRecord f;
    f.fare_id = "F1";
    r.fare_rules.push_back(f);
  }
  // The third row repeats the first, while a count of 1 makes a different key although the other
  // columns agree.
  for (std::optional<std::int32_t> count :
       {std::optional<std::int32_t>(-1), std::optional<std::int32_t>(1), std::optional<std::int32_t>(-1)}) {
    k2::fare_transfer_rules::FareTransferRuleRecord t;
    t.from_leg_group_id = "L1";
    t.transfer_count = count;
    r.fare_transfer_rules.push_back(t);
  }
  // Sharing only the area is no repeat, since the stop belongs to the key as well.
  r.stop_areas.push_back({"A1", "S1", {}, 2});
  r.stop_areas.push_back({"A1", "S2", {}, 3});
  // The transfer rules are expected first although they were added last, so the order of tables
  // does not depend on the order of insertion here. Absent columns show as empty text between the
  // commas.
  EXPECT_EQ(lines(scan(r)),
            (std::vector<std::string>{
                "fare_transfer_rules.txt: L1, , , -1, |-|from_leg_group_id|to_leg_group_id|fare_product_id|"
                "transfer_count|duration_limit|L1, , , -1, |fare_transfer_rules.txt'de birincil anahtar yineleniyor: "
                "(L1, , , -1, ).",
                "fare_rules.txt: F1, , , , |-|fare_id|route_id|origin_id|destination_id|contains_id|F1, , , , "
                "|fare_rules.txt'de birincil anahtar yineleniyor: (F1, , , , )."}));
}

// A composite table large enough to be scanned side by side: each repeated
// tuple once, at its second occurrence, in file order; numeric columns that
// are absent differ from any present value.
// Large tables are walked in parts side by side (one part per 64 Ki rows);
// the notices still come in file order of the second occurrence, numbered so.
TEST(DuplicateKeys, LargeCompositeTableInOrderOfSecondOccurrence) {
  // At 64 Ki (65536) rows per part, 50000 rows fit in one part and 300000 need five, so repeats
  // also fall across part borders.
  for (const int rows : {50000, 300000}) {
    SCOPED_TRACE(rows);
    k2::EntityRecords r;
    std::uint64_t state = 777;
    const auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
    std::map<std::string, int> seen_rules, seen_transfers;
    std::vector<std::string> want_rules, want_transfers;
    for (int i = 0; i < rows; ++i) {
      const std::uint64_t pick = next() % 100;
      k2::fare_rules::FareRuleRecord f;
      f.fare_id = pick < 5 ? fmt::format("D{}", next() % 300) : fmt::format("F{}", i);
      // Pool ids occur with and without a route, for example pick 2 against pick 1, and those two
      // forms must count as different keys.
      if (pick % 2 == 0) f.route_id = "R";
      r.fare_rules.push_back(f);
      // Serves as both the counting key and the expected text. That works because no generated
      // value contains a comma.
      const std::string shown = fmt::format("{}, {}, , , ", f.fare_id, f.route_id.value_or(""));
      if (++seen_rules[shown] == 2)
        want_rules.push_back(
            fmt::format("fare_rules.txt: {}|-|fare_id|route_id|origin_id|destination_id|contains_id|{}|"
                        "fare_rules.txt'de birincil anahtar yineleniyor: ({}).",
                        shown, shown, shown));
      k2::fare_transfer_rules::FareTransferRuleRecord t;
      t.from_leg_group_id = fmt::format("L{}", pick < 5 ? next() % 200 : i);
      // Picks 0 and 3 leave the count absent, while 2 and 4 set it to 0. An absent count shows as
      // empty text and a zero as 0, so the two stay separate keys.
      if (pick % 3 != 0) t.transfer_count = static_cast<std::int32_t>(pick % 2);
      r.fare_transfer_rules.push_back(t);
      const std::string tshown = fmt::format("{}, , , {}, ", *t.from_leg_group_id,
                                             t.transfer_count ? fmt::format("{}", *t.transfer_count) : "");
      if (++seen_transfers[tshown] == 2)
        want_transfers.push_back(
            fmt::format("fare_transfer_rules.txt: {}|-|from_leg_group_id|to_leg_group_id|fare_product_id|"
                        "transfer_count|duration_limit|{}|fare_transfer_rules.txt'de birincil anahtar yineleniyor: "
                        "({}).",
                        tshown, tshown, tshown));
    }
    ASSERT_GT(want_rules.size(), 100u);
    ASSERT_GT(want_transfers.size(), 100u);
    std::vector<std::string> want = want_transfers;
    want.insert(want.end(), want_rules.begin(), want_rules.end());
    const auto out = scan(r);
    EXPECT_EQ(lines(out), want);
    const std::vector<std::string> ids = test_support::notice_ids(out);
    // Numbering runs on from the transfer rules into the fare rules without restarting.
    for (std::size_t k = 0; k < ids.size(); ++k) ASSERT_EQ(ids[k], fmt::format("k6/DQ_021#{}", k + 1));
  }
}

// Keys that only a separator character inside a value would make equal are
// different keys.
TEST(DuplicateKeys, UnitSeparatorInsideAValueKeepsKeysApart) {
  k2::EntityRecords r;
  // Joined with the separator, this row and the next would both read A, B, C. The literal is split
  // because the hex escape would otherwise take the B as another digit.
  r.stop_areas.push_back(
      {"A\x1f"
       "B",
       "C",
       {},
       2});
  r.stop_areas.push_back({"A",
                          "B\x1f"
                          "C",
                          {},
                          3});
  // The same trap with an empty last value: both rows would join to G, S and a trailing separator.
  r.location_group_stops.push_back({"G", "S\x1f", 2});
  r.location_group_stops.push_back({"G\x1fS", "", 3});
  EXPECT_TRUE(scan(r).empty());
  // Equals the second row in its key columns; the differing last number, 4 against 3, does not
  // keep them apart.
  r.stop_areas.push_back({"A",
                          "B\x1f"
                          "C",
                          {},
                          4});
  // Must hold before element 0 is read below.
  ASSERT_EQ(scan(r).size(), 1u);
  EXPECT_EQ(scan(r)[0].observed_value,
            "A, B\x1f"
            "C");
}

TEST(DuplicateKeys, CalendarDatesConflictsAndRepeats) {
  k2::EntityRecords r;
  auto& cd = r.calendar_dates;
  // The date stands twice as added and once as removed, yet counts as one repeated date and one
  // conflict.
  cd.added_dates[platform::SmallStr("WK")] = {20250101, 20250101};
  cd.removed_dates[platform::SmallStr("WK")] = {20250101};
  cd.added_dates[platform::SmallStr("OK")] = {20250101, 20250102};
  std::vector<std::uint32_t> seven;
  // Writes each of the seven dates twice. The notice lists five and sums up the rest as +2.
  for (std::uint32_t d = 20250201; d <= 20250207; ++d) seven.insert(seven.end(), {d, d});
  cd.removed_dates[platform::SmallStr("AA")] = seven;
  // AA is expected before WK although WK was inserted first, and OK, whose dates differ, does not
  // appear.
  EXPECT_EQ(lines(scan(r)),
            (std::vector<std::string>{
                "AA|AA|service_id|date|20250201, 20250202, 20250203, 20250204, 20250205 (+2 tarih daha)|service_id "
                "'AA' için 7 tarih calendar_dates.txt'te birden fazla kez yazılmış.",
                "WK|WK|service_id|date|20250101|service_id 'WK' için 1 tarih calendar_dates.txt'te birden fazla kez "
                "yazılmış. Bunların 1'inde exception_type hem 1 hem 2 yazılmış — o günün servisi tanımsız."}));
}

}  // namespace
