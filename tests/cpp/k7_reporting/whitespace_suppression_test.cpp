/*
 * Checks how notices that merely follow from a padded id are traced to the file with the padding,
 * taken out of the list and counted on that file's DQ_016 notice. Small feeds are built record by
 * record; the join tables made from them name a file for a notice, tagging writes that file into
 * the notice's details, and the suppression pass removes what it can charge to a root file, one
 * that has a DQ_016 notice in the same list. Evidence comes from joins, tags, flags or field
 * values, and counts seeded by the caller are added to the removals. Kept notices stay in their
 * order.
 */
#include "pipeline/src/k7_reporting/whitespace_suppression.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/src/k6_analytics/mark_whitespace_join.hpp"
#include "pipeline/src/k7_reporting/reporting.hpp"
#include "tests/cpp/k7_reporting/feed_records_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace gtfs_pipeline::k7_reporting {
namespace {

using gtfs_core::notice::Notice;
using quarvel_test::FeedRecords;
using whitespace_suppression::WhitespaceSuppressions;

// One whole week from Monday to Sunday, so a service running daily between the two has exactly one
// weekend.
constexpr std::uint32_t MON = 20240101, SUN = 20240107;
// The five low bits, a service without Saturday and Sunday. The two OPR_004 cases depend on it.
constexpr std::uint8_t WEEKDAYS = 0x1F;

Notice notice(std::string rule, std::optional<std::string> entity, std::optional<std::string> file = std::nullopt,
              std::optional<std::string> field = std::nullopt, std::optional<std::string> observed = std::nullopt) {
  Notice n;
  // Built before rule is moved from on the next line; the other way round the id would be made
  // from a moved-from string. Notices of the same rule share one id here.
  n.id = "k6/" + rule + "#1";
  n.rule_id = std::move(rule);
  n.entity_id = std::move(entity);
  n.file = std::move(file);
  n.field = std::move(field);
  n.observed_value = std::move(observed);
  return n;
}
Notice dq016(std::string file) { return notice("DQ_016", std::nullopt, std::move(file)); }

// "RULE:entity" per notice.
std::vector<std::string> rules_of(const std::vector<Notice>& list) {
  // A notice without an entity shows a dash, which is why DQ_016 appears as "DQ_016:-" in the
  // expected lists.
  return test_support::notice_texts(list, "{rule}:{entity}");
}
// Gives nullopt both for a notice without details and for a missing key, so an expected nullopt
// means that the key was not written, whatever else the details hold.
std::optional<std::string> detail(const Notice& n, const std::string& key) {
  if (!n.details) return std::nullopt;
  auto it = n.details->find(key);
  if (it == n.details->end()) return std::nullopt;
  return it->second;
}

// One question to the join tables: the feed to build, the notice asked about and the file expected
// to hold the padding, with nullopt where padding does not explain the notice.
struct JoinCase {
  const char* name;
  std::function<void(FeedRecords&)> feed;
  Notice asked;
  std::optional<std::string_view> answer;
};

TEST(JoinWhitespaceDeclarationFile, NamesTheFileOfThePadding) {
  // The padding sits in trips.txt: calendar.txt declares S1 while the trip asks for "S1 ". The
  // same feed serves notices about the trip and about either spelling of the service.
  const auto trips_pad_service = [](FeedRecords& f) {
    f.calendar_row("S1", MON, SUN).route("R").trip("T", "R", "S1 ");
  };
  // The mirror image, with the padding in calendar.txt. A CAL_011 notice is answered with its own
  // file, so one from calendar_dates.txt names calendar_dates.txt although the row was added to
  // calendar.
  const auto calendar_pad_service = [](FeedRecords& f) {
    f.calendar_row("S1 ", MON, SUN).route("R").trip("T", "R", "S1");
  };
  const auto route_with_trip = [](std::string trip, std::string st_trip) {
    // Captures by value because the returned function runs in the loop below, after the parameters
    // of this call are gone. Stop_times refers to st_trip, so the two spellings decide which file
    // holds the padding.
    return [=](FeedRecords& f) { f.route("R").trip(trip, "R", "S").stop("A").stop_times(st_trip, {"A"}); };
  };
  const JoinCase cases[] = {
      {"trip names a padded service: TRP_026", trips_pad_service, notice("TRP_026", "T"), "trips.txt"},
      {"trip names a padded service: TRP_003", trips_pad_service, notice("TRP_003", "T"), "trips.txt"},
      {"unused exact service used padded", trips_pad_service, notice("CAL_011", "S1"), "trips.txt"},
      {"service active under its trim", trips_pad_service, notice("OPR_011", "S1 "), "trips.txt"},
      {"padded calendar id unused", calendar_pad_service, notice("CAL_011", "S1 ", "calendar.txt"), "calendar.txt"},
      {"padded calendar id, notice of calendar_dates", calendar_pad_service,
       notice("CAL_011", "S1 ", "calendar_dates.txt"), "calendar_dates.txt"},
      {"trip misses a padded calendar id", calendar_pad_service, notice("TRP_003", "T"), "calendar.txt"},
      {"exact service of the trip is declared",
       [](FeedRecords& f) { f.calendar_row("S1", MON, SUN).trip("T", "R", "S1"); }, notice("TRP_003", "T"),
       std::nullopt},
      {"padded stop declared", [](FeedRecords& f) { f.stop("A ").trip("T", "R", "S").stop_times("T", {"A"}); },
       notice("STP_020", "A "), "stops.txt"},
      {"padded stop used", [](FeedRecords& f) { f.stop("A").trip("T", "R", "S").stop_times("T", {"A "}); },
       notice("STP_020", "A"), "stop_times.txt"},
      {"stop used by nobody", [](FeedRecords& f) { f.stop("A").stop("B").stop_times("T", {"B"}); },
       notice("STP_020", "A"), std::nullopt},
      {"padded shape declared", [](FeedRecords& f) { f.shape_point("SH ").trip("T", "R", "S", "SH"); },
       notice("SHP_018", "SH "), "shapes.txt"},
      {"shape of two trips, one runs",
       [](FeedRecords& f) {
         // T1 has rows under its exact id, so SH has a running trip without any trimming and the
         // padding of "T2 " explains nothing. In the next case the padded trip is the shape's only
         // one, and the answer becomes trips.txt.
         f.trip("T1", "R", "S", "SH").trip("T2 ", "R", "S", "SH").stop_times("T1", {"A"}).stop_times("T2", {"A"});
       },
       notice("SHP_019", "SH"), std::nullopt},
      {"shape whose padded trip has rows under its trim",
       [](FeedRecords& f) { f.trip("T2 ", "R", "S", "SH").stop_times("T2", {"A"}); }, notice("SHP_019", "SH"),
       "trips.txt"},
      {"padded trip in trips.txt", route_with_trip("T1 ", "T1"), notice("XFL_002", "T1 "), "trips.txt"},
      {"padded trip in stop_times.txt", route_with_trip("T1", "T1 "), notice("XFL_002", "T1"), "stop_times.txt"},
      {"route's only trip padded", route_with_trip("T1 ", "T1"), notice("XFL_012", "R"), "trips.txt"},
      {"route's trip runs", route_with_trip("T1", "T1"), notice("XFL_012", "R"), std::nullopt},
      {"route declared padded", [](FeedRecords& f) { f.route("R ").trip("T", "R", "S"); }, notice("TRP_011", "T"),
       "routes.txt"},
      {"trip names a padded route", [](FeedRecords& f) { f.route("R").trip("T", "R ", "S"); }, notice("TRP_011", "T"),
       "trips.txt"},
      {"route of a padded service", [](FeedRecords& f) { f.calendar_row("S1", MON, SUN).trip("T", "R", "S1 "); },
       notice("RTS_016", "R"), "trips.txt"},
      {"weekend only under the trim",
       [](FeedRecords& f) {
         // The trip matches "S1 " exactly, and that row runs on weekdays only; the weekend exists
         // only under S1. Since the padded spelling is declared in calendar.txt itself, that file
         // is the answer and not trips.txt.
         f.calendar_row("S1", MON, SUN).calendar_row("S1 ", MON, SUN, WEEKDAYS).trip("T", "R", "S1 ");
       },
       notice("OPR_004", "R"), "calendar.txt"},
      {"weekdays only", [](FeedRecords& f) { f.calendar_row("S1", MON, SUN, WEEKDAYS).trip("T", "R", "S1 "); },
       notice("OPR_004", "R"), std::nullopt},
      {"join rule without entity", trips_pad_service, notice("TRP_003", std::nullopt), std::nullopt},
      {"not a join rule", trips_pad_service, notice("TRP_004", "T"), std::nullopt},
  };
  for (const auto& c : cases) {
    FeedRecords f;
    c.feed(f);
    // Built after the feed function has run, since the tables are made from the records present at
    // this moment.
    const JoinWhitespace joins = JoinWhitespace::from_records(f.r, f.bitmap());
    EXPECT_EQ(joins.declaration_file(c.asked), c.answer) << c.name;
    // The tables of the asked rule alone answer the same.
    const std::uint32_t rule = join_rule_bit(c.asked.rule_id);
    // A zero bit stands for no join rule, so there is no narrower build to compare with.
    if (rule != 0) {
      // With a rule mask only the tables which that rule needs have to be there. A rule that reads
      // a table missing from its own mask would answer here differently from the full build above.
      EXPECT_EQ(JoinWhitespace::from_records(f.r, f.bitmap(), rule).declaration_file(c.asked), c.answer) << c.name;
    }
  }
}

TEST(JoinWhitespaceDeclarationFile, PaddedRouteNamedOnlyUnderItsTrim) {
  FeedRecords f;
  f.route("R").route("R ").trip("T", " R", "S");  // the trip's route trims to R, which has a name
  const auto joins = JoinWhitespace::from_records(f.r, f.bitmap());
  // The exact route " R" does not exist, but its trim R does, so the padding in the trip's
  // reference is the cause. The additional declaration "R " does not move the answer to
  // routes.txt.
  EXPECT_EQ(joins.declaration_file(notice("TRP_011", "T")), "trips.txt");
  FeedRecords unnamed;
  // The same kind of join against a route without a name yields no file: trimming alone is not
  // enough, the route it leads to must have a name.
  unnamed.route("R", std::nullopt, false).trip("T", "R ", "S");
  EXPECT_EQ(JoinWhitespace::from_records(unnamed.r, unnamed.bitmap()).declaration_file(notice("TRP_011", "T")),
            std::nullopt);
}

TEST(JoinWhitespaceServices, PaddedDeclarationNamesTheFileAndActiveIsTheOr) {
  FeedRecords f;
  // Padded and with no day set, so this row supplies the file of the entry but not its activity.
  f.calendar_row(" S1", MON, MON, 0);  // declared, never active
  // The exact S1 is active on one date. Without kept dates the checks below would have nothing to
  // test, hence the hard stop.
  if (!f.calendar_date("S1", MON)) FAIL() << "the calendar_dates index keeps no dates";
  const auto joins = JoinWhitespace::from_records(f.r, f.bitmap());
  // " S1" and S1 fall under the same trimmed key and share one entry.
  ASSERT_EQ(joins.service_by_trimmed_id.size(), 1u);
  const auto& entry = joins.service_by_trimmed_id.begin()->second;
  // The file is that of the padded declaration, not calendar_dates.txt, where the id is spelled
  // exactly.
  EXPECT_EQ(entry.file, "calendar.txt");
  // True through the calendar_dates row alone: one active spelling makes the whole entry active.
  EXPECT_TRUE(entry.active);
  EXPECT_TRUE(joins.weekend_service_ids.empty());  // 20240101 is a Monday
}

TEST(IdSetsLookup, KeysAsTheFieldsNameThem) {
  FeedRecords f;
  // The spellings differ between files on purpose: trips.txt has "T1 " while stop_times.txt has
  // T1, so the two trip sets can be told apart.
  f.stop("A ").trip("T1 ", "R", "S").stop_times("T1", {"A"}).fare("F ");
  f.r.fare_rules.push_back({});
  f.r.fare_rules.back().fare_id = "G";
  const IdSets raw = IdSets::raw(f.r);
  // Trimming gives a separate object; the raw sets still hold "A " when they are asked below.
  const IdSets trimmed = raw.trimmed();
  // Compares pointers: both field names lead to the same set, not to two sets with equal content.
  EXPECT_EQ(raw.get("origin_id"), raw.get("zone_id"));
  EXPECT_EQ(raw.get("contains_id"), raw.get("destination_id"));
  // Field names are matched with their case, and an unknown name gives a null pointer instead of
  // an empty set, so callers have to test the result before using it.
  EXPECT_EQ(raw.get("Stop_id"), nullptr);
  EXPECT_EQ(raw.get("pathway_id"), nullptr);
  EXPECT_TRUE(raw.get("stop_id")->contains("A "));
  EXPECT_TRUE(trimmed.get("stop_id")->contains("A"));
  // A key of its own reaches the trip ids used in stop_times.txt; the padded "T1 " of trips.txt
  // must not turn up there.
  EXPECT_TRUE(raw.get(STOP_TIMES_TRIP_KEY)->contains("T1"));
  EXPECT_FALSE(raw.get(STOP_TIMES_TRIP_KEY)->contains("T1 "));
  // fare_id also covers the ids of fare_rules, here G, while the separate key is limited to
  // fare_attributes. FRL_001 depends on that difference in the field cases further down.
  EXPECT_TRUE(raw.get("fare_id")->contains("G"));
  EXPECT_FALSE(raw.get(FARE_ATTRIBUTES_FARE_KEY)->contains("G"));
  EXPECT_TRUE(trimmed.get(FARE_ATTRIBUTES_FARE_KEY)->contains("F"));
}

// One feed per root file: the padding is reported once, the broken joins
// that follow from it are removed and counted on its DQ_016 notice.
struct RootCase {
  const char* root;
  std::function<void(FeedRecords&)> feed;
  // Notices that must be gone afterwards; their number and their distinct rules are what the
  // DQ_016 notice should report.
  std::vector<Notice> derived;
};

TEST(SuppressWhitespaceDerivatives, EachRootFileAbsorbsItsDerivatives) {
  // Kept in all six cases. In five of them its own file, stop_times.txt, is not a root; where it
  // is one, trips.txt declares T1 exactly, so the reference is not broken by padding.
  Notice field_ref = notice("STM_099", "T1", "stop_times.txt", "trip_id", "T1");
  const RootCase cases[] = {
      {"trips.txt",
       [](FeedRecords& f) { f.route("R").trip("T1 ", "R", "S").stop("A").stop_times("T1", {"A"}); },
       {notice("XFL_002", "T1 ", "trips.txt"), notice("XFL_012", "R", "routes.txt")}},
      {"stop_times.txt",
       [](FeedRecords& f) { f.route("R").trip("T1", "R", "S").stop("A").stop_times("T1 ", {"A"}); },
       {notice("XFL_002", "T1", "trips.txt"), notice("XFL_012", "R", "routes.txt")}},
      {"stops.txt",
       [](FeedRecords& f) { f.stop("A ").trip("T1", "R", "S").stop_times("T1", {"A"}); },
       {notice("STP_020", "A ", "stops.txt")}},
      {"calendar.txt",
       [](FeedRecords& f) { f.calendar_row("S1 ", MON, SUN).route("R").trip("T1", "R", "S1"); },
       {notice("TRP_003", "T1", "trips.txt"), notice("CAL_011", "S1 ", "calendar.txt"),
        notice("TRP_026", "T1", "trips.txt"), notice("RTS_016", "R", "routes.txt")}},
      {"shapes.txt",
       [](FeedRecords& f) { f.shape_point("SH ").trip("T1", "R", "S", "SH"); },
       {notice("SHP_018", "SH ", "shapes.txt")}},
      {"routes.txt",
       [](FeedRecords& f) { f.route("R ").trip("T1", "R", "S"); },
       {notice("TRP_011", "T1", "trips.txt")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    FeedRecords f;
    c.feed(f);
    std::vector<Notice> list{dq016(c.root), notice("TRP_004", "T9", "trips.txt", "trip_id", "T9")};
    list.insert(list.end(), c.derived.begin(), c.derived.end());
    // The stop-time field reference only counts where stop_times.txt is a root.
    list.push_back(field_ref);
    const auto& bitmap = f.bitmap();
    // The empty last argument means no seeded counts, so the number written comes from removals
    // alone.
    auto out = suppress_whitespace_derivatives(list, f.r, bitmap, {});
    std::vector<std::string> expect_kept{"DQ_016:-", "TRP_004:T9", "STM_099:T1"};
    EXPECT_EQ(rules_of(out), expect_kept);
    // The set sorts the rules and drops repeats, the form expected in the details. For
    // calendar.txt that gives "CAL_011, RTS_016, TRP_003, TRP_026" with a count of 4.
    std::set<std::string> rules;
    for (const auto& n : c.derived) rules.insert(n.rule_id);
    std::string joined;
    for (const auto& r : rules) joined += (joined.empty() ? "" : ", ") + r;
    EXPECT_EQ(detail(out[0], "suppressed_derivative_count"), std::to_string(c.derived.size()));
    EXPECT_EQ(detail(out[0], "suppressed_derivative_rules"), joined);

    // Without the root's DQ_016 notice nothing is removed and nothing written.
    std::vector<Notice> without(list.begin() + 1, list.end());
    auto kept = suppress_whitespace_derivatives(without, f.r, bitmap, {});
    EXPECT_EQ(kept.size(), without.size());
    // Not even a count of zero is written, and the join notices that stay are not tagged by this
    // pass either.
    for (const auto& n : kept) EXPECT_FALSE(n.details);
  }
}

TEST(SuppressWhitespaceDerivatives, ChargesSumSeedsAndRemovals) {
  FeedRecords f;
  // The only stop is spelled exactly, so the feed gives no evidence of its own and the removals
  // below rest on the tags.
  f.stop("A");
  Notice tagged = notice("STP_020", "A", "stops.txt");
  k6_analytics::mark_whitespace_join(tagged, "stops.txt");
  Notice tagged_elsewhere = notice("STP_020", "B", "stops.txt");
  k6_analytics::mark_whitespace_join(tagged_elsewhere, "trips.txt");
  Notice xfl = notice("XFL_002", "T");
  k6_analytics::mark_whitespace_join(xfl, "x.txt");
  k6_analytics::mark_whitespace_join(xfl, "stops.txt");  // the later file replaces the earlier one

  WhitespaceSuppressions counts;
  // Seeds stand for derivatives that are not in the list; they are kept by file and rule and add 2
  // + 1 = 3 to the total of stops.txt.
  counts.record_n("stops.txt", "FAR_003", 2);
  counts.record_n("stops.txt", "AAA_001", 1);
  counts.record_n("agency.txt", "AGY_001", 5);  // no DQ_016 of agency.txt: dropped
  // Three notices go: xfl twice and tagged once. The one tagged for trips.txt stays because that
  // file has no DQ_016 notice here.
  std::vector<Notice> list{dq016("stops.txt"), xfl, tagged, tagged_elsewhere, xfl, dq016("stops.txt")};
  auto out = suppress_whitespace_derivatives(list, f.r, f.bitmap(), counts);
  ASSERT_EQ(rules_of(out), (std::vector<std::string>{"DQ_016:-", "STP_020:B", "DQ_016:-"}));
  // Both DQ_016 notices of the file carry the full total, 3 seeds + 3 removals = 6, rather than a
  // share of it.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(detail(out[i], "suppressed_derivative_count"), "6");
    EXPECT_EQ(detail(out[i], "suppressed_derivative_rules"), "AAA_001, FAR_003, STP_020, XFL_002");
  }
  EXPECT_EQ(detail(out[1], "whitespace_join_file"), "trips.txt");  // kept notices keep their tag

  // Seeds alone still reach the DQ_016 notice.
  auto seeds_only = suppress_whitespace_derivatives({dq016("stops.txt")}, f.r, f.bitmap(), counts);
  // 3 and not 6: the removals of the earlier call were not added to the caller's counts.
  EXPECT_EQ(detail(seeds_only[0], "suppressed_derivative_count"), "3");
  EXPECT_EQ(detail(seeds_only[0], "suppressed_derivative_rules"), "AAA_001, FAR_003");
}

// A list of many blocks: derivatives anywhere in it are removed and counted
// on the padding reports at both ends, the rest keep their order, on one
// thread as on all.
TEST(SuppressWhitespaceDerivatives, LongListKeepsOrderAndCountsEveryRemoval) {
  FeedRecords f;
  f.route("R").trip("T1 ", "R", "S").stop("A").stop_times("T1", {"A"});
  std::vector<Notice> list{dq016("trips.txt")};
  std::vector<std::string> kept{"DQ_016:-"};
  std::size_t removed = 0;
  for (std::size_t i = 0; i < 30000; ++i) {
    // True for i = 0, 997 and so on up to 29910, which makes 31 removals spread across the list.
    if (i % 997 == 0) {
      list.push_back(notice("XFL_002", "T1 ", "trips.txt"));
      ++removed;
    } else {
      const std::string id = "T" + std::to_string(i);
      list.push_back(notice("TRP_004", id, "stops.txt"));
      kept.push_back("TRP_004:" + id);
    }
  }
  list.push_back(dq016("trips.txt"));
  kept.push_back("DQ_016:-");
  // 0 stands for no limit: the second round runs with the parallelism that is available.
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    // Lives for one round only; the limit ends with the object, so it does not reach into the next
    // round.
    std::optional<tbb::global_control> limit;
    if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    const auto out = suppress_whitespace_derivatives(list, f.r, f.bitmap(), {});
    // Stops on a mismatch before front() and back() are used, and checks the order of the kept
    // notices along with their number.
    ASSERT_EQ(rules_of(out), kept);
    for (const Notice* n : {&out.front(), &out.back()}) {
      EXPECT_EQ(detail(*n, "suppressed_derivative_count"), std::to_string(removed));
      EXPECT_EQ(detail(*n, "suppressed_derivative_rules"), "XFL_002");
    }
  }
}

// One notice judged next to a DQ_016 notice of stop_times.txt, with the expected verdict on
// whether it is removed.
struct FieldCase {
  const char* name;
  Notice n;
  bool removed;
};

TEST(SuppressWhitespaceDerivatives, FlagAndFieldTestsChargeTheNoticesOwnFile) {
  FeedRecords f;
  // The padded spellings lie in stops.txt, stop_times.txt and fare_attributes, while B and T1 are
  // declared exactly. A removal is still charged to stop_times.txt, the notice's own file, even
  // when the padded stop is in stops.txt.
  f.stop("A ").stop("B").trip("T1", "R", "S").stop_times("T1 ", {"B"}).fare("F ");
  f.r.fare_rules.push_back({});
  // Fare F is exact in fare_rules but padded in fare_attributes. FRL_001 looks at the latter alone
  // and is removed; FAR_009 finds the exact F and stays.
  f.r.fare_rules.back().fare_id = "F";
  // Sets both flags explicitly. The derived flag settles the matter by the file alone, whereas the
  // candidate flag allows a padded value such as "B " to count when its trim is an exact id.
  const auto with = [](Notice n, bool derived, bool candidate) {
    n.whitespace_derived = derived;
    n.whitespace_candidate = candidate;
    return n;
  };
  // A value is evidence when it is missing among the exact ids but present among the trimmed ones:
  // A is, because the stop is "A ", and B is not. Fields and values are split at the bar and
  // compared pair by pair, so in "R|A" the unknown route R proves nothing and the second pair
  // decides.
  const FieldCase cases[] = {
      {"reference to the trim of a padded stop", notice("STM_001", "x", "stop_times.txt", "stop_id", "A"), true},
      {"reference to an exact stop", notice("STM_001", "x", "stop_times.txt", "stop_id", "B"), false},
      {"own file is no root", notice("TRP_099", "x", "trips.txt", "stop_id", "A"), false},
      {"candidate names an exact stop", with(notice("STM_001", "x", "stop_times.txt", "stop_id", "B "), false, true),
       true},
      {"no candidate flag", notice("STM_001", "x", "stop_times.txt", "stop_id", "B "), false},
      {"derived flag in a root file", with(notice("STM_002", "x", "stop_times.txt"), true, false), true},
      {"derived flag without file", with(notice("STM_002", "x", std::nullopt, "stop_id", "A"), true, false), false},
      {"derived flag decides before the fields", with(notice("STM_002", "x", "trips.txt", "stop_id", "A"), true, false),
       false},
      {"XFL_002 looks among the stop-time trips", notice("XFL_002", std::nullopt, "stop_times.txt", "trip_id", "T1"),
       true},
      {"other rules look among trips.txt", notice("STM_003", std::nullopt, "stop_times.txt", "trip_id", "T1"), false},
      {"FRL_001 looks among fare_attributes only", notice("FRL_001", "x", "stop_times.txt", "fare_id", "F"), true},
      {"fare_id of fare_rules is exact", notice("FAR_009", "x", "stop_times.txt", "fare_id", "F"), false},
      {"pairs stop at the shorter list", notice("STM_001", "x", "stop_times.txt", "stop_id|route_id|zone_id", "B|R"),
       false},
      {"second pair is evidence", notice("STM_001", "x", "stop_times.txt", "route_id|stop_id", "R|A"), true},
      {"empty value skipped", notice("STM_001", "x", "stop_times.txt", "stop_id", "  "), false},
      {"unknown field", notice("STM_001", "x", "stop_times.txt", "pathway_id", "A"), false},
  };
  for (const auto& c : cases) {
    auto out = suppress_whitespace_derivatives({dq016("stop_times.txt"), c.n}, f.r, f.bitmap(), {});
    EXPECT_EQ(out.size(), c.removed ? 1u : 2u) << c.name;
    // A kept notice must leave no count behind, so the key has to be absent rather than "0".
    EXPECT_EQ(detail(out[0], "suppressed_derivative_count"), c.removed ? std::optional<std::string>("1") : std::nullopt)
        << c.name;
  }
}

TEST(TagWhitespaceJoins, TagsJoinRulesOnlyAndRemovesNothing) {
  FeedRecords f;
  f.stop("A ").trip("T1", "R", "S").stop_times("T1", {"A"});
  // Three outcomes: a join rule with a padded stop, the same entity under a rule that is no join
  // rule, and a join rule whose stop Z is not in the feed.
  std::vector<Notice> list{notice("STP_020", "A "), notice("STP_021", "A "), notice("STP_020", "Z")};
  // Works on the list in place; only the first notice gains a detail, and the others do not even
  // get an empty one.
  tag_whitespace_joins(list, f.r, f.bitmap());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(detail(list[0], "whitespace_join_file"), "stops.txt");
  EXPECT_FALSE(list[1].details);
  EXPECT_FALSE(list[2].details);
  // Without a DQ_016 notice the tag stays and nothing else is written.
  auto out = suppress_whitespace_derivatives(list, f.r, f.bitmap(), {});
  EXPECT_EQ(out.size(), 3u);
  // The single entry is the tag: no suppression keys are added when nothing can be charged.
  EXPECT_EQ(out[0].details->size(), 1u);
}

}  // namespace
}  // namespace gtfs_pipeline::k7_reporting
