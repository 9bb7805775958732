#pragma once
// Feed files that stage k2 only turns into records: the GTFS-JP files,
// fare_rules.txt and the network and Flex tables. Their rules span files and
// are checked in stage k4.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2 {

namespace agency_jp {
struct AgencyJpRecord {
  std::optional<std::string> agency_id;  // as stored, when not blank
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<AgencyJpRecord> read_agency_jp(const k1_parse::RawFile& file);
}  // namespace agency_jp

struct OfficeJpRecord {
  std::string office_id;  // as stored; empty when the column is missing
  std::optional<std::string> office_name;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// pattern_jp.txt and routes_jp.txt rows share one shape: an id (the
// jp_pattern_id or the route_id) and the same optional columns.
struct JpRouteFileRecord {
  std::string id;  // trimmed
  std::optional<std::string> route_update_date;
  std::optional<std::string> origin_stop;
  std::optional<std::string> via_stop;
  std::optional<std::string> destination_stop;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
using PatternJpRecord = JpRouteFileRecord;
using RouteJpRecord = JpRouteFileRecord;

std::vector<OfficeJpRecord> read_office_jp(const k1_parse::RawFile& file);
std::vector<PatternJpRecord> read_pattern_jp(const k1_parse::RawFile& file);
std::vector<RouteJpRecord> read_routes_jp(const k1_parse::RawFile& file);

namespace fare_rules {
struct FareRuleRecord {
  std::string fare_id;  // as stored; empty when the column is missing
  std::optional<std::string> route_id;
  std::optional<std::string> origin_id;
  std::optional<std::string> destination_id;
  std::optional<std::string> contains_id;
  std::uint64_t line = 0;
};
std::vector<FareRuleRecord> read_fare_rules(const k1_parse::RawFile& file);
}  // namespace fare_rules

namespace areas {
struct AreaRecord {
  std::string area_id;
  std::optional<std::string> area_name;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<AreaRecord> read_areas(const k1_parse::RawFile& file);
}  // namespace areas

struct StopAreaRecord {
  std::string area_id;
  std::string stop_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<StopAreaRecord> read_stop_areas(const k1_parse::RawFile& file);

struct NetworkRecord {
  std::string network_id;
  std::optional<std::string> network_name;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<NetworkRecord> read_networks(const k1_parse::RawFile& file);

namespace route_networks {
struct RouteNetworkRecord {
  std::string network_id;
  std::string route_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<RouteNetworkRecord> read_route_networks(const k1_parse::RawFile& file);
}  // namespace route_networks

// The location group files keep no row cells: stage k4 needs only the ids.
struct LocationGroupRecord {
  std::string location_group_id;
  std::uint64_t line = 0;
};
struct LocationGroupStopRecord {
  std::string location_group_id;
  std::string stop_id;
  std::uint64_t line = 0;
};

struct LocationGroups {
  std::vector<LocationGroupRecord> records;
  bool has_group_id = false;  // the header names "location_group_id"
};
struct LocationGroupStops {
  std::vector<LocationGroupStopRecord> records;
  bool has_group_id = false;
  bool has_stop_id = false;
};
LocationGroups read_location_groups(const k1_parse::RawFile& file);
LocationGroupStops read_location_group_stops(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2
