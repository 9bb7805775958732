#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/feed_summary.hpp"
#include "core/src/metrics.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline {

// More trip records than this make the name index select and defer.
inline constexpr std::size_t LARGE_FEED_TRIPS = 60'000;

// The whole validation of one feed: stages k1 to k7 with the driver's passes.
// Ends early only with a disabled-rule error or a stage-k1 fatal error. A
// caller that will not show the name index may leave it empty and unbuilt.
gtfs_core::result::ValidateResult validate_bytes_inspected(std::span<const std::uint8_t> feed,
                                                           const gtfs_config::ValidatorConfig& settings,
                                                           std::uint32_t today, bool with_name_index = true);

// The first unknown or SPEC id of the two disabled-rule lists, as a fatal error.
std::optional<gtfs_core::result::FatalError> check_disabled_rules(const gtfs_config::ValidatorConfig& settings);

// One row per parsed file, sorted by name.
std::vector<gtfs_core::metrics::FileInfo> collect_file_stats(
    const absl::flat_hash_map<std::string, k1_parse::RawFile>& raw_files);

gtfs_core::feed_summary::FeedSummary build_feed_summary(const k2::EntityRecords& records);

}  // namespace gtfs_pipeline
