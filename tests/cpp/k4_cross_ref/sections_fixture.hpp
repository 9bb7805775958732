/*
 * Turns short literal values into EntityRecords and runs a single check over them. The add
 * functions append records and number their lines from 2; run_section then builds the entity map,
 * adds the optional locations, and gathers what the check writes into a Run. Nothing is kept
 * between runs, so a test can run the same records again with other Options.
 */
#pragma once
// Hand-made records for the stage-k4 section tests, and a runner that calls
// one section the way the frame does.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/records.hpp"

namespace k4_sections_test {

using gtfs_core::notice::Notice;
using gtfs_pipeline::k2::EntityRecords;
using gtfs_pipeline::k4_cross_ref::SectionContext;
using gtfs_pipeline::k4_cross_ref::StopTimeTables;
using platform::SmallStr;

// Header and cells grow in the same step, so the cell at a position belongs to the column at that
// position. The column table is made after the loop, when the header is whole.
inline gtfs_pipeline::k2::row_access::RawRow raw_row(std::vector<std::pair<std::string, std::string>> cells) {
  std::vector<std::string> header;
  gtfs_pipeline::k2::row_access::RawRow row;
  for (auto& [k, v] : cells) {
    header.push_back(k);
    row.cells.emplace_back(v);
  }
  row.columns = gtfs_pipeline::k2::row_access::ColumnTable::from_header(header);
  return row;
}

// Tests fill this by position, so the order of the fields must not change.
struct StopSpec {
  std::string id;
  std::optional<std::uint32_t> location_type{};
  std::optional<std::string> parent{};  // the raw parent_station cell
  std::optional<std::string> level{};
  std::optional<std::string> access{};  // the raw stop_access cell
  std::optional<double> lat{};
  std::optional<double> lon{};
};

// The parent and access values go only into the raw row, with their blanks kept. If unset, the
// column is left out of the row, whereas an empty string gives a column with an empty cell.
inline void add_stop(EntityRecords& r, const StopSpec& s) {
  auto& rec = r.stops.emplace_back();
  rec.stop_id = s.id;
  rec.location_type = s.location_type;
  rec.level_id = s.level;
  rec.stop_lat = s.lat;
  rec.stop_lon = s.lon;
  std::vector<std::pair<std::string, std::string>> cells{{"stop_id", s.id}};
  if (s.parent) cells.emplace_back("parent_station", *s.parent);
  if (s.access) cells.emplace_back("stop_access", *s.access);
  rec.raw = raw_row(std::move(cells));
  rec.line = r.stops.size() + 1;
}

using test_support::intern;

// Route, service and shape are interned in the tables of the same EntityRecords, so a trip record
// is of use only together with them.
inline void add_trip(EntityRecords& r, std::string_view id, std::string_view route, std::string_view service = "",
                     std::string_view shape = "") {
  auto& t = r.trips.emplace_back();
  t.trip_id = SmallStr(id);
  t.route_id = intern(r.trip_intern.route_id, route);
  t.service_id = intern(r.trip_intern.service_id, service);
  t.shape_id = intern(r.trip_intern.shape_id, shape);
  t.line = r.trips.size() + 1;
}

struct Run {
  std::vector<Notice> notices;
  std::vector<std::string> skipped;
  gtfs_pipeline::whitespace_suppression::WhitespaceSuppressions suppressions;
};

struct Options {
  std::vector<std::string> unavailable{};
  // With 0 the calendar check does not report ended services.
  std::uint32_t today = 0;
  StopTimeTables tables{};
  gtfs_pipeline::k2::WhitespaceRoots roots{};
  // Added to the entity map after stage k3, as the driver does.
  absl::flat_hash_map<std::string, gtfs_pipeline::k1_parse::LocationGeometry> locations{};
};

template <typename Fn>
Run run_section(Fn&& section, const EntityRecords& records, Options opt = {}) {
  auto k3 = gtfs_pipeline::k3_entity_graph::build(records);
  for (auto& [id, g] : opt.locations) {
    // A location has to be entered in both the id set and the geometry map.
    k3.entity_map.geojson_location_ids.insert(id);
    k3.entity_map.locations.emplace(id, g);
  }
  gtfs_pipeline::FilesContext files{opt.unavailable, nullptr};
  Run out;
  // Starts at 0 for each run, so the numbers in notice ids begin at #1 again.
  std::uint32_t counter = 0;
  // The section returns nothing; its results reach the caller because the context is wired to the
  // members of out.
  SectionContext ctx{records,     k3.entity_map, opt.today,        files,      opt.roots, opt.tables,
                     out.notices, counter,       out.suppressions, out.skipped};
  section(ctx);
  return out;
}

// rule, entity id, line, field, observed, expected: what most cases decide.
inline constexpr std::string_view BRIEF = "{rule} {entity} {line} {field} {observed} {expected}";
inline std::string brief(const Notice& n) { return test_support::notice_text(n, BRIEF); }
inline std::vector<std::string> brief(const std::vector<Notice>& notices) {
  return test_support::notice_texts(notices, BRIEF);
}

}  // namespace k4_sections_test
