#pragma once
// Trips that frequencies.txt names.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_frequency_references(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
