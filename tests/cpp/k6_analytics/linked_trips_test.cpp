/*
 * Tests the check for trips linked to several others through transfers whose services run on a
 * common day. Linked collects trips, calendar dates and links, and run passes them to
 * check_linked_trip_continuations and renders the notices. The table and single tests pin down
 * which links count, which pair of trips is named and in what order notices come. The last test
 * calls continuation_conflict directly and compares it with a plain search over all pairs.
 */
#include "pipeline/src/k6_analytics/linked_trips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Feed;

// Feed and calendars for one test. Nothing is computed until run, which starts its counter at zero
// each time, so a test can add links after one run and call it again.
struct Linked {
  Feed f;
  gtfs_pipeline::k5_derived::DerivedData derived;

  void trip(std::string id, std::string service) { f.trip(id, "R", service, ""); }
  void dates(const std::string& service, std::vector<std::uint32_t> ds) {
    // operator[] creates the service's calendar entry on first use. A service never passed here
    // has no entry at all, which is what the cases without dates rely on.
    k6_fixture::fill_dates(derived.calendar[service], ds);
  }
  // The default type 4 counts as a continuation. Type 5 does too, as one link of the ordering test
  // shows, while type 1 does not.
  void link(std::string from, std::string to, std::uint64_t line, std::uint32_t type = 4) {
    f.transfer(std::move(from), std::move(to), type, line);
  }
  std::vector<std::string> run() const {
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    check_linked_trip_continuations(f.r, derived, out, counter);
    return k6_fixture::render_all(out);
  }
};

TEST(LinkedTrips, ContinuationsWithOverlappingCalendars) {
  Linked l;
  l.trip("X", "S0");
  l.trip("Y", "S1");
  l.trip("Z", "S2");
  l.dates("S1", {20240105, 20240112, 20240119});
  // Given out of order on purpose: S1 and S2 share 20240105 and 20240112, and the notice must name
  // the earlier one. Its line is 4, that of the link to Z, the second trip of the pair.
  l.dates("S2", {20240112, 20240105, 20240126});
  l.link("X", "Y", 3);
  l.link("X", "Z", 4);
  EXPECT_EQ(l.run(), (std::vector<std::string>{
                         "k6/TRF_022#1|TRF_022|X|4|to_trip_id|Y (S1) / Z (S2)|'X' seferi birden çok sefere bağlanıyor "
                         "ama devam seferlerinin takvimleri çelişiyor: 'Y' → S1, 'Z' → S2; ikisi de 20240105 günü "
                         "aktif."}));
}

TEST(LinkedTrips, NothingToReport) {
  struct Case {
    const char* name;
    std::function<void(Linked&)> setup;
  };
  const Case cases[] = {
      {"same service",
       [](Linked& l) {
         l.link("X", "Y", 2);
         l.link("X", "Y2", 3);
       }},
      {"transfer type 1",
       [](Linked& l) {
         l.link("X", "Y", 2, 1);
         l.link("X", "Z", 3, 1);
       }},
      {"unknown trip",
       [](Linked& l) {
         l.link("X", "Y", 2);
         l.link("X", "NOPE", 3);
       }},
      {"linked to itself",
       [](Linked& l) {
         l.link("X", "Y", 2);
         l.link("X", "X", 3);
       }},
      {"service without dates",
       [](Linked& l) {
         l.link("X", "Y", 2);
         l.link("X", "W", 3);
       }},
      {"empty service",
       [](Linked& l) {
         l.link("X", "Y", 2);
         l.link("X", "E", 3);
       }},
      {"disjoint calendars",
       [](Linked& l) {
         l.link("X", "Y", 2);
         l.link("X", "D", 3);
       }},
  };
  // Each case gets the same trips and calendars, and its setup adds just the links. Y and Z share
  // 20240105, so linking X to both with type 4 would be reported; that is the pair the type 1 case
  // uses.
  for (const Case& c : cases) {
    Linked l;
    l.trip("X", "S0");
    l.trip("Y", "S1");
    l.trip("Y2", "S1");
    l.trip("Z", "S2");
    // NOCAL gets no dates below, so W has a service but no calendar to compare.
    l.trip("W", "NOCAL");
    l.trip("E", "");
    l.trip("D", "S3");
    l.dates("S1", {20240105});
    l.dates("S2", {20240105});
    l.dates("S3", {20240106});
    c.setup(l);
    EXPECT_TRUE(l.run().empty()) << c.name;
  }
}

TEST(LinkedTrips, RepeatedLinkKeepsItsSmallestLine) {
  Linked l;
  l.trip("X", "S0");
  l.trip("A", "S1");
  l.trip("B", "S2");
  l.dates("S1", {20240105});
  l.dates("S2", {20240105});
  l.link("X", "B", 9);
  l.link("X", "A", 3);
  l.link("X", "B", 5);
  const auto out = l.run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("|X|5|to_trip_id|A (S1) / B (S2)|"), std::string::npos) << out[0];
}

// A trip_id listed twice in trips.txt takes the service of its last record
// that names one.
TEST(LinkedTrips, RepeatedTripTakesItsLastService) {
  struct Case {
    const char* name;
    const char* later_service;
    bool conflict;
  };
  const Case cases[] = {{"later service apart", "S3", false}, {"later record without a service", "", true}};
  for (const Case& c : cases) {
    Linked l;
    l.trip("X", "S0");
    l.trip("Y", "S1");
    l.trip("Z", "S2");
    // The second record for Y. With S3 its only day becomes 20240106, which Z does not share, so
    // the conflict is gone. With an empty service Y stays on S1 and still meets Z on 20240105.
    l.trip("Y", c.later_service);
    l.dates("S1", {20240105});
    l.dates("S2", {20240105});
    l.dates("S3", {20240106});
    l.link("X", "Y", 2);
    l.link("X", "Z", 3);
    const auto out = l.run();
    ASSERT_EQ(out.size(), c.conflict ? 1u : 0u) << c.name;
    if (c.conflict) {
      EXPECT_NE(out[0].find("|Y (S1) / Z (S2)|"), std::string::npos) << out[0];
    }
  }
}

TEST(LinkedTrips, FirstOverlappingPairOfServices) {
  Linked l;
  l.trip("X", "S0");
  l.trip("T1", "S1");
  l.trip("T2", "S2");
  l.trip("T3", "S3");
  // S1 shares no day with S2 or S3, so the pairs T1/T2 and T1/T3 are passed over. T2 and T3 meet
  // on 20240103, the later of S2's two days.
  l.dates("S1", {20240101});
  l.dates("S2", {20240102, 20240103});
  l.dates("S3", {20240103});
  l.link("X", "T1", 2);
  l.link("X", "T2", 3);
  l.link("X", "T3", 4);
  const auto out = l.run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("|T2 (S2) / T3 (S3)|"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("20240103 günü"), std::string::npos) << out[0];
}

TEST(LinkedTrips, ForwardBeforeBackwardEachInTripIdOrder) {
  Linked l;
  for (const char* t : {"A", "B", "C", "D"}) l.trip(t, "S0");
  l.trip("P", "S1");
  l.trip("Q", "S2");
  l.dates("S0", {20240101});
  l.dates("S1", {20240101});
  l.dates("S2", {20240101});
  // B and A each continue into P and Q; P and Q are each continued by A and B.
  l.link("B", "P", 2);
  l.link("B", "Q", 3);
  l.link("A", "P", 4);
  // Type 5 here, to show that it is treated like type 4: without this link A would have one
  // continuation and no notice.
  l.link("A", "Q", 5, 5);
  // C and D (same service) both continue into P: no n-to-1 conflict from them.
  l.link("C", "P", 6);
  l.link("D", "P", 7);
  const auto out = l.run();
  ASSERT_EQ(out.size(), 2u);
  // The 26 characters cover id, rule, trip and line, and end in the first letter of to_trip_id. A
  // is reported before B although B's links were added first, and each line is that of the link to
  // Q.
  EXPECT_EQ(out[0].substr(0, 26), "k6/TRF_022#1|TRF_022|A|5|t");
  EXPECT_EQ(out[1].substr(0, 26), "k6/TRF_022#2|TRF_022|B|3|t");

  l.trip("P2", "S1");
  l.trip("C2", "S1");
  // P2 is now continued from A (S0) and C2 (S1), which share 20240101. That adds a backward
  // notice, TRF_023, numbered after the two forward ones.
  l.link("C2", "P2", 8);
  l.link("A", "P2", 9);
  const auto more = l.run();
  ASSERT_EQ(more.size(), 3u);
  // C2 is trip B of the pair, so its line is the one named.
  EXPECT_EQ(more[2].find("k6/TRF_023#3|TRF_023|P2|8|from_trip_id|A (S0) / C2 (S1)|"), 0u) << more[2];
  EXPECT_NE(more[2].find("'P2' seferine birden çok sefer bağlanıyor ama gelen seferlerin"), std::string::npos);
}

// The sweep used for many services finds the pair the test of every pair
// finds, with the same first common date.
TEST(LinkedTrips, ManyServicesAgreeWithEveryPair) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    Linked l;
    // Between 17 and 46 services, so each round has enough of them to reach the sweep.
    const int m = 17 + round % 30;
    std::vector<LinkedTrip> links;
    TextMap<std::string_view> services;
    std::vector<std::string> names;
    // services keeps views into these strings. Reserving the full size stops push_back from moving
    // them, which would leave the views dangling.
    names.reserve(2 * m);
    for (int i = 0; i < m; ++i) {
      // Trip names sit at even positions and service names at odd ones. Three digits make the byte
      // order of the trip names equal to their number order.
      names.push_back(fmt::format("T{:03}", i));
      names.push_back(fmt::format("S{}", i));
    }
    for (int i = 0; i < m; ++i) {
      services[names[2 * i]] = names[2 * i + 1];
      if (rng() % 7 == 0) continue;  // no calendar entry
      std::vector<std::uint32_t> ds;
      const int n = 1 + static_cast<int>(rng() % 4);
      // The range widens with the round, so later rounds overlap less. Values such as 20240135 are
      // no calendar days; the test uses them just as ordered numbers.
      for (int k = 0; k < n; ++k) ds.push_back(20240101 + static_cast<std::uint32_t>(rng() % (40 + round)));
      k6_fixture::fill_dates(l.derived.calendar[names[2 * i + 1]], ds);
    }
    // Lines fall as the index rises, so each link has its own line and the final check can tell
    // which trip of the pair supplied it.
    for (int i = 0; i < m; ++i) links.push_back({names[2 * i], static_cast<std::uint64_t>(100 - i)});

    std::optional<std::pair<int, int>> expected;
    std::optional<std::uint32_t> expected_date;
    // Reference search: pairs in list order, first by j and then by k. The break leaves just the
    // loop over dates; the !expected conditions end the two outer loops.
    for (int j = 0; j < m && !expected; ++j)
      for (int k = j + 1; k < m && !expected; ++k) {
        const auto* a = service_dates(l.derived.calendar, names[2 * j + 1]);
        const auto* b = service_dates(l.derived.calendar, names[2 * k + 1]);
        // A service skipped above has no calendar entry and can take part in no pair.
        if (!a || !b) continue;
        for (std::uint32_t d : *a)
          if (b->count(d)) {
            expected = {j, k};
            expected_date = d;
            break;
          }
      }
    const auto got = continuation_conflict(links, services, l.derived.calendar);
    ASSERT_EQ(got.has_value(), expected.has_value()) << round;
    if (!got) continue;
    EXPECT_EQ(got->trip_a, names[2 * expected->first]) << round;
    EXPECT_EQ(got->trip_b, names[2 * expected->second]) << round;
    EXPECT_EQ(got->date, *expected_date) << round;
    EXPECT_EQ(got->line, static_cast<std::uint64_t>(100 - expected->second));
  }
}

}  // namespace
