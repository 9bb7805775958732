#pragma once
// GTFS-JP operator files (agency_jp.txt, office_jp.txt) and their links, the
// presence of translations.txt and feed_info.txt, the Corporate Number form of
// agency_id, and the Japanese locale an explicit profile demands. The caller
// decides by profile which of these run; each checks its own files.
#include "pipeline/src/k4_cross_ref/gtfs_jp_run.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// JPN_002: jp_office_id values of trips, then of routes, that office_jp.txt
// does not define (only when office_jp.txt has records).
void check_jp_office_references(const JpRun& run);
// JPN_003: agency_jp.txt agency_ids that agency.txt does not define.
void check_jp_agency_jp_references(const JpRun& run);
// JPN_004: translations.txt has no records.
void check_jp_translations_present(const JpRun& run);
// JPN_011: one count of agencies, one of routes, without agency_id.
void check_jp_missing_agency_ids(const JpRun& run);
// JPN_032: agency_ids that are no Corporate Number (13 ASCII digits, an
// optional "_" and branch id).
void check_jp_corporate_numbers(const JpRun& run);
// JPN_023: a feed_lang other than ja.
void check_jp_feed_lang(const JpRun& run);
// JPN_024 and JPN_025 per agency: agency_lang other than ja, a known time
// zone other than Asia/Tokyo.
void check_jp_agency_locale(const JpRun& run);
// JPN_026: one tally per ISO 4217 currency other than JPY.
void check_jp_currencies(const JpRun& run);
// JPN_027: one tally per route type other than bus (3).
void check_jp_route_types(const JpRun& run);
// JPN_005: offices without office_name.
void check_jp_office_names(const JpRun& run);
// JPN_007: feed_info.txt has no records.
void check_jp_feed_info_present(const JpRun& run);
// JPN_012 and JPN_013: agency_jp.txt rows without agency_id, then postal
// codes that are not 7 ASCII digits.
void check_jp_agency_jp_rows(const JpRun& run);
// JPN_014: office_jp.txt rows without office_id or repeating one.
void check_jp_office_ids(const JpRun& run);
// JPN_020: office addresses and phone numbers that do not look like ones.
void check_jp_office_contacts(const JpRun& run);

}  // namespace gtfs_pipeline::k4_cross_ref
