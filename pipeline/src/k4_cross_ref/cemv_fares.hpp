#pragma once
// Contactless payment flags against the Fares v2 media.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_cemv_fares(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
