#include "pipeline/src/k6_analytics/vat_frame.hpp"

namespace gtfs_pipeline::k6_analytics::vat {

void check_vat_003(const Frame&) {}
void check_vat_006(const Frame&) {}
void check_opr_024(const Frame&) {}
void check_opr_025(const Frame&) {}
void check_vat_008(const Frame&) {}

}  // namespace gtfs_pipeline::k6_analytics::vat
