#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/agency.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::agency_attribution {

using gtfs_core::agency::AgencyAttribution;
using gtfs_core::agency::AgencyRef;

// Attributes notices to the feed's agencies.
class AgencyResolver {
 public:
  explicit AgencyResolver(const k2::EntityRecords& records);

  AgencyAttribution attribute_member(const gtfs_core::notice::Notice& notice) const;
  // The agencies of a shared entity; empty when the number is unknown.
  std::vector<AgencyRef> shared(std::uint8_t kind, std::uint32_t number) const;
  // One text per agency record: its agency_id, or the empty text.
  const std::vector<std::string>& agency_ids() const { return agency_ids_; }
  const k2::EntityRecords& records() const { return records_; }

 private:
  const k2::EntityRecords& records_;
  std::vector<std::string> agency_ids_;
};

}  // namespace gtfs_pipeline::agency_attribution
