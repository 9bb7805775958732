/*
 * Turns parsed files into vectors of typed records, one function per file kind. Each reader builds
 * a ColumnTable from the header, looks up its columns by name once, and passes each_row a lambda
 * that copies the cells of one row into a record. each_row owns the loop: it sizes the result,
 * runs the lambda for every row, on several threads when the file is large, and then adds what
 * does not depend on the file kind. The small helpers before it settle how a blank or missing cell
 * is represented. No notice is raised here, so a row with empty ids still yields a record.
 */
#include "pipeline/src/k2/record_tables.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <memory>
#include <string_view>

#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/support/page_memory.hpp"

namespace gtfs_pipeline::k2 {
namespace {

using row_access::Col;
using row_access::ColumnTable;
using row_access::Row;

// The cell as stored; empty when the column is missing.
std::string stored(const Row& row, const Col& c) { return std::string(row.cell(c).value_or(std::string_view())); }

// The cell as stored, when it is not blank.
std::optional<std::string> lexical(const Row& row, const Col& c) { return row_access::owned(row.lexical(c)); }

// The trimmed cell, when it is not blank.
std::optional<std::string> trimmed_filled(const Row& row, const Col& c) {
  const auto v = row.trimmed(c);
  // No value and a value that trims to nothing both become nullopt, so a caller never receives an
  // engaged but empty string.
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// One record per data row, in row order; `read` fills the record's own
// fields from the row, and the row's cells (for a record that keeps them)
// and the line are added here. The rows are independent, so a large file is
// read a block at a time side by side.
template <class Record, class Read>
std::vector<Record> each_row(const k1_parse::RawFile& file, const std::shared_ptr<const ColumnTable>& columns,
                             Read&& read) {
  // Millions of records are hundreds of megabytes: their pages are faulted
  // in side by side before the records are built.
  std::vector<Record> out;
  // The reserve must come before the resize, which then constructs the records in the memory
  // already obtained. After the resize the vector no longer grows, so references to its elements
  // stay valid while blocks are filled.
  reserve_prefaulted(out, file.rows.size());
  out.resize(file.rows.size());
  // Each index is written by exactly one call and the table and rows are only read, so blocks need
  // no lock. `read` may run on several threads at once and must not change shared state.
  const auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Row row(*columns, file.rows[i]);
      Record& r = out[i];
      // This assignment replaces the whole record, so the raw cells and the line have to be set
      // after it.
      r = read(row);
      // Decided at compile time: record types without a `raw` member, such as FareRuleRecord, skip
      // the copy altogether.
      if constexpr (requires { r.raw; }) r.raw = row.to_raw(columns);
      r.line = i + 2;
    }
  };
  constexpr std::size_t BLOCK = 16384;
  // Below 32768 rows, an empty file included, the calling thread does all the work.
  if (out.size() < 2 * BLOCK) {
    fill(0, out.size());
    return out;
  }
  // A range can be split while it holds more than BLOCK rows: 40000 may become two of 20000, then
  // four of 10000. The call returns only when all blocks are done, which keeps the captures by
  // reference valid.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), BLOCK),
                    [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
  return out;
}

// The two callers differ only in the header name of the id column; their record types are aliases
// of one struct, so the vector is returned as it is.
std::vector<JpRouteFileRecord> jp_route_like(const k1_parse::RawFile& file, std::string_view id_column) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col id = row_access::column(*columns, id_column);
  const Col route_update_date = row_access::column(*columns, "route_update_date");
  const Col origin_stop = row_access::column(*columns, "origin_stop");
  const Col via_stop = row_access::column(*columns, "via_stop");
  const Col destination_stop = row_access::column(*columns, "destination_stop");
  return each_row<JpRouteFileRecord>(file, columns, [&](const Row& row) {
    JpRouteFileRecord r;
    // Trimmed, unlike the ids the other readers take, which keep any surrounding spaces.
    r.id = row.trimmed_text(id);
    r.route_update_date = trimmed_filled(row, route_update_date);
    r.origin_stop = trimmed_filled(row, origin_stop);
    r.via_stop = trimmed_filled(row, via_stop);
    r.destination_stop = trimmed_filled(row, destination_stop);
    return r;
  });
}

}  // namespace

namespace agency_jp {
std::vector<AgencyJpRecord> read_agency_jp(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col agency_id = row_access::column(*columns, "agency_id");
  return each_row<AgencyJpRecord>(file, columns, [&](const Row& row) {
    AgencyJpRecord r;
    // A blank id becomes nullopt here, not an empty string as with office_id below.
    r.agency_id = lexical(row, agency_id);
    return r;
  });
}
}  // namespace agency_jp

std::vector<OfficeJpRecord> read_office_jp(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col office_id = row_access::column(*columns, "office_id");
  const Col office_name = row_access::column(*columns, "office_name");
  return each_row<OfficeJpRecord>(file, columns, [&](const Row& row) {
    OfficeJpRecord r;
    r.office_id = stored(row, office_id);
    r.office_name = trimmed_filled(row, office_name);
    return r;
  });
}

std::vector<PatternJpRecord> read_pattern_jp(const k1_parse::RawFile& file) {
  return jp_route_like(file, "jp_pattern_id");
}

std::vector<RouteJpRecord> read_routes_jp(const k1_parse::RawFile& file) { return jp_route_like(file, "route_id"); }

namespace fare_rules {
std::vector<FareRuleRecord> read_fare_rules(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col fare_id = row_access::column(*columns, "fare_id");
  const Col route_id = row_access::column(*columns, "route_id");
  const Col origin_id = row_access::column(*columns, "origin_id");
  const Col destination_id = row_access::column(*columns, "destination_id");
  const Col contains_id = row_access::column(*columns, "contains_id");
  return each_row<FareRuleRecord>(file, columns, [&](const Row& row) {
    FareRuleRecord r;
    // RuleText copies the bytes: an id of 15 bytes stays inside the record, one of 16 gets a heap
    // block of its own.
    r.fare_id = RuleText(row.cell(fare_id).value_or(std::string_view()));
    // A blank cell is stored as absent, which differs from an empty text. The mark lives in the
    // tag byte, so five cells of 16 bytes and the line make 88 bytes.
    r.route_id = OptionalRuleText(row.lexical(route_id));
    r.origin_id = OptionalRuleText(row.lexical(origin_id));
    r.destination_id = OptionalRuleText(row.lexical(destination_id));
    r.contains_id = OptionalRuleText(row.lexical(contains_id));
    return r;
  });
}
}  // namespace fare_rules

namespace areas {
std::vector<AreaRecord> read_areas(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col area_id = row_access::column(*columns, "area_id");
  const Col area_name = row_access::column(*columns, "area_name");
  return each_row<AreaRecord>(file, columns, [&](const Row& row) {
    AreaRecord r;
    r.area_id = stored(row, area_id);
    r.area_name = trimmed_filled(row, area_name);
    return r;
  });
}
}  // namespace areas

std::vector<StopAreaRecord> read_stop_areas(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col area_id = row_access::column(*columns, "area_id");
  const Col stop_id = row_access::column(*columns, "stop_id");
  return each_row<StopAreaRecord>(file, columns, [&](const Row& row) {
    StopAreaRecord r;
    // Left untrimmed, as read_areas leaves its area_id, so ids from both files can be compared
    // byte for byte.
    r.area_id = stored(row, area_id);
    r.stop_id = stored(row, stop_id);
    return r;
  });
}

std::vector<NetworkRecord> read_networks(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col network_id = row_access::column(*columns, "network_id");
  const Col network_name = row_access::column(*columns, "network_name");
  return each_row<NetworkRecord>(file, columns, [&](const Row& row) {
    NetworkRecord r;
    r.network_id = stored(row, network_id);
    r.network_name = trimmed_filled(row, network_name);
    return r;
  });
}

namespace route_networks {
std::vector<RouteNetworkRecord> read_route_networks(const k1_parse::RawFile& file) {
  const auto columns = ColumnTable::from_header(file.headers);
  const Col network_id = row_access::column(*columns, "network_id");
  const Col route_id = row_access::column(*columns, "route_id");
  return each_row<RouteNetworkRecord>(file, columns, [&](const Row& row) {
    RouteNetworkRecord r;
    // Kept in the same form as the network_id of read_networks; trimming only one of them would
    // break matches on ids with spaces.
    r.network_id = stored(row, network_id);
    r.route_id = stored(row, route_id);
    return r;
  });
}
}  // namespace route_networks

LocationGroups read_location_groups(const k1_parse::RawFile& file) {
  LocationGroups out;
  const auto columns = ColumnTable::from_header(file.headers);
  const Col location_group_id = row_access::column(*columns, "location_group_id");
  // Taken from the header because the records cannot tell: a missing column and an empty cell both
  // give an empty id. It is also set when the file has no rows.
  out.has_group_id = location_group_id.present();
  out.records = each_row<LocationGroupRecord>(file, columns, [&](const Row& row) {
    LocationGroupRecord r;
    r.location_group_id = stored(row, location_group_id);
    return r;
  });
  return out;
}

LocationGroupStops read_location_group_stops(const k1_parse::RawFile& file) {
  LocationGroupStops out;
  const auto columns = ColumnTable::from_header(file.headers);
  const Col location_group_id = row_access::column(*columns, "location_group_id");
  const Col stop_id = row_access::column(*columns, "stop_id");
  // The two flags are independent, so either column can be missing while the records still carry
  // the other id.
  out.has_group_id = location_group_id.present();
  out.has_stop_id = stop_id.present();
  out.records = each_row<LocationGroupStopRecord>(file, columns, [&](const Row& row) {
    LocationGroupStopRecord r;
    r.location_group_id = stored(row, location_group_id);
    r.stop_id = stored(row, stop_id);
    return r;
  });
  return out;
}

}  // namespace gtfs_pipeline::k2
