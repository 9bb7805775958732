/*
 * Gathers the output of the k2 stage in one aggregate, EntityRecords, so that it can be passed on
 * as a single value. Row records sit in vectors, and beside them are index types, the header names
 * and row counts keyed by text, and flags about the feed. The struct has no methods and checks
 * nothing, so keeping the vectors, the indexes and the flags in step is up to the code that fills
 * them.
 */
#pragma once
// The typed records that stage k2 hands on, one list per feed file.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "config/validator_config.hpp"
#include "pipeline/src/k2/agency.hpp"
#include "pipeline/src/k2/attributions.hpp"
#include "pipeline/src/k2/booking_rules.hpp"
#include "pipeline/src/k2/calendar.hpp"
#include "pipeline/src/k2/calendar_dates.hpp"
#include "pipeline/src/k2/fare_attributes.hpp"
#include "pipeline/src/k2/fare_leg_join_rules.hpp"
#include "pipeline/src/k2/fare_leg_rules.hpp"
#include "pipeline/src/k2/fare_media.hpp"
#include "pipeline/src/k2/fare_products.hpp"
#include "pipeline/src/k2/fare_transfer_rules.hpp"
#include "pipeline/src/k2/feed_info.hpp"
#include "pipeline/src/k2/frequencies.hpp"
#include "pipeline/src/k2/levels.hpp"
#include "pipeline/src/k2/pathways.hpp"
#include "pipeline/src/k2/record_tables.hpp"
#include "pipeline/src/k2/rider_categories.hpp"
#include "pipeline/src/k2/routes.hpp"
#include "pipeline/src/k2/shapes.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stops.hpp"
#include "pipeline/src/k2/timeframes.hpp"
#include "pipeline/src/k2/transfers.hpp"
#include "pipeline/src/k2/translations.hpp"
#include "pipeline/src/k2/trips.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2 {

using platform::SmallStr;

// The files that carry a stage-k1 DQ_016 notice (values padded with white space).
using WhitespaceRoots = std::set<std::string, std::less<>>;

// Everything stage k2 hands on, fields in declared order.
struct EntityRecords {
  // The struct has no constructor of its own, so a brace initialiser without field names fills it
  // by position. Moving or inserting a field then changes which value each later field receives.
  std::vector<agency::AgencyRecord> agency;
  std::vector<agency_jp::AgencyJpRecord> agency_jp;
  std::vector<areas::AreaRecord> areas;
  std::vector<booking_rules::BookingRuleRecord> booking_rules;
  std::vector<attributions::AttributionRecord> attributions;
  std::vector<calendar::CalendarRecord> calendar;
  calendar_dates::CalendarDateIndex calendar_dates;
  std::vector<feed_info::FeedInfoRecord> feed_info;
  std::vector<fare_attributes::FareAttributeRecord> fare_attributes;
  std::vector<fare_leg_rules::FareLegRuleRecord> fare_leg_rules;
  std::vector<fare_media::FareMediaRecord> fare_media;
  std::vector<fare_products::FareProductRecord> fare_products;
  std::vector<fare_rules::FareRuleRecord> fare_rules;
  std::vector<fare_transfer_rules::FareTransferRuleRecord> fare_transfer_rules;
  std::vector<frequencies::FrequencyRecord> frequencies;
  std::vector<levels::LevelRecord> levels;
  std::vector<LocationGroupRecord> location_groups;
  std::vector<LocationGroupStopRecord> location_group_stops;
  std::vector<NetworkRecord> networks;
  std::vector<OfficeJpRecord> office_jp;
  std::vector<PatternJpRecord> pattern_jp;
  // Hash maps have no stable iteration order, here as in row_counts, so output that must be
  // reproducible needs its keys sorted first. Growth may also move the entries, which makes held
  // references to them invalid.
  absl::flat_hash_map<std::string, std::vector<std::string>> headers;
  std::vector<pathways::PathwayRecord> pathways;
  std::vector<rider_categories::RiderCategoryRecord> rider_categories;
  std::vector<routes::RouteRecord> routes;
  std::vector<RouteJpRecord> routes_jp;
  std::vector<fare_leg_join_rules::FareLegJoinRuleRecord> fare_leg_join_rules;
  std::vector<route_networks::RouteNetworkRecord> route_networks;
  std::vector<shapes::ShapePointRecord> shapes;
  // Starts with one empty entry, so index 0 is taken from the outset and the first id appended
  // lands at index 1. Clearing the vector would shift that numbering.
  std::vector<SmallStr> shape_ids{SmallStr()};
  std::vector<StopAreaRecord> stop_areas;
  std::vector<stops::StopRecord> stops;
  std::vector<stop_times::StopTimeRecord> stop_times;
  stop_times::StopTimesIndex stop_times_index;
  std::vector<timeframes::TimeframeRecord> timeframes;
  std::vector<transfers::TransferRecord> transfers;
  std::vector<translations::TranslationRecord> translations;
  std::vector<trips::TripRecord> trips;
  trips::TripInternTable trip_intern;
  absl::flat_hash_map<std::string, std::uint64_t> row_counts;
  // False is also the value before anything has been set, so these plain flags cannot tell "looked
  // at and not there" from "not looked at yet".
  bool jp_signal = false;
  bool pattern_jp_present = false;
  bool route_networks_present = false;
  bool networks_present = false;
  gtfs_config::GtfsJpProfile gtfs_jp_profile = gtfs_config::GtfsJpProfile::Auto;
  // Three states, unlike the plain flags above: no value means that nothing was recorded, while
  // true and false are recorded answers. Test has_value() first, since a bare test of the optional
  // is also true when it holds false.
  std::optional<bool> location_groups_has_group_id;
  std::optional<bool> location_group_stops_has_group_id;
  std::optional<bool> location_group_stops_has_stop_id;
  bool is_gtfs_jp = false;
};

}  // namespace gtfs_pipeline::k2
