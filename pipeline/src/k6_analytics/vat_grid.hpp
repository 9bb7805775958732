#pragma once
// A grid over points on the sphere for "is anything within this reach"
// questions. Points are bucketed by their unit vector in cubes whose edge is
// at least the chord that the reach spans on a sphere of diameter 12742 km, so
// every point that the haversine formula puts within the reach of a query lies
// in one of the 27 cubes around the query's own cube. Callers still apply
// their exact distance test to the candidates; the grid only narrows them.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace gtfs_pipeline::k6_analytics::vat {

class SphereGrid {
 public:
  explicit SphereGrid(double reach_km);

  // Coordinates whose haversine distances the unit vectors bound: finite and
  // within a million degrees. Beyond that the angle differences of the
  // formula lose too many digits, so callers test such points one by one.
  static bool placeable(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 1e6 && std::abs(lon) <= 1e6;
  }

  // `lat`, `lon` must be placeable.
  void add(double lat, double lon, std::uint32_t item) { pending_.emplace_back(key_of(lat, lon), item); }

  // Adds each item of `items` at its position `position_of(item)` (a
  // placeable (lat, lon) pair), the cubes worked out side by side; the
  // order of the adds plays no part once the grid is closed.
  template <class Position>
  void add_all(const std::vector<std::uint32_t>& items, Position&& position_of) {
    const std::size_t base = pending_.size();
    pending_.resize(base + items.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 2048), [&](const auto& range) {
      for (std::size_t k = range.begin(); k != range.end(); ++k) {
        const auto [lat, lon] = position_of(items[k]);
        pending_[base + k] = {key_of(lat, lon), items[k]};
      }
    });
  }

  // Closes the grid; within a cube the items are ordered by `rank(item)`,
  // then by item. Items are distinct, so the order is total and the items
  // are sorted side by side.
  template <class Rank>
  void finish(Rank&& rank) {
    tbb::parallel_sort(pending_.begin(), pending_.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      const auto ra = rank(a.second), rb = rank(b.second);
      if (ra != rb) return ra < rb;
      return a.second < b.second;
    });
    close();
  }
  void finish() {
    finish([](std::uint32_t) { return 0; });
  }

  // The items of every cube in cube order; `any_cube` hands out ranges of it.
  const std::vector<std::uint32_t>& items() const { return items_; }

  // Calls fn(begin, end) with the range of `items()` of each non-empty cube
  // around the placeable point (lat, lon) until fn returns true; returns
  // whether it did.
  template <class Fn>
  bool any_cube(double lat, double lon, Fn&& fn) const {
    if (cubes_.empty()) return false;
    const Cube c = cube_of(lat, lon);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto it = cubes_.find(pack({c.x + dx, c.y + dy, c.z + dz}));
          if (it != cubes_.end() && fn(it->second.first, it->second.second)) return true;
        }
    return false;
  }

 private:
  struct Cube {
    std::int64_t x, y, z;
  };
  Cube cube_of(double lat, double lon) const;
  static std::uint64_t pack(const Cube& c);
  std::uint64_t key_of(double lat, double lon) const { return pack(cube_of(lat, lon)); }
  void close();

  double edge_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pending_;
  std::vector<std::uint32_t> items_;
  absl::flat_hash_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> cubes_;
};

}  // namespace gtfs_pipeline::k6_analytics::vat
