#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/k6_analytics/indexes.hpp"

namespace gtfs_pipeline::k6_analytics {

// How the services of each route share the calendar: routes on which two
// services run the same trip on one day, the configured override windows,
// then routes without weekend service, long breaks in a service's calendar
// and routes that use one shape in both directions. Appends its notices to
// `out`, numbered with the task's `counter`.
void check_calendar_override_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                       const gtfs_config::ValidatorConfig& config, const StopTimesIndex& stop_times,
                                       std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

// "A+B: 2 gün; A+C: 1 gün": each distinct pattern in byte order with the
// number of times it occurs; the empty text for no pattern.
std::string summarize_patterns(std::span<const std::string> patterns);

// The details of an override notice: the day count, the first ten dates,
// and the base and override service texts.
gtfs_core::notice::Details build_override_details(std::uint64_t day_count, std::span<const std::uint32_t> dates,
                                                  const std::string& base_text, const std::string& override_text);

}  // namespace gtfs_pipeline::k6_analytics
