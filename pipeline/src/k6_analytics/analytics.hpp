#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"
#include "pipeline/src/recovery.hpp"

namespace gtfs_pipeline::k6_analytics {

struct K6Output {
  std::vector<gtfs_core::notice::Notice> notices;
  std::vector<std::string> skipped_checks;  // "K6::..."
};

// Stage k6: the analytics families. Never fails.
K6Output analyze_with_files(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                            const gtfs_config::ValidatorConfig& settings, std::uint32_t today,
                            const FilesContext& files);

}  // namespace gtfs_pipeline::k6_analytics
