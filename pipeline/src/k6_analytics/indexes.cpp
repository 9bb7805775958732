#include "pipeline/src/k6_analytics/indexes.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/support/prefetched_fill.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

namespace {
constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;
constexpr std::uint32_t LAST_TIME = 0xFFFFFFFDu;

std::string_view shape_text(const std::vector<k2::SmallStr>& table, std::uint32_t index) {
  return index < table.size() ? table[index].view() : std::string_view{};
}
}  // namespace

TextMap<std::string_view> trip_shape_map(const k2::EntityRecords& records) {
  TextMap<std::string_view> out;
  const auto& shapes = records.trip_intern.shape_id;
  for (const auto& trip : records.trips) {
    if (trip.shape_id == 0 || trip.shape_id >= shapes.size()) continue;
    out.insert_or_assign(trip.trip_id.view(), shapes[trip.shape_id].view());
  }
  return out;
}

namespace {

// The first eight bytes of a text, big-endian and zero-padded: ordering by
// it and then, on a tie, by the text itself is the byte order of the texts,
// and most comparisons never leave the integer.
std::uint64_t text_prefix(std::string_view s) {
  std::uint64_t p = 0;
  const std::size_t n = std::min<std::size_t>(8, s.size());
  for (std::size_t i = 0; i < n; ++i) p |= std::uint64_t{static_cast<unsigned char>(s[i])} << (56 - 8 * i);
  return p;
}

// A text by its position in a list that `TextOf` reads.
struct TextKey {
  std::uint64_t prefix;
  std::uint32_t pos;
};

// Byte order of the texts, then position.
template <class TextOf>
struct TextKeyLess {
  TextOf text_of;
  bool operator()(const TextKey& a, const TextKey& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (const int c = text_of(a.pos).compare(text_of(b.pos)); c != 0) return c < 0;
    return a.pos < b.pos;
  }
};

// The keys of texts 0 .. n - 1, sorted.
template <class TextOf>
std::vector<TextKey> sorted_text_keys(std::size_t n, TextOf text_of) {
  std::vector<TextKey> keys(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      keys[i] = {text_prefix(text_of(i)), static_cast<std::uint32_t>(i)};
  });
  tbb::parallel_sort(keys.begin(), keys.end(), TextKeyLess<TextOf>{text_of});
  return keys;
}

// `stop_shapes` from the trips that have a shape: trip i (0 .. n - 1) has
// the rows rows_of(i) and, when shaped[i], the shape text shape_of[i].
template <class RowsOf>
void shape_stops(StopTimesIndex& idx, const k2::stop_times::StopTimesIndex& source, std::size_t n, RowsOf&& rows_of,
                 const std::vector<std::string_view>& shape_of, const std::vector<char>& shaped) {
  const auto& intern = source.stop_intern;
  // Trips grouped by where their shape text lies, with integer sorts only;
  // two groups of one text are merged by text at the end.
  struct Member {
    const char* data;
    std::size_t size;
    std::uint32_t trip;
  };
  std::vector<Member> members;
  for (std::uint32_t t = 0; t < n; ++t)
    if (shaped[t]) members.push_back({shape_of[t].data(), shape_of[t].size(), t});
  tbb::parallel_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    if (a.data != b.data) return std::less<const char*>{}(a.data, b.data);
    if (a.size != b.size) return a.size < b.size;
    return a.trip < b.trip;
  });
  std::vector<std::size_t> group_start;
  for (std::size_t k = 0; k < members.size(); ++k)
    if (k == 0 || members[k].data != members[k - 1].data || members[k].size != members[k - 1].size)
      group_start.push_back(k);
  const std::size_t groups = group_start.size();
  group_start.push_back(members.size());
  // Each group's rank among the distinct shape texts in byte order.
  std::vector<std::uint32_t> by_text(groups);
  for (std::uint32_t g = 0; g < groups; ++g) by_text[g] = g;
  const auto text_of = [&](std::uint32_t g) {
    const Member& m = members[group_start[g]];
    return std::string_view(m.data, m.size);
  };
  tbb::parallel_sort(by_text.begin(), by_text.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return text_of(a) < text_of(b); });
  std::vector<std::uint32_t> rank(groups);
  std::vector<std::string_view> ranked;
  for (const std::uint32_t g : by_text) {
    if (ranked.empty() || ranked.back() != text_of(g)) ranked.push_back(text_of(g));
    rank[g] = static_cast<std::uint32_t>(ranked.size() - 1);
  }
  // Each group's distinct stop numbers, found side by side; then each stop
  // number's shapes. Trips are grouped by shape, so each stop takes a shape
  // once however many of the shape's trips call at it: a hub stop of a large
  // feed is called at by millions of rows but by only thousands of shapes.
  // A stop is kept on its first row in the group, marked in a bitmap of the
  // worker's own, so every row costs one bit test and only the distinct
  // stops are sorted.
  std::vector<std::vector<std::uint32_t>> stops_of_group(groups);
  const std::size_t words = (intern.size() + 63) / 64;
  tbb::enumerable_thread_specific<std::vector<std::uint64_t>> seen_of(
      [&] { return std::vector<std::uint64_t>(words); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, 8), [&](const auto& r) {
    std::vector<std::uint64_t>& seen = seen_of.local();
    std::vector<std::uint32_t> stops;
    for (std::size_t g = r.begin(); g != r.end(); ++g) {
      stops.clear();
      for (std::size_t k = group_start[g]; k < group_start[g + 1]; ++k)
        for (const CompactStopTime& row : rows_of(members[k].trip)) {
          if (row.stop >= intern.size()) continue;
          std::uint64_t& word = seen[row.stop / 64];
          const std::uint64_t bit = std::uint64_t{1} << (row.stop % 64);
          if (word & bit) continue;
          word |= bit;
          stops.push_back(row.stop);
        }
      for (const std::uint32_t stop : stops) seen[stop / 64] = 0;
      std::sort(stops.begin(), stops.end());
      stops_of_group[g].assign(stops.begin(), stops.end());
    }
  });
  // (stop number, shape rank) of every group's stops, laid out side by side
  // and sorted, so that each stop's shapes form one ascending run.
  std::vector<std::size_t> at(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) at[g + 1] = at[g] + stops_of_group[g].size();
  std::vector<std::uint64_t> pairs(at[groups]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, 8), [&](const auto& r) {
    for (std::size_t g = r.begin(); g != r.end(); ++g) {
      for (std::size_t k = 0; k < stops_of_group[g].size(); ++k)
        pairs[at[g] + k] = std::uint64_t{stops_of_group[g][k]} << 32 | rank[g];
      stops_of_group[g] = {};
    }
  });
  stops_of_group = {};
  tbb::parallel_sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<std::size_t> run_start;
  for (std::size_t k = 0; k < pairs.size(); ++k)
    if (k == 0 || pairs[k] >> 32 != pairs[k - 1] >> 32) run_start.push_back(k);
  const std::size_t runs = run_start.size();
  run_start.push_back(pairs.size());
  std::vector<std::vector<std::string_view>> texts(runs);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 64), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      texts[k].reserve(run_start[k + 1] - run_start[k]);
      for (std::size_t p = run_start[k]; p < run_start[k + 1]; ++p)
        texts[k].push_back(ranked[static_cast<std::uint32_t>(pairs[p])]);
    }
  });
  const auto stop_text = [&](std::size_t k) { return intern[pairs[run_start[k]] >> 32].view(); };
  idx.stop_shapes.reserve(runs);
  fill_prefetched(idx.stop_shapes, runs, stop_text, [&](std::size_t k) {
    auto& list = idx.stop_shapes[stop_text(k)];
    if (list.empty())
      list = std::move(texts[k]);
    else {  // two stop numbers of one text: merge
      list.insert(list.end(), texts[k].begin(), texts[k].end());
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  });
}

// `stop_shapes` and `first_missing_dist_line` over trips 0 .. n - 1 of the
// source map's order, id_of(i) and rows_of(i) giving each.
template <class IdOf, class RowsOf>
void shape_lookups(StopTimesIndex& idx, const TextMap<std::string_view>& trip_shapes,
                   const k2::stop_times::StopTimesIndex& source, std::size_t n, IdOf&& id_of, RowsOf&& rows_of) {
  // Each trip's shape and first row without a distance, looked up side by
  // side; then the two maps are filled side by side.
  constexpr std::uint64_t NO_LINE = ~std::uint64_t{0};
  std::vector<std::string_view> shape_of(n);
  std::vector<char> shaped(n, 0);
  std::vector<std::uint64_t> missing_line(n, NO_LINE);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const auto& r) {
    for (std::size_t t = r.begin(); t != r.end(); ++t) {
      const auto shape = trip_shapes.find(id_of(t));
      if (shape == trip_shapes.end()) continue;
      shape_of[t] = shape->second;
      shaped[t] = 1;
      for (const auto& row : rows_of(t))
        if (std::isnan(row.shape_dist_traveled)) {
          missing_line[t] = row.line;
          break;
        }
    }
  });
  tbb::parallel_invoke(
      [&] {
        idx.first_missing_dist_line.emplace_all_if(
            n, id_of, [&](std::size_t t) { return missing_line[t]; },
            [&](std::size_t t) { return missing_line[t] != NO_LINE; });
      },
      [&] { shape_stops(idx, source, n, rows_of, shape_of, shaped); });
}

// Joins each entry of `trips_by_id` to the trips.txt records of its trip_id:
// both sides in byte order of the texts, so a merge finds each trip's run.
// `records` holds the records' keys, sorted.
void attach_trip_records(StopTimesIndex& idx, const std::vector<k2::trips::TripRecord>& trips,
                         const std::vector<TextKey>& records) {
  const auto& entries = idx.trips_by_id;
  const std::size_t n = entries.size();
  const auto record_text = [&](std::uint32_t pos) { return trips[pos].trip_id.view(); };
  // Whether record key k comes before the text `id` of prefix `prefix`.
  const auto before = [&](const TextKey& k, std::uint64_t prefix, std::string_view id) {
    return k.prefix != prefix ? k.prefix < prefix : record_text(k.pos) < id;
  };
  const auto same = [&](const TextKey& k, std::uint64_t prefix, std::string_view id) {
    return k.prefix == prefix && record_text(k.pos) == id;
  };
  std::vector<std::uint32_t> run(n, 0), count(n, 0);
  // Blocks of trips side by side, each finding its first run by binary
  // search and the rest by walking on.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    const std::string_view first = entries[r.begin()].first;
    const std::uint64_t first_prefix = text_prefix(first);
    auto k = std::partition_point(records.begin(), records.end(),
                                  [&](const TextKey& key) { return before(key, first_prefix, first); });
    for (std::size_t t = r.begin(); t != r.end(); ++t) {
      const std::string_view id = entries[t].first;
      const std::uint64_t prefix = text_prefix(id);
      while (k != records.end() && before(*k, prefix, id)) ++k;
      run[t] = static_cast<std::uint32_t>(k - records.begin());
      auto m = k;
      while (m != records.end() && same(*m, prefix, id)) ++m;
      count[t] = static_cast<std::uint32_t>(m - k);
      k = m;
    }
  });
  auto& start = idx.trip_record_start;
  start.assign(n + 1, 0);
  for (std::size_t t = 0; t < n; ++t) start[t + 1] = start[t] + count[t];
  idx.trip_record_list.resize(start[n]);
  // Equal texts are ordered by position, so each trip's records ascend.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t t = r.begin(); t != r.end(); ++t)
      for (std::uint32_t k = 0; k < count[t]; ++k) idx.trip_record_list[start[t] + k] = records[run[t] + k].pos;
  });
}

// Every trip of the source with its range of rows. The trips in row order
// name them all, without a walk over the map's slots, when they are as many
// as the map's keys and their ranges follow each other without overlap
// (then no trip is listed twice); else, and for a range outside the row
// list, the map is walked.
template <class Listed>
std::vector<Listed> listed_trips(const k2::stop_times::StopTimesIndex& source) {
  const std::size_t n_rows = source.rows.size();
  const auto& order = source.trip_order;
  const auto& ranges = source.trip_ranges;
  std::vector<Listed> listed;
  if (order.size() == ranges.size()) {
    listed.resize(order.size());
    std::atomic<bool> fits{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), 4096), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const auto it = ranges.find(order[i]);
        if (it == ranges.end()) {
          fits.store(false, std::memory_order_relaxed);
          return;
        }
        const auto [first, last] = it->second;
        listed[i] = {it->first.view(), first, last};
        if (first >= last || last > n_rows) {
          fits.store(false, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (fits.load()) {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(1, order.size()), 4096),
                        [&](const auto& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                            if (listed[i].first < listed[i - 1].last) {
                              fits.store(false, std::memory_order_relaxed);
                              return;
                            }
                        });
    }
    if (fits.load()) return listed;
    listed.clear();
  }
  listed.reserve(ranges.size());
  for (const auto& [id, range] : ranges) {
    const auto [first, last] = range;
    if (first > last || last > n_rows)
      throw gtfs_core::InternalFault(
          fmt::format("K6: trip range [{}, {}) of '{}' outside {} rows", first, last, id.view(), n_rows));
    listed.push_back({id.view(), first, last});
  }
  return listed;
}

}  // namespace

StopTimesIndex StopTimesIndex::build(const k2::stop_times::StopTimesIndex& source,
                                     const TextMap<std::string_view>& trip_shapes,
                                     const std::vector<k2::trips::TripRecord>& trips) {
  StopTimesIndex idx;
  idx.source = &source;
  struct Listed {
    std::string_view id;
    std::uint32_t first, last;
  };
  std::vector<Listed> listed = listed_trips<Listed>(source);
  const std::size_t n = listed.size();
  const auto id_of = [&](std::size_t i) { return listed[i].id; };
  const auto rows_of = [&](std::size_t i) {
    return std::span<const CompactStopTime>(source.rows.data() + listed[i].first, listed[i].last - listed[i].first);
  };
  // Everything reads the list side by side: the sharded maps, the shape
  // lookups, and the sorted trip list with its join to the records.
  tbb::parallel_invoke(
      [&] { idx.trip_rows.emplace_all(n, id_of, rows_of); },
      [&] {
        idx.first_departure.emplace_all_if(
            n, id_of, [&](std::size_t i) { return source.rows[listed[i].first].departure; },
            [&](std::size_t i) {
              return listed[i].first < listed[i].last && source.rows[listed[i].first].departure <= LAST_TIME;
            });
      },
      [&] {
        if (!trip_shapes.empty()) shape_lookups(idx, trip_shapes, source, n, id_of, rows_of);
      },
      [&] {
        std::vector<TextKey> record_keys;
        tbb::parallel_invoke(
            [&] {
              const std::vector<TextKey> keys = sorted_text_keys(n, id_of);
              idx.trips_by_id.resize(n);
              tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i)
                  idx.trips_by_id[i] = {id_of(keys[i].pos), rows_of(keys[i].pos)};
              });
            },
            [&] {
              record_keys = sorted_text_keys(trips.size(), [&](std::size_t i) { return trips[i].trip_id.view(); });
            });
        attach_trip_records(idx, trips, record_keys);
      });
  return idx;
}

std::optional<std::uint32_t> StopTimesIndex::first_departure_of(std::size_t t) const {
  const auto rows = trips_by_id[t].second;
  if (rows.empty() || rows.front().departure > LAST_TIME) return std::nullopt;
  return rows.front().departure;
}

std::optional<std::string_view> StopTimesIndex::stop_id_of(std::uint32_t stop) const {
  if (source == nullptr || stop == NO_STOP || stop >= source->stop_intern.size()) return std::nullopt;
  return source->stop_intern[stop].view();
}

const std::vector<std::pair<std::string_view, std::span<const CompactStopTime>>>& sorted_trips(
    const StopTimesIndex& index) {
  return index.trips_by_id;
}

ShapeIndex ShapeIndex::build(const k2::EntityRecords& records) {
  // Groups by shape number; number 0, numbers outside the table and any
  // empty text all read as the empty shape_id and share one group. Points are
  // bucketed by group in file order (a counting sort), so no text is hashed
  // per point.
  constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  const auto& pts = records.shapes;
  const auto& table = records.shape_ids;
  // A text listed twice in the table (never so when interned) keeps one group.
  std::vector<std::uint32_t> canonical(table.size());
  {
    TextMap<std::uint32_t> first_number;
    for (std::uint32_t k = 0; k < table.size(); ++k)
      canonical[k] = first_number.try_emplace(table[k].view(), k).first->second;
  }
  std::vector<std::uint32_t> group_of_number(table.size(), NONE);
  std::uint32_t empty_group = NONE;
  std::vector<std::string_view> group_ids;
  std::vector<std::uint32_t> point_group(pts.size(), NONE);
  std::vector<std::uint32_t> group_size;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[i];
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
    const std::string_view id = shape_text(table, p.shape_id);
    std::uint32_t& slot = id.empty() ? empty_group : group_of_number[canonical[p.shape_id]];
    if (slot == NONE) {
      slot = static_cast<std::uint32_t>(group_ids.size());
      group_ids.push_back(id);
      group_size.push_back(0);
    }
    point_group[i] = slot;
    ++group_size[slot];
  }
  std::vector<std::size_t> start(group_ids.size() + 1, 0);
  for (std::size_t g = 0; g < group_ids.size(); ++g) start[g + 1] = start[g] + group_size[g];
  std::vector<std::uint32_t> members(start.back());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < pts.size(); ++i)
      if (point_group[i] != NONE) members[fill[point_group[i]]++] = static_cast<std::uint32_t>(i);
  }
  point_group = {};

  const auto seq = [&](std::uint32_t i) {
    const std::uint32_t s = pts[i].shape_pt_sequence;
    return s == 0xFFFFFFFFu ? 0u : s;
  };
  std::vector<std::vector<LatLon>> lists(group_ids.size());
  std::vector<Bbox> boxes(group_ids.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, group_ids.size(), 64), [&](const auto& r) {
    for (std::size_t g = r.begin(); g != r.end(); ++g) {
      const auto first = members.begin() + static_cast<std::ptrdiff_t>(start[g]);
      const auto last = members.begin() + static_cast<std::ptrdiff_t>(start[g + 1]);
      const auto by_seq = [&](std::uint32_t a, std::uint32_t b) { return seq(a) < seq(b); };
      if (!std::is_sorted(first, last, by_seq)) std::stable_sort(first, last, by_seq);
      std::vector<LatLon>& list = lists[g];
      list.reserve(static_cast<std::size_t>(last - first));
      for (auto it = first; it != last; ++it) list.emplace_back(pts[*it].shape_pt_lat, pts[*it].shape_pt_lon);
      Bbox box{list.front().first, list.front().first, list.front().second, list.front().second};
      for (const auto& [lat, lon] : list) {
        box.min_lat = std::min(box.min_lat, lat);
        box.max_lat = std::max(box.max_lat, lat);
        box.min_lon = std::min(box.min_lon, lon);
        box.max_lon = std::max(box.max_lon, lon);
      }
      boxes[g] = box;
    }
  });

  ShapeIndex idx;
  idx.points.reserve(group_ids.size());
  idx.bbox.reserve(group_ids.size());
  for (std::size_t g = 0; g < group_ids.size(); ++g) {
    idx.points.emplace(group_ids[g], std::move(lists[g]));
    idx.bbox.emplace(group_ids[g], boxes[g]);
  }
  return idx;
}

RailIndex RailIndex::build(const k2::EntityRecords& records) {
  RailIndex idx;
  TextSet rail_routes;
  for (const auto& r : records.routes)
    if (r.route_type && is_rail_route_type(*r.route_type)) rail_routes.insert(r.route_id);
  if (rail_routes.empty() || records.trips.empty()) return idx;
  const auto& intern = records.trip_intern;
  for (const auto& trip : records.trips) {
    if (!rail_routes.contains(k2::trips::TripInternTable::at(intern.route_id, trip.route_id))) continue;
    idx.trips.insert(trip.trip_id.view());
    if (trip.shape_id != 0 && trip.shape_id < intern.shape_id.size() && !intern.shape_id[trip.shape_id].empty())
      idx.shapes.insert(intern.shape_id[trip.shape_id].view());
  }
  return idx;
}

std::optional<double> recoverable_stop_coord(const k2::stops::StopRecord& stop, std::string_view column) {
  if (!stop.raw.columns || stop.raw.cells.empty()) return std::nullopt;
  const auto cell = stop.raw.get(column);
  if (!cell) return std::nullopt;
  const auto value = k2::common::parse_decimal(platform::unicode::trim_white_space(*cell));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<LatLon> stop_position(const k2::stops::StopRecord& stop) {
  if (stop.stop_lat && stop.stop_lon) return LatLon{*stop.stop_lat, *stop.stop_lon};
  const auto lat = recoverable_stop_coord(stop, "stop_lat");
  const auto lon = recoverable_stop_coord(stop, "stop_lon");
  if (lat && lon) return LatLon{*lat, *lon};
  return std::nullopt;
}

std::vector<std::optional<LatLon>> stop_positions(const std::vector<k2::stops::StopRecord>& stops) {
  std::vector<std::optional<LatLon>> out(stops.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), 2048), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = stop_position(stops[i]);
  });
  return out;
}

TextMap<LatLon> stop_coordinate_map(const std::vector<k2::stops::StopRecord>& stops) {
  // The cells are read side by side; the table takes them in file order.
  const std::vector<std::optional<LatLon>> positions = stop_positions(stops);
  TextMap<LatLon> out;
  out.reserve(stops.size());
  fill_prefetched(
      out, stops.size(), [&](std::size_t i) { return std::string_view(stops[i].stop_id); },
      [&](std::size_t i) {
        if (positions[i]) out.insert_or_assign(stops[i].stop_id, *positions[i]);
      });
  return out;
}

bool ShapeEntryOrder::operator()(const ShapeEntry& a, const ShapeEntry& b) const {
  return shape_text(*shape_ids, a.first) < shape_text(*shape_ids, b.first);
}

}  // namespace gtfs_pipeline::k6_analytics
