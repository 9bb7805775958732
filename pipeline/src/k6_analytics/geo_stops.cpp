#include "pipeline/src/k6_analytics/geo_stops.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k6_analytics/indexes.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/segment_grid.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using k2::stops::StopRecord;
namespace nf = platform::number_format;

namespace {

constexpr double ISOLATED_KM = 200.0;
constexpr double WIDE_FEED_KM = 500.0;
constexpr double ONE_SPOT_KM = 0.2;
constexpr double POLE_LAT = 89.0;
constexpr double INTEGER_TOLERANCE = 1e-9;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// Latitude windows of at most this many later stops are scanned stop by stop.
constexpr std::uint32_t PLAIN_WINDOW = 32;
// Coordinates up to this size in degrees have exact differences, so that
// the distance of two of them follows their unit vectors.
constexpr double TAME_DEG = 1e6;
// Stops, pairs or notices handled by one task at a time.
constexpr std::size_t PART = 2048;

// Runs `body(begin, end)` over parts of [0, n) side by side. Isolated, so
// that the thread waiting for the parts takes on no task of another family,
// which would hold this one past the end of its own work.
template <class Body>
void in_parts(std::size_t n, std::size_t grain, Body&& body) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
}

// Appends `count` notices that `build(k, counter)` makes side by side, each
// numbered as making them one after another on `counter` numbers them.
template <class Build>
void emit_numbered(std::vector<Notice>& out, std::uint32_t& counter, std::size_t count, Build&& build) {
  const std::size_t base = out.size();
  const std::uint32_t first = counter;
  grow_prefaulted(out, count);
  in_parts(count, 64, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      std::uint32_t c = first + static_cast<std::uint32_t>(k);
      out[base + k] = build(k, c);
    }
  });
  counter = first + static_cast<std::uint32_t>(count);
}

bool in_null_island(double lat, double lon) { return std::abs(lat) < 0.1 && std::abs(lon) < 0.1; }

// IEEE total order, so that -0.0 sorts before 0.0 and a NaN has its place.
bool total_less(double a, double b) {
  auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

std::optional<LatLon> usable_coords(const StopRecord& s) {
  if (s.stop_lat && s.stop_lon) return LatLon{*s.stop_lat, *s.stop_lon};
  const auto lat = recoverable_stop_coord(s, "stop_lat");
  const auto lon = recoverable_stop_coord(s, "stop_lon");
  if (lat && lon) return LatLon{*lat, *lon};
  return std::nullopt;
}

// Name shown for the proximity and isolation rules: the name even when empty.
std::string_view plain_name(const StopRecord& s) { return s.stop_name ? std::string_view(*s.stop_name) : s.stop_id; }
// Name shown for the placeholder rules: an empty name falls back to the id.
std::string_view shown_name(const StopRecord& s) {
  return s.stop_name && !s.stop_name->empty() ? std::string_view(*s.stop_name) : std::string_view(s.stop_id);
}

std::string_view parent_of(const StopRecord& s) {
  if (!s.raw.columns) return {};
  const auto cell = s.raw.get("parent_station");
  return cell ? platform::unicode::trim_white_space(*cell) : std::string_view{};
}

struct Box {
  double min_lat = std::numeric_limits<double>::infinity();
  double max_lat = -std::numeric_limits<double>::infinity();
  double min_lon = std::numeric_limits<double>::infinity();
  double max_lon = -std::numeric_limits<double>::infinity();
  double diagonal_km() const { return haversine_km(min_lat, min_lon, max_lat, max_lon); }
};

Box bounding_box(const std::vector<LatLon>& coords) {
  Box b;
  for (const auto& [lat, lon] : coords) {
    if (!std::isnan(lat)) b.min_lat = std::min(b.min_lat, lat), b.max_lat = std::max(b.max_lat, lat);
    if (!std::isnan(lon)) b.min_lon = std::min(b.min_lon, lon), b.max_lon = std::max(b.max_lon, lon);
  }
  return b;
}

// ---------------------------------------------------------------------------
// Proximity scan.
//
// The plain scan compares every stop with each later stop inside the
// latitude window. Stops on one rounded or placeholder coordinate (or on one
// latitude row) all fall in one window, so that scan costs the square of
// their number and reports every pair, although de-duplication keeps one
// notice per stop and rule. Here each stop looks only for the first later
// stop of each rule: in its window when that is short, else among the stops
// of its own position (a "site") and of the neighbouring cells of a grid on
// the unit sphere; the found pairs are then put back into the scan's (i, j)
// order.
//
// The cells work on the unit vector of each position, computed from the same
// radians the haversine formula reads, so poles and the date line need no
// special case: two positions closer than the limit have vectors closer than
// the reach (the limit's chord with a margin), so they lie in the same cell
// or, along each axis, in the neighbour on the nearer side; and a pair whose
// vectors are farther apart needs no haversine. That holds while coordinate
// differences are exact, that is for any value within a million degrees;
// beyond that the haversine of a pair is rounding noise anyway, such pairs
// are always measured, and only equal positions are sure to meet in a cell.

enum class TypeClass : std::uint8_t { Plain, Station, Other };

TypeClass type_class(const StopRecord& s) {
  if (!s.location_type || *s.location_type == 0) return TypeClass::Plain;
  if (*s.location_type == 1) return TypeClass::Station;
  return TypeClass::Other;
}

struct Entry {
  double lat;
  double lon;
  const StopRecord* stop;
  std::string_view parent;
  TypeClass cls;
};

// What both scans read of each stop, read once for all stops side by side:
// the usable position, if any, and what the proximity rules ask of the stop.
struct StopFacts {
  std::vector<Entry> usable;   // in stops.txt order
  std::vector<LatLon> coords;  // the positions of `usable`
};

StopFacts stop_facts(const std::vector<StopRecord>& stops) {
  std::vector<Entry> all(stops.size());
  std::vector<char> has(stops.size(), 0);
  in_parts(stops.size(), PART, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const StopRecord& s = stops[i];
      const auto c = usable_coords(s);
      if (!c) continue;
      all[i] = {c->first, c->second, &s, parent_of(s), type_class(s)};
      has[i] = 1;
    }
  });
  StopFacts f;
  f.usable.reserve(stops.size());
  f.coords.reserve(stops.size());
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (has[i]) f.usable.push_back(all[i]), f.coords.emplace_back(all[i].lat, all[i].lon);
  return f;
}

// True when the parent relation exempts the pair.
bool related(const Entry& a, const Entry& b) {
  if (!a.parent.empty() && (a.parent == b.stop->stop_id || a.parent == b.parent)) return true;
  return !b.parent.empty() && b.parent == a.stop->stop_id;
}

// Cell numbers wrap as unsigned values, so that a neighbour of any number
// is defined; a position without a finite vector gets one cell of its own.
using CellKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, TypeClass>;

// The cell number of one coordinate of the unit vector, and which neighbour
// (+1 or -1 as an unsigned step) lies within `reach`: the cells are twice
// the reach wide, so only the nearer one can.
std::pair<std::uint32_t, std::uint32_t> cell_index(double v, double size) {
  const double c = std::floor(v / size);
  if (!(c > -2e9 && c < 2e9)) return {0x80000000u, 0};
  const auto k = static_cast<std::int32_t>(c);
  const bool upper = v - c * size >= size / 2;
  return {static_cast<std::uint32_t>(k), upper ? 1u : 0xFFFFFFFFu};
}

// Site key: the position with -0.0 read as 0.0 (they give the same
// distances), and the type class.
using SiteKey = std::tuple<std::uint64_t, std::uint64_t, TypeClass>;
std::uint64_t coord_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

// The entries of many groups (cells or sites) in one array: group g holds
// the slots begin[g] .. begin[g + 1], by ascending sorted position, with
// jumps past runs that a search skips as a whole.
struct Groups {
  std::vector<std::uint32_t> begin;
  std::vector<std::uint32_t> members;
  std::vector<std::uint32_t> next_other_parent;  // next slot of the group with another parent
  std::vector<std::uint32_t> next_other_site;    // next slot of the group at another site

  // `group_of[i]` is entry i's group, or NONE for an entry in none.
  static Groups build(const std::vector<std::uint32_t>& group_of, std::uint32_t groups) {
    Groups g;
    g.begin.assign(groups + 1, 0);
    for (std::uint32_t x : group_of)
      if (x != NONE) ++g.begin[x + 1];
    for (std::uint32_t k = 0; k < groups; ++k) g.begin[k + 1] += g.begin[k];
    std::vector<std::uint32_t> fill(g.begin.begin(), g.begin.end() - 1);
    g.members.resize(g.begin.back());
    for (std::uint32_t i = 0; i < group_of.size(); ++i)
      if (group_of[i] != NONE) g.members[fill[group_of[i]]++] = i;
    return g;
  }

  void link(const std::vector<Entry>& list, const std::vector<std::uint32_t>& site_of, bool with_sites) {
    next_other_parent.resize(members.size());
    if (with_sites) next_other_site.resize(members.size());
    for (std::size_t grp = 0; grp + 1 < begin.size(); ++grp) {
      const std::uint32_t b = begin[grp], e = begin[grp + 1];
      for (std::uint32_t s = e; s-- > b;) {
        const std::uint32_t a = members[s];
        const bool last = s + 1 == e;
        const std::uint32_t n = last ? e : members[s + 1];
        next_other_parent[s] = !last && list[a].parent == list[n].parent ? next_other_parent[s + 1] : s + 1;
        if (with_sites) next_other_site[s] = !last && site_of[a] == site_of[n] ? next_other_site[s + 1] : s + 1;
      }
    }
  }
};

struct Pair {
  std::uint32_t i;
  std::uint32_t j;
  bool identical;  // STP_016, else STP_017
};

// The pairs of stop i, in j order (a distance is either zero or not, so
// the two never name the same stop).
void keep(std::vector<Pair>& found, std::uint32_t i, std::uint32_t best16, std::uint32_t best17) {
  if (best16 != NONE && best17 != NONE && best17 < best16) {
    found.push_back({i, best17, false});
    found.push_back({i, best16, true});
    return;
  }
  if (best16 != NONE) found.push_back({i, best16, true});
  if (best17 != NONE) found.push_back({i, best17, false});
}

std::vector<Pair> proximity_pairs(const std::vector<Entry>& list, double window_deg, double limit_km) {
  const std::size_t n = list.size();
  std::vector<Pair> pairs;
  if (n < 2) return pairs;

  // End of each entry's latitude window; the difference grows with j.
  std::vector<std::uint32_t> window_end(n);
  for (std::size_t i = 0, j = 0; i < n; ++i) {
    j = std::max(j, i + 1);
    while (j < n && list[j].lat - list[i].lat <= window_deg) ++j;
    window_end[i] = static_cast<std::uint32_t>(j);
  }

  // A short window is scanned as it is; the cells serve the crowded ones.
  bool crowded = false;
  for (std::size_t i = 0; i < n && !crowded; ++i) crowded = window_end[i] - i - 1 > PLAIN_WINDOW;

  // The chord of the limit, with room for rounding, is the reach of a stop;
  // a pair of tame positions farther apart than that is not measured.
  const double reach = limit_km / 6371.0 * 1.25 + 1e-15;
  const double cell = 2 * reach;
  std::vector<std::array<double, 3>> unit(n);
  std::vector<char> tame(n);
  std::vector<CellKey> cell_of(crowded ? n : 0);
  std::vector<std::array<std::uint32_t, 3>> step(crowded ? n : 0);
  in_parts(n, PART, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double p = list[i].lat * DEG_TO_RAD, l = list[i].lon * DEG_TO_RAD;
      unit[i] = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
      tame[i] = std::abs(list[i].lat) <= TAME_DEG && std::abs(list[i].lon) <= TAME_DEG;
      if (!crowded || list[i].cls == TypeClass::Other) continue;
      const auto [cx, sx] = cell_index(unit[i][0], cell);
      const auto [cy, sy] = cell_index(unit[i][1], cell);
      const auto [cz, sz] = cell_index(unit[i][2], cell);
      cell_of[i] = CellKey{cx, cy, cz, list[i].cls};
      step[i] = {sx, sy, sz};
    }
  });
  const auto out_of_reach = [&](std::uint32_t i, std::uint32_t j) {
    if (!tame[i] || !tame[j]) return false;
    const double dx = unit[i][0] - unit[j][0], dy = unit[i][1] - unit[j][1], dz = unit[i][2] - unit[j][2];
    return dx * dx + dy * dy + dz * dz > reach * reach;
  };

  // The sites and the cells are numbered on their own, side by side: a
  // group's number only names it.
  std::vector<std::uint32_t> site_of(n, NONE), cell_id(n, NONE);
  absl::flat_hash_map<SiteKey, std::uint32_t> site_ids;
  absl::flat_hash_map<CellKey, std::uint32_t> cell_ids;
  Groups sites, cells;
  if (crowded) {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_invoke(
          [&] {
            site_ids.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
              const Entry& e = list[i];
              if (e.cls == TypeClass::Other) continue;
              site_of[i] = site_ids
                               .try_emplace(SiteKey{coord_bits(e.lat), coord_bits(e.lon), e.cls},
                                            static_cast<std::uint32_t>(site_ids.size()))
                               .first->second;
            }
            sites = Groups::build(site_of, static_cast<std::uint32_t>(site_ids.size()));
          },
          [&] {
            cell_ids.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i)
              if (list[i].cls != TypeClass::Other)
                cell_id[i] =
                    cell_ids.try_emplace(cell_of[i], static_cast<std::uint32_t>(cell_ids.size())).first->second;
            cells = Groups::build(cell_id, static_cast<std::uint32_t>(cell_ids.size()));
          });
    });
  } else {
    sites = Groups::build(site_of, 0);
    cells = Groups::build(cell_id, 0);
  }
  std::vector<std::uint32_t> slot_in_site(n, NONE);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          sites.link(list, site_of, false);
          for (std::uint32_t s = 0; s < sites.members.size(); ++s) slot_in_site[sites.members[s]] = s;
        },
        [&] { cells.link(list, site_of, true); });
  });

  // Each stop looks for its own pairs: the stops are scanned side by side,
  // each part into its own list, and the lists joined in stop order give the
  // (i, j) order, once the two pairs of one stop are in j order.
  const auto scan = [&](std::uint32_t i, std::vector<Pair>& found) {
    const Entry& a = list[i];
    if (a.cls == TypeClass::Other || in_null_island(a.lat, a.lon)) return;
    const std::uint32_t end = window_end[i];
    std::uint32_t best16 = NONE, best17 = NONE;
    const auto consider = [&](std::uint32_t j) {
      if (out_of_reach(i, j)) return;
      const double d = haversine_km(a.lat, a.lon, list[j].lat, list[j].lon);
      if (d == 0.0)
        best16 = std::min(best16, j);
      else if (d < limit_km)
        best17 = std::min(best17, j);
    };
    if (end - i - 1 <= PLAIN_WINDOW) {
      for (std::uint32_t j = i + 1; j < end && (best16 == NONE || best17 == NONE); ++j)
        if (list[j].cls == a.cls && !related(a, list[j])) consider(j);
      keep(found, i, best16, best17);
      return;
    }

    // Stops at the same position: the first one not related by parent.
    const std::uint32_t own_end = sites.begin[site_of[i] + 1];
    for (std::uint32_t s = slot_in_site[i] + 1; s < own_end;) {
      const std::uint32_t j = sites.members[s];
      if (j >= end) break;
      if (!a.parent.empty() && list[j].parent == a.parent) {
        s = sites.next_other_parent[s];
      } else if (related(a, list[j])) {
        ++s;
      } else {
        best16 = j;
        break;
      }
    }

    // Other positions in the neighbouring cells, each cell searched up to
    // its first hit of each rule.
    const auto [cx, cy, cz, cls] = cell_of[i];
    const auto [sx, sy, sz] = step[i];
    for (const std::uint32_t dx : {0u, sx})
      for (const std::uint32_t dy : {0u, sy})
        for (const std::uint32_t dz : {0u, sz}) {
          const auto it = cell_ids.find(CellKey{cx + dx, cy + dy, cz + dz, cls});
          if (it == cell_ids.end()) continue;
          const auto first = cells.members.begin() + cells.begin[it->second];
          const auto last = cells.members.begin() + cells.begin[it->second + 1];
          auto s = static_cast<std::uint32_t>(std::upper_bound(first, last, i) - cells.members.begin());
          const auto stop = static_cast<std::uint32_t>(last - cells.members.begin());
          while (s < stop) {
            const std::uint32_t j = cells.members[s];
            if (j >= end || (j >= best16 && j >= best17)) break;
            const Entry& b = list[j];
            if (site_of[j] == site_of[i]) {
              s = cells.next_other_site[s];
              continue;
            }
            if (!a.parent.empty() && b.parent == a.parent) {
              s = cells.next_other_parent[s];
              continue;
            }
            ++s;
            if (!related(a, b)) consider(j);
          }
        }
    keep(found, i, best16, best17);
  };
  const std::size_t parts = (n + PART - 1) / PART;
  std::vector<std::vector<Pair>> found(parts);
  in_parts(parts, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p)
      for (std::size_t i = p * PART; i < std::min(n, (p + 1) * PART); ++i)
        scan(static_cast<std::uint32_t>(i), found[p]);
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  pairs.reserve(total);
  for (auto& f : found) {
    pairs.insert(pairs.end(), f.begin(), f.end());
    f = {};
  }
  return pairs;
}

// A notice on the row of a stop in stops.txt.
Notice stop_notice(std::uint32_t& counter, const StopRecord& s, notice_factory::Fields fields) {
  fields.entity_type = EntityType::Stop;
  fields.entity_id = s.stop_id;
  fields.scope_key = s.stop_id;
  fields.file = "stops.txt";
  fields.line = s.line;
  return k6_notice(counter, std::move(fields));
}

constexpr std::string_view BOTH = "stop_lat|stop_lon";

// `list`: the stops with a usable position, in stops.txt order.
void proximity_scan(std::vector<Entry> list, const gtfs_config::ValidatorConfig& config, std::vector<Notice>& out,
                    std::uint32_t& counter) {
  // By latitude, stops of one latitude in stops.txt order (their records
  // lie in that order), as a stable sort leaves them.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(list.begin(), list.end(), [](const Entry& x, const Entry& y) {
      if (total_less(x.lat, y.lat)) return true;
      return !total_less(y.lat, x.lat) && x.stop < y.stop;
    });
  });

  const double limit_m = config.stop_too_close_m;
  const double limit_km = limit_m / 1000;
  const std::string limit_text = nf::fixed(limit_m, 0);
  const std::string expected = fmt::format("> {}m", limit_text);
  const std::vector<Pair> pairs = proximity_pairs(list, limit_km / 111, limit_km);

  // One notice per pair, written in place side by side, numbered as one pass
  // numbers them. The stops of one position follow each other in the list,
  // so a part formats the position of a run of them once.
  const notice_factory::RuleNotices identical("K6", "STP_016"), close("K6", "STP_017");
  const std::size_t base = out.size();
  const std::uint32_t first = counter;
  grow_prefaulted(out, pairs.size());
  in_parts(pairs.size(), 256, [&](std::size_t begin, std::size_t end) {
    fmt::memory_buffer observed, message;
    const auto text = [](const fmt::memory_buffer& b) { return std::string_view(b.data(), b.size()); };
    std::optional<std::pair<std::uint64_t, std::uint64_t>> shown;
    std::string short_lat, short_lon, fixed_lat, fixed_lon;
    for (std::size_t k = begin; k < end; ++k) {
      const Pair& p = pairs[k];
      const Entry& a = list[p.i];
      const Entry& b = list[p.j];
      const StopRecord& si = *a.stop;
      const StopRecord& sj = *b.stop;
      const std::string_view id = si.stop_id;
      const std::uint64_t number = first + k + 1;
      observed.clear();
      message.clear();
      if (p.identical) {
        const std::pair position{std::bit_cast<std::uint64_t>(a.lat), std::bit_cast<std::uint64_t>(a.lon)};
        if (shown != position) {
          shown = position;
          short_lat = nf::shortest(a.lat), short_lon = nf::shortest(a.lon);
          fixed_lat = nf::fixed(a.lat, 5), fixed_lon = nf::fixed(a.lon, 5);
        }
        fmt::format_to(std::back_inserter(observed), "({}, {}) == '{}'", short_lat, short_lon, sj.stop_id);
        fmt::format_to(std::back_inserter(message),
                       "'{}' (kod: '{}') ve '{}' (kod: '{}') tam olarak aynı koordinatta ({}, {}).", plain_name(si),
                       si.stop_id, plain_name(sj), sj.stop_id, fixed_lat, fixed_lon);
        identical.build(out[base + k], "k6", number,
                        {.entity_type = EntityType::Stop,
                         .entity_id = id,
                         .scope_key = id,
                         .file = "stops.txt",
                         .line = si.line,
                         .field = BOTH,
                         .observed_value = text(observed),
                         .message = text(message),
                         .remediation =
                             "İki durak aynı konumdaysa birleştirin; farklı duraklar ise koordinatları düzeltin."});
        continue;
      }
      const std::string dist = nf::fixed(haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000, 1);
      fmt::format_to(std::back_inserter(observed), "{}m → '{}'", dist, sj.stop_id);
      fmt::format_to(std::back_inserter(message), "'{}' (kod: '{}') ile '{}' (kod: '{}') arası {}m — eşik {}m.",
                     plain_name(si), si.stop_id, plain_name(sj), sj.stop_id, dist, limit_text);
      close.build(out[base + k], "k6", number,
                  {.entity_type = EntityType::Stop,
                   .entity_id = id,
                   .scope_key = id,
                   .file = "stops.txt",
                   .line = si.line,
                   .field = BOTH,
                   .observed_value = text(observed),
                   .expected_value = expected,
                   .message = text(message),
                   .remediation = "Durakları birleştirin ya da konumlarını doğrulayın."});
    }
  });
  counter = first + static_cast<std::uint32_t>(pairs.size());
}

bool typed_both(const StopRecord& s) { return !s.stop_id.empty() && s.stop_lat && s.stop_lon; }

bool japanese_feed(const k2::EntityRecords& records) {
  if (records.feed_info.empty()) return false;
  const std::string& lang = records.feed_info.front().feed_lang;
  return lang.size() >= 2 && lang.starts_with("ja");
}

bool nearly_integer(double v) { return std::abs(v - std::round(v)) < INTEGER_TOLERANCE; }

// What one pass over the stops finds for the per-stop placement rules.
enum Finding : std::uint8_t {
  ISOLATED = 1,       // GEO_002
  OUTSIDE_JAPAN = 2,  // GEO_015
  NULL_ISLAND = 4,    // GEO_016
  NEAR_POLE = 8,      // GEO_022
  WHOLE_DEGREES = 16  // GEO_019
};

void placement_checks(const k2::EntityRecords& records, const StopFacts& facts, std::vector<Notice>& out,
                      std::uint32_t& counter) {
  const auto& stops = records.stops;
  const std::vector<LatLon>& coords = facts.coords;

  std::optional<LatLon> median;
  if (coords.size() >= 3) {
    std::vector<double> lats, lons;
    lats.reserve(coords.size());
    lons.reserve(coords.size());
    for (const auto& [lat, lon] : coords) lats.push_back(lat), lons.push_back(lon);
    const std::size_t mid = coords.size() / 2;
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_invoke([&] { std::nth_element(lats.begin(), lats.begin() + mid, lats.end(), total_less); },
                           [&] { std::nth_element(lons.begin(), lons.begin() + mid, lons.end(), total_less); });
    });
    median = LatLon{lats[mid], lons[mid]};
  }
  const bool japanese = japanese_feed(records);

  // Each stop is read once, side by side, for all the rules below; the
  // notices are then made rule by rule in stops.txt order.
  std::vector<std::uint8_t> found(stops.size(), 0);
  in_parts(stops.size(), PART, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const StopRecord& s = stops[i];
      std::uint8_t f = 0;
      if (!s.stop_id.empty() && s.stop_lat && std::abs(*s.stop_lat) > POLE_LAT) f |= NEAR_POLE;
      if (typed_both(s)) {
        const double lat = *s.stop_lat, lon = *s.stop_lon;
        const bool null_island = in_null_island(lat, lon);
        if (null_island) f |= NULL_ISLAND;
        if (median && !null_island && haversine_km(median->first, median->second, lat, lon) > ISOLATED_KM)
          f |= ISOLATED;
        if (japanese && !(lat >= 20.25 && lat <= 45.33 && lon >= 122.56 && lon <= 153.59)) f |= OUTSIDE_JAPAN;
        if (!null_island && nearly_integer(lat) && nearly_integer(lon)) f |= WHOLE_DEGREES;
      }
      found[i] = f;
    }
  });
  const auto emit = [&](Finding finding, auto&& build) {
    std::vector<const StopRecord*> listed;
    for (std::size_t i = 0; i < stops.size(); ++i)
      if (found[i] & finding) listed.push_back(&stops[i]);
    emit_numbered(out, counter, listed.size(), [&](std::size_t k, std::uint32_t& c) { return build(*listed[k], c); });
  };

  if (median) {
    const auto [med_lat, med_lon] = *median;
    const std::string limit = nf::fixed(ISOLATED_KM, 0);
    const std::string med_lat_text = nf::fixed(med_lat, 6), med_lon_text = nf::fixed(med_lon, 6);
    emit(ISOLATED, [&](const StopRecord& s, std::uint32_t& c) {
      const double d = haversine_km(med_lat, med_lon, *s.stop_lat, *s.stop_lon);
      const std::string km = nf::fixed(d, 0);
      Notice n = stop_notice(
          c, s,
          {.rule_id = "GEO_002",
           .field = BOTH,
           .observed_value =
               fmt::format("({},{}) — median'dan {}km", nf::fixed(*s.stop_lat, 5), nf::fixed(*s.stop_lon, 5), km),
           .expected_value = fmt::format("≤ {}km (feed medianından)", limit),
           .message = fmt::format(
               "'{}' durağı (kod: '{}') feed medianından {}km uzakta (eşik {}km) — koordinat hatası olabilir.",
               plain_name(s), s.stop_id, km, limit),
           .remediation = "stop_lat ve stop_lon değerlerini doğrulayın."});
      n.details.emplace();
      n.set_detail("dist_km", nf::fixed(d, 1));
      n.set_detail("med_lat", med_lat_text);
      n.set_detail("med_lon", med_lon_text);
      return n;
    });
  }

  // The bounding box serves both feed-wide rules.
  const Box box = bounding_box(coords);
  const double diagonal = coords.empty() ? 0.0 : box.diagonal_km();
  if (!coords.empty() && diagonal > WIDE_FEED_KM)
    out.push_back(k6_notice(
        counter, {.rule_id = "GEO_014",
                  .entity_type = EntityType::Feed,
                  .file = "stops.txt",
                  .observed_value = fmt::format("{} km", nf::fixed(diagonal, 0)),
                  .message = fmt::format("Feed coğrafi kapsamı geniş: {}km köşegen (bbox: {},{} → {},{}).",
                                         nf::fixed(diagonal, 0), nf::fixed(box.min_lat, 3), nf::fixed(box.min_lon, 3),
                                         nf::fixed(box.max_lat, 3), nf::fixed(box.max_lon, 3)),
                  .remediation = "Bu bilgi notu; büyük ağlar için beklenen bir durumdur."}));

  emit(OUTSIDE_JAPAN, [&](const StopRecord& s, std::uint32_t& c) {
    const double lat = *s.stop_lat, lon = *s.stop_lon;
    return stop_notice(
        c, s,
        {.rule_id = "GEO_015",
         .field = BOTH,
         .observed_value = fmt::format("{},{}", nf::fixed(lat, 6), nf::fixed(lon, 6)),
         .message = fmt::format(
             "'{}' durağının koordinatları ({},{}) Japonya sınırları dışında (lat: 20.25–45.33, lon: 122.56–153.59).",
             shown_name(s), nf::fixed(lat, 6), nf::fixed(lon, 6)),
         .remediation = "stop_lat ve stop_lon değerlerinin doğru olduğunu kontrol edin."});
  });

  emit(NULL_ISLAND, [&](const StopRecord& s, std::uint32_t& c) {
    const std::string lat = nf::fixed(*s.stop_lat, 6), lon = nf::fixed(*s.stop_lon, 6);
    return stop_notice(
        c, s,
        {.rule_id = "GEO_016",
         .field = BOTH,
         .observed_value = fmt::format("{},{}", lat, lon),
         .message = fmt::format("'{}' durağının koordinatları ({},{}) Null Island yakınında — olası koordinat hatası.",
                                shown_name(s), lat, lon),
         .remediation = "stop_lat ve stop_lon değerlerinin gerçek konuma karşılık geldiğini doğrulayın."});
  });

  emit(NEAR_POLE, [&](const StopRecord& s, std::uint32_t& c) {
    const std::string lat = nf::fixed(*s.stop_lat, 6);
    return stop_notice(c, s,
                       {.rule_id = "GEO_022",
                        .field = "stop_lat",
                        .observed_value = lat,
                        .message = fmt::format("'{}' durağının enlemi ({}) kutba aşırı yakın — olası koordinat hatası.",
                                               shown_name(s), lat),
                        .remediation = "stop_lat değerinin gerçek konuma karşılık geldiğini doğrulayın."});
  });

  if (coords.size() >= 3 && diagonal < ONE_SPOT_KM) {
    const double m = diagonal * 1000;
    out.push_back(notice_factory::build(
        "K6", "k6", counter,
        {.rule_id = "GEO_018",
         .entity_type = EntityType::Feed,
         .file = "",
         .observed_value = fmt::format("{}m", nf::fixed(m, 0)),
         .expected_value = "≥200m",
         .message = fmt::format("Feed'deki tüm {} durak {}m'lik bir alan içinde — test/yer tutucu veri olabilir.",
                                coords.size(), static_cast<std::uint64_t>(m)),
         .remediation = "Gerçek durak koordinatlarını stops.txt'e ekleyin."}));
  }

  emit(WHOLE_DEGREES, [&](const StopRecord& s, std::uint32_t& c) {
    const std::string lat0 = nf::fixed(*s.stop_lat, 0), lon0 = nf::fixed(*s.stop_lon, 0);
    return stop_notice(c, s,
                       {.rule_id = "GEO_019",
                        .field = BOTH,
                        .observed_value = fmt::format("{},{}", lat0, lon0),
                        .message = fmt::format(
                            "'{}' durağının koordinatları ({},{}) tam sayı — düşük hassasiyetli veya yer tutucu veri.",
                            shown_name(s), lat0, lon0),
                        .remediation = "stop_lat ve stop_lon değerlerini en az 5 ondalık basamakla güncelleyin."});
  });
}

}  // namespace

void check_geo_stop_analytics(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                              std::vector<Notice>& out, std::uint32_t& counter) {
  StopFacts facts;
  {
    auto t = timing::Timer::start("K6::geo::stp_017");
    facts = stop_facts(records.stops);
    proximity_scan(std::move(facts.usable), config, out, counter);
  }
  auto t = timing::Timer::start("K6::geo::geo_002_014");
  placement_checks(records, facts, out, counter);
}

}  // namespace gtfs_pipeline::k6_analytics
