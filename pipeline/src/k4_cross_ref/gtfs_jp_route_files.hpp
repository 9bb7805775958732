#pragma once
// The GTFS-JP route files (routes_jp.txt, pattern_jp.txt), the trips' link to
// pattern_jp.txt, and the fields that profile v4 makes mandatory.
#include <string_view>

#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// Exactly eight ASCII digits forming a real YYYYMMDD day of the proleptic
// Gregorian calendar (year 0000 included).
bool valid_gtfs_jp_date(std::string_view text);

// JPN_022, profile v4 only: one notice per (file, field), a summary when
// several records lack the field.
void check_jp_v4_required_fields(const JpRun& run);

// JPN_015, JPN_016, JPN_017, JPN_018, in that order; profiles auto and v3 only.
void check_jp_route_pattern_files(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
