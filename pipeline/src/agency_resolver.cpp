#include "pipeline/src/agency_resolver.hpp"

namespace gtfs_pipeline::agency_attribution {
namespace {
// Kind 4: attribution not supported for the finding.
constexpr AgencyAttribution UNSUPPORTED{4, 0, 0};
}  // namespace

AgencyResolver::AgencyResolver(const k2::EntityRecords& records) : records_(records) {
  agency_ids_.reserve(records.agency.size());
  for (const auto& a : records.agency) agency_ids_.push_back(a.agency_id.value_or(std::string()));
}

// The resolver's indexes are not built yet: no finding is attributed.
AgencyAttribution AgencyResolver::attribute_member(const gtfs_core::notice::Notice& /*notice*/) const {
  return UNSUPPORTED;
}

std::vector<AgencyRef> AgencyResolver::shared(std::uint8_t /*kind*/, std::uint32_t /*number*/) const { return {}; }

}  // namespace gtfs_pipeline::agency_attribution
