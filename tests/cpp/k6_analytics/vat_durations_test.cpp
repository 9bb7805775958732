/*
 * Builds small timetables in memory through Net, runs one rule code at a time over them and
 * compares the complete report lines, wording and order included, with the expected ones. An empty
 * expectation means the rule must stay silent, so cases tend to come in pairs on either side of a
 * limit. The duration cases are table-driven: each gets a fresh Net with route L already in it and
 * adds trips through timed, while the later tests loop over local case tables. The last two tests
 * need no timetable and check the hash used for stop patterns directly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "pipeline/src/k6_analytics/siphash.hpp"
#include "tests/cpp/k6_analytics/vat_test_net.hpp"

namespace {

using vat_net::Net;
using vat_net::run;
using Lines = std::vector<std::string>;

// Marks a stop-time row that has no time. Passed to timed as a duration, it leaves the last
// arrival unset.
constexpr std::uint32_t NO_TIME = 0xFFFFFFFFu;

// Hours may exceed 23 for trips after midnight and are not wrapped here: hms(24, 30) is 88200, not
// 1800.
std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) { return h * 3600 + m * 60 + s; }

// A trip of `route` leaving its first stop at `start` and reaching its last
// `duration` seconds later.
void timed(Net& n, const std::string& id, std::uint32_t start, std::uint32_t duration, const std::string& shape = "SH",
           const std::string& route = "L", const std::vector<std::string>& stops = {"P1", "P2", "P3"}) {
  n.feed.trip(id, route, "WK", shape);
  std::vector<k6_fixture::Call> calls;
  // Only the first call gets a departure, so the trip's duration can come from nothing but this
  // time and the last arrival set below. Sequence numbers start at 1.
  for (std::uint32_t i = 0; i < stops.size(); ++i) calls.push_back({stops[i], i + 1, 0, i == 0 ? start : NO_TIME});
  // Taken before the new rows are appended. With 6 rows present and three stops, the trip's last
  // row is then 6 + 3 - 1 = 8.
  const auto first = n.feed.r.stop_times_index.rows.size();
  n.feed.stop_times(id, calls);
  // The check comes before the addition because start + NO_TIME would wrap around to start - 1 and
  // look like a real arrival.
  if (duration != NO_TIME) n.feed.r.stop_times_index.rows[first + stops.size() - 1].arrival = start + duration;
}

// Minutes in the message are cut, not rounded, so 1000 s is passed as 16 and a median of 1100 s as
// 18. The deviation text is passed whole because its unit, dk or σ, changes with the case.
std::string vat_003(const std::string& trip, const std::string& departure, int minutes, int expected,
                    const std::string& deviation, const std::string& label = "L") {
  return fmt::format(
      "VAT_003|{}|{}min (hour-based expected {}min)|-|'{}' hattının '{}' {} kalkışlı seferinin süresi {}dk — bu saatte "
      "beklenen ~{}dk ({}).",
      trip, minutes, expected, label, trip, departure, minutes, expected, deviation);
}

// One row of the duration table. The name also becomes part of the gtest test name, so it must be
// unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  std::function<void(Net&)> build;
  Lines expected;
};

class DurationOutliers : public ::testing::TestWithParam<Case> {};

TEST_P(DurationOutliers, ReportsExactly) {
  Net n;
  // Comes before build, because cases add trips of L and one of them renames it through
  // routes.back().
  n.route("L");
  GetParam().build(n);
  EXPECT_EQ(run(n, {"VAT_003"}), GetParam().expected);
}

// Six 1200 s trips from 08:00 every ten minutes; the last lasts `last` s.
void six_every_ten_minutes(Net& n, std::uint32_t last) {
  // Five equal durations fix the median at 1200 s and the typical spread at zero, whatever T6
  // lasts. Only the absolute difference can then decide: 1500 s is 300 s over and reported, 1499 s
  // is not.
  for (std::uint32_t i = 0; i < 5; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 10 * i), 1200);
  timed(n, "T6", hms(8, 50), last);
}

// Five 600 s trips between 01:00 and 05:00, five 1200 s trips from 07:00, and
// a 3000 s trip "TX" leaving at `start`.
void two_bands(Net& n, std::uint32_t start) {
  // The bands must be judged apart for the expected values to hold: over all eleven trips together
  // the median would be 1200 s, so an expected 10 minutes can only come from the early trips.
  for (std::uint32_t i = 0; i < 5; ++i) timed(n, fmt::format("N{}", i), hms(1 + i, 0), 600);
  for (std::uint32_t i = 0; i < 5; ++i) timed(n, fmt::format("D{}", i), hms(7, 10 * i), 1200);
  timed(n, "TX", start, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DurationOutliers,
    ::testing::Values(
        Case{"one_long_trip_of_five",
             [](Net& n) {
               // Median 1205 s, expected 20 minutes. The typical distance from it is only 5 s, so
               // the excess of 1195 s is given in minutes, rounded to +20dk, rather than in
               // sigmas.
               const std::uint32_t durations[] = {1200, 1210, 1190, 1205, 2400};
               for (int i = 0; i < 5; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
             },
             {vat_003("T5", "08:00", 40, 20, "+20dk, beklenenden uzun")}},
        Case{"four_entries_are_not_tested",
             [](Net& n) {
               // The same kind of outlier as above, even larger, but with one trip fewer than the
               // five that are enough there.
               const std::uint32_t durations[] = {1200, 1210, 1190, 4000};
               for (int i = 0; i < 4; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
             },
             {}},
        Case{"no_spread_300_s_is_enough",
             [](Net& n) { six_every_ten_minutes(n, 1500); },
             {vat_003("T6", "08:50", 25, 20, "+5dk, beklenenden uzun")}},
        Case{"no_spread_299_s_is_not", [](Net& n) { six_every_ten_minutes(n, 1499); }, {}},
        Case{"repeated_timetable_entry",
             [](Net& n) {
               six_every_ten_minutes(n, 1500);
               // T0 repeats the departure and duration of T6, so both make one report line with a
               // count of 2. T0 is named although it was added last.
               timed(n, "T0", hms(8, 50), 1500);
             },
             {vat_003("T0", "08:50", 25, 20, "+5dk, beklenenden uzun") +
              " Aynı tarife 2 sefer kaydında tekrarlanıyor.|duplicate_trips=2"}},
        Case{"median_119_s_is_not_tested",
             [](Net& n) {
               // The middle two of the six values are both 119, so the median is 119 s however it
               // is taken for an even count. The trip of 1000 s would otherwise stand out clearly.
               const std::uint32_t durations[] = {110, 115, 119, 119, 119, 1000};
               for (int i = 0; i < 6; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, i), durations[i]);
             },
             {}},
        Case{"median_120_s_is_tested",
             [](Net& n) {
               // 1000 - 120 = 880 s is 14.67 minutes and appears as +15dk, although the cut
               // minutes 16 and 2 differ by only 14. The deviation is therefore rounded from
               // seconds, not taken from the printed minutes.
               const std::uint32_t durations[] = {110, 115, 120, 120, 120, 1000};
               for (int i = 0; i < 6; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, i), durations[i]);
             },
             {vat_003("T6", "08:05", 16, 2, "+15dk, beklenenden uzun")}},
        Case{"wide_spread_in_sigmas",
             [](Net& n) {
               // Median 1100 s; the distances from it are 100, 50, 0, 50 and 1900, with a median
               // of 50. The result is 1900 / 50 = +38.0σ, so the sigma here is the plain median
               // distance without a scaling factor.
               const std::uint32_t durations[] = {1000, 1050, 1100, 1150, 3000};
               for (int i = 0; i < 5; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
             },
             {vat_003("T5", "08:00", 50, 18, "+38.0σ, beklenenden uzun")}},
        Case{"short_trip_in_sigmas",
             [](Net& n) {
               // The mirror case: median 3050 s, median distance 50 s, and (1000 - 3050) / 50 =
               // -41.0σ. Trips that are too short are reported too, with the sign and the word
               // kısa.
               const std::uint32_t durations[] = {3000, 3050, 3100, 3150, 1000};
               for (int i = 0; i < 5; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
             },
             {vat_003("T5", "08:00", 16, 50, "-41.0σ, beklenenden kısa")}},
        Case{"band_0_ends_before_06",
             [](Net& n) { two_bands(n, hms(5, 59, 59)); },
             {vat_003("TX", "05:59", 50, 10, "+40dk, beklenenden uzun")}},
        Case{"band_1_starts_at_06",
             [](Net& n) { two_bands(n, hms(6, 0)); },
             {vat_003("TX", "06:00", 50, 20, "+30dk, beklenenden uzun")}},
        Case{"after_midnight_wraps_for_the_band_only",
             [](Net& n) { two_bands(n, hms(24, 30)); },
             {vat_003("TX", "24:30", 50, 10, "+40dk, beklenenden uzun")}},
        Case{"shape_and_route_groups_are_apart",
             [](Net& n) {
               const std::uint32_t durations[] = {1200, 1210, 1190, 1205};
               for (int i = 0; i < 4; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
               // An empty shape puts T5 in a group of its own. If it joined the four others, this
               // would be the reported case of five trips.
               timed(n, "T5", hms(8, 0), 2400, "");
             },
             {}},
        Case{"stop_patterns_are_apart",
             [](Net& n) {
               const std::uint32_t durations[] = {1200, 1210, 1190, 1205};
               for (int i = 0; i < 4; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
               // Same shape, route and number of stops, but another last stop, which is enough to
               // split the group.
               timed(n, "T5", hms(8, 0), 2400, "SH", "L", {"P1", "P2", "P4"});
             },
             {}},
        Case{"a_pattern_that_extends_another_is_apart",
             [](Net& n) {
               const std::uint32_t durations[] = {1200, 1210, 1190, 1205};
               for (int i = 0; i < 4; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
               // T5 begins with the whole pattern of the four others and T6 is a beginning of it,
               // so comparing only the common part would wrongly join them.
               timed(n, "T5", hms(8, 0), 2400, "SH", "L", {"P1", "P2", "P3", "P4"});
               timed(n, "T6", hms(8, 0), 2400, "SH", "L", {"P1", "P2"});
             },
             {}},
        Case{"grouped_by_route_without_shape",
             [](Net& n) {
               // Gives L a short name that differs from its id, so the expected 5A shows where the
               // label comes from.
               n.feed.r.routes.back().route_short_name = "5A";
               const std::uint32_t durations[] = {1200, 1210, 1190, 1205, 2400};
               for (int i = 0; i < 5; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i], "");
             },
             {vat_003("T5", "08:00", 40, 20, "+20dk, beklenenden uzun", "5A")}},
        Case{"route_of_the_representative_on_a_shared_shape",
             [](Net& n) {
               n.route("M", 3, "M-1");
               const std::uint32_t durations[] = {1200, 1210, 1190, 1205};
               for (int i = 0; i < 4; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
               // T5 runs on route M but shares shape and stops with the trips of L. It still makes
               // the fifth member of their group, and the line carries the label of its own route.
               timed(n, "T5", hms(8, 0), 2400, "SH", "M");
             },
             {vat_003("T5", "08:00", 40, 20, "+20dk, beklenenden uzun", "M-1")}},
        Case{"missing_arrival_leaves_four",
             [](Net& n) {
               // T4 gets no arrival and so no duration. That leaves four usable trips, too few for
               // a test, although the feed holds five.
               const std::uint32_t durations[] = {1200, 1210, 1190, NO_TIME, 2400};
               for (int i = 0; i < 5; ++i) timed(n, fmt::format("T{}", i + 1), hms(8, 0), durations[i]);
             },
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// Routes R1.. with the given trip counts, each trip one row at stop S.
Net trip_counts(const std::vector<int>& counts) {
  Net n;
  for (std::size_t r = 0; r < counts.size(); ++r) {
    const std::string route = fmt::format("R{}", r + 1);
    n.route(route);
    for (int t = 0; t < counts[r]; ++t) {
      const std::string trip = fmt::format("{}-{}", route, t);
      n.feed.trip(trip, route, "WK", "");
      // A trip counts for VAT_006 only if it has stop times, so one row is needed, and one is
      // enough.
      n.feed.sequenced(trip, {"S"});
    }
  }
  return n;
}

TEST(DominantRoute, ReportsExactly) {
  struct C {
    std::vector<int> counts;
    Lines expected;
  };
  // A share of 40% is reported and 39% is not, and two routes at 45% each get a line of their own.
  // The last two rows have a dominant share but stay silent: {60, 40} has only two routes and {40,
  // 5, 4} only 49 trips.
  const C cases[] = {
      {{60, 30, 10},
       {"VAT_006|R1|60/100 (%60)|-|'R1' hattı feed'deki 100 seferin 60'ini (%60) oluşturuyor — hizmet yoğunluğu "
        "dengesiz."}},
      {{30, 40, 30},
       {"VAT_006|R2|40/100 (%40)|-|'R2' hattı feed'deki 100 seferin 40'ini (%40) oluşturuyor — hizmet yoğunluğu "
        "dengesiz."}},
      {{45, 45, 10},
       {"VAT_006|R1|45/100 (%45)|-|'R1' hattı feed'deki 100 seferin 45'ini (%45) oluşturuyor — hizmet yoğunluğu "
        "dengesiz.",
        "VAT_006|R2|45/100 (%45)|-|'R2' hattı feed'deki 100 seferin 45'ini (%45) oluşturuyor — hizmet yoğunluğu "
        "dengesiz."}},
      {{39, 31, 30}, {}},
      {{60, 40}, {}},
      {{40, 5, 4}, {}},
  };
  for (const C& c : cases) EXPECT_EQ(run(trip_counts(c.counts), {"VAT_006"}), c.expected) << c.counts[0];
}

TEST(DominantRoute, OnlyTripsWithStopTimesAndTripRowsCount) {
  // 49 counted trips; 30 more of R1 without stop times would give it half of
  // 79, and stop times of a trip that trips.txt lacks would make the 50th.
  Net n = trip_counts({10, 20, 19});
  for (int t = 0; t < 30; ++t) n.feed.trip(fmt::format("X{}", t), "R1", "WK", "");
  n.feed.sequenced("GHOST", {"S"});
  EXPECT_EQ(run(n, {"VAT_006"}), Lines{});
}

TEST(TripsPerService, ReportsExactly) {
  struct C {
    const char* name;
    // An ordered list rather than a map, so that a case can add WK before the empty service and
    // show that the output is sorted.
    std::vector<std::pair<std::string, int>> services;  // service_id, trips of R1
    Lines expected;
  };
  const C cases[] = {
      {"at_the_limit", {{"WK", 500}}, {}},
      {"one_over",
       {{"WK", 501}},
       {"OPR_024|R1|501|≤500|'Ro' kodlu hat 'WK' çalışma takviminde 501 sefer içeriyor — veri birleştirme sorunu "
        "olabilir.|service=WK|route_label=Ro"}},
      {"split_over_two_services", {{"WK", 300}, {"WE", 300}}, {}},
      {"sorted_by_service",
       {{"WK", 501}, {"", 502}},
       {"OPR_024|R1|502|≤500|'Ro' kodlu hat '' çalışma takviminde 502 sefer içeriyor — veri birleştirme sorunu "
        "olabilir.|service=|route_label=Ro",
        "OPR_024|R1|501|≤500|'Ro' kodlu hat 'WK' çalışma takviminde 501 sefer içeriyor — veri birleştirme sorunu "
        "olabilir.|service=WK|route_label=Ro"}},
  };
  // With many route texts interned that no trip uses, the pairs are too many
  // for a table of counts and are sorted instead: the same counts.
  for (const bool wide : {false, true})
    for (const C& c : cases) {
      Net n;
      n.route("R1", 3, "Ro");
      // Runs on across the services of a case, so that trip ids stay unique in the feed.
      int t = 0;
      for (const auto& [service, trips] : c.services)
        for (int i = 0; i < trips; ++i) n.feed.trip(fmt::format("T{}", t++), "R1", service, "");
      // Trips without route are never counted.
      for (int i = 0; i < 600; ++i) n.feed.trip(fmt::format("U{}", i), "", "WK", "");
      if (wide)
        for (int i = 0; i < 5000; ++i) n.feed.r.trip_intern.route_id.emplace_back(fmt::format("unused{}", i));
      EXPECT_EQ(run(n, {"OPR_024"}), c.expected) << c.name << (wide ? " (sorted)" : "");
    }
}

TEST(ShortTrips, ReportsExactly) {
  struct C {
    const char* name;
    std::vector<std::uint32_t> spans;
    Lines expected;
  };
  const std::string fifty =
      "OPR_025|-|50s|≥60s|Ortalama sefer süresi 50 saniye — bu kadar kısa süreler genellikle veri hatasını gösterir.";
  // An average below 60 s over at least five trips is reported; 60 s itself is not. In the
  // rounding case 259 / 5 = 51.8 is printed as 51, and with the two zero spans included the
  // average would be 250 / 7, about 35, instead of 50.
  const C cases[] = {
      {"five_of_50_s", {50, 50, 50, 50, 50}, {fifty}},
      {"four_of_50_s", {50, 50, 50, 50}, {}},
      {"average_rounded_down",
       {50, 50, 50, 50, 59},
       {"OPR_025|-|51s|≥60s|Ortalama sefer süresi 51 saniye — bu kadar "
        "kısa süreler genellikle veri hatasını gösterir."}},
      {"exactly_60_s", {60, 60, 60, 60, 60}, {}},
      {"zero_spans_do_not_count", {50, 50, 50, 50, 50, 0, 0}, {fifty}},
  };
  for (const C& c : cases) {
    Net n;
    n.route("R1");
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const std::string trip = fmt::format("T{}", i);
      n.feed.trip(trip, "R1", "WK", "");
      // Departures out of order and one row without departure; arrivals play no part.
      n.feed.stop_times(trip, {{"A", 1, 0, 1000 + c.spans[i]}, {"B", 2, 0, NO_TIME}, {"C", 3, 0, 1000}});
      // Falls on row C. A span that used this arrival would be near 99000 s and push the average
      // far above the limit.
      n.feed.r.stop_times_index.rows.back().arrival = 99999;
    }
    EXPECT_EQ(run(n, {"OPR_025"}), c.expected) << c.name;
  }
}

TEST(SharedShape, ReportsExactly) {
  struct C {
    std::size_t routes;
    std::size_t on_shape;
    Lines expected;
  };
  // The allowed number grows with the routes of the feed: 2 of 5, 3 of 10, and 4 of 11 still pass.
  // With only two routes, a shape used by both is not reported even at 100%.
  const C cases[] = {
      {10, 3, {}},
      {10,
       4,
       {"VAT_008|SH|40% (4 routes)|≤3 routes|'SH' shape'i 4 hatta (40%) kullanılıyor — olası yanlış shape ataması."}},
      {11, 4, {}},
      {5,
       3,
       {"VAT_008|SH|60% (3 routes)|≤2 routes|'SH' shape'i 3 hatta (60%) kullanılıyor — olası yanlış shape ataması."}},
      {2, 2, {}},
  };
  for (const C& c : cases) {
    Net n;
    for (std::size_t r = 0; r < c.routes; ++r) n.route(fmt::format("R{}", r));
    for (std::size_t r = 0; r < c.on_shape; ++r) {
      n.feed.trip(fmt::format("T{}", r), fmt::format("R{}", r), "WK", "SH");
      // A second trip for each route on the shape. Routes are counted, not trips: in the first
      // case six trips still make three routes, which is within the limit.
      n.feed.trip(fmt::format("U{}", r), fmt::format("R{}", r), "WK", "SH");
    }
    EXPECT_EQ(run(n, {"VAT_008"}), c.expected) << c.routes << "/" << c.on_shape;
  }
}

// Shapes come out in byte order of their ids, whatever order the trips name
// them in, and trips without a shape or a route count for none.
TEST(SharedShape, ShapesInIdOrderAndBlankTripsIgnored) {
  Net n;
  for (std::size_t r = 0; r < 10; ++r) n.route(fmt::format("R{}", r));
  // SZ comes before SA here and after it in the expected lines, so the order of first use cannot
  // pass for the sorted order.
  const std::pair<const char*, std::size_t> shapes[] = {{"SZ", 4}, {"SA", 4}, {"SM", 3}};
  for (const auto& [shape, routes] : shapes)
    for (std::size_t r = 0; r < routes; ++r)
      n.feed.trip(fmt::format("T{}{}", shape, r), fmt::format("R{}", r), "WK", shape);
  // A fourth trip on SM names no route, so SM stays at three routes.
  n.feed.trip("TSM_blank", "", "WK", "SM");
  n.feed.trip("T_no_shape", "R5", "WK", "");
  EXPECT_EQ(run(n, {"VAT_008"}),
            (Lines{"VAT_008|SA|40% (4 routes)|≤3 routes|'SA' shape'i 4 hatta (40%) kullanılıyor — olası yanlış shape "
                   "ataması.",
                   "VAT_008|SZ|40% (4 routes)|≤3 routes|'SZ' shape'i 4 hatta (40%) kullanılıyor — olası yanlış shape "
                   "ataması."}));
}

// The digest of stop patterns is SipHash; its reference vector checks the rounds.
TEST(StopPatternDigest, SipHashReferenceVector) {
  // The key is the bytes 00 to 0f read as two little-endian words, and the message is the bytes 00
  // to 0e. Its 15 bytes cover one whole word and a tail of seven, which shares the final block
  // with the length.
  gtfs_pipeline::k6_analytics::SipHasher<2, 4> h(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
  for (std::uint8_t b = 0; b < 15; ++b) h.write_byte(b);
  EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ull);
}

// Whole words are taken at once: every way of cutting the stream into pieces
// gives the digest of feeding it byte by byte.
TEST(StopPatternDigest, PiecesGiveTheDigestOfTheWholeStream) {
  std::string stream;
  // 37 is odd, so the 40 bytes are all different modulo 256, and a swapped or repeated byte
  // changes the stream. 40 bytes make five whole words.
  for (int i = 0; i < 40; ++i) stream += static_cast<char>(i * 37 + 11);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    for (std::size_t second = cut; second <= stream.size(); second += 7) {
      // The copy is made before anything is written, so both hashers start from the same keyed
      // state.
      gtfs_pipeline::k6_analytics::SipHasher<2, 4> pieces(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), bytes = pieces;
      const std::string_view view(stream);
      pieces.write(view.substr(0, cut));
      pieces.write(view.substr(cut, second - cut));
      pieces.write(view.substr(second));
      // The cast is needed because char may be signed; byte values from 128 up must arrive
      // unchanged.
      for (const char c : stream) bytes.write_byte(static_cast<std::uint8_t>(c));
      ASSERT_EQ(pieces.finish(), bytes.finish()) << cut << "/" << second;
    }
  gtfs_pipeline::k6_analytics::SipHasher<2, 4> h(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
  std::string fifteen;
  // Built by appending because the first byte is zero: a C string would end there, while
  // std::string keeps all 15 bytes.
  for (char b = 0; b < 15; ++b) fifteen += b;
  h.write(fifteen);
  // The same digest as in the test above, now reached through write, which ties the path for whole
  // words to the reference value and not just to write_byte.
  EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ull);
}

}  // namespace
