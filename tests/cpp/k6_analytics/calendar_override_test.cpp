/*
 * Exercises the calendar and route-service checks of a transit feed on small feeds built in
 * memory. A test fills the records of a `Feed` through its helpers, `notices()` derives the
 * calendar and the stop-times index from them and runs the whole check, and the result is compared
 * with expected notices. Hand-written cases compare rendered text, while seeded random feeds are
 * compared with plain day-by-day walks over the same records. The digest, the weekday-mask runs,
 * the day bits and the gap search are also tested directly. Notices share one running number, so
 * the order of records, routes and rules is part of what is asserted.
 */
#include "pipeline/src/k6_analytics/calendar_override.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/src/k5_derived/calendar_bitmap.hpp"
#include "pipeline/src/k6_analytics/calendar_override_days.hpp"
#include "pipeline/src/k6_analytics/siphash.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k5 = gtfs_pipeline::k5_derived;
namespace days = gtfs_pipeline::k6_analytics::calendar_days;
using gtfs_pipeline::k6_analytics::check_calendar_override_analytics;
using gtfs_pipeline::k6_analytics::StopTimesIndex;
using gtfs_pipeline::k6_analytics::summarize_patterns;
using gtfs_pipeline::k6_analytics::trip_shape_map;

// The namespace-scope object makes the constructor run during static initialisation, before a test
// body starts. The last argument of `setenv` is 1, so a value already present in the environment
// is replaced.
struct Quiet {
  Quiet() { setenv("GTFS_QUIET", "1", 1); }
} quiet;

// Splits a yyyymmdd number into year, month and day: 20240131 / 10000 is 2024, 20240131 / 100 %
// 100 is 1 and 20240131 % 100 is 31. The date is not checked for validity.
k2::common::ServiceDate service_date(std::uint32_t v) { return {v / 10000, v / 100 % 100, v % 100}; }

// A trip of two stops leaving at 08:00 unless told otherwise.
struct Trip {
  std::string id, route, service;
  std::vector<std::string> stops = {"A", "B"};
  std::uint32_t departure = 8 * 3600;
  // Empty means the trip has no direction_id, which is a different value from direction 0 when
  // trips are compared.
  std::optional<std::uint32_t> direction;
  std::string short_name;
  std::string shape;

  Trip(std::string i, std::string r, std::string s) : id(std::move(i)), route(std::move(r)), service(std::move(s)) {}
  // The setters assign, then yield `*this` through the comma operator, so they chain:
  // `Trip(...).via(...).at(...)`. They return a reference, so the result has to be copied or used
  // within the same full expression when the chain starts from a temporary.
  Trip& via(std::vector<std::string> s) { return stops = std::move(s), *this; }
  Trip& at(std::uint32_t d) { return departure = d, *this; }
  Trip& dir(std::uint32_t d) { return direction = d, *this; }
  Trip& named(std::string n) { return short_name = std::move(n), *this; }
  Trip& on_shape(std::string s) { return shape = std::move(s), *this; }
};

// Builder for the records under test plus the settings passed to the check. The helpers only
// append or patch records; nothing is derived until `notices()` runs, so records and `config` may
// be changed in any order before that.
struct Feed : k6_fixture::Feed {
  gtfs_config::ValidatorConfig config;

  // A calendar.txt row; `week` holds seven 0/1 flags, Monday first.
  void weekly(std::string id, std::uint32_t start, std::uint32_t end, std::string_view week = "1111111") {
    k2::calendar::CalendarRecord c;
    c.service_id = std::move(id);
    // The pointers are listed Monday first to match the positions in `week`, so "1000011" sets
    // Monday, Saturday and Sunday. `week` must hold at least seven characters, since the loop
    // reads indices 0 to 6 without a length check.
    std::optional<std::uint32_t>* flags[] = {&c.monday, &c.tuesday,  &c.wednesday, &c.thursday,
                                             &c.friday, &c.saturday, &c.sunday};
    for (int i = 0; i < 7; ++i) *flags[i] = static_cast<std::uint32_t>(week[i] - '0');
    c.start_date = service_date(start);
    c.end_date = service_date(end);
    r.calendar.push_back(std::move(c));
  }
  void added(std::string_view id, std::vector<std::uint32_t> dates) {
    // The list is created on first use and extended on later calls, so one service can be given
    // dates in several steps. Duplicates are kept.
    auto& list = r.calendar_dates.added_dates[k2::SmallStr(id)];
    list.insert(list.end(), dates.begin(), dates.end());
    // Sorting after each insert keeps the list ordered whatever order the caller used. The binary
    // search in `overlap_by_days` depends on that order.
    std::sort(list.begin(), list.end());
  }
  void removed(std::string_view id, std::vector<std::uint32_t> dates) {
    // Same contract as `added`: appended, duplicates kept, sorted again so that the list can be
    // searched by bisection.
    auto& list = r.calendar_dates.removed_dates[k2::SmallStr(id)];
    list.insert(list.end(), dates.begin(), dates.end());
    std::sort(list.begin(), list.end());
  }
  void add(const Trip& t) {
    trip(t.id, t.route, t.service, t.shape);
    // `trip()` has just appended the record, so `back()` is the trip being added. The two fields
    // it takes no argument for are patched here, and the short name has to go through the feed's
    // own intern table because the record stores an interned value.
    r.trips.back().direction_id = t.direction;
    r.trips.back().trip_short_name = test_support::intern(r.trip_intern.trip_short_name, t.short_name);
    // A trip with no stops gets no stop_times rows at all. Several cases use this for a trip that
    // exists and has a service but cannot equal another trip.
    if (t.stops.empty()) return;
    std::vector<k6_fixture::Call> calls;
    for (const auto& s : t.stops) calls.push_back({s});
    // Only the first call gets a departure, as trips are compared by their first departure and
    // their stop sequence. The early return above guarantees that `calls` is not empty here.
    calls.front().departure = t.departure;
    stop_times(t.id, calls);
  }
  void route_named(std::string id, std::optional<std::uint32_t> type, std::optional<std::string> short_name) {
    route(std::move(id), type);
    // Patches the row that `route()` has just appended. An empty optional and an empty string are
    // both accepted, and the label cases make use of that.
    r.routes.back().route_short_name = std::move(short_name);
  }

  std::vector<gtfs_core::notice::Notice> notices() const {
    // Everything derived is rebuilt from the records on each call, and the method is const, so a
    // feed can be run, changed and run again. The calendar has to be filled before the check,
    // which receives it through `derived`.
    k5::DerivedData derived;
    k5::build_calendar_bitmap(r, derived.calendar);
    const StopTimesIndex st = StopTimesIndex::build(r.stop_times_index, trip_shape_map(r), r.trips);
    std::vector<gtfs_core::notice::Notice> out;
    // Starts at zero for each run, which makes the first notice number 1. The check advances it
    // across all its rules.
    std::uint32_t counter = 0;
    check_calendar_override_analytics(r, derived, config, st, out, counter);
    return out;
  }
  // The rendered notices of the given rules.
  std::vector<std::string> run(std::set<std::string> rules) const {
    // The filter is applied after the complete check has run, so the rendered ids keep their
    // numbers from the full sequence. A lone OPR_012 can therefore read "#2" when a notice of
    // another rule came before it.
    std::vector<std::string> out;
    for (const auto& n : notices())
      if (rules.contains(n.rule_id)) out.push_back(k6_fixture::render(n));
    return out;
  }
};

// Flattens the details to one string, "key=value;" per entry in the container's order, so that two
// sets of details can be compared and printed as text.
std::string joined(const gtfs_core::notice::Details& d) {
  std::string out;
  for (const auto& [k, v] : d) out += fmt::format("{}={};", k, v);
  return out;
}

// ---------------------------------------------------------------------------
// Digest

TEST(CalendarOverrideSipHash, MatchesReferenceDigests) {
  using gtfs_pipeline::k6_analytics::SipHasher;
  using gtfs_pipeline::k6_analytics::SipHasher13;
  // The SipHash paper's vector (SipHash-2-4, key 00..0f, message 00..0e).
  SipHasher<2, 4> h24(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
  // Fifteen separate one-byte writes make one full 8-byte word and a 7-byte tail, so the hasher
  // has to carry partial words across calls to reach the digest.
  for (std::uint8_t i = 0; i < 15; ++i) h24.write_u8(i);
  EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ull);
  // SipHash-1-3 with both keys 0, as CPython's bytes hash gives it with
  // PYTHONHASHSEED=0; fed whole or in pieces.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a", 4644417185603328019ull},
      {"abcdefg", 7904145750247929094ull},
      {"abcdefgh", 4574395652268504554ull},
      {"hello world, siphash", 10848750596734098677ull},
  };
  // The texts are 1, 7, 8 and 20 bytes long: a short tail, a tail one byte under a word, exactly
  // one word with nothing left over, and two words plus four bytes.
  for (const auto& [text, digest] : cases) {
    SipHasher13 whole;
    whole.write(text);
    EXPECT_EQ(whole.finish(), digest) << text;
    SipHasher13 pieces;
    // Writing byte by byte must give the same digest as one write, so the result may depend on the
    // bytes alone and not on how callers cut them up.
    for (char c : text) pieces.write(std::string_view(&c, 1));
    EXPECT_EQ(pieces.finish(), digest) << text;
  }
}

// ---------------------------------------------------------------------------
// Day runs against the date-by-date view of the same services

struct Rng {
  // The whole state is this one number, so a fixed seed replays the same feeds on each run and a
  // failing round can be reproduced from the round number in the message.
  std::uint64_t s;
  std::uint64_t next() {
    // SplitMix64: the state advances by a constant and the output is a scrambled copy of it, so
    // even small seeds such as 7 give well-spread values from the first draw.
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns a value from 0 to n - 1. `n` must be positive, because zero would divide by zero. The
  // slight bias of the modulo does not matter for picking test data.
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
};

// Day number that the random tests add offsets to, so that month and year ends are left to the
// conversion functions. The literal is a valid date, so the optional holds a value.
const std::int64_t JAN_2024 = *k5::jdn_of_yyyymmdd(20240101);

// Ranges, additions and removals within `span` days from 2024-01-01.
k5::ServiceDates random_service(Rng& rng, std::int64_t span) {
  // Adds up to two ranges, up to five extra dates and up to eleven removals, all drawn
  // independently. They may overlap, repeat or come unsorted, and a service with no dates at all
  // is a possible result.
  k5::ServiceDates s;
  const int ranges = static_cast<int>(rng.below(3));
  for (int i = 0; i < ranges; ++i) {
    // The end is never before the start and is cut off at the last day of the span: with span 200,
    // a start of 150 and a second draw of 120 give min(199, 270) = 199.
    const std::int64_t a = rng.below(span), b = std::min(span - 1, a + rng.below(span));
    s.add_range(k5::yyyymmdd_of_jdn(JAN_2024 + a), k5::yyyymmdd_of_jdn(JAN_2024 + b),
                static_cast<std::uint8_t>(rng.below(128)));
  }
  std::vector<std::uint32_t> add, remove;
  for (int i = static_cast<int>(rng.below(6)); i > 0; --i)
    add.push_back(k5::yyyymmdd_of_jdn(JAN_2024 + rng.below(span)));
  for (int i = static_cast<int>(rng.below(12)); i > 0; --i)
    remove.push_back(k5::yyyymmdd_of_jdn(JAN_2024 + rng.below(span)));
  s.add_dates(add);
  s.remove_dates(remove);
  // Called after the ranges, additions and removals are in and before the dates are read, the same
  // order as in the long-range test below.
  s.finish();
  return s;
}

TEST(CalendarOverrideDays, RunsAgreeWithTheDates) {
  Rng rng{7};
  constexpr std::int64_t SPAN = 200;
  for (int round = 0; round < 400; ++round) {
    const k5::ServiceDates s = random_service(rng, SPAN);
    // The flat list of dates is the plain view that the gap check below recomputes its answer
    // from.
    const std::vector<std::uint32_t> dates(s.begin(), s.end());

    // Weekday masks between changes.
    const auto changes = days::mask_changes(s);
    // The last change must switch the mask to 0, otherwise the service would appear to run on
    // after its final date. A service without dates has no changes.
    ASSERT_TRUE(changes.empty() || changes.back().mask == 0);
    std::size_t c = 0;
    std::uint8_t mask = 0;
    // The walk starts ten days before the span and ends ten days after it, so a mask that begins
    // too early or is not switched off at the end is caught too.
    for (std::int64_t d = JAN_2024 - 10; d < JAN_2024 + SPAN + 10; ++d) {
      while (c < changes.size() && changes[c].day <= d) mask = changes[c++].mask;
      // The bit for the day's weekday in the mask currently in force must agree with the service's
      // own answer for that date. `c` moves only forward, so the changes have to be sorted by day.
      ASSERT_EQ((mask >> days::weekday(d)) & 1, s.contains(k5::yyyymmdd_of_jdn(d)) ? 1 : 0) << round << " " << d;
    }

    // Day bits over a window that starts and ends inside words.
    days::DayBits bits(JAN_2024 - 3, SPAN + 6);
    // `lo` and `hi` are inclusive offsets from the window's origin. The window has 206 days, and
    // `hi` is at most lo + (206 - lo - 1) = 205, its last day.
    const std::int64_t lo = rng.below(SPAN), hi = lo + rng.below(SPAN - lo + 6);
    bits.assign(s, lo, hi);
    // Only offsets from `lo` to `hi` are compared. Offset i sits in word i / 64 at bit i % 64, so
    // offset 70 is bit 6 of word 1.
    for (std::int64_t i = lo; i <= hi; ++i)
      ASSERT_EQ((bits.data()[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1,
                s.contains(k5::yyyymmdd_of_jdn(bits.origin() + i)) ? 1u : 0u)
          << round << " " << i;

    // The longest break, earliest among equals.
    std::optional<days::Gap> want;
    for (std::size_t i = 1; i < dates.size(); ++i) {
      // A gap counts the days strictly between two service dates, hence the minus one: 1 and 9
      // January are 8 days apart with a gap of 7, and neighbouring dates have a gap of 0.
      const std::int64_t gap = *k5::jdn_of_yyyymmdd(dates[i]) - *k5::jdn_of_yyyymmdd(dates[i - 1]) - 1;
      // The strict comparison keeps the first of several equal gaps. With fewer than two dates the
      // loop does not run and no gap is expected, while two neighbouring dates still expect one,
      // of 0 days.
      if (!want || gap > want->days) want = days::Gap{gap, dates[i - 1], dates[i]};
    }
    const auto got = days::largest_gap(s);
    ASSERT_EQ(got.has_value(), want.has_value()) << round;
    if (want) {
      EXPECT_EQ(std::tie(got->days, got->earlier, got->later), std::tie(want->days, want->earlier, want->later))
          << round;
    }
  }
}

TEST(CalendarOverrideDays, LongRangesWalkInWeeks) {
  // One weekday over eight thousand years: a break of 6 days from the first
  // pair on, and a removed Monday far out makes the one break of 13 days.
  k5::ServiceDates s;
  // Mask 0x01 has just the Monday bit set, so the range holds one date per week from 1900 to 9999.
  s.add_range(19000101, 99991231, 0x01);
  const std::uint32_t removed = 50000106;  // a Monday
  // Guards the literal: taking out a date that is not a Monday would change nothing, and the
  // largest gap would stay at 6.
  ASSERT_EQ(k5::weekday_of(removed), 0u);
  s.remove_dates(std::vector<std::uint32_t>{removed});
  s.finish();
  const auto gap = days::largest_gap(s);
  ASSERT_TRUE(gap);
  // With 6 January 5000 gone, its neighbours are 30 December 4999 and 13 January 5000. They are 14
  // days apart, which leaves 13 days without service.
  EXPECT_EQ(gap->days, 13);
  EXPECT_EQ(gap->earlier, 49991230u);
  EXPECT_EQ(gap->later, 50000113u);
}

// ---------------------------------------------------------------------------
// summarize_patterns

TEST(CalendarOverrideSummary, CountsDistinctPatternsInByteOrder) {
  struct Case {
    std::vector<std::string> patterns;
    std::string want;
  };
  // Covers no patterns, a repeated pattern counted twice, and order by bytes, where upper case
  // sorts before lower case: "B+C", "a", "b+c". Entries are joined by "; " with nothing after the
  // last one.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"A+B", "A+C", "A+B"}, "A+B: 2 gün; A+C: 1 gün"},
      {{"b+c", "B+C", "a"}, "B+C: 1 gün; a: 1 gün; b+c: 1 gün"},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_patterns(c.patterns), c.want);
}

// ---------------------------------------------------------------------------
// Route service overlap

const std::set<std::string> OVERLAP = {"OPR_019", "OPR_020"};

// Route R with services S1 and S2 running every day of 1-7 January 2024,
// one trip each; `second` is S2's trip.
Feed two_services(const Trip& second) {
  // T1 is added first and keeps the defaults: no direction, departure at 08:00, stops A and B. A
  // caller's `second` overlaps with it when it matches in all of these and shares route R.
  Feed f;
  f.weekly("S1", 20240101, 20240107);
  f.weekly("S2", 20240101, 20240107);
  f.add({"T1", "R", "S1"});
  f.add(second);
  return f;
}

TEST(CalendarOverrideOverlap, SameTripDecidesTheOverlap) {
  // Full rendering of a seven-day overlap. The message names the first three dates, while the
  // details hold all seven because their limit is ten.
  const std::string seven =
      "k6/OPR_019#1|OPR_019|R|-|-|7|'R' hattında 7 günde birden fazla aktif servis var. Örnek tarihler: 20240101, "
      "20240102, 20240103.|active_service_patterns=S1+S2: 7 gün|conflict_day_count=7|sample_dates=20240101,"
      "20240102,20240103,20240104,20240105,20240106,20240107";
  struct Case {
    const char* name;
    Trip second;
    bool overlap;
  };
  // Each case departs from the identical trip in one respect, so a failure points at a single
  // field. The single stop "AB" has the same letters as A followed by B, so the comparison must
  // keep the boundaries between stops. With route Q, each route is left with one service and
  // nothing can overlap.
  const Case cases[] = {
      {"identical", {"T2", "R", "S2"}, true},
      {"other direction", Trip("T2", "R", "S2").dir(1), false},
      {"other short name", Trip("T2", "R", "S2").named("X"), false},
      {"other departure", Trip("T2", "R", "S2").at(9 * 3600), false},
      {"other stops", Trip("T2", "R", "S2").via({"A", "C"}), false},
      {"stops split differently", Trip("T2", "R", "S2").via({"AB"}), false},
      {"no stop times", Trip("T2", "R", "S2").via({}), false},
      {"other route", {"T2", "Q", "S2"}, false},
      {"shape plays no part", Trip("T2", "R", "S2").on_shape("SH"), true},
  };
  for (const Case& c : cases) {
    const auto got = two_services(c.second).run(OVERLAP);
    EXPECT_EQ(got, c.overlap ? std::vector<std::string>{seven} : std::vector<std::string>{}) << c.name;
  }
  // A missing first departure reads the same on both trips.
  Feed f = two_services(Trip("T2", "R", "S2").at(0xFFFFFFFEu));
  // T1 was added first, so row 0 is its first stop. It now holds 0xFFFFFFFF while T2 has
  // 0xFFFFFFFE: two different raw values that must still count as the same departure for the
  // overlap to be reported.
  f.r.stop_times_index.rows[0].departure = 0xFFFFFFFFu;
  EXPECT_EQ(f.run(OVERLAP).size(), 1u);
}

TEST(CalendarOverrideOverlap, PlainAndExceptionDays) {
  struct Case {
    const char* name;
    std::function<void(Feed&)> build;
    std::vector<std::string> want;
  };
  // Each case fills a feed through `build`, and `want` lists the complete OPR_019 and OPR_020
  // output. An empty list asserts that neither rule fires.
  const std::vector<Case> cases = {
      {"one service, many days",
       [](Feed& f) {
         f.weekly("WK", 20240101, 20241231);
         f.add({"T1", "R", "WK"});
         f.add({"T2", "R", "WK"});
       },
       {}},
      {"empty calendar",
       [](Feed& f) {
         f.add({"T1", "R", "S1"});
         f.add({"T2", "R", "S2"});
       },
       {}},
      {"added date of a service is an exception day; a record for another date is not",
       [](Feed& f) {
         f.weekly("S1", 20240101, 20240107);
         f.weekly("S2", 20240101, 20240105);
         // Both services run on 1-5 January, which gives five plain days. On the 7th S2 runs only
         // through its added date, so that day is reported as an exception. The 6th and the 20th
         // have S1 alone.
         f.added("S2", {20240107});
         f.added("S1", {20240120});
         f.add({"T1", "R", "S1"});
         f.add({"T2", "R", "S2"});
       },
       {"k6/OPR_019#1|OPR_019|R|-|-|5|'R' hattında 5 günde birden fazla aktif servis var. Örnek tarihler: 20240101, "
        "20240102, 20240103.|active_service_patterns=S1+S2: 5 gün|conflict_day_count=5|sample_dates=20240101,"
        "20240102,20240103,20240104,20240105",
        "k6/OPR_020#2|OPR_020|R|-|-|1|'R' hattında 1 exception gününde birden fazla aktif servis var — override "
        "çakışması riski. Örnek tarihler (parantezde çakışan çalışma takvimleri): 20240107 (S1, S2).|"
        "active_service_patterns=S1+S2: 1 gün|conflict_day_count=1|sample_dates=20240107|sample_dates_detail=20240107 "
        "(S1, S2)"}},
      {"a removed date ends the overlap of that day",
       [](Feed& f) {
         f.weekly("S1", 20240101, 20240103);
         f.weekly("S2", 20240101, 20240103);
         // S1 is inactive on 2 January, so only one service is left on that day. The 1st and 3rd
         // remain plain, because the removal record is for neither of them.
         f.removed("S1", {20240102});
         f.add({"T1", "R", "S1"});
         f.add({"T2", "R", "S2"});
       },
       {"k6/OPR_019#1|OPR_019|R|-|-|2|'R' hattında 2 günde birden fazla aktif servis var. Örnek tarihler: 20240101, "
        "20240103.|active_service_patterns=S1+S2: 2 gün|conflict_day_count=2|sample_dates=20240101,20240103"}},
      {"patterns count days and list every active service",
       [](Feed& f) {
         f.weekly("S1", 20240101, 20240104);
         f.weekly("S2", 20240101, 20240104);
         f.weekly("S3", 20240104, 20240104);
         f.add({"T1", "R", "S1"});
         f.add({"T2", "R", "S2"});
         // S3 has a trip that matches no other, so it causes no overlap. It is nevertheless listed
         // in the pattern of 4 January, the one day it runs: three days of S1+S2 and one of
         // S1+S2+S3.
         f.add(Trip("T3", "R", "S3").via({"X", "Y"}));
       },
       {"k6/OPR_019#1|OPR_019|R|-|-|4|'R' hattında 4 günde birden fazla aktif servis var. Örnek tarihler: 20240101, "
        "20240102, 20240103.|active_service_patterns=S1+S2: 3 gün; S1+S2+S3: 1 gün|conflict_day_count=4|"
        "sample_dates=20240101,20240102,20240103,20240104"}},
      {"twelve days: three in the message, ten in the details; one day alone",
       [](Feed& f) {
         f.weekly("S1", 20240101, 20240112);
         f.weekly("S2", 20240101, 20240112);
         f.add({"T1", "R", "S1"});
         f.add({"T2", "R", "S2"});
         // P1 runs on a single day, so route Q overlaps on that day alone. Its trips are added
         // after those of R, yet its notice comes first, since routes are reported in byte order.
         f.weekly("P1", 20240101, 20240101);
         f.weekly("P2", 20240101, 20240131);
         f.add({"U1", "Q", "P1"});
         f.add({"U2", "Q", "P2"});
       },
       {"k6/OPR_019#1|OPR_019|Q|-|-|1|'Q' hattında 1 günde birden fazla aktif servis var. Örnek tarihler: 20240101.|"
        "active_service_patterns=P1+P2: 1 gün|conflict_day_count=1|sample_dates=20240101",
        "k6/OPR_019#2|OPR_019|R|-|-|12|'R' hattında 12 günde birden fazla aktif servis var. Örnek tarihler: 20240101, "
        "20240102, 20240103.|active_service_patterns=S1+S2: 12 gün|conflict_day_count=12|sample_dates=20240101,"
        "20240102,20240103,20240104,20240105,20240106,20240107,20240108,20240109,20240110"}},
      {"weekday masks over a year: Mondays only",
       [](Feed& f) {
         f.weekly("WD", 20240101, 20241231, "1111100");
         // The two masks share only Monday. 2024 starts on a Monday and has 366 days, 52 weeks and
         // 2 days, so there are 53 Mondays.
         f.weekly("WE", 20240101, 20241231, "1000011");
         f.add({"T1", "R", "WD"});
         f.add({"T2", "R", "WE"});
       },
       {"k6/OPR_019#1|OPR_019|R|-|-|53|'R' hattında 53 günde birden fazla aktif servis var. Örnek tarihler: "
        "20240101, 20240108, 20240115.|active_service_patterns=WD+WE: 53 gün|conflict_day_count=53|sample_dates="
        "20240101,20240108,20240115,20240122,20240129,20240205,20240212,20240219,20240226,20240304"}},
  };
  for (const Case& c : cases) {
    // A new feed for each case keeps records of one case out of the next.
    Feed f;
    c.build(f);
    EXPECT_EQ(f.run(OVERLAP), c.want) << c.name;
  }
}

// The overlap step as the day-by-day walk over every date of the day map,
// with trips compared by their fields rather than their digests.
struct ExpectedOverlap {
  std::string rule;
  std::string route;
  gtfs_core::notice::Details details;
};

// Groups trip keys by route and service, maps each date to the services running on it, and keeps
// dates on which two services share a key. Those dates are split into plain and exception days and
// formatted like the real notices. The ordered maps yield routes and services in byte order, which
// is also the order expected from the check.
std::vector<ExpectedOverlap> overlap_by_days(const Feed& f) {
  k5::CalendarTable calendar;
  k5::build_calendar_bitmap(f.r, calendar);
  const auto& in = f.r.trip_intern;
  using Key = std::tuple<std::optional<std::uint32_t>, std::string, std::uint32_t, std::vector<std::string>>;
  std::map<std::string, std::map<std::string, std::set<Key>>> trips;  // route -> service -> trips
  for (const auto& t : f.r.trips) {
    const std::string route(in.route_id[t.route_id].view()), service(in.service_id[t.service_id].view());
    auto& per_route = trips[route];
    // Creates the entry even when the trip turns out to have no stop times. The service then still
    // counts as active on the route and appears in the patterns, just without a key to match.
    per_route[service];
    const auto range = f.r.stop_times_index.trip_ranges.find(t.trip_id);
    if (range == f.r.stop_times_index.trip_ranges.end()) continue;
    Key k{t.direction_id,
          std::string(in.trip_short_name[t.trip_short_name].view()),
          f.r.stop_times_index.rows[range->second.first].departure,
          {}};
    for (std::uint32_t i = range->second.first; i < range->second.second; ++i)
      std::get<3>(k).push_back(std::string(f.r.stop_times_index.stop_intern[f.r.stop_times_index.rows[i].stop].view()));
    // A set keeps equal trips of one service down to one key. A repeat found later therefore
    // involves two different services and not two copies within one.
    per_route[service].insert(k);
  }
  std::vector<ExpectedOverlap> out;
  for (const auto& [route, services] : trips) {
    if (services.size() < 2) continue;
    std::map<std::uint32_t, std::vector<std::string>> day_map;
    for (const auto& [service, _] : services)
      if (auto it = calendar.find(service); it != calendar.end())
        for (std::uint32_t d : it->second) day_map[d].push_back(service);
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> plain, exception;
    for (const auto& [date, list] : day_map) {
      if (list.size() < 2) continue;
      // Holds the keys of the services active on this date. An insert that fails means an earlier
      // service of the day already has the same trip, which is what makes the day an overlap.
      std::set<Key> seen;
      bool repeat = false;
      for (const auto& s : list)
        for (const auto& k : services.at(s)) repeat = !seen.insert(k).second || repeat;
      if (!repeat) continue;
      // A date is an exception when a service active on it has an added or removed record for
      // exactly that date. A service taken out by a removal is missing from `list`, so its record
      // does not turn an overlap of the others into an exception.
      bool exc = false;
      for (const auto& s : list)
        for (const auto* m : {&f.r.calendar_dates.added_dates, &f.r.calendar_dates.removed_dates})
          if (auto it = m->find(k2::SmallStr(s)); it != m->end())
            exc = exc || std::binary_search(it->second.begin(), it->second.end(), date);
      (exc ? exception : plain).emplace_back(date, list);
    }
    // Plain days come before exception days, so a route with both gives OPR_019 and then OPR_020.
    for (const auto* list : {&plain, &exception}) {
      if (list->empty()) continue;
      ExpectedOverlap e{list == &plain ? "OPR_019" : "OPR_020", route, {}};
      std::vector<std::string> patterns, samples;
      std::string detail;
      for (std::size_t i = 0; i < list->size(); ++i) {
        // Patterns are collected for each day of the list, while samples stop after ten dates and
        // the detail text after three. The day count is thus independent of those limits.
        patterns.push_back(fmt::format("{}", fmt::join((*list)[i].second, "+")));
        if (i < 10) samples.push_back(std::to_string((*list)[i].first));
        if (i < 3)
          detail += fmt::format("{}{} ({})", i ? "; " : "", (*list)[i].first, fmt::join((*list)[i].second, ", "));
      }
      e.details["conflict_day_count"] = std::to_string(list->size());
      e.details["sample_dates"] = fmt::format("{}", fmt::join(samples, ","));
      // Uses the same `summarize_patterns` as the code under test, so its formatting is not
      // checked independently here; the literal cases of its own test do that.
      e.details["active_service_patterns"] = summarize_patterns(patterns);
      if (list == &exception) e.details["sample_dates_detail"] = detail;
      out.push_back(std::move(e));
    }
  }
  return out;
}

TEST(CalendarOverrideOverlap, RunsGiveTheAnswersOfTheDayByDayWalk) {
  Rng rng{2024};
  for (int round = 0; round < 150; ++round) {
    Feed f;
    // Two to six services, each with zero to two calendar rows, up to four added dates and up to
    // four removed ones. Some services may have no dates at all.
    const int services = 2 + static_cast<int>(rng.below(5));
    for (int s = 0; s < services; ++s) {
      const std::string id = fmt::format("S{}", s);
      for (int i = static_cast<int>(rng.below(3)); i > 0; --i) {
        const std::int64_t a = rng.below(120), b = a + rng.below(150);
        std::string week;
        // Each weekday is on in about two of three cases, so services often share days without
        // being identical.
        for (int w = 0; w < 7; ++w) week += rng.below(3) ? '1' : '0';
        f.weekly(id, k5::yyyymmdd_of_jdn(JAN_2024 + a), k5::yyyymmdd_of_jdn(JAN_2024 + b), week);
      }
      std::vector<std::uint32_t> add, remove;
      for (int i = static_cast<int>(rng.below(5)); i > 0; --i)
        add.push_back(k5::yyyymmdd_of_jdn(JAN_2024 + rng.below(200)));
      for (int i = static_cast<int>(rng.below(5)); i > 0; --i)
        remove.push_back(k5::yyyymmdd_of_jdn(JAN_2024 + rng.below(200)));
      // Empty lists are skipped because `added` and `removed` would otherwise leave an entry
      // without dates in the record maps.
      if (!add.empty()) f.added(id, add);
      if (!remove.empty()) f.removed(id, remove);
    }
    // Trips from a small pool so that services share some of them.
    for (int t = 0; t < 10; ++t) {
      // Braces fix the evaluation of the arguments from left to right, so the draws come in the
      // same order wherever the test is built. About three in four trips go to route R, which
      // makes overlaps frequent.
      Trip trip{fmt::format("T{}", t), rng.below(4) ? "R" : "Q", fmt::format("S{}", rng.below(services))};
      // Three departures and three direction states, absent, 0 or 1, with identical stops leave
      // nine possible keys for ten trips, so repeats are common but not certain.
      trip.departure = static_cast<std::uint32_t>(3600 * rng.below(3));
      if (rng.below(2)) trip.direction = static_cast<std::uint32_t>(rng.below(2));
      f.add(trip);
    }
    std::vector<ExpectedOverlap> got;
    for (const auto& n : f.notices())
      if (OVERLAP.contains(n.rule_id))
        got.push_back({n.rule_id, *n.entity_id, n.details.value_or(gtfs_core::notice::Details{})});
    const auto want = overlap_by_days(f);
    // Stops the test on a size mismatch, since the loop below indexes both lists by the same
    // position. Comparing by position also checks the order of the notices.
    ASSERT_EQ(got.size(), want.size()) << round;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].rule, want[i].rule) << round;
      EXPECT_EQ(got[i].route, want[i].route) << round;
      EXPECT_EQ(got[i].details, want[i].details) << round;
    }
  }
}

// Many routes, worked side by side: the notices still come route by route in
// route_id byte order (not file order, not the order ids were first seen),
// each numbered after the one before, and each route's findings are those of
// the day-by-day walk.
TEST(CalendarOverrideOverlap, ManyRoutesInRouteIdOrder) {
  Rng rng{77};
  Feed f;
  // Services first seen in an order other than byte order.
  const std::vector<std::string> services = {"S9", "S10", "S1", "S2", "WE"};
  for (const auto& id : services) {
    if (id == "WE") {
      f.weekly(id, 20240101, 20240331, "0000011");
      continue;
    }
    // Each weekday service runs for 21 to 80 days from a start in January. The added date falls on
    // day offset 100, 107 or 114, so several services can meet on one added day and give exception
    // findings.
    const std::int64_t a = rng.below(30), b = a + 20 + rng.below(60);
    f.weekly(id, k5::yyyymmdd_of_jdn(JAN_2024 + a), k5::yyyymmdd_of_jdn(JAN_2024 + b), "1111100");
    // A Wednesday: 2024-01-01 is a Monday.
    f.added(id, {k5::yyyymmdd_of_jdn(JAN_2024 + 100 + 7 * rng.below(3))});
  }
  std::set<std::string> weekend_routes;
  for (int t = 0; t < 3000; ++t) {
    const std::string route = fmt::format("R{}", rng.below(400));
    const std::string& service =
        services[static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(services.size())))];
    // Recorded before the stops may be cleared below: a trip without stop times still brings its
    // service, and with it weekend days, to the route.
    if (service == "WE") weekend_routes.insert(route);
    Trip trip{fmt::format("T{}", t), route, service};
    trip.departure = static_cast<std::uint32_t>(3600 * rng.below(2));
    if (rng.below(2)) trip.stops = {"B", "A"};
    if (rng.below(8) == 0) trip.stops.clear();
    // A direction is set on each trip here, which is what allows the dereference of `direction_id`
    // further down.
    trip.direction = static_cast<std::uint32_t>(rng.below(2));
    // About one trip in forty gets the second shape, so some routes have one shape and others have
    // two.
    trip.shape = rng.below(40) ? "SH" : "SH2";
    f.add(trip);
  }
  const auto notices = f.notices();
  std::vector<ExpectedOverlap> got;
  std::vector<std::string> weekdays_only, single_shape, numbers, want_numbers;
  for (const auto& n : notices) {
    // The id is stored first, so `numbers.size()` is already the position of this notice counted
    // from one. Notices of all rules take part, not just the overlap ones.
    numbers.push_back(n.id);
    want_numbers.push_back(fmt::format("k6/{}#{}", n.rule_id, numbers.size()));
    if (OVERLAP.contains(n.rule_id))
      got.push_back({n.rule_id, *n.entity_id, n.details.value_or(gtfs_core::notice::Details{})});
    if (n.rule_id == "OPR_004") weekdays_only.push_back(*n.entity_id);
    if (n.rule_id == "OPR_015") single_shape.push_back(*n.entity_id);
  }
  EXPECT_EQ(numbers, want_numbers);
  const auto want = overlap_by_days(f);
  // Makes sure the seed produces enough findings; otherwise two nearly empty lists would agree
  // without showing much.
  ASSERT_GT(want.size(), 50u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].rule, want[i].rule) << i;
    EXPECT_EQ(got[i].route, want[i].route) << i;
    EXPECT_EQ(got[i].details, want[i].details) << i;
  }
  // Every route runs weekdays; those with a trip of WE run on weekends too.
  std::set<std::string> routes;
  for (const auto& t : f.r.trips) routes.insert(std::string(f.r.trip_intern.route_id[t.route_id].view()));
  std::vector<std::string> want_weekdays_only, want_single_shape;
  // The ordered set gives the routes in byte order, so the expected lists below are built in the
  // order in which the notices must arrive.
  for (const auto& r : routes) {
    if (!weekend_routes.contains(r)) want_weekdays_only.push_back(r);
    std::set<std::string> shapes;
    std::set<std::uint32_t> directions;
    for (const auto& t : f.r.trips)
      if (f.r.trip_intern.route_id[t.route_id].view() == r) {
        shapes.insert(std::string(f.r.trip_intern.shape_id[t.shape_id].view()));
        directions.insert(*t.direction_id);
      }
    // Expected when a route uses one shape in both directions. No row for routes.txt is added in
    // this test, so no route is exempt because of its type.
    if (shapes.size() == 1 && directions.size() == 2) want_single_shape.push_back(r);
  }
  EXPECT_EQ(weekdays_only, want_weekdays_only);
  EXPECT_EQ(single_shape, want_single_shape);
  // Confirms that the data contains at least one such route, so the comparison above is not
  // between two empty lists.
  EXPECT_FALSE(want_single_shape.empty());
}

TEST(CalendarOverrideOverlap, ServicesOverEightThousandYears) {
  // Each service is one range; the day count is exact without a walk over
  // the three million days.
  Feed f;
  // Ids are padded to three digits so that byte order equals numeric order, S000 to S199. The
  // trips have the same stops and departure, so each day is an overlap of all 200 services.
  for (int s = 0; s < 200; ++s) {
    f.weekly(fmt::format("S{:03}", s), 19000101, 99991231);
    f.add({fmt::format("T{}", s), "R", fmt::format("S{:03}", s)});
  }
  const auto notices = f.notices();
  // The feed has service on weekends, no gaps, no directions and no configured rules, so the
  // overlap is the one finding. The assertion also protects the indexing below.
  ASSERT_EQ(notices.size(), 1u);
  // Both end dates are service days, hence the plus one after subtracting the day numbers.
  const std::uint64_t days =
      static_cast<std::uint64_t>(*k5::jdn_of_yyyymmdd(99991231) - *k5::jdn_of_yyyymmdd(19000101) + 1);
  EXPECT_EQ(notices[0].rule_id, "OPR_019");
  EXPECT_EQ(notices[0].observed_value, std::to_string(days));
  EXPECT_EQ(notices[0].details->at("sample_dates"),
            "19000101,19000102,19000103,19000104,19000105,19000106,19000107,19000108,19000109,19000110");
  EXPECT_TRUE(notices[0].details->at("active_service_patterns").starts_with("S000+S001+"));
  EXPECT_TRUE(notices[0].details->at("active_service_patterns").ends_with(fmt::format("+S199: {} gün", days)));
}

// ---------------------------------------------------------------------------
// Configured override rules

const std::set<std::string> RULES = {"OPR_021", "OPR_022", "OPR_023"};

gtfs_config::CalendarOverrideRule rule(std::string route, std::vector<std::string> base, std::vector<std::string> over,
                                       std::uint32_t start, std::uint32_t end) {
  // The values are matched to the members by position: route, base services, override services,
  // first day, last day. The last day belongs to the window.
  return {std::move(route), std::move(base), std::move(over), start, end};
}

TEST(CalendarOverrideRules, WindowsJudgedDayByDay) {
  struct Case {
    const char* name;
    std::vector<gtfs_config::CalendarOverrideRule> rules;
    std::vector<std::string> want;
  };
  // BASE runs every day of 2024 except 3-5 January; OVR only on 3-6 January.
  const auto build = [](Feed& f) {
    // The days of 2024 fall into three groups: base alone, override alone on 3-5 January, and both
    // on the 6th. Ids such as NONE or GONE are in no calendar and stand for services that do not
    // run.
    f.weekly("BASE", 20240101, 20241231);
    f.removed("BASE", {20240103, 20240104, 20240105});
    f.added("OVR", {20240103, 20240104, 20240105, 20240106});
  };
  // Both active gives OPR_021, base alone OPR_022, neither OPR_023, and override alone nothing.
  // For the window 1-10 January the 6th is the one day with both, and 1, 2 and 7-10 are the six
  // with base alone. In the year-end case 31 December has just the override BASE running, so only
  // 1 January 2025 is reported.
  const std::vector<Case> cases = {
      {"only the override runs", {rule("R", {"BASE"}, {"OVR"}, 20240103, 20240105)}, {}},
      {"all three kinds, in rule order",
       {rule("R", {"BASE"}, {"OVR"}, 20240101, 20240110), rule("Q", {"NONE"}, {"GONE"}, 20240301, 20240301)},
       {"k6/OPR_021#1|OPR_021|R|-|-|-|'R' hattında 1 günde override servisi (OVR) aktif ancak base servisi (BASE) de "
        "aktif kalmış. İlk gün: 20240106.|base_services=BASE|conflict_day_count=1|override_services=OVR|"
        "sample_dates=20240106",
        "k6/OPR_022#2|OPR_022|R|-|-|-|'R' hattında 6 günde override servisi (OVR) bekleniyor ancak aktif değil; base "
        "servis (BASE) çalışıyor. İlk gün: 20240101.|base_services=BASE|conflict_day_count=6|override_services=OVR|"
        "sample_dates=20240101,20240102,20240107,20240108,20240109,20240110",
        "k6/OPR_023#3|OPR_023|Q|-|-|-|'Q' hattında 1 günde ne base (NONE) ne override (GONE) servisi aktif — hat "
        "servissiz kalmış. İlk gün: 20240301.|base_services=NONE|conflict_day_count=1|override_services=GONE|"
        "sample_dates=20240301"}},
      {"a repeated id shows twice and counts once; a leap day is a day",
       {rule("R", {"NONE", "NONE"}, {"GONE"}, 20240225, 20240303)},
       {"k6/OPR_023#1|OPR_023|R|-|-|-|'R' hattında 8 günde ne base (NONE,NONE) ne override (GONE) servisi aktif — hat "
        "servissiz kalmış. İlk gün: 20240225.|base_services=NONE,NONE|conflict_day_count=8|override_services=GONE|"
        "sample_dates=20240225,20240226,20240227,20240228,20240229,20240301,20240302,20240303"}},
      {"fifteen days: ten in the details",
       {rule("R", {"BASE", "OVR"}, {"MISSING"}, 20240201, 20240215)},
       {"k6/OPR_022#1|OPR_022|R|-|-|-|'R' hattında 15 günde override servisi (MISSING) bekleniyor ancak aktif değil; "
        "base servis (BASE,OVR) çalışıyor. İlk gün: 20240201.|base_services=BASE,OVR|conflict_day_count=15|"
        "override_services=MISSING|sample_dates=20240201,20240202,20240203,20240204,20240205,20240206,20240207,"
        "20240208,20240209,20240210"}},
      {"a one-day window across a year end",
       {rule("R", {"OVR"}, {"BASE"}, 20241231, 20241231), rule("R", {"OVR"}, {"BASE"}, 20241231, 20250101)},
       {"k6/OPR_023#1|OPR_023|R|-|-|-|'R' hattında 1 günde ne base (OVR) ne override (BASE) servisi aktif — hat "
        "servissiz kalmış. İlk gün: 20250101.|base_services=OVR|conflict_day_count=1|override_services=BASE|"
        "sample_dates=20250101"}},
  };
  for (const Case& c : cases) {
    Feed f;
    build(f);
    f.config.calendar_override_rules = c.rules;
    EXPECT_EQ(f.run(RULES), c.want) << c.name;
  }
}

TEST(CalendarOverrideRules, EmptyCalendarLeavesEveryDayWithoutService) {
  Feed f;
  // Unlike the overlap and weekend checks, configured rules are judged even when the feed has no
  // calendar. 2024 has 366 days, and 2000 to 2099 has 100 * 365 + 25 leap days = 36525.
  f.config.calendar_override_rules = {rule("R", {"B"}, {"O"}, 20240101, 20241231),
                                      rule("Q", {"B"}, {"O"}, 20000101, 20991231)};
  const auto notices = f.notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].rule_id, "OPR_023");
  EXPECT_EQ(notices[0].details->at("conflict_day_count"), "366");
  EXPECT_EQ(notices[1].rule_id, "OPR_023");
  EXPECT_EQ(notices[1].details->at("conflict_day_count"), "36525");
}

// The rules as the day-by-day walk over each window.
std::vector<std::string> rules_by_days(const Feed& f) {
  // Judges each date of each window on its own and sorts it into one of three lists, then writes
  // one line per non-empty list. Lines follow the order of the rules, and within a rule the order
  // OPR_021, OPR_022, OPR_023.
  k5::CalendarTable calendar;
  k5::build_calendar_bitmap(f.r, calendar);
  // One running service is enough to make the whole list active. An id that is not in the calendar
  // simply contributes nothing.
  const auto active = [&](const std::vector<std::string>& ids, std::uint32_t date) {
    for (const auto& id : ids)
      if (auto it = calendar.find(id); it != calendar.end() && it->second.contains(date)) return true;
    return false;
  };
  std::vector<std::string> out;
  for (const auto& r : f.config.calendar_override_rules) {
    std::vector<std::uint32_t> lists[3];
    for (std::int64_t d = *k5::jdn_of_yyyymmdd(r.start_date); d <= *k5::jdn_of_yyyymmdd(r.end_date); ++d) {
      const std::uint32_t date = k5::yyyymmdd_of_jdn(d);
      const bool b = active(r.base_service_ids, date), o = active(r.override_service_ids, date);
      // List 0 takes days with both active, list 1 days with base alone and list 2 days with
      // neither. A day with just the override goes into no list, as that is the configured
      // outcome.
      if (b) lists[o ? 0 : 1].push_back(date);
      if (!b && !o) lists[2].push_back(date);
    }
    const char* ids[] = {"OPR_021", "OPR_022", "OPR_023"};
    for (int k = 0; k < 3; ++k) {
      if (lists[k].empty()) continue;
      // The details are formatted by the pipeline's own function. What this walk checks
      // independently is the days: their number, the first one and which list they belong to.
      const auto d = gtfs_pipeline::k6_analytics::build_override_details(
          lists[k].size(), lists[k], fmt::format("{}", fmt::join(r.base_service_ids, ",")),
          fmt::format("{}", fmt::join(r.override_service_ids, ",")));
      out.push_back(fmt::format("{}|{}|{}|{}", ids[k], r.route_id, lists[k].front(), joined(d)));
    }
  }
  return out;
}

TEST(CalendarOverrideRules, ManyRulesGiveTheAnswersOfTheDayByDayWalk) {
  Rng rng{99};
  Feed f;
  // Services of a few ranges and exceptions, one of them with more stored
  // dates than a window has words, so that both ways of drawing it are used.
  for (int s = 0; s < 8; ++s) {
    const std::string id = fmt::format("S{}", s);
    std::string week;
    for (int w = 0; w < 7; ++w) week += rng.below(2) ? '1' : '0';
    const std::int64_t a = rng.below(400);
    f.weekly(id, k5::yyyymmdd_of_jdn(JAN_2024 + a), k5::yyyymmdd_of_jdn(JAN_2024 + a + rng.below(800)), week);
    std::vector<std::uint32_t> add, remove;
    // S0 gets 3000 draws from 1500 days for additions and again for removals, so many dates repeat
    // or appear in both lists. The other services get ten of each.
    const int many = s == 0 ? 3000 : 10;
    for (int i = 0; i < many; ++i) add.push_back(k5::yyyymmdd_of_jdn(JAN_2024 + rng.below(1500)));
    for (int i = 0; i < many; ++i) remove.push_back(k5::yyyymmdd_of_jdn(JAN_2024 + rng.below(1500)));
    f.added(id, add);
    f.removed(id, remove);
  }
  const auto ids = [&] {
    std::vector<std::string> out;
    // The loop runs down to and including 0, so a list has one to three ids and is never empty.
    // Ids go up to S8 while the services end at S7, so unknown ids occur, and so do repeated ones.
    for (int i = static_cast<int>(rng.below(3)); i >= 0; --i) out.push_back(fmt::format("S{}", rng.below(9)));
    return out;
  };
  for (int i = 0; i < 3000; ++i) {
    // One rule in ten may span up to 1500 days, the rest at most 60. The shift by 30 days below
    // lets windows start before the first service date.
    const std::int64_t a = rng.below(1600), b = a + rng.below(i % 10 == 0 ? 1500 : 60);
    f.config.calendar_override_rules.push_back(rule(fmt::format("R{}", i), ids(), ids(),
                                                    k5::yyyymmdd_of_jdn(JAN_2024 - 30 + a),
                                                    k5::yyyymmdd_of_jdn(JAN_2024 - 30 + b)));
  }
  std::vector<std::string> got;
  for (const auto& n : f.notices())
    if (RULES.contains(n.rule_id)) {
      // The message ends in the first conflict day and a full stop, such as "20240106.". The text
      // after the last space is taken and its final character dropped below, so this parsing
      // depends on that ending of the message.
      const auto first = n.message.substr(n.message.rfind(' ') + 1);
      got.push_back(
          fmt::format("{}|{}|{}|{}", n.rule_id, *n.entity_id, first.substr(0, first.size() - 1), joined(*n.details)));
    }
  // Comparing the complete lists checks the order of rules and of the findings within a rule as
  // well as their content.
  EXPECT_EQ(got, rules_by_days(f));
}

TEST(CalendarOverrideRules, LargestLegalSettingsGiveExactCounts) {
  // A hundred thousand rules whose windows span the whole allowed century:
  // a walk over the days would take billions of steps.
  Feed f;
  // WD and WE share no day and together cover the century, so the counts for any combination of
  // them are known in advance.
  f.weekly("WD", 20000101, 20991231, "1111100");
  f.weekly("WE", 20000101, 20991231, "0000011");
  // Even rules list both services on both sides, so base and override are active on all days. Odd
  // rules have WE as base and WD as override, so weekends show base alone and weekdays give no
  // finding. Each rule thus yields exactly one notice.
  for (int i = 0; i < 100000; ++i)
    f.config.calendar_override_rules.push_back(
        i % 2 ? rule(fmt::format("R{}", i), {"WE"}, {"WD"}, 20000101, 20991231)
              : rule(fmt::format("R{}", i), {"WD", "WE"}, {"WE", "WD"}, 20000101, 20991231));
  std::vector<std::string> got, want;
  // All notices are taken without a filter. The feed has no trips, so the steps that look at
  // routes have nothing to report.
  for (const auto& n : f.notices()) got.push_back(n.rule_id + " " + n.details->at("conflict_day_count"));
  // The century has 36525 days, 10436 of them on a weekend.
  for (int i = 0; i < 100000; ++i) want.push_back(i % 2 ? "OPR_022 10436" : "OPR_021 36525");
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// Weekend service, service gaps, single-shape routes

TEST(CalendarOverrideRoutes, WeekendService) {
  // The numbers in the expected texts are 1, which also asserts that no earlier step finds
  // anything in these feeds.
  const std::set<std::string> rules = {"OPR_004"};
  struct Case {
    const char* name;
    std::function<void(Feed&)> build;
    std::vector<std::string> want;
  };
  const std::string weekdays_only =
      "k6/OPR_004#1|OPR_004|R|-|-|-|'R1' kodlu hattın aktif servislerinde hafta sonu (Cumartesi/Pazar) günü yok.|"
      "route_label=R1";
  const std::vector<Case> cases = {
      {"weekdays only",
       [](Feed& f) {
         f.route_named("R", 3, "R1");
         f.weekly("WK", 20240101, 20241231, "1111100");
         f.add({"T", "R", "WK"});
       },
       {weekdays_only}},
      {"one Saturday added",
       [](Feed& f) {
         f.route_named("R", 3, "R1");
         f.weekly("WK", 20240101, 20241231, "1111100");
         // 6 January 2024 is a Saturday. A single added weekend date is enough to clear the route,
         // although the weekly mask has none.
         f.added("WK", {20240106});
         f.add({"T", "R", "WK"});
       },
       {}},
      {"a weekend service on the same route",
       [](Feed& f) {
         f.weekly("WK", 20240101, 20241231, "1111100");
         // The weekend question is asked of the route's services together, so SU clears the route
         // although WK has no weekend day.
         f.weekly("SU", 20240101, 20241231, "0000001");
         f.add({"T", "R", "WK"});
         f.add({"U", "R", "SU"});
       },
       {}},
      {"services missing from a calendar that is not empty; label falls back to the route_id",
       [](Feed& f) {
         f.route_named("R", 3, "");
         // OTHER has no trips and is there just to make the calendar non-empty. NOPE is missing
         // from it and so has no weekend day, which is reported here but not in the next case,
         // where the calendar is empty.
         f.weekly("OTHER", 20240106, 20240107);
         f.add({"T", "R", "NOPE"});
       },
       {"k6/OPR_004#1|OPR_004|R|-|-|-|'R' kodlu hattın aktif servislerinde hafta sonu (Cumartesi/Pazar) günü yok.|"
        "route_label=R"}},
      {"empty calendar",
       [](Feed& f) {
         f.add({"T", "R", "NOPE"});
       },
       {}},
  };
  for (const Case& c : cases) {
    Feed f;
    c.build(f);
    EXPECT_EQ(f.run(rules), c.want) << c.name;
  }
}

TEST(CalendarOverrideRoutes, ServiceGaps) {
  // Numbered after the route's OPR_004: none of these services has a weekend day.
  const std::set<std::string> rules = {"OPR_012"};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> dates;
    std::vector<std::string> want;
  };
  // The limit is exceeded only above 7 days: 1 to 9 January leaves 7 days between and passes, 1 to
  // 10 January leaves 8. From 11 December to 15 January is 35 days, so 34 lie between.
  const std::vector<Case> cases = {
      {"gap of 7", {20240101, 20240109}, {}},
      {"gap of 8",
       {20240101, 20240110},
       {"k6/OPR_012#2|OPR_012|G|-|-|8|'G' servisinde 20240101-20240110 arasında 8 günlük servis boşluğu var."}},
      {"equal gaps: the earlier pair",
       {20240101, 20240111, 20240112, 20240122},
       {"k6/OPR_012#2|OPR_012|G|-|-|9|'G' servisinde 20240101-20240111 arasında 9 günlük servis boşluğu var."}},
      {"a longer later gap across a year end",
       {20231201, 20231211, 20240115},
       {"k6/OPR_012#2|OPR_012|G|-|-|34|'G' servisinde 20231211-20240115 arasında 34 günlük servis boşluğu var."}},
      {"one date", {20240101}, {}},
  };
  for (const Case& c : cases) {
    Feed f;
    f.added("G", c.dates);
    // This service has a gap of 59 days but no trip uses it, so it must not be reported.
    f.added("UNUSED", {20240101, 20240301});
    f.add({"T", "R", "G"});
    const auto notices = f.notices();
    EXPECT_EQ(f.run(rules), c.want) << c.name;
    for (const auto& n : notices)
      if (n.rule_id == "OPR_012") {
        // The service and the limit are compared separately because the rendered text does not
        // show these two fields.
        EXPECT_EQ(n.service_id, "G");
        EXPECT_EQ(n.expected_value, "≤ 7");
      }
  }
  // The setting moves the threshold; a weekly service over decades gives the
  // first of its equal breaks.
  Feed f;
  // Mondays leave six days between them. That would pass the limit of 7 used above, so the notice
  // shows that the setting is read.
  f.config.service_gap_days = 3;
  f.weekly("MON", 20000103, 20991228, "1000000");
  f.add({"T", "R", "MON"});
  EXPECT_EQ(f.run(rules),
            std::vector<std::string>{"k6/OPR_012#2|OPR_012|MON|-|-|6|'MON' servisinde 20000103-20000110 arasında 6 "
                                     "günlük servis boşluğu var."});
}

TEST(CalendarOverrideRoutes, SingleShapeInBothDirections) {
  const std::set<std::string> rules = {"OPR_015"};
  struct Case {
    const char* name;
    std::optional<std::uint32_t> route_type;
    bool in_routes;
    std::vector<std::pair<std::optional<std::uint32_t>, std::string>> trips;  // (direction, shape)
    bool notice;
  };
  // In the case without route_type the third trip has an empty shape. It must not count as a
  // second shape, or the notice would disappear. Rail, tram and monorail routes are exempt, but
  // the type 2 of the last case is not stored in the feed, so no exemption applies there.
  const std::vector<Case> cases = {
      {"bus, both directions, one shape", 3, true, {{0, "SH"}, {1, "SH"}}, true},
      {"rail", 2, true, {{0, "SH"}, {1, "SH"}}, false},
      {"monorail", 12, true, {{0, "SH"}, {1, "SH"}}, false},
      {"tram", 0, true, {{0, "SH"}, {1, "SH"}}, false},
      {"no route_type", std::nullopt, true, {{0, "SH"}, {1, "SH"}, {1, ""}}, true},
      {"two shapes", 3, true, {{0, "SH"}, {1, "SH2"}}, false},
      {"one direction", 3, true, {{1, "SH"}, {1, "SH"}}, false},
      {"no direction_id", 3, true, {{std::nullopt, "SH"}, {std::nullopt, "SH"}}, false},
      {"route not in routes.txt", 2, false, {{0, "SH"}, {1, "SH"}}, true},
  };
  for (const Case& c : cases) {
    Feed f;
    if (c.in_routes) f.route_named("R", c.route_type, "Hat 1");
    int i = 0;
    for (const auto& [direction, shape] : c.trips) {
      // Service S is in no calendar and the calendar is empty, so the weekend check stays silent
      // and the expected notice can carry number 1.
      Trip t{fmt::format("T{}", i++), "R", "S"};
      t.direction = direction;
      t.shape = shape;
      f.add(t);
    }
    // Without a row in routes.txt there is no short name, and the label falls back to the
    // route_id.
    const std::string label = c.in_routes ? "Hat 1" : "R";
    const std::vector<std::string> want = {fmt::format(
        "k6/OPR_015#1|OPR_015|R|-|shape_id|1 shape (SH)|'{}' kodlu hattın tüm seferleri tek bir güzergah şekli "
        "kullanıyor (SH).|route_label={}|shape_id=SH",
        label, label)};
    EXPECT_EQ(f.run(rules), c.notice ? want : std::vector<std::string>{}) << c.name;
  }
}

TEST(CalendarOverrideFamily, StepsInOrder) {
  // One feed that gives a notice of every step: overlap, configured rule,
  // weekend, gap, single shape.
  Feed f;
  f.route_named("R", 3, std::nullopt);
  f.weekly("S1", 20240101, 20240105, "1111100");
  f.weekly("S2", 20240101, 20240105, "1111100");
  // 1 March is a Friday, so the route stays without weekend service, while S1 now has 55 days
  // between 5 January and this date. One record thus sets up the gap without hiding the weekend
  // finding.
  f.added("S1", {20240301});
  f.add(Trip("T1", "R", "S1").dir(0).on_shape("SH"));
  f.add(Trip("T2", "R", "S2").dir(0).on_shape("SH"));
  // Brings the second direction on the same shape, which the single-shape step needs. Its stops
  // and departure differ from those of T1 and T2, which already produce the overlap between them.
  f.add(Trip("T3", "R", "S2").via({"B", "A"}).at(9 * 3600).dir(1).on_shape("SH"));
  f.config.calendar_override_rules = {rule("R", {"S1"}, {"S2"}, 20240101, 20240101)};
  // The unfiltered rule ids are compared, so the test fails on an extra, missing or repeated
  // notice as well as on a changed order of the steps.
  EXPECT_EQ(test_support::rule_ids(f.notices()),
            (std::vector<std::string>{"OPR_019", "OPR_021", "OPR_004", "OPR_012", "OPR_015"}));
}

}  // namespace
