// Stop usage and stations, letter case and headsigns, transfer analytics: steps
// of the remaining analytics that are not built yet find nothing.
#include "pipeline/src/k6_analytics/remaining_frame.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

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
