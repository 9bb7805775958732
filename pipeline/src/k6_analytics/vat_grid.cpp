#include "pipeline/src/k6_analytics/vat_grid.hpp"

#include "pipeline/src/k6_analytics/segment_grid.hpp"

namespace gtfs_pipeline::k6_analytics::vat {

namespace {
constexpr std::int64_t OFFSET = std::int64_t{1} << 20;
// Keeps every cube index (and its neighbours) inside the 21 bits of a key.
constexpr double MIN_EDGE = 2e-6;
}  // namespace

SphereGrid::SphereGrid(double reach_km) {
  // haversine = 12742 * asin(chord / 2) on the unit sphere, so the reach spans
  // the chord 2 * sin(reach / 12742). The formula's own rounding (angle
  // differences of up to a million degrees, squares near zero) moves the
  // chord of a point just inside the reach by far less than a quarter.
  const double chord = 2.0 * std::sin(std::max(reach_km, 0.0) / 12742.0);
  edge_ = std::isfinite(chord) ? std::max(chord * 1.25 + 1e-9, MIN_EDGE) : 2.0;
}

SphereGrid::Cube SphereGrid::cube_of(double lat, double lon) const {
  const double p = lat * DEG_TO_RAD, q = lon * DEG_TO_RAD;
  const double x = std::cos(p) * std::cos(q), y = std::cos(p) * std::sin(q), z = std::sin(p);
  const auto index = [&](double v) {
    const double i = std::floor(v / edge_);
    return static_cast<std::int64_t>(std::clamp(i, static_cast<double>(-OFFSET + 2), static_cast<double>(OFFSET - 2)));
  };
  return {index(x), index(y), index(z)};
}

std::uint64_t SphereGrid::pack(const Cube& c) {
  const auto part = [](std::int64_t v) { return static_cast<std::uint64_t>(v + OFFSET) & ((1u << 21) - 1); };
  return part(c.x) << 42 | part(c.y) << 21 | part(c.z);
}

void SphereGrid::close() {
  items_.clear();
  items_.reserve(pending_.size());
  cubes_.clear();
  for (std::size_t i = 0; i < pending_.size();) {
    const std::uint64_t key = pending_[i].first;
    const auto begin = static_cast<std::uint32_t>(items_.size());
    for (; i < pending_.size() && pending_[i].first == key; ++i) items_.push_back(pending_[i].second);
    cubes_.emplace(key, std::make_pair(begin, static_cast<std::uint32_t>(items_.size())));
  }
  pending_.clear();
  pending_.shrink_to_fit();
}

}  // namespace gtfs_pipeline::k6_analytics::vat
