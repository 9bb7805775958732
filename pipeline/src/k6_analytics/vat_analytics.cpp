#include "pipeline/src/k6_analytics/vat_analytics.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/types/span.h"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "pipeline/src/k6_analytics/vat_frame.hpp"
#include "pipeline/src/k6_analytics/vat_grid.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/prefetched_fill.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using vat::Frame;
using vat::NONE;
using vat::Sink;

namespace {

namespace nf = platform::number_format;

std::string_view trip_text(const std::vector<k2::SmallStr>& column, std::uint32_t index) {
  return k2::trips::TripInternTable::at(column, index);
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}

// Shared structures 1 to 6.
void build_frame(Frame& f) {
  const k2::EntityRecords& r = f.records;
  // The routes by the trips' interned route indexes: each distinct text is
  // sorted and looked up once, not once per trip. An index past the table
  // reads as the empty text, in the last slot.
  const auto& route_column = r.trip_intern.route_id;
  const auto slot_of = [&](std::uint32_t index) { return std::min<std::size_t>(index, route_column.size()); };
  std::vector<std::uint32_t> route_of_slot(route_column.size() + 1, NONE);
  TextMap<std::string_view> listed_labels;
  // The route tables, the slots the trips use (marked side by side), the
  // stop tables and the transfer stops are independent.
  tbb::parallel_invoke(
      [&] {
        for (const auto& route : r.routes) {
          const bool short_name = route.route_short_name && !route.route_short_name->empty();
          listed_labels.insert_or_assign(route.route_id,
                                         short_name ? std::string_view(*route.route_short_name) : route.route_id);
          if (route.route_type) f.route_types.insert_or_assign(route.route_id, *route.route_type);
        }
      },
      [&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.trips.size(), 8192), [&](const auto& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            std::atomic_ref<std::uint32_t> mark(route_of_slot[slot_of(r.trips[i].route_id)]);
            if (mark.load(std::memory_order_relaxed) != 0) mark.store(0, std::memory_order_relaxed);
          }
        });
        for (std::size_t k = 0; k < route_of_slot.size(); ++k)
          if (route_of_slot[k] == 0) f.route_ids.push_back(trip_text(route_column, static_cast<std::uint32_t>(k)));
        std::sort(f.route_ids.begin(), f.route_ids.end());
        f.route_ids.erase(std::unique(f.route_ids.begin(), f.route_ids.end()), f.route_ids.end());
        f.route_number.reserve(f.route_ids.size());
        for (std::uint32_t i = 0; i < f.route_ids.size(); ++i) f.route_number.emplace(f.route_ids[i], i);
        for (std::size_t k = 0; k < route_of_slot.size(); ++k)
          if (route_of_slot[k] == 0)
            route_of_slot[k] = f.route_number.at(trip_text(route_column, static_cast<std::uint32_t>(k)));
      },
      [&] {
        const auto& stops = r.stops;
        f.stop_names.reserve(stops.size());
        fill_prefetched(
            f.stop_names, stops.size(), [&](std::size_t i) { return std::string_view(stops[i].stop_id); },
            [&](std::size_t i) {
              if (stops[i].stop_name) f.stop_names.insert_or_assign(stops[i].stop_id, *stops[i].stop_name);
            });
      },
      [&] {
        // Stops are numbered by text, so two table entries of one text are one stop.
        const auto& table = f.stop_times.source->stop_intern;
        std::vector<std::pair<std::string_view, std::uint32_t>> texts;
        texts.reserve(table.size());
        for (std::uint32_t i = 0; i < table.size(); ++i)
          if (!table[i].view().empty()) texts.emplace_back(table[i].view(), i);
        tbb::parallel_sort(texts.begin(), texts.end());
        f.stop_of_index.assign(table.size(), NONE);
        for (const auto& [text, index] : texts) {
          if (f.stop_ids.empty() || f.stop_ids.back() != text) f.stop_ids.push_back(text);
          f.stop_of_index[index] = static_cast<std::uint32_t>(f.stop_ids.size() - 1);
        }
        f.stop_number.reserve(f.stop_ids.size());
        fill_prefetched(
            f.stop_number, f.stop_ids.size(), [&](std::size_t k) { return f.stop_ids[k]; },
            [&](std::size_t k) { f.stop_number.emplace(f.stop_ids[k], static_cast<std::uint32_t>(k)); });
      },
      [&] {
        for (const auto& t : r.transfers) {
          if (!t.from_stop_id.empty()) f.transfer_stops.insert(t.from_stop_id);
          if (!t.to_stop_id.empty()) f.transfer_stops.insert(t.to_stop_id);
        }
      });
  f.route_labels.reserve(f.route_ids.size());
  for (const std::string_view id : f.route_ids) {
    const auto label = listed_labels.find(id);
    f.route_labels.push_back(label == listed_labels.end() ? id : label->second);
  }

  const auto& sorted = sorted_trips(f.stop_times);
  f.sorted_trip_routes.assign(sorted.size(), NONE);
  // A trip_id listed twice in trips.txt takes the route of its last record.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sorted.size(), 2048), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t)
      if (const auto records = f.stop_times.trip_records(t); !records.empty())
        f.sorted_trip_routes[t] = route_of_slot[slot_of(r.trips[records.back()].route_id)];
  });

  f.route_trip_counts.assign(f.route_ids.size(), 0);
  for (const std::uint32_t route : f.sorted_trip_routes)
    if (route != NONE) ++f.route_trip_counts[route];
}

// The stops of each route and the routes of each stop: a walk over every
// row, so it runs beside the steps that do not need them.
void build_route_sets(Frame& f) {
  const auto& sorted = sorted_trips(f.stop_times);
  // Trips taken route by route, so that a stop is added once per route and
  // every stop's route list comes out ascending.
  std::vector<std::uint32_t> next(f.route_ids.size() + 1, 0);
  for (std::size_t k = 0; k < f.route_ids.size(); ++k) next[k + 1] = next[k] + f.route_trip_counts[k];
  std::vector<std::uint32_t> by_route(next.back());
  for (std::uint32_t t = 0; t < f.sorted_trip_routes.size(); ++t)
    if (f.sorted_trip_routes[t] != NONE) by_route[next[f.sorted_trip_routes[t]]++] = t;
  // Each route's distinct stops found side by side, then each stop's routes
  // in route order.
  // A stop is kept on its first row in the route, marked in a bitmap of the
  // worker's own, so only the distinct stops are sorted.
  f.route_stops.resize(f.route_ids.size());
  const std::size_t words = (f.stop_ids.size() + 63) / 64;
  tbb::enumerable_thread_specific<std::vector<std::uint64_t>> seen_of(
      [&] { return std::vector<std::uint64_t>(words); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, f.route_ids.size(), 16), [&](const auto& range) {
    std::vector<std::uint64_t>& seen = seen_of.local();
    std::vector<std::uint32_t> stops;
    for (std::size_t route = range.begin(); route != range.end(); ++route) {
      const std::uint32_t first = route == 0 ? 0 : next[route - 1];
      stops.clear();
      for (std::uint32_t k = first; k < next[route]; ++k)
        for (const CompactStopTime& row : sorted[by_route[k]].second) {
          const std::uint32_t stop = f.stop_of(row);
          if (stop == NONE) continue;
          std::uint64_t& word = seen[stop / 64];
          const std::uint64_t bit = std::uint64_t{1} << (stop % 64);
          if (word & bit) continue;
          word |= bit;
          stops.push_back(stop);
        }
      for (const std::uint32_t stop : stops) seen[stop / 64] = 0;
      std::sort(stops.begin(), stops.end());
      f.route_stops[route].assign(stops.begin(), stops.end());
    }
  });
  // Each stop's routes from the (stop, route) pairs of every route, laid
  // out and sorted side by side, each stop's list then made from its run:
  // filling a few hundred thousand small lists on one thread takes long.
  std::vector<std::size_t> at(f.route_stops.size() + 1, 0);
  for (std::size_t route = 0; route < f.route_stops.size(); ++route)
    at[route + 1] = at[route] + f.route_stops[route].size();
  std::vector<std::uint64_t> pairs(at.back());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, f.route_stops.size(), 16), [&](const auto& range) {
    for (std::size_t route = range.begin(); route != range.end(); ++route) {
      std::size_t k = at[route];
      for (const std::uint32_t stop : f.route_stops[route]) pairs[k++] = std::uint64_t{stop} << 32 | route;
    }
  });
  tbb::parallel_sort(pairs.begin(), pairs.end());
  f.stop_routes.resize(f.stop_ids.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, f.stop_ids.size(), 1024), [&](const auto& range) {
    auto k = static_cast<std::size_t>(
        std::lower_bound(pairs.begin(), pairs.end(), std::uint64_t{range.begin()} << 32) - pairs.begin());
    for (std::size_t stop = range.begin(); stop != range.end(); ++stop) {
      const std::size_t begin = k;
      while (k < pairs.size() && pairs[k] >> 32 == stop) ++k;
      if (k == begin) continue;
      std::vector<std::uint32_t>& routes = f.stop_routes[stop];
      routes.reserve(k - begin);
      for (std::size_t j = begin; j < k; ++j) routes.push_back(static_cast<std::uint32_t>(pairs[j]));
    }
  });
}

// ---------------------------------------------------------------------------
// Probable duplicate routes.

constexpr std::size_t MAX_CANDIDATES = 300;
constexpr std::size_t MIN_ROUTE_STOPS = 5;
constexpr double MIN_JACCARD = 0.85;

// Whether two routes' services run on a common day. Each route's dated days
// form a bitset over the days that any candidate's services run; when those
// days are too many to hold, the services are compared pair by pair instead.
class CommonDays {
 public:
  CommonDays(const CalendarBitmap& calendar, const std::vector<std::vector<std::string_view>>& services,
             const std::vector<std::uint32_t>& candidates)
      : calendar_(calendar) {
    if (calendar.empty()) return;
    dated_.resize(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
      for (std::string_view s : services[candidates[i]]) {
        const ServiceDateSet* dates = service_dates(calendar, s);
        if (dates && !dates->empty()) dated_[i].push_back(dates);
      }
    build_bits();
  }

  // Positions in the candidate list.
  bool share_day(std::size_t a, std::size_t b) const {
    if (calendar_.empty() || dated_[a].empty() || dated_[b].empty()) return true;
    if (!bits_.empty()) {
      const std::uint64_t* x = &bits_[a * words_];
      const std::uint64_t* y = &bits_[b * words_];
      for (std::size_t w = 0; w < words_; ++w)
        if (x[w] & y[w]) return true;
      return false;
    }
    for (const ServiceDateSet* x : dated_[a])
      for (const ServiceDateSet* y : dated_[b])
        if (first_common_date(*x, *y)) return true;
    return false;
  }

 private:
  static constexpr std::size_t MAX_DAYS = std::size_t{1} << 16;
  static constexpr std::size_t MAX_VISITS = std::size_t{1} << 25;

  void build_bits() {
    std::vector<const ServiceDateSet*> distinct;
    for (const auto& list : dated_) distinct.insert(distinct.end(), list.begin(), list.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::uint64_t visits = 0;
    for (const ServiceDateSet* d : distinct) visits += d->size();
    if (distinct.empty() || visits > MAX_VISITS) return;
    std::vector<std::uint32_t> days;
    days.reserve(visits);
    for (const ServiceDateSet* d : distinct)
      for (std::uint32_t day : *d) days.push_back(day);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    if (days.size() > MAX_DAYS) return;
    // Each route's services are visited once more; give up when that is
    // more than the distinct services held.
    std::uint64_t route_visits = 0;
    for (const auto& list : dated_)
      for (const ServiceDateSet* d : list) route_visits += d->size();
    if (route_visits > MAX_VISITS) return;
    words_ = (days.size() + 63) / 64;
    bits_.assign(words_ * dated_.size(), 0);
    for (std::size_t i = 0; i < dated_.size(); ++i)
      for (const ServiceDateSet* d : dated_[i])
        for (std::uint32_t day : *d) {
          const auto pos = static_cast<std::size_t>(std::lower_bound(days.begin(), days.end(), day) - days.begin());
          bits_[i * words_ + pos / 64] |= std::uint64_t{1} << (pos % 64);
        }
  }

  const CalendarBitmap& calendar_;
  std::vector<std::vector<const ServiceDateSet*>> dated_;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
};

std::size_t shared_count(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j])
      ++i;
    else if (b[j] < a[i])
      ++j;
    else
      ++n, ++i, ++j;
  }
  return n;
}

void check_vat_001(const Frame& f, Sink& sink) {
  const k2::EntityRecords& r = f.records;
  // Candidates in route_id order, so the first route of a pair is the smaller id.
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint32_t> types;
  for (std::uint32_t route = 0; route < f.route_ids.size(); ++route) {
    if (f.route_stops[route].size() < MIN_ROUTE_STOPS) continue;
    const auto type = f.route_types.find(f.route_ids[route]);
    if (type == f.route_types.end()) continue;
    candidates.push_back(route);
    types.push_back(type->second);
  }
  if (candidates.size() > MAX_CANDIDATES) return;

  // Shared structure 7, only needed here and only once the candidates are few.
  std::vector<std::vector<std::string_view>> services(f.route_ids.size());
  for (const auto& trip : r.trips)
    services[f.route_number.at(trip_text(r.trip_intern.route_id, trip.route_id))].push_back(
        trip_text(r.trip_intern.service_id, trip.service_id));
  for (auto& list : services) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  const CommonDays days(calendar_bitmap(f.derived), services, candidates);
  const auto label_text = [&](std::uint32_t route) {
    const std::string_view id = f.route_ids[route], label = f.route_labels[route];
    return label == id ? fmt::format("'{}'", id) : fmt::format("'{}' (route_id '{}')", label, id);
  };
  for (std::size_t i = 0; i < candidates.size(); ++i)
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      if (types[i] != types[j]) continue;
      const auto& a = f.route_stops[candidates[i]];
      const auto& b = f.route_stops[candidates[j]];
      // shared / union never exceeds the smaller size over the larger, and
      // division rounds monotonically, so this skips only failing pairs.
      const double smaller = static_cast<double>(std::min(a.size(), b.size()));
      if (smaller / static_cast<double>(std::max(a.size(), b.size())) < MIN_JACCARD) continue;
      const std::size_t shared = shared_count(a, b);
      const std::size_t all = a.size() + b.size() - shared;
      if (all == 0) continue;
      const double jaccard = static_cast<double>(shared) / static_cast<double>(all);
      if (jaccard < MIN_JACCARD) continue;
      if (services[candidates[i]].empty() || services[candidates[j]].empty()) continue;
      if (!days.share_day(i, j)) continue;
      const double ratio = jaccard * 100.0;
      const std::string_view id_a = f.route_ids[candidates[i]], id_b = f.route_ids[candidates[j]];
      gtfs_core::notice::Notice n =
          k6_notice(sink.counter,
                    {.rule_id = "VAT_001",
                     .entity_type = EntityType::Route,
                     .entity_id = std::string(id_a),
                     .scope_key = std::string(id_a),
                     .file = "routes.txt",
                     .field = "route_id",
                     .observed_value = fmt::format("Jaccard={}%", nf::fixed(ratio, 0)),
                     .message = fmt::format("{} ve {} hatları %{} oranda aynı durağı paylaşıyor — muhtemel kopya hat.",
                                            label_text(candidates[i]), label_text(candidates[j]), nf::fixed(ratio, 0)),
                     .remediation = "İki hattı birleştirin ya da güzergahları ayırt edilir biçimde farklılaştırın."});
      n.set_detail("routes", fmt::format("{},{}", id_a, id_b));
      n.set_detail("route_b", std::string(id_b));
      sink.out.push_back(std::move(n));
    }
}

// ---------------------------------------------------------------------------
// Stops with coordinates and the neighbour test.

struct CoordEntry {
  double lat;
  double lon;
  std::string_view stop_id;
};

// The stops that name a parent_station, read side by side.
TextSet child_stop_ids(const std::vector<k2::stops::StopRecord>& stops) {
  std::vector<char> child(stops.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::optional<std::string_view> parent = stops[i].raw.get("parent_station");
      child[i] = parent && !platform::unicode::trim_white_space(*parent).empty();
    }
  });
  TextSet out;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (child[i]) out.insert(stops[i].stop_id);
  return out;
}

// Shared structure 10: the entries in file order.
std::vector<CoordEntry> coordinate_entries(const std::vector<k2::stops::StopRecord>& stops) {
  const std::vector<std::optional<LatLon>> positions = stop_positions(stops);
  std::vector<CoordEntry> out;
  out.reserve(stops.size());
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (positions[i]) out.push_back({positions[i]->first, positions[i]->second, stops[i].stop_id});
  return out;
}

// Whether another stop within the transfer distance of a stop offers a route
// that the stop itself lacks. Only served stops can be such a neighbour, and
// one whose route set is a subset of the stop's own cannot, so neighbours
// are kept by route set: in each cube the stops of one route set form a run
// that a single subset test passes over, however many stops share it.
class NeighbourTest {
 public:
  NeighbourTest(const Frame& f, const std::vector<CoordEntry>& entries, const TextMap<LatLon>& coords)
      : f_(f), coords_(coords), reach_km_(f.config.max_transfer_distance_m / 1000.0), grid_(reach_km_) {
    band_ = reach_km_ / 111.0;
    // Route sets by content.
    absl::flat_hash_map<std::span<const std::uint32_t>, std::uint32_t, SpanHash, SpanEq> ids;
    set_of_stop_.assign(f.stop_ids.size(), NONE);
    for (std::uint32_t s = 0; s < f.stop_ids.size(); ++s) {
      const auto& routes = f.stop_routes[s];
      if (routes.empty()) continue;
      const auto [it, fresh] = ids.try_emplace(std::span<const std::uint32_t>(routes), sets_.size());
      if (fresh) sets_.push_back(&routes);
      set_of_stop_[s] = it->second;
    }
    // Each entry's route set looked up side by side.
    std::vector<std::uint32_t> set_of_entry(entries.size(), NONE);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), 4096), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        if (const auto stop = f.stop_number.find(entries[i].stop_id); stop != f.stop_number.end())
          set_of_entry[i] = set_of_stop_[stop->second];
    });
    std::vector<std::uint32_t> placed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (set_of_entry[i] == NONE) continue;
      const CoordEntry& e = entries[i];
      const auto item = static_cast<std::uint32_t>(served_.size());
      served_.push_back({e.lat, e.lon, set_of_entry[i]});
      (vat::SphereGrid::placeable(e.lat, e.lon) ? placed : unplaced_).push_back(item);
    }
    grid_.add_all(placed, [&](std::uint32_t item) { return std::pair{served_[item].lat, served_[item].lon}; });
    grid_.finish([&](std::uint32_t item) { return served_[item].set; });
    const auto& items = grid_.items();
    run_end_.resize(items.size());
    for (std::size_t i = items.size(); i-- > 0;)
      run_end_[i] = i + 1 < items.size() && served_[items[i + 1]].set == served_[items[i]].set
                        ? run_end_[i + 1]
                        : static_cast<std::uint32_t>(i + 1);
    all_by_lat_.resize(served_.size());
    for (std::uint32_t i = 0; i < served_.size(); ++i) all_by_lat_[i] = i;
    const auto by_lat = [&](std::uint32_t a, std::uint32_t b) { return served_[a].lat < served_[b].lat; };
    // Without a latitude that is not a number, the stable order is that of
    // (latitude, item), which the pool sorts; with one, `<` orders no pair
    // with it and only the stable sort gives the order the walk expects.
    if (std::none_of(served_.begin(), served_.end(), [](const Served& e) { return std::isnan(e.lat); }))
      tbb::parallel_sort(all_by_lat_.begin(), all_by_lat_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return served_[a].lat < served_[b].lat || (!(served_[b].lat < served_[a].lat) && a < b);
      });
    else
      std::stable_sort(all_by_lat_.begin(), all_by_lat_.end(), by_lat);
    std::stable_sort(unplaced_.begin(), unplaced_.end(), by_lat);
  }

  bool operator()(std::string_view stop_id) const {
    const auto at = coords_.find(stop_id);
    if (at == coords_.end()) return false;
    const auto [lat, lon] = at->second;
    const auto stop = f_.stop_number.find(stop_id);
    const std::uint32_t own = stop == f_.stop_number.end() ? NONE : set_of_stop_[stop->second];
    const auto qualifies = [&](std::uint32_t item) {
      const Served& e = served_[item];
      if (!(e.lat >= lat - band_ && e.lat <= lat + band_)) return false;
      // A distance that is not a number is no proof of nearness.
      return haversine_km(lat, lon, e.lat, e.lon) <= reach_km_ && adds_route(e.set, own);
    };
    if (!vat::SphereGrid::placeable(lat, lon)) return band_walk(all_by_lat_, lat, qualifies);
    const auto& items = grid_.items();
    const bool near = grid_.any_cube(lat, lon, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t i = begin; i < end;) {
        // Runs are found over the whole item list, so they may reach into the next cube.
        const std::uint32_t run_end = std::min(run_end_[i], end);
        if (!adds_route(served_[items[i]].set, own)) {
          i = run_end;
          continue;
        }
        for (; i < run_end; ++i)
          if (qualifies(items[i])) return true;
      }
      return false;
    });
    return near || band_walk(unplaced_, lat, qualifies);
  }

 private:
  struct Served {
    double lat;
    double lon;
    std::uint32_t set;
  };
  struct SpanHash {
    std::size_t operator()(std::span<const std::uint32_t> s) const {
      return absl::Hash<absl::Span<const std::uint32_t>>{}(absl::MakeConstSpan(s.data(), s.size()));
    }
  };
  struct SpanEq {
    bool operator()(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) const {
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
  };

  // The entries of `list` (ascending latitude) within the band around `lat`.
  template <class Pred>
  bool band_walk(const std::vector<std::uint32_t>& list, double lat, Pred&& qualifies) const {
    auto it =
        std::partition_point(list.begin(), list.end(), [&](std::uint32_t i) { return served_[i].lat < lat - band_; });
    for (; it != list.end() && served_[*it].lat <= lat + band_; ++it)
      if (qualifies(*it)) return true;
    return false;
  }

  // Whether route set `set` holds a route outside route set `own` (NONE:
  // the empty set).
  bool adds_route(std::uint32_t set, std::uint32_t own) const {
    if (own == NONE) return true;
    if (set == own) return false;
    const std::uint64_t key = std::uint64_t{set} << 32 | own;
    auto& cache = subset_cache_.local();
    const auto cached = cache.find(key);
    if (cached != cache.end()) return cached->second;
    const auto& x = *sets_[set];
    const auto& y = *sets_[own];
    const bool adds = !std::includes(y.begin(), y.end(), x.begin(), x.end());
    cache.emplace(key, adds);
    return adds;
  }

  const Frame& f_;
  const TextMap<LatLon>& coords_;
  double reach_km_;
  double band_ = 0;
  vat::SphereGrid grid_;
  std::vector<const std::vector<std::uint32_t>*> sets_;
  std::vector<std::uint32_t> set_of_stop_;
  std::vector<Served> served_;
  std::vector<std::uint32_t> run_end_;
  std::vector<std::uint32_t> unplaced_;
  std::vector<std::uint32_t> all_by_lat_;
  // A cache per worker, so that stops are tested side by side.
  mutable tbb::enumerable_thread_specific<absl::flat_hash_map<std::uint64_t, bool>> subset_cache_;
};

std::vector<std::string_view> route_ids_of(const Frame& f, const std::vector<std::uint32_t>& routes) {
  std::vector<std::string_view> ids;
  ids.reserve(routes.size());
  for (std::uint32_t r : routes) ids.push_back(f.route_ids[r]);
  return ids;
}

// ---------------------------------------------------------------------------
// Busy stops without transfers.

void check_vat_002(const Frame& f, const NeighbourTest& has_neighbour, const TextSet& child_stops, Sink& sink) {
  TextSet stations;
  for (const auto& s : f.records.stops)
    if (s.location_type == 1u) stations.insert(s.stop_id);
  // The stops are tested side by side and reported in stop_id order.
  std::vector<char> busy(f.stop_ids.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, static_cast<std::uint32_t>(f.stop_ids.size()), 256),
                    [&](const auto& range) {
                      for (std::uint32_t stop = range.begin(); stop != range.end(); ++stop) {
                        if (f.stop_routes[stop].size() < 4) continue;
                        const std::string_view id = f.stop_ids[stop];
                        if (f.transfer_stops.contains(id) || stations.contains(id) || child_stops.contains(id))
                          continue;
                        busy[stop] = has_neighbour(id);
                      }
                    });
  for (std::uint32_t stop = 0; stop < f.stop_ids.size(); ++stop) {
    if (!busy[stop]) continue;
    const auto& routes = f.stop_routes[stop];
    const std::string_view id = f.stop_ids[stop];
    std::vector<std::string_view> labels;
    for (std::uint32_t r : routes) labels.push_back(f.route_labels[r]);
    gtfs_core::notice::Notice n = k6_notice(
        sink.counter,
        {.rule_id = "VAT_002",
         .entity_type = EntityType::Stop,
         .entity_id = std::string(id),
         .file = "stops.txt",
         .field = "stop_id",
         .observed_value = fmt::format("{} routes", routes.size()),
         .message =
             fmt::format("'{}' (kod: '{}') durağından {} hat geçiyor ({}); transfers.txt'te aktarma tanımlı değil.",
                         f.display_name(id), id, routes.size(), join(labels, ", ")),
         .remediation = "transfers.txt'e bu durak için aktarma kayıtları ekleyin (transfer_type=2 ile bekleme süresi "
                        "belirtin)."});
    n.set_detail("routes", join(route_ids_of(f, routes), ","));
    sink.out.push_back(std::move(n));
  }
}

// ---------------------------------------------------------------------------
// Isolated stop clusters.

constexpr std::size_t MAX_LISTED_STOPS = 200;
constexpr double ATTACH_M = 200.0;

// Whether any placed point lies within 200 m of a position.
class MainNetwork {
 public:
  explicit MainNetwork(std::vector<LatLon> points) : points_(std::move(points)), grid_(ATTACH_M / 1000.0) {
    for (std::uint32_t i = 0; i < points_.size(); ++i) {
      if (vat::SphereGrid::placeable(points_[i].first, points_[i].second))
        grid_.add(points_[i].first, points_[i].second, i);
      else
        unplaced_.push_back(i);
    }
    grid_.finish();
  }

  bool near(double lat, double lon) const {
    const auto close = [&](std::uint32_t i) {
      return haversine_km(lat, lon, points_[i].first, points_[i].second) * 1000.0 <= ATTACH_M;
    };
    if (!vat::SphereGrid::placeable(lat, lon)) {
      for (std::uint32_t i = 0; i < points_.size(); ++i)
        if (close(i)) return true;
      return false;
    }
    const auto& items = grid_.items();
    if (grid_.any_cube(lat, lon, [&](std::uint32_t begin, std::uint32_t end) {
          for (std::uint32_t i = begin; i < end; ++i)
            if (close(items[i])) return true;
          return false;
        }))
      return true;
    return std::any_of(unplaced_.begin(), unplaced_.end(), close);
  }

 private:
  std::vector<LatLon> points_;
  vat::SphereGrid grid_;
  std::vector<std::uint32_t> unplaced_;
};

// Components of the stop graph by union-find; only the small components that
// may be reported get their stops in walk order.
class StopGraph {
 public:
  explicit StopGraph(std::uint32_t stops) : parent_(stops), in_graph_(stops, 0) {
    for (std::uint32_t s = 0; s < stops; ++s) parent_[s] = s;
  }
  // Safe to call from several threads at once: a root is linked under a
  // smaller one only while it is still a root, and every parent is smaller
  // than its child, so no cycle can form and the components are those of
  // joining the pairs one by one.
  void join(std::uint32_t a, std::uint32_t b) {
    mark(a);
    mark(b);
    for (;;) {
      a = find(a), b = find(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      std::uint32_t root = a;
      if (std::atomic_ref<std::uint32_t>(parent_[a]).compare_exchange_weak(root, b, std::memory_order_relaxed)) return;
    }
  }
  bool contains(std::uint32_t s) const { return in_graph_[s]; }
  std::uint32_t find(std::uint32_t s) {
    for (;;) {
      std::atomic_ref<std::uint32_t> at(parent_[s]);
      const std::uint32_t p = at.load(std::memory_order_relaxed);
      if (p == s) return s;
      const std::uint32_t grand = std::atomic_ref<std::uint32_t>(parent_[p]).load(std::memory_order_relaxed);
      // Halving only ever points a stop at one of its ancestors.
      std::uint32_t expected = p;
      if (grand != p) at.compare_exchange_weak(expected, grand, std::memory_order_relaxed);
      s = grand;
    }
  }

 private:
  void mark(std::uint32_t s) {
    std::atomic_ref<char> at(in_graph_[s]);
    if (!at.load(std::memory_order_relaxed)) at.store(1, std::memory_order_relaxed);
  }
  std::vector<std::uint32_t> parent_;
  std::vector<char> in_graph_;
};

// The distinct hops between two different stops that the trips make, each
// as (smaller stop << 32 | larger stop), gathered per worker in the walk
// over every trip's rows.
using HopSets = tbb::enumerable_thread_specific<absl::flat_hash_set<std::uint64_t>>;

// The hops of `hops` within the marked components, both ways, sorted.
std::vector<std::pair<std::uint32_t, std::uint32_t>> marked_hops(const HopSets& hops,
                                                                 const std::vector<std::uint32_t>& component,
                                                                 const std::vector<char>& marked) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const auto& part : hops)
    for (const std::uint64_t hop : part) {
      const auto a = static_cast<std::uint32_t>(hop >> 32), b = static_cast<std::uint32_t>(hop);
      if (!marked[component[a]]) continue;
      edges.emplace_back(a, b);
      edges.emplace_back(b, a);
    }
  tbb::parallel_sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// Joins the stops of each pair of consecutive rows of a trip that both have
// a stop (a row without one breaks the chain), and keeps the hop between
// two different stops in `hops`; safe to call for several trips at once,
// each worker with its own set.
void join_hops(const Frame& f, StopGraph& graph, std::span<const CompactStopTime> rows,
               absl::flat_hash_set<std::uint64_t>& hops) {
  std::uint64_t last = ~std::uint64_t{0};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::uint32_t a = f.stop_of(rows[i - 1]), b = f.stop_of(rows[i]);
    if (a == NONE || b == NONE) continue;
    graph.join(a, b);
    if (a == b) continue;
    const std::uint64_t hop = std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
    if (hop != last) hops.insert(hop);
    last = hop;
  }
}

// `graph` and `hops` hold the hops of every trip.
void check_vat_005(const Frame& f, const TextMap<LatLon>& coords, StopGraph& graph, const HopSets& hops, Sink& sink) {
  const auto n_stops = static_cast<std::uint32_t>(f.stop_ids.size());

  // Components in the order a walk over the stops in stop_id order starts
  // them: each starts at its smallest stop.
  std::vector<std::uint32_t> component(n_stops, NONE);
  std::vector<std::uint32_t> first_stop, sizes;
  std::vector<std::uint32_t> of_root(n_stops, NONE);
  std::size_t nodes = 0;
  for (std::uint32_t s = 0; s < n_stops; ++s) {
    if (!graph.contains(s)) continue;
    ++nodes;
    const std::uint32_t root = graph.find(s);
    if (of_root[root] == NONE) {
      of_root[root] = static_cast<std::uint32_t>(sizes.size());
      first_stop.push_back(s);
      sizes.push_back(0);
    }
    component[s] = of_root[root];
    ++sizes[component[s]];
  }
  if (nodes <= 4 || sizes.size() == 1) return;
  const std::size_t components = sizes.size();
  std::size_t largest = 0, main = 0;
  for (std::size_t c = 0; c < components; ++c)
    if (sizes[c] >= largest) largest = sizes[c], main = c;
  const std::size_t threshold = std::max<std::size_t>(nodes / 20, 2);
  std::vector<char> small(components, 0);
  bool any_small = false;
  for (std::size_t c = 0; c < components; ++c) any_small |= small[c] = sizes[c] < largest && sizes[c] <= threshold;
  if (!any_small) return;

  // The small components walked as a depth-first search from their first
  // stop, neighbours pushed in stop_id order, so the walk is the same on
  // every run.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> edges = marked_hops(hops, component, small);
  const auto neighbours = [&](std::uint32_t s) {
    const auto lo = std::lower_bound(edges.begin(), edges.end(), std::make_pair(s, std::uint32_t{0}));
    const auto hi = std::lower_bound(lo, edges.end(), std::make_pair(s + 1, std::uint32_t{0}));
    return std::span<const std::pair<std::uint32_t, std::uint32_t>>(edges.data() + (lo - edges.begin()),
                                                                    static_cast<std::size_t>(hi - lo));
  };
  std::vector<char> visited(n_stops, 0);
  std::vector<std::uint32_t> stack;
  const auto walk = [&](std::uint32_t start) {
    std::vector<std::uint32_t> order;
    visited[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint32_t top = stack.back();
      stack.pop_back();
      order.push_back(top);
      for (const auto& e : neighbours(top))
        if (!visited[e.second]) {
          visited[e.second] = 1;
          stack.push_back(e.second);
        }
    }
    return order;
  };

  std::vector<LatLon> main_points;
  for (std::uint32_t s = 0; s < n_stops; ++s)
    if (component[s] == main) {
      const auto at = coords.find(f.stop_ids[s]);
      if (at != coords.end()) main_points.push_back(at->second);
    }
  const MainNetwork network(std::move(main_points));

  std::vector<std::string_view> listed;
  std::size_t clusters = 0;
  std::optional<std::string_view> example;
  for (std::size_t c = 0; c < components; ++c) {
    if (!small[c]) continue;
    const std::vector<std::uint32_t> order = walk(first_stop[c]);
    const bool attached = std::any_of(order.begin(), order.end(), [&](std::uint32_t s) {
      const auto at = coords.find(f.stop_ids[s]);
      return at != coords.end() && network.near(at->second.first, at->second.second);
    });
    if (attached) continue;
    ++clusters;
    if (!example) example = f.stop_ids[order.front()];
    for (std::size_t i = 0; i < order.size() && listed.size() < MAX_LISTED_STOPS; ++i)
      listed.push_back(f.stop_ids[order[i]]);
  }
  if (clusters == 0) return;
  gtfs_core::notice::Notice n = k6_notice(
      sink.counter,
      {.rule_id = "VAT_005",
       .entity_type = EntityType::Feed,
       .file = "stop_times.txt",
       .observed_value = fmt::format("{} / {}", listed.size(), clusters),
       .message = fmt::format(
           "Ağ grafında ana şebekeden (seferlerle bağlı en büyük durak kümesi) kopuk {} izole durak kümesi var "
           "({} durak) — bu duraklar kendi aralarında seferlerle bağlı ama ana şebekeye hiçbir seferle "
           "bağlanmıyor. Örnek: '{}' ('{}').",
           clusters, listed.size(), f.display_name(*example), *example),
       .remediation =
           "Ayrı bir servis bölgesi değilse, ortak durakların başka rotalarla aynı stop_id'yi paylaştığını veya "
           "bağlantı "
           "seferlerinin tanımlı olduğunu kontrol edin (sık neden: aynı yerin platform-özel ayrı stop_id'lerle "
           "modellenmesi)."});
  n.set_detail("isolated_stops", join(listed, ","));
  sink.out.push_back(std::move(n));
}

// ---------------------------------------------------------------------------
// Termini without transfers.

constexpr std::size_t MAX_SHOWN_LABELS = 5;

constexpr std::uint64_t NO_PAIR = ~std::uint64_t{0};

// (stop, route) of each trip's first and last stop, found side by side and
// sorted, so each stop's terminal routes come out as one ascending run;
// NO_PAIR ends the list.
// Entry t of sorted_trips puts its pairs at ends[2t] and ends[2t + 1].
void terminal_pairs(const Frame& f, std::size_t t, std::span<const CompactStopTime> rows, std::uint64_t* ends) {
  ends[2 * t] = ends[2 * t + 1] = NO_PAIR;
  const std::uint32_t route = f.sorted_trip_routes[t];
  if (route == NONE || rows.empty()) return;
  const std::uint32_t head = f.stop_of(rows.front());
  if (head != NONE) ends[2 * t] = std::uint64_t{head} << 32 | route;
  const std::uint32_t tail = f.stop_of(rows.back());
  if (rows.size() >= 2 && tail != NONE) ends[2 * t + 1] = std::uint64_t{tail} << 32 | route;
}

void sort_terminal_pairs(std::vector<std::uint64_t>& ends) {
  tbb::parallel_sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
}

void check_vat_007(const Frame& f, const std::vector<std::uint64_t>& ends, const NeighbourTest& has_neighbour,
                   const TextSet& child_stops, Sink& sink) {
  // Each stop's run of terminal routes, the runs tested side by side and
  // reported in stop order.
  struct Run {
    std::size_t begin, end;
    bool reported;
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < ends.size() && ends[k] != NO_PAIR;) {
    const std::size_t begin = k;
    const auto stop = static_cast<std::uint32_t>(ends[k] >> 32);
    for (; k < ends.size() && ends[k] != NO_PAIR && ends[k] >> 32 == stop; ++k) {
    }
    if (k - begin >= 3) runs.push_back({begin, k, false});
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 64), [&](const auto& range) {
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      const std::string_view id = f.stop_ids[ends[runs[r].begin] >> 32];
      runs[r].reported = !f.transfer_stops.contains(id) && !child_stops.contains(id) && has_neighbour(id);
    }
  });
  std::vector<std::uint32_t> routes;
  for (const Run& run : runs) {
    if (!run.reported) continue;
    routes.clear();
    for (std::size_t k = run.begin; k < run.end; ++k) routes.push_back(static_cast<std::uint32_t>(ends[k]));
    const std::string_view id = f.stop_ids[ends[run.begin] >> 32];
    std::vector<std::string_view> shown;
    for (std::size_t i = 0; i < routes.size() && i < MAX_SHOWN_LABELS; ++i) shown.push_back(f.route_labels[routes[i]]);
    std::sort(shown.begin(), shown.end());
    gtfs_core::notice::Notice n = k6_notice(
        sink.counter,
        {.rule_id = "VAT_007",
         .entity_type = EntityType::Stop,
         .entity_id = std::string(id),
         .file = "stops.txt",
         .field = "stop_id",
         .observed_value = std::to_string(routes.size()),
         .message = fmt::format(
             "'{}' (kod: '{}') {} hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. Hatlar: {}.",
             f.display_name(id), id, routes.size(), join(shown, ", ")),
         .remediation = "transfers.txt'e bu terminus durağı için aktarma kaydı ekleyin."});
    n.set_detail("routes", join(route_ids_of(f, routes), ","));
    sink.out.push_back(std::move(n));
  }
}

}  // namespace

void check_vat_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                         const gtfs_config::ValidatorConfig& config, const StopTimesIndex& stop_times,
                         std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  if (!stop_times.source) return;
  const auto step = [](std::string_view name, auto&& fn) {
    timing::Timer timer = timing::Timer::fine(fmt::format("K6::vat::{}", name));
    fn();
  };
  Frame f{records, derived, config, stop_times};
  // The stops' own tables need no frame.
  TextSet child_stops;
  std::vector<CoordEntry> entries;
  TextMap<LatLon> coords;
  tbb::parallel_invoke(
      [&] { step("frame", [&] { build_frame(f); }); },
      [&] {
        step("stops", [&] {
          tbb::parallel_invoke(
              [&] { child_stops = child_stop_ids(records.stops); },
              [&] {
                entries = coordinate_entries(records.stops);
                coords.reserve(entries.size());
                fill_prefetched(
                    coords, entries.size(), [&](std::size_t i) { return entries[i].stop_id; },
                    [&](std::size_t i) {
                      coords.insert_or_assign(entries[i].stop_id, LatLon{entries[i].lat, entries[i].lon});
                    });
              });
        });
      });

  // The steps only read the frame (and the route sets, once built); each
  // fills a sink of its own.
  enum { V001, V002, V003, V005, V006, V007, O024, O025, V008, STEPS };
  std::array<Sink, STEPS> sinks;
  std::optional<NeighbourTest> has_neighbour;
  // The hops and terminal pairs are taken in the walk over every trip's rows
  // that the duration keys and spans need, so the rows are read once.
  StopGraph graph(static_cast<std::uint32_t>(f.stop_ids.size()));
  HopSets hops;
  std::vector<std::uint64_t> ends(2 * sorted_trips(stop_times).size());
  vat::TripWalk walk;
  tbb::parallel_invoke(
      [&] {
        step("route_sets", [&] { build_route_sets(f); });
        tbb::parallel_invoke([&] { step("vat_001", [&] { check_vat_001(f, sinks[V001]); }); },
                             [&] {
                               step("neighbours", [&] { has_neighbour.emplace(f, entries, coords); });
                               step("vat_002", [&] { check_vat_002(f, *has_neighbour, child_stops, sinks[V002]); });
                             });
      },
      [&] {
        step("trips", [&] {
          vat::walk_trips(f, walk, [&](std::size_t t, std::span<const CompactStopTime> rows) {
            join_hops(f, graph, rows, hops.local());
            terminal_pairs(f, t, rows, ends.data());
          });
        });
        tbb::parallel_invoke([&] { step("vat_003", [&] { vat::check_vat_003(f, walk, sinks[V003]); }); },
                             [&] { step("vat_005", [&] { check_vat_005(f, coords, graph, hops, sinks[V005]); }); },
                             [&] { step("opr_025", [&] { vat::check_opr_025(walk, sinks[O025]); }); },
                             [&] { step("vat_007::ends", [&] { sort_terminal_pairs(ends); }); });
      },
      [&] {
        step("vat_006", [&] { vat::check_vat_006(f, sinks[V006]); });
        step("vat_008", [&] { vat::check_vat_008(f, sinks[V008]); });
      },
      [&] { step("opr_024", [&] { vat::check_opr_024(f, sinks[O024]); }); });
  step("vat_007", [&] { check_vat_007(f, ends, *has_neighbour, child_stops, sinks[V007]); });

  // Joined in step order, numbered on from the family's counter as one
  // step after the other would number them.
  notice_factory::append_parts_numbered(out, counter, sinks, &Sink::out, &Sink::counter);
}

}  // namespace gtfs_pipeline::k6_analytics
