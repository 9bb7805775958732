/*
 * Runs the GTFS-JP checks over the parsed records of one feed and does nothing for a feed that
 * stage k2 did not mark as GTFS-JP. The records, the profile and its wording, the notice list and
 * the counter are bundled into one JpRun, which the checks share. The profile then decides which
 * checks run, and their order decides the order of the notices. At the end the JPN_ notices added
 * by this run are stamped with the profile name.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <string_view>

#include "pipeline/src/k4_cross_ref/gtfs_jp_fare_files.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_fare_zones.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_kana_rows.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_locale.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_namespace.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_readings.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_route_files.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"
#include "pipeline/src/k4_cross_ref/gtfs_jp_translation_coverage.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

std::string_view profile_name(JpProfile p) {
  switch (p) {
    case JpProfile::V3:
      return "v3";
    case JpProfile::V4:
      return "v4";
    case JpProfile::Auto:
      break;
  }
  return "auto";
}

// How binding a demand is, as a Turkish word: required for v3, recommended for v4, expected for
// auto.
std::string_view requirement_word(JpProfile p) {
  switch (p) {
    case JpProfile::V3:
      return "zorunlu";
    case JpProfile::V4:
      return "önerilen";
    case JpProfile::Auto:
      break;
  }
  return "beklenen";
}

// Either source is enough: the flag set with the records, or the file's presence in the
// availability data, which is consulted when that pointer is not null.
bool pattern_jp_flag(const k2::EntityRecords& records, const FilesContext& files) {
  if (records.pattern_jp_present) return true;
  return files.availability != nullptr && recovery::present(files.availability, "pattern_jp.txt");
}

}  // namespace

void check_gtfs_jp(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                   std::vector<Notice>& notices, std::uint32_t& counter, const FilesContext& files) {
  // Stage k2 has already decided, from the files and the texts; the profile
  // setting alone never makes a feed GTFS-JP.
  if (!records.is_gtfs_jp) return;

  const JpProfile profile = records.gtfs_jp_profile;
  const JpRun run{records,
                  entity_map,
                  files,
                  profile,
                  profile_name(profile),
                  requirement_word(profile),
                  pattern_jp_flag(records, files),
                  notices,
                  counter};
  const bool v3 = profile == JpProfile::V3;
  const bool v4 = profile == JpProfile::V4;
  // Earlier checks may have left notices in the shared vector; the stamping below starts here and
  // leaves those untouched.
  const std::size_t start = notices.size();

  check_gtfs_jp_namespace(run);
  check_jp_kana_readings(run);
  if (!v4) check_jp_office_references(run);
  if (!v4) check_jp_agency_jp_references(run);
  check_jp_translations_present(run);
  check_jp_missing_agency_ids(run);
  if (v3) check_jp_corporate_numbers(run);
  if (v4) check_jp_v4_required_fields(run);
  // Auto runs none of the locale, currency, route type or fare zone checks. Office names are
  // checked under auto and v3 but not under v4, just at different points of the order.
  if (!run.explicit_profile()) {
    check_jp_office_names(run);
  } else {
    check_jp_feed_lang(run);
    check_jp_agency_locale(run);
    check_jp_currencies(run);
    if (v3) check_jp_route_types(run);
    check_jp_fare_zones(records, entity_map, files.unavailable_files, notices, counter);
    if (!records.translations.empty()) check_jp_translation_coverage(run);
    if (v3) check_jp_office_names(run);
  }
  check_jp_fare_files(run);
  check_jp_feed_info_present(run);
  if (!v4) {
    check_jp_agency_jp_rows(run);
    check_jp_office_ids(run);
    check_jp_route_pattern_files(run);
  }
  check_jp_kana_row_targets(run);
  if (!v4 && !records.office_jp.empty()) check_jp_office_contacts(run);
  check_jp_kana_row_readings(run);

  // The catalogs pick their texts by profile, so every GTFS-JP notice of this
  // run names it; a run raises a notice per trip or stop at most, each stamped
  // on its own side by side.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(start, notices.size(), 1024), [&](const auto& range) {
    // No notice is added while this runs and the ranges do not overlap, so the threads write to
    // different notices and need no lock.
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      if (std::string_view(notices[i].rule_id).starts_with("JPN_"))
        notices[i].set_detail("jp_profile", std::string(run.profile_name));
  });
}

}  // namespace gtfs_pipeline::k4_cross_ref
