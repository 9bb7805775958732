#pragma once
// Targets, languages and repetitions of translations.txt.
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_translations(SectionContext& ctx);

}  // namespace gtfs_pipeline::k4_cross_ref
