#pragma once
// Agencies that fare_attributes.txt names.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_fare_attribute_agencies(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
