/*
 * Checks the notices for a missing arrival_time on the first and last row of a trip. trip() writes
 * the raw arrival and departure values into the feed's stop-time index, and run() builds the
 * per-trip index from it and passes that to check_stoptimes_derived. Flex windows are set directly
 * in the feed, keyed by line, and must be in place before run() is called.
 */
#include "pipeline/src/k6_analytics/stoptimes_derived.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
namespace k2 = gtfs_pipeline::k2;
using k6_fixture::Feed;

// Two different markers at the top of the 32-bit range. A MISSING arrival is reported and an
// UNUSABLE one is not, so the two must not be folded into one test for "no time".
constexpr std::uint32_t MISSING = 4294967295u;
constexpr std::uint32_t UNUSABLE = 4294967294u;

struct Row {
  std::uint32_t arrival;
  std::uint32_t departure;
  std::uint32_t line;
};

// A Call carries a departure but is given no arrival here, so the arrivals are written in
// afterwards. `first` has to be read before stop_times() adds the rows, since it is the offset of
// this trip's rows among those of earlier trips.
void trip(Feed& f, std::string_view id, const std::vector<Row>& rows) {
  std::vector<k6_fixture::Call> calls;
  for (const Row& r : rows) calls.push_back({"S", k6_fixture::NO_SEQ, r.line, r.departure});
  const auto first = f.r.stop_times_index.rows.size();
  f.stop_times(id, calls);
  for (std::size_t i = 0; i < rows.size(); ++i) f.r.stop_times_index.rows[first + i].arrival = rows[i].arrival;
}

std::vector<std::string> run(const Feed& f) {
  const StopTimesIndex st = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_stoptimes_derived(st, out, counter);
  return k6_fixture::render_all(out);
}

TEST(StoptimesDerived, FirstAndLastArrival) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> expected;
  };
  // This is 29400 s, shown as 08:10 from the first row's departure. Hours don't wrap at midnight:
  // 90600 = 25 * 3600 + 600 is shown as 25:10.
  const std::uint32_t t0810 = 8 * 3600 + 10 * 60;
  const Case cases[] = {
      {"complete", {{t0810, t0810, 2}, {t0810 + 60, t0810 + 60, 3}}, {}},
      {"one row without arrival",
       {{MISSING, t0810, 5}},
       {"k6/STM_015#1|STM_015|T|5|arrival_time|-|trip_id 'T' seferinin ilk durağında arrival_time eksik.",
        "k6/STM_016#2|STM_016|T|5|arrival_time|-|trip_id 'T' 08:10 kalkışlı seferinin son durağında arrival_time "
        "eksik."}},
      {"last row, first departure after midnight",
       {{90600, 90600, 2}, {90660, 90660, 3}, {MISSING, MISSING, 4}},
       {"k6/STM_016#1|STM_016|T|4|arrival_time|-|trip_id 'T' 25:10 kalkışlı seferinin son durağında arrival_time "
        "eksik."}},
      {"first row without departure: no start text",
       {{t0810, MISSING, 2}, {MISSING, MISSING, 3}},
       {"k6/STM_016#1|STM_016|T|3|arrival_time|-|trip_id 'T' seferinin son durağında arrival_time eksik."}},
      {"unusable arrival is not missing", {{UNUSABLE, t0810, 2}, {UNUSABLE, t0810, 3}}, {}},
      {"middle row is not examined", {{t0810, t0810, 2}, {MISSING, MISSING, 3}, {t0810, t0810, 4}}, {}},
  };
  for (const Case& c : cases) {
    Feed f;
    trip(f, "T", c.rows);
    EXPECT_EQ(run(f), c.expected) << c.name;
  }
}

TEST(StoptimesDerived, FlexWindowsExemptTheirRows) {
  Feed f;
  trip(f, "T", {{MISSING, MISSING, 2}, {MISSING, MISSING, 3}});
  k2::stop_times::StopTimeFlex end_only;
  end_only.end_pickup_drop_off_window = k2::common::GtfsTime{10, 0, 0};
  f.r.stop_times_index.flex[2] = end_only;
  k2::stop_times::StopTimeFlex no_window;
  no_window.location_id = platform::SmallStr("L");
  f.r.stop_times_index.flex[3] = no_window;
  EXPECT_EQ(run(f), (std::vector<std::string>{"k6/STM_016#1|STM_016|T|3|arrival_time|-|trip_id 'T' seferinin son "
                                              "durağında arrival_time eksik."}));
}

// B is added first but A is reported first, and the notice numbers run on across trips. A's one
// row is both first and last, so it gives two notices. A departure of 0 is midnight, not a missing
// time.
TEST(StoptimesDerived, TripsInIdOrderEachFirstThenLast) {
  Feed f;
  trip(f, "B", {{MISSING, 0, 2}, {MISSING, 0, 3}});
  trip(f, "A", {{MISSING, 0, 4}});
  const auto out = run(f);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].starts_with("k6/STM_015#1|STM_015|A|4|"));
  EXPECT_TRUE(out[1].starts_with("k6/STM_016#2|STM_016|A|4|"));
  EXPECT_TRUE(out[2].starts_with("k6/STM_015#3|STM_015|B|2|"));
  EXPECT_TRUE(out[3].starts_with("k6/STM_016#4|STM_016|B|3|"));
}

}  // namespace
