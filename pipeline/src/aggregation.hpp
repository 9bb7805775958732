#pragma once
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/agency_attribution.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline {

// The rules whose notices the pass collapses, in the order of its steps; each
// step runs under the timer "aggregate::" + rule id.
inline constexpr std::string_view AGGREGATED_RULES[] = {
    "STM_036", "DQ_021",  "ARC_012", "CLD_003", "SHP_005", "STM_008", "STM_047", "PTH_007",
    "TRP_003", "TRN_001", "STP_004", "STP_005", "TRF_005", "PTH_012", "STP_042", "STP_032",
    "TRP_005", "STM_022", "FRQ_007", "TRF_019", "CAL_008", "GGL_001", "FAR_010"};

// Replaces the notices of each aggregated rule by one representative per group,
// in place. Every representative is one of its group's notices and carries the
// group's agency counts, so the breakdown still weighs every finding it replaced.
void aggregate_feed_level_notices(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                                  const k5_derived::CalendarTable& calendar,
                                  agency_attribution::ResolverCache* cache = nullptr);

// The group's first notice with the group's agency counts (replacing any it
// carried); the last member takes the first one's slot, so the group is one
// shorter and no longer in list order. An empty group is an internal fault.
gtfs_core::notice::Notice take_representative(std::vector<gtfs_core::notice::Notice>& group,
                                              const agency_attribution::AgencyResolver& resolver);

// ARC_012: one representative per (file, severity), so that short rows (INFO)
// and long rows keep apart.
void aggregate_arc012(std::vector<gtfs_core::notice::Notice>& notices,
                      const agency_attribution::AgencyResolver& resolver);

// Runs the step of one aggregated rule over the list; any other rule id leaves
// the list as it is.
void aggregate_rule(std::string_view rule_id, std::vector<gtfs_core::notice::Notice>& notices,
                    const agency_attribution::AgencyResolver& resolver);

}  // namespace gtfs_pipeline
