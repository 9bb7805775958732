/*
 * Builds lookup tables from stop, route, trip and shape identifiers to names, coordinates and each
 * other. For a large feed, select first turns the texts found in the notices into sets of trips
 * and shapes, and trip_ok and shape_ok filter the later blocks through them; otherwise both let
 * everything pass. That selection therefore has to be finished before the first filtered table is
 * built. Simple tables are gathered as pairs in record order and reduced by last_wins, while lists
 * per shape or route grow in place through entry. Keys are compared as text throughout.
 */
#include "pipeline/src/name_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"

namespace gtfs_pipeline {

namespace {

using gtfs_core::result::NameIndex;
using k2::trips::TripInternTable;
using k2::trips::TripRecord;
using TextSet = absl::flat_hash_set<std::string_view>;

// A shape point carrying this value has no sequence number and is sorted as if it were 0.
constexpr std::uint32_t NO_SEQUENCE = 0xFFFFFFFFu;
// A stop time row carrying this stop index is left out of the trip's stop list.
constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;

// The range from '\t' to '\r' also takes in line feed, vertical tab and form feed.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode White_Space at both ends; a piece that is not valid UTF-8 loses
// only its ASCII white space.
std::string_view trim_piece(std::string_view s) {
  if (k1_parse::text::is_valid_utf8(s)) return k1_parse::text::trim(s);
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The trip's view through the intern table: an index of 0 or beyond the
// list means no value.
struct TripView {
  // Held by reference, so the records must outlive the view.
  const k2::EntityRecords& r;

  std::string_view route(const TripRecord& t) const { return TripInternTable::at(r.trip_intern.route_id, t.route_id); }
  // Callers test this before shape(), so that a trip without a shape is not filed under an empty
  // shape id.
  bool has_shape(const TripRecord& t) const { return t.shape_id != 0 && t.shape_id < r.trip_intern.shape_id.size(); }
  std::string_view shape(const TripRecord& t) const { return TripInternTable::at(r.trip_intern.shape_id, t.shape_id); }
  bool has_headsign(const TripRecord& t) const {
    return t.trip_headsign != 0 && t.trip_headsign < r.trip_intern.trip_headsign.size();
  }
  std::string_view headsign(const TripRecord& t) const {
    return TripInternTable::at(r.trip_intern.trip_headsign, t.trip_headsign);
  }
  // Points index records.shape_ids, not the intern table that trips use, and 0 is an ordinary
  // index here. An index beyond the list gives an empty text.
  std::string_view point_shape(const k2::shapes::ShapePointRecord& p) const {
    return p.shape_id < r.shape_ids.size() ? r.shape_ids[p.shape_id].view() : std::string_view{};
  }
};

// Pairs in record order, sorted stably by key; the last pair of a key wins.
template <class V>
NameIndex::Map<V> last_wins(std::vector<std::pair<std::string_view, V>> pairs) {
  // Stability keeps record order within a key, which is what makes the last of a run the latest
  // record.
  std::ranges::stable_sort(pairs, {}, &std::pair<std::string_view, V>::first);
  NameIndex::Map<V> out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The pairs (A,x), (B,y), (A,z) sort to (A,x), (A,z), (B,y); the first is skipped because A
    // follows again, so A maps to z.
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    out.emplace_hint(out.end(), std::string(pairs[i].first), std::move(pairs[i].second));
  }
  return out;
}

// Finds the value of a key or creates an empty one; the key is copied into a string only when it
// is new.
template <class V>
V& entry(NameIndex::Map<V>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), V{}).first;
  return it->second;
}

// What the notices name, selected trips and shapes.
struct Selection {
  TextSet trips;
  TextSet shapes;
};

// Collects the referenced texts, then runs three passes whose order matters: shapes named
// directly, trips with their shapes, and last the route quota, which counts only shapes that the
// earlier passes did not take.
Selection select(const k2::EntityRecords& records, std::span<const gtfs_core::notice::Notice> notices,
                 const TripView& view) {
  // Texts are not typed: a stop id that equals a trip id references both.
  TextSet referenced;
  for (const auto& n : notices) {
    // The entity id goes in whole, neither split nor trimmed, unlike the detail values below.
    if (n.entity_id) referenced.insert(*n.entity_id);
    if (!n.details) continue;
    for (const auto& [key, value] : *n.details) {
      std::string_view rest = value;
      // Splits the value at commas: "T1, T2,,T3" yields T1, T2 and T3, and the empty piece is
      // dropped. Without a comma the whole value is one piece.
      while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = trim_piece(rest.substr(0, comma));
        if (!piece.empty()) referenced.insert(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }

  Selection sel;
  for (const auto& p : records.shapes) {
    const std::string_view s = view.point_shape(p);
    if (referenced.contains(s)) sel.shapes.insert(s);
  }

  // One pass only: a trip linked just through a shape that a later trip
  // selects stays out.
  for (const auto& t : records.trips) {
    const std::string_view id = t.trip_id.view();
    const bool shaped = view.has_shape(t);
    const std::string_view s = shaped ? view.shape(t) : std::string_view{};
    if (shaped && referenced.contains(s)) {
      sel.trips.insert(id);
      sel.shapes.insert(s);
    } else if (referenced.contains(id)) {
      sel.trips.insert(id);
      if (shaped) sel.shapes.insert(s);
    } else if (shaped && sel.shapes.contains(s)) {
      // If T2 is referenced and runs on S, a later T3 on S is selected here, whereas an
      // unreferenced T1 before T2 is not.
      sel.trips.insert(id);
    }
  }

  // A referenced route brings at most its first four shapes not otherwise selected.
  absl::flat_hash_map<std::string_view, std::uint8_t> route_quota;
  for (const auto& t : records.trips) {
    if (!view.has_shape(t)) continue;
    const std::string_view route = view.route(t);
    if (!referenced.contains(route)) continue;
    const std::string_view s = view.shape(t);
    // Shapes already selected do not use up the quota, including those that another route has just
    // brought in.
    if (sel.shapes.contains(s)) continue;
    auto& used = route_quota[route];
    // The counter starts at 0 and passes at 0, 1, 2 and 3, which gives four shapes. Their trips
    // are not added to the selection.
    if (used <= 3) {
      ++used;
      sel.shapes.insert(s);
    }
  }
  return sel;
}

// Hours wrap at 24 and seconds are cut off: 90930 is 25:15:30 and gives "01:15".
std::string first_departure_text(std::uint32_t d) {
  return fmt::format("{:02}:{:02}", (d / 3600) % 24, (d % 3600) / 60);
}

}  // namespace

NameIndex build_name_index_impl(const k2::EntityRecords& records, std::span<const gtfs_core::notice::Notice> notices,
                                bool large_feed) {
  NameIndex index;
  // Too many shape points defer the geometry but do not filter the other tables; only large_feed
  // does that.
  index.map_data_deferred = large_feed || records.shapes.size() > NAME_INDEX_MAX_SHAPE_POINTS;
  const TripView view{records};

  Selection sel;
  if (large_feed) sel = select(records, notices, view);
  const auto trip_ok = [&](std::string_view id) { return !large_feed || sel.trips.contains(id); };
  const auto shape_ok = [&](std::string_view s) { return !large_feed || sel.shapes.contains(s); };

  {
    std::vector<std::pair<std::string_view, std::string>> pairs;
    for (const auto& s : records.stops)
      if (s.stop_name) pairs.emplace_back(s.stop_id, *s.stop_name);
    index.stops = last_wins(std::move(pairs));
  }
  {
    std::vector<std::pair<std::string_view, std::string>> pairs;
    for (const auto& r : records.routes) {
      // The long name is used only when there is no short one; a route with neither adds no pair.
      if (r.route_short_name)
        pairs.emplace_back(r.route_id, *r.route_short_name);
      else if (r.route_long_name)
        pairs.emplace_back(r.route_id, *r.route_long_name);
    }
    index.routes = last_wins(std::move(pairs));
  }
  {
    std::vector<std::pair<std::string_view, std::string>> headsigns, routes, directions;
    for (const auto& t : records.trips) {
      const std::string_view id = t.trip_id.view();
      if (!trip_ok(id)) continue;
      // Headsign and direction are added only when present, but the route always. With duplicate
      // trip ids, each table therefore takes its own last value, and these may come from different
      // records.
      if (view.has_headsign(t)) headsigns.emplace_back(id, std::string(view.headsign(t)));
      routes.emplace_back(id, std::string(view.route(t)));
      if (t.direction_id) directions.emplace_back(id, fmt::format("{}", *t.direction_id));
    }
    index.trips = last_wins(std::move(headsigns));
    index.trip_routes = last_wins(std::move(routes));
    index.trip_directions = last_wins(std::move(directions));
  }
  {
    std::vector<std::pair<std::string_view, NameIndex::Coord>> pairs;
    for (const auto& s : records.stops)
      if (s.stop_lat && s.stop_lon) pairs.emplace_back(s.stop_id, NameIndex::Coord{*s.stop_lat, *s.stop_lon});
    index.stop_coords = last_wins(std::move(pairs));
  }

  const auto& st = records.stop_times_index;
  for (const auto& [trip, range] : st.trip_ranges) {
    const auto [first, end] = range;
    // The range is half-open; an empty one, or one starting past the rows, would make the access
    // below invalid.
    if (!trip_ok(trip.view()) || first >= end || first >= st.rows.size()) continue;
    const std::uint32_t d = st.rows[first].departure;
    // Only the first row counts: if it has no departure, the trip gets no entry, even when later
    // rows have one.
    if (k2::stop_times::time_present(d)) index.trip_first_dep.emplace(trip.str(), first_departure_text(d));
  }

  {
    absl::flat_hash_set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
    for (const auto& t : records.trips) {
      if (!view.has_shape(t)) continue;
      const std::string_view s = view.shape(t);
      if (!shape_ok(s)) continue;
      const std::string_view route = view.route(t);
      std::string_view label;
      // A missing direction, or one other than 0 and 1, leaves the label empty.
      if (t.direction_id == 0u)
        label = "Gidiş";
      else if (t.direction_id == 1u)
        label = "Dönüş";
      // The label is part of the key, so a route that uses a shape in both directions is listed
      // twice, once per label.
      if (!seen.emplace(s, route, label).second) continue;
      entry(index.shape_routes, s).emplace_back(std::string(route), std::string(label));
    }
  }

  if (!index.map_data_deferred) {
    // Only reached outside the selection regime, so every point counts.
    struct Point {
      std::string_view shape;
      std::uint32_t sequence;
      std::uint32_t record;
    };
    std::vector<Point> points;
    for (std::uint32_t i = 0; i < records.shapes.size(); ++i) {
      const auto& p = records.shapes[i];
      // A shape whose points are all dropped here gets no entry at all.
      if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
      points.push_back({view.point_shape(p), p.shape_pt_sequence == NO_SEQUENCE ? 0 : p.shape_pt_sequence, i});
    }
    // Equal sequences keep file order, so the output is reproducible.
    std::ranges::sort(points, [](const Point& a, const Point& b) {
      return std::tie(a.shape, a.sequence, a.record) < std::tie(b.shape, b.sequence, b.record);
    });
    // The inner loop advances i to the first point of the next shape; sorting by shape has made
    // each shape one unbroken run.
    for (std::size_t i = 0; i < points.size();) {
      const std::string_view s = points[i].shape;
      auto& list =
          index.shape_coords.emplace_hint(index.shape_coords.end(), std::string(s), std::vector<NameIndex::Coord>{})
              ->second;
      for (; i < points.size() && points[i].shape == s; ++i) {
        const auto& p = records.shapes[points[i].record];
        list.emplace_back(p.shape_pt_lat, p.shape_pt_lon);
      }
    }
  }

  {
    std::vector<std::pair<std::string_view, std::string>> pairs;
    for (const auto& t : records.trips) {
      const std::string_view id = t.trip_id.view();
      if (trip_ok(id) && view.has_shape(t)) pairs.emplace_back(id, std::string(view.shape(t)));
    }
    index.trip_shapes = last_wins(std::move(pairs));
  }

  for (const auto& [trip, range] : st.trip_ranges) {
    if (!trip_ok(trip.view())) continue;
    std::vector<std::string> stops;
    // Clamped because a range may reach past the rows.
    const std::uint32_t end = std::min<std::size_t>(range.second, st.rows.size());
    for (std::uint32_t k = range.first; k < end; ++k) {
      const std::uint32_t stop = st.rows[k].stop;
      if (stop == NO_STOP) continue;
      const std::string_view id = stop < st.stop_intern.size() ? st.stop_intern[stop].view() : std::string_view{};
      // Only consecutive repeats collapse: A, A, B, A becomes A, B, A. Rows without a stop were
      // skipped, so they do not separate two equal stops.
      if (stops.empty() || stops.back() != id) stops.emplace_back(id);
    }
    // A trip with no usable row still gets an entry, with an empty list.
    index.trip_stops.emplace(trip.str(), std::move(stops));
  }

  for (const auto& t : records.trips) {
    if (!view.has_shape(t)) continue;
    const std::string_view s = view.shape(t);
    if (!shape_ok(s) || !trip_ok(t.trip_id.view())) continue;
    // Here the first accepted trip of a shape is kept, unlike in the tables made by last_wins.
    if (index.shape_trips.find(s) == index.shape_trips.end())
      index.shape_trips.emplace(std::string(s), t.trip_id.str());
  }

  {
    absl::flat_hash_set<std::pair<std::string_view, std::string_view>> listed;
    for (const auto& t : records.trips) {
      if (!view.has_shape(t)) continue;
      const std::string_view s = view.shape(t);
      if (!shape_ok(s)) continue;
      const std::string_view route = view.route(t);
      // Trips are not filtered here, so every route using an accepted shape lists it once, in
      // order of first appearance.
      if (listed.emplace(route, s).second) entry(index.route_shapes, route).emplace_back(s);
    }
  }
  return index;
}

}  // namespace gtfs_pipeline
