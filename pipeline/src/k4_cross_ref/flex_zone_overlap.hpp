#pragma once
// Flexible zones of one trip that overlap in space, time and service.
#include "pipeline/src/k1_parse/locations.hpp"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_flex_zone_overlap(SectionContext& ctx);

// Whether two zones share area: a boundary edge of one properly crosses one
// of the other, or a polygon's first point lies inside a polygon of the
// other (inside its outer ring and outside its holes). Polygons with fewer
// than 3 points take no part.
bool zones_intersect(const k1_parse::LocationGeometry& a, const k1_parse::LocationGeometry& b);

}  // namespace gtfs_pipeline::k4_cross_ref
