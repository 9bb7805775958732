/*
 * Runs the stage's checks over the parsed records and gathers their notices, skip labels and
 * whitespace suppressions into one K4Output. The stop-time check goes first and alone, because the
 * tables it returns are handed to the later sections. Those run as parallel tasks, each writing to
 * a Part of its own through a SectionContext. Once the tasks have ended, the parts are joined in
 * the order the sections were listed, so the order of the output does not depend on scheduling.
 */
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

#include <tbb/task_group.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "pipeline/src/k4_cross_ref/agency_consistency.hpp"
#include "pipeline/src/k4_cross_ref/attribution_network.hpp"
#include "pipeline/src/k4_cross_ref/booking_rule_refs.hpp"
#include "pipeline/src/k4_cross_ref/calendar_refs.hpp"
#include "pipeline/src/k4_cross_ref/cemv_fares.hpp"
#include "pipeline/src/k4_cross_ref/fare_attribute_agency.hpp"
#include "pipeline/src/k4_cross_ref/fare_leg_join_refs.hpp"
#include "pipeline/src/k4_cross_ref/fare_rules.hpp"
#include "pipeline/src/k4_cross_ref/fares_v2.hpp"
#include "pipeline/src/k4_cross_ref/flex_zone_overlap.hpp"
#include "pipeline/src/k4_cross_ref/frequency_refs.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp.hpp"
#include "pipeline/src/k4_cross_ref/pathway_level.hpp"
#include "pipeline/src/k4_cross_ref/route_trip_refs.hpp"
#include "pipeline/src/k4_cross_ref/stm_shape_dist.hpp"
#include "pipeline/src/k4_cross_ref/stop_hierarchy.hpp"
#include "pipeline/src/k4_cross_ref/stop_times_refs.hpp"
#include "pipeline/src/k4_cross_ref/transfers.hpp"
#include "pipeline/src/k4_cross_ref/translation_checks.hpp"
#include "pipeline/src/k4_cross_ref/xfl.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k4_cross_ref {

bool unavailable(const FilesContext& files, std::string_view file) {
  return std::find(files.unavailable_files.begin(), files.unavailable_files.end(), file) !=
         files.unavailable_files.end();
}

// An empty list gives false, so a section gated on no file would run.
bool any_unavailable(const FilesContext& files, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view f) { return unavailable(files, f); });
}

// Fits sections that can still do part of their work with one file left. An empty list gives true,
// the reverse of any_unavailable.
bool all_unavailable(const FilesContext& files, std::initializer_list<std::string_view> names) {
  return std::all_of(names.begin(), names.end(), [&](std::string_view f) { return unavailable(files, f); });
}

K4Output check_with_files_and_whitespace_roots(const k2::EntityRecords& records,
                                               const k3_entity_graph::EntityMap& entity_map, std::uint32_t today,
                                               const FilesContext& files, const k2::WhitespaceRoots& whitespace_roots) {
  K4Output out;
  std::uint32_t counter = 0;
  std::vector<Notice>& notices = out.notices;
  std::vector<std::string>& skipped = out.skipped_checks;

  // Stays at its defaults when stop_times.txt is unavailable: the sets are empty and
  // stop_time_trips finds no trip. It must be complete before the first task starts, as the tasks
  // read it without a lock.
  StopTimeTables tables;
  {
    timing::Timer t = timing::Timer::start("K4::stop_times");
    if (unavailable(files, "stop_times.txt"))
      skipped.emplace_back("K4::stop_times");
    else
      tables = check_stop_times_references(records, entity_map, files, notices, counter, skipped);
  }

  // Every section after the stop-time tables reads only the records and
  // those tables, so they run side by side, each into a list, a counter,
  // suppressions and skip labels of its own, joined in order afterwards and
  // numbered on as if they had run one after another.
  struct Part {
    std::vector<Notice> notices;
    std::uint32_t counter = 0;
    whitespace_suppression::WhitespaceSuppressions suppressions;
    std::vector<std::string> skipped;
  };
  // A deque keeps its elements in place while it grows at the end. A vector could move earlier
  // parts while running tasks still write to them through their pointers.
  std::deque<Part> parts;
  tbb::task_group running;
  // Runs `check` on a context of its own unless `skip`, in which case only
  // the label is recorded. `fine` times it for the benchmarks only.
  const auto section = [&](const char* label, bool skip, auto check, bool fine = true) {
    // The part is made before the skip test, so a skipped section keeps its place and its label
    // lands in section order.
    Part& part = parts.emplace_back();
    if (skip) {
      part.skipped.emplace_back(label);
      return;
    }
    // The task can outlive this call, so the parameters and the pointer to the part are captured
    // by value. What is captured by reference belongs to the enclosing function, which waits for
    // the tasks before it ends.
    running.run([&, into = &part, label, check, fine] {
      timing::Timer t = fine ? timing::Timer::fine(label) : timing::Timer::start(label);
      // The initialisers follow the member order of SectionContext. The last four bind to the
      // task's own part, which lets a check append without locking.
      SectionContext c{records, entity_map,    today,         files, whitespace_roots, tables, into->notices,
                       into->counter, into->suppressions, into->skipped};
      check(c);
    });
  };
  const auto any = [&](std::initializer_list<std::string_view> names) { return any_unavailable(files, names); };

  try {
    // The place of a call in this list decides where its notices and labels appear, so moving one
    // changes the numbers of other sections' notices.
    section("K4::agency", unavailable(files, "agency.txt"), [](SectionContext& c) { check_agency_consistency(c); });
    section("K4::stops", any({"stops.txt", "stop_times.txt"}), [](SectionContext& c) { check_stop_hierarchy(c); });
    section("K4::routes", any({"routes.txt", "trips.txt", "stop_times.txt"}),
            [](SectionContext& c) { check_route_references(c); });
    section("K4::trips", any({"trips.txt", "routes.txt"}), [](SectionContext& c) { check_trip_references(c); });
    section("K4::pathways", any({"pathways.txt", "stops.txt"}), [](SectionContext& c) { check_pathway_stations(c); });
    section("K4::booking_rules", unavailable(files, "booking_rules.txt"),
            [](SectionContext& c) { check_booking_rule_references(c); });
    section("K4::calendar", unavailable(files, "calendar.txt"), [](SectionContext& c) { check_calendar_references(c); });
    section("K4::calendar_dates", unavailable(files, "calendar_dates.txt"),
            [](SectionContext& c) { check_calendar_date_references(c); });
    section("K4::frequencies", any({"frequencies.txt", "trips.txt"}),
            [](SectionContext& c) { check_frequency_references(c); });
    section("K4::transfers", any({"transfers.txt", "stops.txt", "trips.txt", "stop_times.txt"}),
            [](SectionContext& c) {
              // The scratch map is local to the task and stays alive until check_transfers
              // returns.
              StopNumbers scratch;
              const auto& st = c.records.stop_times_index;
              check_transfers(c.records, c.entity_map, c.notices, c.counter, c.tables.stop_time_trips, st,
                              stop_numbers(st, scratch));
            });
    section("K4::fare_attributes", unavailable(files, "fare_attributes.txt"),
            [](SectionContext& c) { check_fare_attribute_agencies(c); });
    section("K4::fare_rules", any({"fare_rules.txt", "stops.txt"}),
            [](SectionContext& c) { check_fare_rules(c.records, c.entity_map, c.notices, c.counter); });
    // Skipped only when all three files are unavailable. Otherwise the check gets the file list
    // and the skip labels, so it can leave out single rules.
    section("K4::fares_v2", all_unavailable(files, {"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}),
            [](SectionContext& c) { check_fares_v2(c.records, c.entity_map, c.notices, c.counter, c.files, c.skipped); });
    section("K4::levels", any({"levels.txt", "stops.txt", "pathways.txt"}),
            [](SectionContext& c) { check_level_usage(c); });
    section("K4::translations", any({"translations.txt", "feed_info.txt"}),
            [](SectionContext& c) { check_translations(c); });
    // No file gates this section; it gets the list of unavailable files instead. The last argument
    // picks Timer::start over Timer::fine.
    section(
        "K4::gtfs_jp", false,
        [](SectionContext& c) { check_gtfs_jp(c.records, c.entity_map, c.notices, c.counter, c.files); }, false);
    section("K4::attributions", unavailable(files, "attributions.txt"), [](SectionContext& c) { check_attributions(c); });
    section("K4::route_networks", any({"routes.txt", "networks.txt", "route_networks.txt"}),
            [](SectionContext& c) { check_route_networks(c); });
    section("K4::flex_zone_overlap", any({"stop_times.txt", "locations.geojson"}),
            [](SectionContext& c) { check_flex_zone_overlap(c); });
    section("K4::fare_leg_join_rules", all_unavailable(files, {"fare_leg_join_rules.txt", "fare_leg_rules.txt"}),
            [](SectionContext& c) { check_fare_leg_join_rules(c); });
    section("K4::xfl", any({"routes.txt", "trips.txt", "stop_times.txt"}), [](SectionContext& c) {
      check_xfl(c.records, c.entity_map, c.notices, c.counter, c.tables.stop_time_trips);
    });
    section("K4::stm_shape_dist", any({"stop_times.txt", "shapes.txt"}),
            [](SectionContext& c) { check_stm_shape_dist(c); });
    section("K4::cemv_fares", false, [](SectionContext& c) { check_cemv_fares(c); }, false);
  } catch (...) {
    // Sections already started hold references to the parts and the tables, so they have to end
    // before unwinding destroys those locals. A task_group must also be waited on before its
    // destructor runs.
    running.wait();
    throw;
  }
  // An exception thrown inside a task comes out of this wait, and then nothing is joined.
  running.wait();
  const timing::Timer joining = timing::Timer::fine("K4::join");
  // If the stop-time check used 10 numbers and the agency part 3, the notices of the stops part go
  // on after 13.
  notice_factory::append_parts_numbered(notices, counter, parts, &Part::notices, &Part::counter);
  for (Part& part : parts) {
    out.whitespace_suppressions.merge(std::move(part.suppressions));
    skipped.insert(skipped.end(), std::make_move_iterator(part.skipped.begin()),
                   std::make_move_iterator(part.skipped.end()));
  }
  return out;
}

}  // namespace gtfs_pipeline::k4_cross_ref
