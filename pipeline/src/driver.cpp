#include "pipeline/src/driver.hpp"

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pipeline/src/agency_attribution.hpp"
#include "pipeline/src/aggregation.hpp"
#include "pipeline/src/fare_zone_filter.hpp"
#include "pipeline/src/k2/k2.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/analytics.hpp"
#include "pipeline/src/k6_analytics/feed_validity.hpp"
#include "pipeline/src/k7_finishing.hpp"
#include "pipeline/src/k7_reporting/reporting.hpp"
#include "pipeline/src/name_index.hpp"
#include "pipeline/src/notice_cap.hpp"
#include "pipeline/src/service_day.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/join_on_exit.hpp"
#include "pipeline/src/support/parallel_moves.hpp"
#include "pipeline/src/support/recovery.hpp"
#include "pipeline/src/support/timing.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline {
namespace {

using gtfs_core::enums::FatalCode;
using gtfs_core::notice::Notice;
using gtfs_core::result::FatalError;
using timing::Timer;

// glibc raises its mmap threshold to the size of each large block freed, so
// after the first big stage every block below 32 MiB comes from the worker
// threads' own arenas, and what one worker frees no other reuses: a large
// feed then peaks at about half again the memory it needs. A fixed threshold
// keeps large blocks mapped, so they go back to the system when freed, and
// a fixed trim threshold hands back the free top of each arena.
void fix_mmap_threshold() {
#if defined(__GLIBC__)
  static const bool once = [] {
    return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 20) == 1;
  }();
  (void)once;
#endif
}

std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

constexpr std::string_view JP_FILES[] = {"agency_jp.txt", "office_jp.txt", "routes_jp.txt", "pattern_jp.txt"};

bool listed(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The stage-k5 sub-steps in order, each skipped when a file it needs is unavailable.
void run_k5(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& emap, const FilesContext& files,
            k5_derived::DerivedData& derived, std::vector<Notice>& notices, std::vector<std::string>& skipped) {
  const auto off = [&](std::string_view f) { return listed(files.unavailable_files, f); };
  std::uint32_t counter = 0;
  const auto step = [&](const char* label, bool skip, auto&& run) {
    if (skip) {
      skipped.emplace_back(label);
      return;
    }
    Timer t = Timer::start(label);
    run();
  };
  step("K5::shape_geometry", off("shapes.txt"),
       [&] { k5_derived::build_shape_geometry(records, emap, derived, notices, counter); });
  step("K5::calendar_bitmap", off("calendar.txt") && off("calendar_dates.txt"),
       [&] { k5_derived::build_calendar_bitmap(records, derived); });
  step("K5::spatial_index", off("stops.txt"), [&] { k5_derived::build_spatial_index(records, derived); });
  step("K5::pathway_graph", off("pathways.txt") || off("stops.txt"),
       [&] { k5_derived::build_pathway_graph(records, derived); });
  step("K5::fare_network", off("fare_rules.txt"), [&] { k5_derived::build_fare_network(records, derived); });
}

}  // namespace

std::vector<gtfs_core::metrics::FileInfo> collect_file_stats(
    const absl::flat_hash_map<std::string, k1_parse::RawFile>& raw_files) {
  std::vector<gtfs_core::metrics::FileInfo> stats;
  stats.reserve(raw_files.size());
  for (const auto& [key, f] : raw_files) stats.push_back({f.name, low32(f.rows.size()), f.bytes});
  std::stable_sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return stats;
}

gtfs_core::feed_summary::FeedSummary build_feed_summary(const k2::EntityRecords& records) {
  namespace fs = gtfs_core::feed_summary;
  fs::FeedSummary s;
  s.agency_count = low32(records.agency.size());
  const std::size_t n = std::min(records.agency.size(), fs::FeedSummary::MAX_AGENCIES);
  s.agencies.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = records.agency[i];
    s.agencies.push_back({fs::clean_opt(a.agency_id), std::string(fs::trim_white_space(a.agency_name)),
                          fs::clean(a.agency_url), fs::clean(a.agency_timezone), fs::clean_opt(a.agency_lang),
                          fs::clean_opt(a.agency_phone), fs::clean_opt(a.agency_email),
                          fs::clean_opt(a.agency_fare_url)});
  }
  if (!records.feed_info.empty()) {
    const auto& f = records.feed_info.front();
    s.feed_info = fs::FeedInfoSummary{
        fs::clean(f.feed_publisher_name), fs::clean(f.feed_publisher_url),     fs::clean(f.feed_lang),
        fs::clean_opt(f.feed_version),    fs::clean_opt(f.feed_contact_email), fs::clean_opt(f.feed_contact_url)};
  }
  return s;
}

std::optional<FatalError> check_disabled_rules(const gtfs_config::ValidatorConfig& settings) {
  for (const auto* list : {&settings.disabled_rule_ids, &settings.disabled_rule_ids_gtfs_jp}) {
    for (const auto& entry : *list) {
      const std::string_view id(entry);
      const auto* rule = gtfs_rules::registry::get_rule(id);
      if (!rule)
        return FatalError(FatalCode::InvalidInput,
                          fmt::format("disabled_rule_ids: '{}' bilinen bir kural kimliği değil.", id))
            .variant("disabled_rule_unknown")
            .param("rule_id", id);
      if (rule->rule_class == gtfs_core::enums::RuleClass::SPEC)
        return FatalError(FatalCode::InvalidInput,
                          fmt::format("disabled_rule_ids: '{}' bir Spec kuralı; yayın kararı bu kurallara "
                                      "dayandığı için kapatılamaz.",
                                      id))
            .variant("disabled_rule_spec")
            .param("rule_id", id);
    }
  }
  return std::nullopt;
}

gtfs_core::result::ValidateResult validate_bytes_inspected(std::span<const std::uint8_t> feed,
                                                           const gtfs_config::ValidatorConfig& settings,
                                                           std::uint32_t today, bool with_name_index) {
  fix_mmap_threshold();
  deferred_release::wait_idle();
  if (auto fatal = check_disabled_rules(settings)) return std::unexpected(std::move(*fatal));

  std::expected<k1_parse::K1Output, FatalError> k1_result;
  {
    Timer t = Timer::start("K1-parse");
    k1_result = k1_parse::parse_with_limits(feed, settings.max_file_rows);
  }
  if (!k1_result) return std::unexpected(std::move(k1_result.error()));
  k1_parse::K1Output& k1 = *k1_result;

  gtfs_core::result::PartialReport partial = std::move(k1.partial_report);
  FilesContext files{partial.unavailable_files, &k1.availability};

  bool jp_signal = false;
  for (std::string_view f : JP_FILES) jp_signal = jp_signal || recovery::present(&k1.availability, f);
  const bool pattern_jp_present = recovery::present(&k1.availability, "pattern_jp.txt");

  k2::WhitespaceRoots whitespace_roots;
  for (const Notice& n : k1.notices)
    if (n.rule_id == "DQ_016" && n.file) whitespace_roots.insert(*n.file);

  std::vector<gtfs_core::metrics::FileInfo> file_stats = collect_file_stats(k1.raw_files);

  std::expected<k2::K2Output, FatalError> k2_result;
  // The entity map needs nothing of stop_times.txt: it is built while that
  // file is still being read.
  k3_entity_graph::K3Output k3;
  const auto beside_stop_times = [&](k2::EntityRecords& records) {
    for (auto& [name, cols] : k1.unknown_file_headers) records.headers.insert_or_assign(name, std::move(cols));
    if (pattern_jp_present) records.pattern_jp_present = true;
    k3 = k3_entity_graph::build(records);
    k3.entity_map.geojson_location_ids = k1.location_ids;
    k3.entity_map.locations = k1.locations;
  };
  {
    Timer t = Timer::start("K2-validate");
    k2_result = k2::validate_with_stream_limit_and_jp_signal_and_whitespace_roots(
        std::move(k1.raw_files), feed, settings, jp_signal, whitespace_roots, k1.archive_total, beside_stop_times);
  }
  if (!k2_result) return std::unexpected(std::move(k2_result.error()));
  k2::K2Output& k2_out = *k2_result;
  // A stage's notices beyond the cap are not carried through the stages after.
  notice_cap::prune(k2_out.notices);
  notice_cap::prune(k3.notices);
  k2::EntityRecords& records = k2_out.records;

  {
    Timer t = Timer::start("K2-service-day-normalize");
    service_day::normalize_service_days(records.stop_times_index, settings.service_day_start_hour);
  }

  for (auto& row : file_stats)
    if (auto it = records.row_counts.find(row.name); it != records.row_counts.end()) row.rows = low32(it->second);

  // Its timer keeps the stage's place among the driver's.
  Timer::start("K3-entity-map");

  // Stage k6's indexes need nothing but the records, complete from here on:
  // they are built while stages k4 and k5 run, and so is stage k6's first
  // batch of families when none of them reads stage k5's data.
  k5_derived::DerivedData derived;
  k6_analytics::K6Indexes k6_indexes;
  std::optional<k6_analytics::K6Plan> k6_plan;
  tbb::task_group indexing;
  const JoinOnExit indexing_joined{indexing};
  indexing.run([&] {
    k6_indexes = k6_analytics::build_indexes(records);
    k6_plan.emplace(records, derived, settings, today, files, k6_indexes);
    k6_plan->run_first_batch_early();
  });

  k4_cross_ref::K4Output k4;
  {
    Timer t = Timer::start("K4-cross-ref");
    // Isolated, so that a wait inside the stage takes none of stage k6's
    // longer tasks.
    tbb::this_task_arena::isolate([&] {
      k4 = k4_cross_ref::check_with_files_and_whitespace_roots(records, k3.entity_map, today, files, whitespace_roots);
    });
  }
  // Stage k4 is the last reader of the per-trip stop sets.
  records.stop_times_index.trip_stops = {};
  notice_cap::prune(k4.notices);

  std::vector<Notice> k5_notices;
  std::vector<std::string> k5_skipped;
  {
    Timer t = Timer::start("K5-derived");
    run_k5(records, k3.entity_map, files, derived, k5_notices, k5_skipped);
  }

  // The records are read-only from here on: every resolver of the call shares
  // one set of indexes. The trip index, which nearly every large feed's
  // notices need, is built while stage k6 runs.
  agency_attribution::ResolverCache resolver_cache;
  // The indexes that the agency breakdown and the aggregation steps will
  // need; those that the earlier stages' notices already ask for (a feed
  // with a million bad stop coordinates asks for the stops') are built
  // beside stage k6, the others beside the aggregation and the finishing
  // steps, which only read the records.
  tbb::task_group attribution_indexes;
  const JoinOnExit attribution_indexes_joined{attribution_indexes};
  agency_attribution::prepare_indexes(attribution_indexes, resolver_cache, records,
                                      {&k1.notices, &k2_out.notices, &k3.notices, &k4.notices, &k5_notices});
  k6_analytics::K6Output k6;
  {
    Timer t = Timer::start("K6-analytics");
    tbb::task_group ahead;
    ahead.run([&] { agency_attribution::prepare_trip_index(resolver_cache, records); });
    try {
      indexing.wait();
      // Room for the other stages' notices, joined to these in place below:
      // a second list as large would be fresh memory.
      k6 = k6_plan->finish(k1.notices.size() + k2_out.notices.size() + k3.notices.size() + k4.notices.size() +
                           k5_notices.size());
    } catch (...) {
      ahead.wait();
      throw;
    }
    ahead.wait();
  }
  // Freed beside the stages after, which no longer read them.
  deferred_release::release(std::make_unique<k6_analytics::K6Indexes>(std::move(k6_indexes)));

  // A reference date that is no calendar day leaves checks unrun even when
  // every file was read, so the result lists them.
  const bool today_unknown = today != 0 && !k6_analytics::is_calendar_date(today);
  if (partial.has_entry() || today_unknown) {
    partial.extend_skipped_checks(std::move(k4.skipped_checks));
    partial.extend_skipped_checks(std::move(k5_skipped));
    partial.extend_skipped_checks(std::move(k6.skipped_checks));
  }

  agency_attribution::prepare_indexes(attribution_indexes, resolver_cache, records, {&k6.notices});

  // One list of all the stages' notices, sized once.
  std::vector<Notice> notices;
  {
    Timer t = Timer::fine("K6::join_notices");
    notices = join_lists<Notice>({&k1.notices, &k2_out.notices, &k3.notices, &k4.notices, &k5_notices, &k6.notices});
  }
  {
    Timer t = Timer::fine("K6::prune_notices");
    notice_cap::prune(notices);
  }
  notice_cap::Ledger capped = notice_cap::take_counts(notices);

  whitespace_suppression::WhitespaceSuppressions suppressions = std::move(k2_out.whitespace_suppressions);
  suppressions.merge(std::move(k4.whitespace_suppressions));

  aggregate_feed_level_notices(notices, records, derived.calendar, &resolver_cache);
  fare_zone_filter::drop_stp033_when_zones_unused(notices, records);
  const auto views = [](const auto& list) { return std::vector<std::string_view>(list.begin(), list.end()); };
  k7_finishing::drop_disabled_rules(notices, views(settings.disabled_rule_ids),
                                    views(settings.disabled_rule_ids_gtfs_jp), records.is_gtfs_jp);
  for (const auto& id : settings.disabled_rule_ids) notice_cap::forget_rule(capped, id);
  if (records.is_gtfs_jp)
    for (const auto& id : settings.disabled_rule_ids_gtfs_jp) notice_cap::forget_rule(capped, id);
  const bool coverage = k7_finishing::coverage_complete(partial);

  gtfs_core::result::ValidationResult result;
  {
    Timer k7_timer = Timer::start("K7-reporting");
    {
      Timer t = Timer::start("K7::suppress_whitespace_derivatives");
      notices = k7_reporting::suppress_whitespace_derivatives(std::move(notices), records, derived.calendar,
                                                              std::move(suppressions));
    }
    // The last reader of the fare rules, millions of rows on a large zoned
    // feed: freed beside the steps after rather than held through the
    // writing of the result.
    deferred_release::release(
        std::make_unique<std::vector<k2::fare_rules::FareRuleRecord>>(std::move(records.fare_rules)));
    {
      Timer t = Timer::start("K7::fill_service_ids");
      k7_finishing::fill_service_ids(notices, records);
    }
    {
      Timer t = Timer::start("K7::dedup");
      k7_finishing::dedup(notices);
    }
    k7_finishing::whitespace_flags_to_details(notices);
    const notice_cap::Overflow overflow = notice_cap::apply(notices, capped, result.capped_totals);
    // The agency breakdown reads the final list beside the reports.
    k7_reporting::K7Result k7 = k7_reporting::report_prepared(
        std::move(notices), records, derived, std::move(file_stats), coverage,
        [&](const std::vector<Notice>& list) {
          Timer t = Timer::start("K7::agency_breakdown");
          result.agency_breakdown = agency_attribution::breakdown_with_positions(list, records, &resolver_cache);
        },
        overflow);
    result.notices = std::move(k7.notices);
    result.reports = std::move(k7.reports);
    result.metrics = std::move(k7.metrics);
  }

  if (with_name_index)
    result.name_index = build_name_index_impl(records, result.notices, records.trips.size() > LARGE_FEED_TRIPS);
  if (partial.has_entry()) {
    result.validation_status = true;
    result.partial = std::move(partial);
  }
  result.feed_summary = build_feed_summary(records);
  // An index the final list turned out not to need may still be building.
  attribution_indexes.wait();
  // Members in the order of the locals they come from, so that they are
  // destroyed in the same order.
  struct StageData {
    std::expected<k1_parse::K1Output, FatalError> k1;
    std::expected<k2::K2Output, FatalError> k2;
    k3_entity_graph::K3Output k3;
    k4_cross_ref::K4Output k4;
    k5_derived::DerivedData derived;
    k6_analytics::K6Output k6;
    agency_attribution::ResolverCache resolver_cache;
  };
  deferred_release::release(
      std::make_unique<StageData>(StageData{std::move(k1_result), std::move(k2_result), std::move(k3), std::move(k4),
                                            std::move(derived), std::move(k6), std::move(resolver_cache)}));
  return result;
}

}  // namespace gtfs_pipeline
