#pragma once
// Small fare feeds for the fare checks of stage k4, written as CSV text.
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"
#include "tests/cpp/k3_entity_graph/records_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace fare_test {

namespace k2 = gtfs_pipeline::k2;
using Row = std::map<std::string, std::string>;

// Rows of a CSV text without quoting; a cell that is missing or empty is left out.
inline std::vector<Row> csv(const std::string& text) {
  // The first line that is not blank becomes the header, and the later ones become rows. A line of
  // commas alone is not blank: it gives an empty Row that still takes up a position, which is how
  // a rule with no values at all can be written.
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  const auto split = [](const std::string& s) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream cs(s);
    while (std::getline(cs, cell, ',')) cells.push_back(cell);
    // getline yields nothing after a final comma, so the last empty cell is added by hand: "A,R1,"
    // gives A, R1 and an empty cell.
    if (!s.empty() && s.back() == ',') cells.emplace_back();
    return cells;
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (header.empty()) {
      header = split(line);
      continue;
    }
    const auto cells = split(line);
    Row row;
    // Stops at the shorter of the two, so a short row lacks its last columns and cells beyond the
    // header are dropped.
    for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i)
      if (!cells[i].empty()) row[header[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Nullopt stands for a cell that is missing or empty, as csv() stores neither. text() below folds
// that into an empty string, for fields that are not optional.
inline std::optional<std::string> cell(const Row& r, const std::string& column) {
  const auto it = r.find(column);
  return it == r.end() ? std::nullopt : std::optional<std::string>(it->second);
}
inline std::string text(const Row& r, const std::string& column) { return cell(r, column).value_or(""); }
// Data rows start at line 2.
inline std::uint64_t line_of(std::size_t i) { return i + 2; }

// Feed files by name; the records and the entity map are built on first use
// and kept together, as the map borrows the records' texts.
struct Feed {
  std::map<std::string, std::string> files;
  // Null until build() has run, so build() must come before the records are dereferenced. As they
  // live on the heap, they keep their address when a Feed is moved, and the map's borrowed texts
  // stay valid.
  std::unique_ptr<k2::EntityRecords> records;
  gtfs_pipeline::k3_entity_graph::EntityMap map;

  // Starts from fresh records on each call, so a second call replaces the earlier result instead
  // of adding to it.
  const Feed& build() {
    records = std::make_unique<k2::EntityRecords>();
    k2::EntityRecords& r = *records;
    // A name that is not in files is read as an empty text, which yields no rows, so the loops
    // below need no check of their own.
    const auto rows = [&](const std::string& name) { return csv(files.count(name) ? files.at(name) : ""); };
    {
      // One column table serves all stops. The raw cells below must be in the same order as its
      // names: stop_id, then zone_id.
      const auto columns = k2::row_access::ColumnTable::from_header(std::vector<std::string>{"stop_id", "zone_id"});
      const auto stops = rows("stops.txt");
      for (std::size_t i = 0; i < stops.size(); ++i) {
        k2::stops::StopRecord s;
        s.stop_id = text(stops[i], "stop_id");
        s.raw.columns = columns;
        s.raw.cells = {platform::SmallStr(s.stop_id), platform::SmallStr(text(stops[i], "zone_id"))};
        s.line = line_of(i);
        r.stops.push_back(std::move(s));
      }
    }
    for (const Row& row : rows("routes.txt")) {
      k2::routes::RouteRecord route;
      route.route_id = text(row, "route_id");
      r.routes.push_back(std::move(route));
    }
    {
      const auto trips = rows("trips.txt");
      for (std::size_t i = 0; i < trips.size(); ++i) {
        k2::trips::TripRecord t;
        t.trip_id = platform::SmallStr(text(trips[i], "trip_id"));
        // Each trip appends its own route text and refers to it by index, without looking for an
        // equal one: two trips on R1 get indexes 0 and 1, both reading "R1". The append must come
        // before the index is taken from the size.
        r.trip_intern.route_id.emplace_back(text(trips[i], "route_id"));
        t.route_id = static_cast<std::uint32_t>(r.trip_intern.route_id.size() - 1);
        t.line = line_of(i);
        r.trips.push_back(std::move(t));
      }
    }
    {
      // Rows grouped by trip, in stop_sequence order.
      const auto st = rows("stop_times.txt");
      // The stop_sequence column is not read here, so the rows must already stand in that order in
      // the text.
      std::vector<k345_test::StRow> index_rows;
      for (std::size_t i = 0; i < st.size(); ++i)
        index_rows.push_back({text(st[i], "trip_id"), text(st[i], "stop_id"), static_cast<std::uint32_t>(line_of(i))});
      r.stop_times_index = k345_test::make_index(index_rows);
      for (std::size_t i = 0; i < st.size(); ++i) {
        // Bit 1 is set for pickup_type 1 and bit 2 for drop_off_type 1, so a row with both gets 3.
        // Other values, or an empty cell, set no bit.
        const std::uint8_t flags = static_cast<std::uint8_t>((text(st[i], "pickup_type") == "1" ? 1 : 0) |
                                                             (text(st[i], "drop_off_type") == "1" ? 2 : 0));
        // Keyed by file line, not by position in the index, and entered just for rows that have a
        // flag: a first data row with both types at 1 is stored as 2 -> 3.
        if (flags != 0) r.stop_times_index.no_service_flags[static_cast<std::uint32_t>(line_of(i))] = flags;
      }
    }
    {
      const auto fares = rows("fare_attributes.txt");
      for (std::size_t i = 0; i < fares.size(); ++i) {
        k2::fare_attributes::FareAttributeRecord f;
        f.fare_id = text(fares[i], "fare_id");
        // Without a price the field keeps the record's own default. A price that is not a number
        // makes std::stod throw, which ends the build.
        if (const auto p = cell(fares[i], "price")) f.price = std::stod(*p);
        f.currency_type = text(fares[i], "currency_type");
        f.line = line_of(i);
        r.fare_attributes.push_back(std::move(f));
      }
    }
    {
      const auto rules = rows("fare_rules.txt");
      for (std::size_t i = 0; i < rules.size(); ++i) {
        k2::fare_rules::FareRuleRecord f;
        f.fare_id = text(rules[i], "fare_id");
        // The four criteria stay optional, so an empty cell is told apart from a value. The
        // fare_id above becomes an empty string instead, which lets a test write a rule without a
        // fare.
        f.route_id = cell(rules[i], "route_id");
        f.origin_id = cell(rules[i], "origin_id");
        f.destination_id = cell(rules[i], "destination_id");
        f.contains_id = cell(rules[i], "contains_id");
        f.line = line_of(i);
        r.fare_rules.push_back(std::move(f));
      }
    }
    {
      const auto products = rows("fare_products.txt");
      for (std::size_t i = 0; i < products.size(); ++i) {
        k2::fare_products::FareProductRecord p;
        p.fare_product_id = text(products[i], "fare_product_id");
        // Rider category and media are optional parts of a product, so an empty cell stays absent
        // and does not turn into an empty id.
        p.rider_category_id = cell(products[i], "rider_category_id");
        p.fare_media_id = cell(products[i], "fare_media_id");
        p.line = line_of(i);
        r.fare_products.push_back(std::move(p));
      }
    }
    for (const Row& row : rows("rider_categories.txt")) {
      k2::rider_categories::RiderCategoryRecord c;
      c.rider_category_id = text(row, "rider_category_id");
      // Left untouched when the cell is empty, so a category that does not state the flag differs
      // from one that says 0.
      if (const auto d = cell(row, "is_default_fare_category")) c.is_default_fare_category = std::stoul(*d);
      r.rider_categories.push_back(std::move(c));
    }
    for (const Row& row : rows("fare_media.txt")) {
      k2::fare_media::FareMediaRecord m;
      m.fare_media_id = text(row, "fare_media_id");
      r.fare_media.push_back(std::move(m));
    }
    {
      const auto legs = rows("fare_leg_rules.txt");
      for (std::size_t i = 0; i < legs.size(); ++i) {
        k2::fare_leg_rules::FareLegRuleRecord l;
        // An empty cell in these matching columns stays absent. Just fare_product_id falls back to
        // an empty string.
        l.leg_group_id = cell(legs[i], "leg_group_id");
        l.network_id = cell(legs[i], "network_id");
        l.from_area_id = cell(legs[i], "from_area_id");
        l.to_area_id = cell(legs[i], "to_area_id");
        l.from_timeframe_group_id = cell(legs[i], "from_timeframe_group_id");
        l.to_timeframe_group_id = cell(legs[i], "to_timeframe_group_id");
        l.fare_product_id = text(legs[i], "fare_product_id");
        l.line = line_of(i);
        r.fare_leg_rules.push_back(std::move(l));
      }
    }
    {
      const auto transfers = rows("fare_transfer_rules.txt");
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        k2::fare_transfer_rules::FareTransferRuleRecord t;
        // All three ids are optional here, fare_product_id too, unlike in the leg rules above.
        t.from_leg_group_id = cell(transfers[i], "from_leg_group_id");
        t.to_leg_group_id = cell(transfers[i], "to_leg_group_id");
        t.fare_product_id = cell(transfers[i], "fare_product_id");
        t.line = line_of(i);
        r.fare_transfer_rules.push_back(std::move(t));
      }
    }
    for (const Row& row : rows("areas.txt")) {
      k2::areas::AreaRecord a;
      a.area_id = text(row, "area_id");
      r.areas.push_back(std::move(a));
    }
    {
      const auto areas = rows("stop_areas.txt");
      for (std::size_t i = 0; i < areas.size(); ++i)
        r.stop_areas.push_back({text(areas[i], "area_id"), text(areas[i], "stop_id"), {}, line_of(i)});
    }
    for (const Row& row : rows("location_groups.txt")) r.location_groups.push_back({text(row, "location_group_id"), 2});
    {
      const auto lgs = rows("location_group_stops.txt");
      for (std::size_t i = 0; i < lgs.size(); ++i)
        r.location_group_stops.push_back({text(lgs[i], "location_group_id"), text(lgs[i], "stop_id"), line_of(i)});
    }
    for (const Row& row : rows("networks.txt")) {
      k2::NetworkRecord n;
      n.network_id = text(row, "network_id");
      r.networks.push_back(std::move(n));
    }
    {
      const auto tfs = rows("timeframes.txt");
      for (std::size_t i = 0; i < tfs.size(); ++i) {
        k2::timeframes::TimeframeRecord t;
        t.timeframe_group_id = text(tfs[i], "timeframe_group_id");
        t.service_id = text(tfs[i], "service_id");
        t.line = line_of(i);
        r.timeframes.push_back(std::move(t));
      }
    }
    for (const Row& row : rows("calendar.txt")) {
      k2::calendar::CalendarRecord c;
      c.service_id = text(row, "service_id");
      r.calendar.push_back(std::move(c));
    }
    // Must stay the last step: the map borrows texts from the records, and adding to a vector
    // afterwards could move them. Just the entity map is kept from the result.
    map = gtfs_pipeline::k3_entity_graph::build(r).entity_map;
    return *this;
  }
};

// One line per notice: rule, entity, scope, line, field, observed, expected, message.
inline constexpr std::string_view BRIEF = "{rule} {entity} {scope} {line} {field} {observed} {expected} | {message}";
// A part the notice does not have is shown as "-", so the other parts keep their places in the
// line.
inline std::string brief(const gtfs_core::notice::Notice& n) { return test_support::notice_text(n, BRIEF); }
inline std::vector<std::string> brief(const std::vector<gtfs_core::notice::Notice>& notices) {
  return test_support::notice_texts(notices, BRIEF);
}

}  // namespace fare_test
