// Geographic placement, headway outliers, route direction and night trips, feed
// coverage: steps of the remaining analytics that are not built yet find nothing.
#include "pipeline/src/k6_analytics/remaining_frame.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

// Geographic placement.
void step_geo_007(Context&) {}
void step_geo_009_shp_013(Context&) {}
// GEO_012, then GEO_013.
void step_geo_012(Context&) {}
// Operations.
void step_opr_005(Context&) {}
// OPR_013, then DQ_005b, DQ_005c, DQ_010, RTS_017, TRP_012 and TRP_015.
void step_opr_013(Context&) {}
void step_opr_009(Context&) {}
void step_opr_017(Context&) {}
void step_opr_010(Context&) {}

}  // namespace gtfs_pipeline::k6_analytics::remaining
