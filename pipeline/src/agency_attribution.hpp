#pragma once
#include <cstdint>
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

// Counts the notices of each rule per attribution; `finish` yields the breakdown.
class AgencyCounter {
 public:
  explicit AgencyCounter(const k2::EntityRecords& records, ResolverCache* cache = nullptr)
      : resolver_(records, cache) {}
  void add(const gtfs_core::notice::Notice& notice);
  gtfs_core::agency::AgencyBreakdown finish() &&;

 private:
  AgencyResolver resolver_;
  std::map<std::string, gtfs_core::agency::RuleAgencyCounts, std::less<>> rules_;
};

// The counting pass over the de-duplicated notices.
gtfs_core::agency::AgencyBreakdown count_agencies(const std::vector<gtfs_core::notice::Notice>& notices,
                                                  const k2::EntityRecords& records, ResolverCache* cache = nullptr);

// The second pass: each agency gets the positions of its notices in the final list.
void assign_notice_positions(gtfs_core::agency::AgencyBreakdown& breakdown,
                             const std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                             ResolverCache* cache = nullptr);

}  // namespace gtfs_pipeline::agency_attribution
