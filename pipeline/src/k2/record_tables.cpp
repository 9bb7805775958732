#include "pipeline/src/k2/record_tables.hpp"

#include <string_view>

#include "pipeline/src/k2/section_fields.hpp"

namespace gtfs_pipeline::k2 {
namespace {

using common::RowMap;
using namespace section_fields;

// One record per data row, in row order; `make` fills the record's own
// fields from the row map, and the row map and line are added here.
template <class Record, class Make>
std::vector<Record> each_row(const k1_parse::RawFile& file, Make&& make) {
  std::vector<Record> out;
  out.reserve(file.rows.size());
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    RowMap row = common::build_row_map(file.headers, file.rows[i]);
    Record r = make(row);
    if constexpr (requires { r.row_map; }) r.row_map = std::move(row);
    r.line = i + 2;
    out.push_back(std::move(r));
  }
  return out;
}

JpRouteFileRecord jp_route_like(const RowMap& row, std::string_view id_column) {
  JpRouteFileRecord r;
  r.id = trimmed(row, id_column);
  r.route_update_date = trimmed_filled(row, "route_update_date");
  r.origin_stop = trimmed_filled(row, "origin_stop");
  r.via_stop = trimmed_filled(row, "via_stop");
  r.destination_stop = trimmed_filled(row, "destination_stop");
  return r;
}

}  // namespace

namespace agency_jp {
std::vector<AgencyJpRecord> read_agency_jp(const k1_parse::RawFile& file) {
  return each_row<AgencyJpRecord>(file, [](const RowMap& row) {
    AgencyJpRecord r;
    r.agency_id = lexical(row, "agency_id");
    return r;
  });
}
}  // namespace agency_jp

std::vector<OfficeJpRecord> read_office_jp(const k1_parse::RawFile& file) {
  return each_row<OfficeJpRecord>(file, [](const RowMap& row) {
    OfficeJpRecord r;
    r.office_id = stored(row, "office_id");
    r.office_name = trimmed_filled(row, "office_name");
    return r;
  });
}

std::vector<PatternJpRecord> read_pattern_jp(const k1_parse::RawFile& file) {
  return each_row<PatternJpRecord>(
      file, [](const RowMap& row) { return jp_route_like(row, "jp_pattern_id"); });
}

std::vector<RouteJpRecord> read_routes_jp(const k1_parse::RawFile& file) {
  return each_row<RouteJpRecord>(file, [](const RowMap& row) { return jp_route_like(row, "route_id"); });
}

namespace fare_rules {
std::vector<FareRuleRecord> read_fare_rules(const k1_parse::RawFile& file) {
  return each_row<FareRuleRecord>(file, [](const RowMap& row) {
    FareRuleRecord r;
    r.fare_id = stored(row, "fare_id");
    r.route_id = lexical(row, "route_id");
    r.origin_id = lexical(row, "origin_id");
    r.destination_id = lexical(row, "destination_id");
    r.contains_id = lexical(row, "contains_id");
    return r;
  });
}
}  // namespace fare_rules

namespace areas {
std::vector<AreaRecord> read_areas(const k1_parse::RawFile& file) {
  return each_row<AreaRecord>(file, [](const RowMap& row) {
    AreaRecord r;
    r.area_id = stored(row, "area_id");
    r.area_name = trimmed_filled(row, "area_name");
    return r;
  });
}
}  // namespace areas

std::vector<StopAreaRecord> read_stop_areas(const k1_parse::RawFile& file) {
  return each_row<StopAreaRecord>(file, [](const RowMap& row) {
    StopAreaRecord r;
    r.area_id = stored(row, "area_id");
    r.stop_id = stored(row, "stop_id");
    return r;
  });
}

std::vector<NetworkRecord> read_networks(const k1_parse::RawFile& file) {
  return each_row<NetworkRecord>(file, [](const RowMap& row) {
    NetworkRecord r;
    r.network_id = stored(row, "network_id");
    r.network_name = trimmed_filled(row, "network_name");
    return r;
  });
}

namespace route_networks {
std::vector<RouteNetworkRecord> read_route_networks(const k1_parse::RawFile& file) {
  return each_row<RouteNetworkRecord>(file, [](const RowMap& row) {
    RouteNetworkRecord r;
    r.network_id = stored(row, "network_id");
    r.route_id = stored(row, "route_id");
    return r;
  });
}
}  // namespace route_networks

LocationGroups read_location_groups(const k1_parse::RawFile& file) {
  LocationGroups out;
  out.has_group_id = header_has(file, "location_group_id");
  out.records = each_row<LocationGroupRecord>(file, [](const RowMap& row) {
    LocationGroupRecord r;
    r.location_group_id = stored(row, "location_group_id");
    return r;
  });
  return out;
}

LocationGroupStops read_location_group_stops(const k1_parse::RawFile& file) {
  LocationGroupStops out;
  out.has_group_id = header_has(file, "location_group_id");
  out.has_stop_id = header_has(file, "stop_id");
  out.records = each_row<LocationGroupStopRecord>(file, [](const RowMap& row) {
    LocationGroupStopRecord r;
    r.location_group_id = stored(row, "location_group_id");
    r.stop_id = stored(row, "stop_id");
    return r;
  });
  return out;
}

}  // namespace gtfs_pipeline::k2
