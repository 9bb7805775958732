#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

#include <tbb/task_group.h>

#include <algorithm>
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

bool any_unavailable(const FilesContext& files, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view f) { return unavailable(files, f); });
}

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

  StopTimeTables tables;
  {
    timing::Timer t = timing::Timer::start("K4::stop_times");
    if (unavailable(files, "stop_times.txt"))
      skipped.emplace_back("K4::stop_times");
    else
      tables = check_stop_times_references(records, entity_map, files, notices, counter, skipped);
  }

  SectionContext ctx{
      records, entity_map, today, files, whitespace_roots, tables, notices, counter, out.whitespace_suppressions,
      skipped};
  // Runs `check` unless `skip`, in which case only the label is recorded.
  const auto section = [&](const char* label, bool skip, auto&& check) {
    if (skip) {
      skipped.emplace_back(label);
    } else {
      timing::Timer t = timing::Timer::fine(label);
      check();
    }
  };
  const auto any = [&](std::initializer_list<std::string_view> names) { return any_unavailable(files, names); };

  // Every section from the agencies to the fare-leg join rules, in order.
  const auto sections_before_xfl = [&] {
    section("K4::agency", unavailable(files, "agency.txt"), [&] { check_agency_consistency(ctx); });
    section("K4::stops", any({"stops.txt", "stop_times.txt"}), [&] { check_stop_hierarchy(ctx); });
    section("K4::routes", any({"routes.txt", "trips.txt", "stop_times.txt"}), [&] { check_route_references(ctx); });
    section("K4::trips", any({"trips.txt", "routes.txt"}), [&] { check_trip_references(ctx); });
    section("K4::pathways", any({"pathways.txt", "stops.txt"}), [&] { check_pathway_stations(ctx); });
    section("K4::booking_rules", unavailable(files, "booking_rules.txt"), [&] { check_booking_rule_references(ctx); });
    section("K4::calendar", unavailable(files, "calendar.txt"), [&] { check_calendar_references(ctx); });
    section("K4::calendar_dates", unavailable(files, "calendar_dates.txt"),
            [&] { check_calendar_date_references(ctx); });
    section("K4::frequencies", any({"frequencies.txt", "trips.txt"}), [&] { check_frequency_references(ctx); });
    section("K4::transfers", any({"transfers.txt", "stops.txt", "trips.txt", "stop_times.txt"}), [&] {
      StopNumbers scratch;
      check_transfers(records, entity_map, notices, counter, tables.stop_time_trips, records.stop_times_index,
                      stop_numbers(records.stop_times_index, scratch));
    });
    section("K4::fare_attributes", unavailable(files, "fare_attributes.txt"),
            [&] { check_fare_attribute_agencies(ctx); });
    section("K4::fare_rules", any({"fare_rules.txt", "stops.txt"}),
            [&] { check_fare_rules(records, entity_map, notices, counter); });
    section("K4::fares_v2", all_unavailable(files, {"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}),
            [&] { check_fares_v2(records, entity_map, notices, counter, files, skipped); });
    section("K4::levels", any({"levels.txt", "stops.txt", "pathways.txt"}), [&] { check_level_usage(ctx); });
    section("K4::translations", any({"translations.txt", "feed_info.txt"}), [&] { check_translations(ctx); });
    {
      timing::Timer t = timing::Timer::start("K4::gtfs_jp");
      check_gtfs_jp(records, entity_map, notices, counter, files);
    }
    section("K4::attributions", unavailable(files, "attributions.txt"), [&] { check_attributions(ctx); });
    section("K4::route_networks", any({"routes.txt", "networks.txt", "route_networks.txt"}),
            [&] { check_route_networks(ctx); });
    section("K4::flex_zone_overlap", any({"stop_times.txt", "locations.geojson"}),
            [&] { check_flex_zone_overlap(ctx); });
    section("K4::fare_leg_join_rules", all_unavailable(files, {"fare_leg_join_rules.txt", "fare_leg_rules.txt"}),
            [&] { check_fare_leg_join_rules(ctx); });
  };

  // The cross-file checks read only the records and the stop-time tables, so
  // they run beside the sections before them, into a list of their own that
  // joins the others at its place, numbered on from them.
  const bool xfl_skip = any({"routes.txt", "trips.txt", "stop_times.txt"});
  std::vector<Notice> xfl_notices;
  std::uint32_t xfl_counter = 0;
  tbb::task_group ahead;
  if (!xfl_skip)
    ahead.run([&] {
      timing::Timer t = timing::Timer::fine("K4::xfl");
      check_xfl(records, entity_map, xfl_notices, xfl_counter, tables.stop_time_trips);
    });
  try {
    sections_before_xfl();
  } catch (...) {
    ahead.wait();
    throw;
  }
  ahead.wait();
  if (xfl_skip) {
    skipped.emplace_back("K4::xfl");
  } else {
    notice_factory::append_numbered(notices, counter, xfl_notices, xfl_counter);
  }
  section("K4::stm_shape_dist", any({"stop_times.txt", "shapes.txt"}), [&] { check_stm_shape_dist(ctx); });
  {
    timing::Timer t = timing::Timer::start("K4::cemv_fares");
    check_cemv_fares(ctx);
  }
  return out;
}

}  // namespace gtfs_pipeline::k4_cross_ref
