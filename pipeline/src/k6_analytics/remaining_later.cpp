// Steps of the remaining analytics that are not built yet: each finds nothing.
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
// Stops.
void step_stp_020(Context&) {}
void step_stp_029(Context&) {}
// STP_030, then the scan of stop_headsign texts that dq_018 and dq_019 read.
void step_stp_030(Context&) {}
// Data quality.
void step_dq_018(Context&) {}
void step_dq_019(Context&) {}
void step_dq_020(Context&) {}
// Transfers.
void step_opr_014(Context&) {}
void step_trf_011(Context&) {}

}  // namespace gtfs_pipeline::k6_analytics::remaining
