/*
 * Runs the k6 analytics from outside, on three levels. Parameterized cases call analyze_with_files
 * on a feed with no rows and vary just the file availability, so the skipped labels are all that
 * can differ. The task tests give run_tasks and TaskBatches small closures, to pin the order of
 * merged notices, the size of batches and the way a fault leaves the call. The last test builds a
 * larger feed and calendar and requires the rendered notices at one thread to equal those at full
 * parallelism.
 */
#include "pipeline/src/k6_analytics/analytics.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using gtfs_core::notice::Notice;
using gtfs_pipeline::FilesContext;
using gtfs_pipeline::recovery::FileAvailability;
using k6_fixture::Feed;

// The starting set for each availability case: a file is present unless the case lists it as
// absent. A name in `absent` must be spelled as it is here, or the case removes nothing.
const std::vector<std::string> ALL_FILES = {"agency.txt",
                                            "routes.txt",
                                            "trips.txt",
                                            "stops.txt",
                                            "stop_times.txt",
                                            "feed_info.txt",
                                            "calendar.txt",
                                            "calendar_dates.txt",
                                            "shapes.txt",
                                            "attributions.txt",
                                            "route_networks.txt",
                                            "fare_leg_rules.txt",
                                            "fare_leg_join_rules.txt",
                                            "fare_transfer_rules.txt",
                                            "location_groups.txt",
                                            "location_group_stops.txt",
                                            "stop_areas.txt",
                                            "fare_rules.txt",
                                            "frequencies.txt",
                                            "pathways.txt"};

// The two lists describe different states. An absent file is left out of the availability record,
// while an unavailable one stays in the record as present and is also listed in the FilesContext.
struct AvailabilityCase {
  // Becomes the last part of the gtest name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> absent;
  std::vector<std::string> unavailable;
  // 0 means no reference date. Without feed_info.txt, a date of 20240101 expects FIN_010 and
  // FIN_016 to FIN_019 as well, while 0 leaves just FIN_020 and CAL_020.
  std::uint32_t today = 20240101;
  bool best_practices = false;
  // Compared as a whole vector, so the order of the labels and any repeated label count too.
  std::vector<std::string> skipped;
};

class K6Skipped : public testing::TestWithParam<AvailabilityCase> {};

// The feed gets no rows, so the labels must follow from the files and the configuration alone, and
// a skipped check must show up in skipped_checks without adding a notice.
TEST_P(K6Skipped, MarksAndFamilyLabels) {
  const AvailabilityCase& s = GetParam();
  FileAvailability availability;
  for (const auto& f : ALL_FILES)
    if (std::find(s.absent.begin(), s.absent.end(), f) == s.absent.end()) availability.present_files.insert(f);
  // Holds the address of `availability`, so that local has to outlive the call to
  // analyze_with_files.
  const FilesContext files{s.unavailable, &availability};
  gtfs_config::ValidatorConfig cfg;
  cfg.stop_name_best_practices = s.best_practices;
  const Feed f;
  const K6Output out = analyze_with_files(f.r, {}, cfg, s.today, files);
  EXPECT_EQ(out.skipped_checks, s.skipped);
  EXPECT_TRUE(out.notices.empty());
}

// A label names a rule, a rule with the file it lacks (K6::DQ_021::trips.txt) or a whole family
// (K6::geo_stops). The two calendar files back each other up: with only calendar.txt absent
// nothing is skipped, and the calendar families drop out once calendar_dates.txt is absent as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, K6Skipped,
    testing::Values(
        AvailabilityCase{"everything", {}, {}, 20240101, true, {}},
        AvailabilityCase{
            "no_feed_info",
            {"feed_info.txt"},
            {},
            20240101,
            false,
            {"K6::FIN_010", "K6::FIN_016", "K6::FIN_017", "K6::FIN_018", "K6::FIN_019", "K6::FIN_020", "K6::CAL_020"}},
        AvailabilityCase{"no_feed_info_no_today", {"feed_info.txt"}, {}, 0, false, {"K6::FIN_020", "K6::CAL_020"}},
        AvailabilityCase{"no_fare_rules", {"fare_rules.txt"}, {}, 20240101, false, {"K6::DQ_021::fare_rules.txt"}},
        AvailabilityCase{"shapes_unreadable",
                         {},
                         {"shapes.txt"},
                         20240101,
                         false,
                         {"K6::ARC_020::shapes.txt", "K6::geo_shapes", "K6::geo_shape_trips", "K6::shp022"}},
        AvailabilityCase{"no_trips",
                         {"trips.txt"},
                         {},
                         20240101,
                         false,
                         {"K6::DQ_005", "K6::DQ_006", "K6::DQ_013", "K6::DQ_009", "K6::DQ_021::trips.txt",
                          "K6::calendar_analytics", "K6::calendar_override"}},
        AvailabilityCase{"calendar_dates_only", {"calendar.txt"}, {}, 20240101, false, {}},
        AvailabilityCase{
            "no_calendar",
            {"calendar.txt", "calendar_dates.txt"},
            {},
            20240101,
            false,
            {"K6::DQ_005", "K6::DQ_021::calendar_dates.txt", "K6::calendar_analytics", "K6::calendar_override"}},
        AvailabilityCase{
            "stops_unreadable",
            {},
            {"stops.txt"},
            20240101,
            true,
            {"K6::STP_040", "K6::STP_041", "K6::DQ_011", "K6::DQ_017", "K6::DQ_022", "K6::DQ_021::stops.txt",
             "K6::speed_and_duration", "K6::geo_stops", "K6::geo_shape_trips", "K6::operational_analytics",
             "K6::remaining_analytics", "K6::shp012", "K6::shp022", "K6::pathway_analytics", "K6::vat_analytics"}},
        AvailabilityCase{"routes_and_agency_absent",
                         {"routes.txt", "agency.txt"},
                         {},
                         20240101,
                         false,
                         {"K6::DQ_012", "K6::RTS_025", "K6::DQ_003", "K6::DQ_004", "K6::DQ_021::routes.txt"}},
        AvailabilityCase{
            "stop_times_unreadable",
            {},
            {"stop_times.txt"},
            20240101,
            false,
            {"K6::DQ_009", "K6::speed_and_duration", "K6::frequency_headway", "K6::route_headway",
             "K6::geo_shape_trips", "K6::operational_analytics", "K6::stoptimes_derived", "K6::route_trip_quality",
             "K6::remaining_analytics", "K6::shp012", "K6::vat_analytics", "K6::linked_trips"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(K6Skipped, AbsentShapesAndNoAvailabilityRecord) {
  gtfs_config::ValidatorConfig cfg;
  const Feed f;
  // Without a record every file counts as present; listed files still gate.
  const FilesContext files{{"shapes.txt"}, nullptr};
  // The same unreadable file as in the shapes_unreadable case, but with a null record and no date.
  // The three families that need shapes are still skipped, and K6::ARC_020::shapes.txt is not
  // among the labels.
  const K6Output out = analyze_with_files(f.r, {}, cfg, 0, files);
  EXPECT_EQ(out.skipped_checks, (std::vector<std::string>{"K6::geo_shapes", "K6::geo_shape_trips", "K6::shp022"}));
}

// A second mark of the same label changes nothing, so the list keeps each label at the place of
// its first mark.
TEST(K6Skipped, MarkOnceButLabelsAlways) {
  std::vector<std::string> skipped;
  mark_skipped_check(skipped, "K6::DQ_005");
  mark_skipped_check(skipped, "K6::DQ_005");
  mark_skipped_check(skipped, "K6::DQ_006");
  EXPECT_EQ(skipped, (std::vector<std::string>{"K6::DQ_005", "K6::DQ_006"}));
}

// Makes a task that returns one notice for each rule id, in the given order. The closure owns its
// ids and keeps no state between runs, so tasks made this way can run on any thread.
K6Task emitting(std::vector<std::string> rules) {
  return [rules = std::move(rules)] {
    std::vector<Notice> out;
    // Local to the run, so every task numbers its notices from 1. Merged lists therefore hold
    // repeated numbers until renumber is called.
    std::uint32_t counter = 0;
    for (const auto& r : rules)
      out.push_back(k6_notice(
          counter, {.rule_id = r, .entity_type = gtfs_core::enums::EntityType::Feed, .file = "x.txt", .message = "m"}));
    return out;
  };
}

TEST(K6Tasks, SlotsMergedInTaskOrderAndRenumbered) {
  std::vector<K6Task> tasks;
  tasks.push_back(emitting({"SHP_012"}));
  tasks.push_back(emitting({}));
  tasks.push_back(emitting({"SHP_012", "TRF_022"}));
  tasks.push_back(emitting({"SHP_022"}));
  // With four tasks, 4 runs them in one batch, 3 leaves a last batch of one, and 1 runs them one
  // after another. The merged list must not depend on the choice.
  for (std::size_t batch : {std::size_t{4}, std::size_t{3}, std::size_t{1}}) {
    std::vector<K6Task> copy;
    copy.push_back(emitting({"SHP_012"}));
    copy.push_back(emitting({}));
    copy.push_back(emitting({"SHP_012", "TRF_022"}));
    copy.push_back(emitting({"SHP_022"}));
    auto notices = run_tasks(copy, batch);
    // The numbers are still those of each task: the third task gives SHP_012#1 and TRF_022#2, and
    // the fourth starts again at SHP_022#1. The empty second task leaves no trace.
    EXPECT_EQ(test_support::notice_ids(notices),
              (std::vector<std::string>{"k6/SHP_012#1", "k6/SHP_012#1", "k6/TRF_022#2", "k6/SHP_022#1"}));
    // Counts once through the merged list, across tasks and rules, so the second SHP_012 turns
    // from #1 into #2 and the last notice gets #4.
    renumber(notices);
    EXPECT_EQ(test_support::notice_ids(notices),
              (std::vector<std::string>{"k6/SHP_012#1", "k6/SHP_012#2", "k6/TRF_022#3", "k6/SHP_022#4"}));
  }
}

// A task's list with spare room takes the others in place, the earlier ones
// ahead of its own; either way the list keeps room for the notices the caller
// joins to it.
TEST(K6Tasks, MergedKeepsTaskOrderAndRoomForMore) {
  const auto with_room = [](std::vector<std::string> rules, std::size_t room) -> K6Task {
    return [room, inner = emitting(std::move(rules))]() mutable {
      std::vector<Notice> out;
      out.reserve(room);
      for (Notice& n : inner()) out.push_back(std::move(n));
      return out;
    };
  };
  // With 64 the second task's list can hold all four notices and the ten extra. With 0 it has no
  // such reserve, so the room must come from elsewhere.
  for (std::size_t room : {std::size_t{0}, std::size_t{64}}) {
    SCOPED_TRACE(room);
    std::vector<K6Task> tasks;
    tasks.push_back(emitting({"SHP_012"}));
    // The roomy list is placed second on purpose: SHP_012 of the first task has to end up ahead of
    // notices that already sit in that list.
    tasks.push_back(with_room({"TRF_022", "SHP_022"}, room));
    tasks.push_back(emitting({}));
    tasks.push_back(emitting({"SHP_012"}));
    TaskBatches batches(std::move(tasks), 2);
    const std::vector<Notice> notices = batches.merged(10);
    std::vector<std::string> rules;
    for (const Notice& n : notices) rules.push_back(n.rule_id);
    EXPECT_EQ(rules, (std::vector<std::string>{"SHP_012", "TRF_022", "SHP_022", "SHP_012"}));
    // The argument of merged is the extra room wanted beyond the notices: four notices and 10 more
    // need a capacity of at least 14.
    EXPECT_GE(notices.capacity(), notices.size() + 10);
  }
}

// The first batch may run ahead on another thread, while the stages before
// still run; the batches left then run from the second on, and the list is
// the one of a run of all batches at once.
TEST(K6Tasks, FirstBatchRunAheadGivesTheSameList) {
  // Seven tasks, which a batch size of 3 splits into batches of 3, 3 and 1. Built by a function so
  // that the reference run and the split run get equal but separate tasks.
  const auto make = [] {
    std::vector<K6Task> tasks;
    for (const std::vector<std::string>& rules : std::vector<std::vector<std::string>>{
             {"SHP_012"}, {}, {"TRF_022", "SHP_012"}, {"SHP_022"}, {"TRF_022"}, {}, {"SHP_012"}})
      tasks.push_back(emitting(rules));
    return tasks;
  };
  std::vector<K6Task> all = make();
  const std::vector<std::string> expected = test_support::notice_ids(run_tasks(all, 3));

  std::atomic<int> ran{0};
  std::vector<K6Task> tasks = make();
  // Wraps each task to count its runs. The counter is atomic because tasks of one batch may run on
  // different threads.
  for (auto& t : tasks)
    t = [&ran, inner = std::move(t)]() mutable {
      ++ran;
      return inner();
    };
  TaskBatches batches(std::move(tasks), 3);
  std::thread ahead([&] { EXPECT_TRUE(batches.run_next()); });
  // Joined before the main thread touches `batches` again, so the two threads do not use it at the
  // same time and the count read next is settled.
  ahead.join();
  EXPECT_EQ(ran.load(), 3);  // the first batch only
  // merged runs the batches that are left and then joins all the lists. The ids carry each task's
  // own numbers, so equal ids mean the same notices in the same order.
  EXPECT_EQ(test_support::notice_ids(batches.merged()), expected);
  EXPECT_EQ(ran.load(), 7);
  // Nothing is left after merged, so run_next reports false instead of running a batch twice.
  EXPECT_FALSE(batches.run_next());
}

TEST(K6Tasks, BatchesOfThreeAboveFifteenMillionRows) {
  EXPECT_EQ(task_batch_size(15'000'000, 18), 18u);
  // The limit itself still belongs to the single large batch: 15,000,000 rows keep all 18 tasks
  // together, and one row more cuts the batch to 3.
  EXPECT_EQ(task_batch_size(15'000'001, 18), 3u);
  EXPECT_EQ(task_batch_size(0, 5), 5u);

  // At most three tasks run at once, and a batch starts only after the one
  // before it has finished.
  std::atomic<int> running{0}, peak{0}, done{0};
  // Starts at -1 so that a task that did not run fails the last check, whose smallest bound is 0.
  // Each task writes only its own element, so the vector needs no lock.
  std::vector<int> done_at_start(18, -1);
  std::vector<K6Task> tasks;
  for (int i = 0; i < 18; ++i)
    tasks.push_back([&, i] {
      done_at_start[i] = done.load();
      const int now = ++running;
      int p = peak.load();
      // Raises the peak without losing a higher value from another thread. A failed exchange
      // reloads `p`, and the loop ends once the stored peak is at least `now`.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Keeps the tasks of a batch open long enough to overlap. If they ended at once, too many
      // tasks running together could go unnoticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
      return std::vector<Notice>{};
    });
  run_tasks(tasks, task_batch_size(15'000'001, tasks.size()));
  EXPECT_LE(peak.load(), 3);
  // Integer division gives the number of tasks in the batches before task i. For i = 7 it is 7 / 3
  // * 3 = 6, so the first six must have finished before it starts.
  for (int i = 0; i < 18; ++i) EXPECT_GE(done_at_start[i], i / 3 * 3) << i;
}

TEST(K6Tasks, FaultEndsTheCallAfterItsBatch) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string text;
  };
  // Whatever a task throws reaches the caller as an InternalFault. A standard exception gets the
  // prefix "K6: ", an InternalFault keeps its text without a second prefix, and a thrown value of
  // another type gets a fixed text.
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("broken"); }, "K6: broken"},
      {"internal_fault", [] { throw gtfs_core::InternalFault("K6: bilinmeyen rule_id X"); },
       "K6: bilinmeyen rule_id X"},
      {"unknown", [] { throw 42; }, "K6: analytics task failed"},
  };
  for (const Case& c : cases) {
    std::atomic<int> ran{0};
    std::vector<K6Task> tasks;
    for (int i = 0; i < 6; ++i)
      tasks.push_back([&, i]() -> std::vector<Notice> {
        ++ran;
        if (i == 1 || i == 2) c.fault();
        if (i == 2) throw std::runtime_error("second fault");
        return {};
      });
    try {
      run_tasks(tasks, 3);
      ADD_FAILURE() << c.name << ": no fault raised";
    } catch (const gtfs_core::InternalFault& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;  // the first fault in task order
    }
    EXPECT_EQ(ran.load(), 3) << c.name;  // the whole first batch ran, the second did not
  }
}

// A feed that gives notices of the three built families.
Feed three_family_feed() {
  // Each of the 40 rounds adds a shape of 82 points, two stops and one trip on that shape. The
  // numbers are fixed, so every call builds the same feed.
  Feed f;
  f.route("BUS", 3);
  f.route("RAIL", 2);
  for (int s = 0; s < 40; ++s) {
    const std::string shape = fmt::format("SH{}", s);
    std::vector<std::pair<double, double>> km;
    // Out and back: a stop between the legs is near two sections.
    for (int i = 0; i <= 40; ++i) km.emplace_back(0, i * 0.05);
    for (int i = 40; i >= 0; --i) km.emplace_back(0.2, i * 0.05);
    f.shape_km(shape, km);
    // Halfway between the legs at 0 and 0.2, so neither leg is closer. The other coordinate runs
    // from 0.1 to 1.27, inside the 0 to 2 that the legs cover.
    f.stop_km(fmt::format("NEAR{}", s), 0.1, 0.1 + s * 0.03);
    // At least 0.3 km beyond the nearer leg, since the first coordinate starts at 0.5 and that leg
    // lies at 0.2.
    f.stop_km(fmt::format("FAR{}", s), 0.5 + s * 0.01, 1.0);
    const std::string trip = fmt::format("T{}", s);
    f.trip(trip, s % 3 == 0 ? "RAIL" : "BUS", fmt::format("SV{}", s % 4), shape);
    // Only odd rounds name FAR{s - 1}, so the index is at least 0 and the stop was already added
    // in the round before.
    if (s % 2 == 0)
      f.unsequenced(trip, {fmt::format("NEAR{}", s), fmt::format("FAR{}", s)});
    else
      f.sequenced(trip, {fmt::format("NEAR{}", s), fmt::format("FAR{}", s), fmt::format("FAR{}", s - 1)});
  }
  // Links trips in threes: s takes 0, 3, up to 36, which makes 13 groups and leaves T39 in none.
  // T{s} is on RAIL and the other two on BUS, so two links of each group change route and one
  // stays on BUS. The last arguments run on without repeats: 10, 11, 12, then 13, 14, 15.
  for (int s = 0; s + 2 < 40; s += 3) {
    f.transfer(fmt::format("T{}", s), fmt::format("T{}", s + 1), 4, 10 + s);
    f.transfer(fmt::format("T{}", s), fmt::format("T{}", s + 2), 4, 11 + s);
    f.transfer(fmt::format("T{}", s + 1), fmt::format("T{}", s + 2), 5, 12 + s);
  }
  return f;
}

// Covers SV0 to SV3, the services that the trips of three_family_feed name through s % 4. All
// share 20240101, and the second date moves from 20240102 for SV0 to 20240105 for SV3.
gtfs_pipeline::k5_derived::DerivedData three_family_calendar() {
  gtfs_pipeline::k5_derived::DerivedData d;
  for (int s = 0; s < 4; ++s) {
    k6_fixture::fill_dates(d.calendar[fmt::format("SV{}", s)], {20240101, 20240102 + static_cast<std::uint32_t>(s)});
  }
  return d;
}

TEST(K6Analyze, SameResultAtOneThreadAndAtAllThreads) {
  const Feed f = three_family_feed();
  const auto derived = three_family_calendar();
  const gtfs_config::ValidatorConfig cfg;
  const FilesContext files{{}, nullptr};
  std::vector<std::string> one;
  {
    // The limit holds only while this object lives. The block ends it, so the later runs may use
    // all threads again.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = k6_fixture::render_all(analyze_with_files(f.r, derived, cfg, 20240101, files).notices);
  }
  std::set<std::string> rules;
  // Takes the seven characters after the first separator, where the rule id stands. Ids such as
  // DQ_003 have six, which is why the expected set shows them with a trailing bar.
  for (const auto& line : one) rules.insert(line.substr(line.find('|') + 1, 7));
  // Makes sure the feed really triggers rules, since two empty lists would also compare equal.
  EXPECT_EQ(rules, (std::set<std::string>{"ARC_020", "DQ_003|", "DQ_004|", "DQ_020|", "GEO_009", "GEO_013", "OPR_004",
                                          "RTS_025", "SHP_012", "SHP_014", "SHP_022", "STM_015", "STM_016", "STM_017",
                                          "STP_020", "STP_038", "TRF_022", "TRF_023", "TRP_011", "TRP_029"}));
  // Repeated because the threads may interleave differently in each run, and one lucky order would
  // prove little.
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(k6_fixture::render_all(analyze_with_files(f.r, derived, cfg, 20240101, files).notices), one);
  // Ids count every k6 notice in merged order.
  for (std::size_t i = 0; i < one.size(); ++i)
    EXPECT_NE(one[i].find(fmt::format("#{}|", i + 1)), std::string::npos) << one[i];
  EXPECT_GT(tbb::info::default_concurrency(), 0);
}

}  // namespace
