#pragma once
#include <tbb/task_group.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/agency.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/agency_resolver.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::agency_attribution {

// The breakdown of the per-rule counts it is given (`take_rules`), with the
// trip counts and shared sets that `finish` adds.
class AgencyCounter {
 public:
  explicit AgencyCounter(const k2::EntityRecords& records, ResolverCache* cache = nullptr)
      : resolver_(records, cache) {}
  // Replaces the counts so far with counts made elsewhere.
  void take_rules(std::map<std::string, gtfs_core::agency::RuleAgencyCounts, std::less<>> rules) {
    rules_ = std::move(rules);
  }
  const AgencyResolver& resolver() const { return resolver_; }
  gtfs_core::agency::AgencyBreakdown finish() &&;

 private:
  AgencyResolver resolver_;
  std::map<std::string, gtfs_core::agency::RuleAgencyCounts, std::less<>> rules_;
};

// The counting pass over the de-duplicated notices.
gtfs_core::agency::AgencyBreakdown count_agencies(const std::vector<gtfs_core::notice::Notice>& notices,
                                                  const k2::EntityRecords& records, ResolverCache* cache = nullptr);

// Both passes at once, the notices attributed once each and side by side:
// the breakdown of count_agencies with the positions of assign_notice_positions.
gtfs_core::agency::AgencyBreakdown breakdown_with_positions(const std::vector<gtfs_core::notice::Notice>& notices,
                                                            const k2::EntityRecords& records,
                                                            ResolverCache* cache = nullptr);

// Starts building, on `group`, the resolver indexes that attributing
// `notices` needs, each on its own, so that a breakdown of a list drawn from
// them later finds them built or being built. Reads `notices` only before it
// returns; the builds read the records, which must stay unchanged until
// `group` is waited for.
void prepare_indexes(tbb::task_group& group, ResolverCache& cache, const k2::EntityRecords& records,
                     const std::vector<gtfs_core::notice::Notice>& notices);
// The same for the notices of several lists at once.
void prepare_indexes(tbb::task_group& group, ResolverCache& cache, const k2::EntityRecords& records,
                     std::initializer_list<const std::vector<gtfs_core::notice::Notice>*> lists);

// The second pass: each agency gets the positions of its notices in the final list.
void assign_notice_positions(gtfs_core::agency::AgencyBreakdown& breakdown,
                             const std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                             ResolverCache* cache = nullptr);

}  // namespace gtfs_pipeline::agency_attribution
