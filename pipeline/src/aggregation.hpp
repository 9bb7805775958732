#pragma once
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/agency_attribution.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline {

// Replaces the notices of each aggregated rule by one representative per group,
// in place, one step per rule in the order of the registry's aggregation
// steps; each step runs under the timer "aggregate::" + rule id. Every
// representative is one of its group's notices and carries the group's agency
// counts, so the breakdown still weighs every finding it replaced.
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
