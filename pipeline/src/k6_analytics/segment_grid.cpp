/*
 * Buckets a polyline's segments into a uniform latitude/longitude grid and answers box queries
 * from it. The constructor measures the extent, picks the cell counts, then makes a counting pass
 * and a filling pass over the segments to build flat per-cell lists. Build and query both map
 * coordinates through cell_of, which is what makes a query reach the cells a segment was stored
 * in. Any early return from the constructor leaves usable_ false, and candidates then refuses.
 */
#include "pipeline/src/k6_analytics/segment_grid.hpp"

#include <algorithm>
#include <cmath>

namespace gtfs_pipeline::k6_analytics {

namespace {
// A segment whose box covers more cells than this is kept aside and offered
// to every query, so that a few long segments cannot make the build quadratic.
constexpr std::uint64_t LONG_SEGMENT_CELLS = 16;

// Needs n >= 1. Clamping happens while the value is still a double, because casting an
// out-of-range double to an integer is undefined. With min 0, width 2 and n 5, v = 10 gives 5 and
// is clamped to 4, so the maximum coordinate stays in the last cell.
std::uint32_t cell_of(double v, double min, double width, std::uint32_t n) {
  if (!(width > 0)) return 0;
  const double c = std::floor((v - min) / width);
  if (!(c > 0)) return 0;  // also NaN
  if (c >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::uint32_t>(c);
}
}  // namespace

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * DEG_TO_RAD, p2 = lat2 * DEG_TO_RAD;
  const double dp = p2 - p1, dl = lon2 * DEG_TO_RAD - lon1 * DEG_TO_RAD;
  const double s1 = std::sin(dp / 2), s2 = std::sin(dl / 2);
  const double h = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  return std::asin(std::sqrt(h)) * 12742.0;
}

std::uint32_t SegmentGrid::cell_x(double lon) const { return cell_of(lon, min_lon_, cell_lon_, nx_); }
std::uint32_t SegmentGrid::cell_y(double lat) const { return cell_of(lat, min_lat_, cell_lat_, ny_); }

SegmentGrid::SegmentGrid(std::span<const LatLon> points) {
  if (points.size() < 2) return;
  min_lat_ = max_lat_ = points.front().first;
  min_lon_ = max_lon_ = points.front().second;
  for (const auto& [lat, lon] : points) {
    if (!std::isfinite(lat) || !std::isfinite(lon)) return;
    min_lat_ = std::min(min_lat_, lat);
    max_lat_ = std::max(max_lat_, lat);
    min_lon_ = std::min(min_lon_, lon);
    max_lon_ = std::max(max_lon_, lon);
  }
  const std::size_t n_seg = points.size() - 1;
  const double dlat = max_lat_ - min_lat_, dlon = max_lon_ - min_lon_;
  // Finite coordinates can still have a difference that overflows to infinity.
  if (!std::isfinite(dlat) || !std::isfinite(dlon)) return;

  // Cells roughly square on the ground, about one per segment.
  const double mid = (min_lat_ + max_lat_) / 2;
  // A degree of longitude shrinks with the cosine of latitude; the floor keeps the factor above
  // zero at the poles.
  const double kx = std::max(std::fabs(std::cos(mid * DEG_TO_RAD)), 0.001) * 111.0;
  const double w = dlon * kx, h = dlat * 111.0;
  const double cells = static_cast<double>(n_seg);
  // For w = 8, h = 2 and 64 segments, side is sqrt(16 / 64) = 0.5, giving 16 by 4 cells. A flat
  // extent is divided along its longer axis; a single repeated point leaves side at 0 and yields
  // one cell.
  double side = 0;
  if (w > 0 && h > 0)
    side = std::sqrt(w * h / cells);
  else
    side = std::max(w, h) / cells;
  const auto count = [&](double extent) -> std::uint32_t {
    if (!(side > 0) || !(extent > 0)) return 1;
    return static_cast<std::uint32_t>(std::clamp(std::ceil(extent / side), 1.0, cells));
  };
  nx_ = count(w);
  ny_ = count(h);
  // Keeps the offset table linear in the segment count. It ends because both counts bottom out at
  // 1.
  while (static_cast<std::uint64_t>(nx_) * ny_ > 4 * n_seg + 4) {
    nx_ = std::max<std::uint32_t>(1, nx_ / 2);
    ny_ = std::max<std::uint32_t>(1, ny_ / 2);
  }
  // Computed from the final counts, and before the first cell_x or cell_y call, which read these
  // widths.
  cell_lat_ = dlat / ny_;
  cell_lon_ = dlon / nx_;

  const std::size_t n_cells = static_cast<std::size_t>(nx_) * ny_;
  struct Span {
    std::uint32_t x0, x1, y0, y1;
  };
  // Cells are monotone in the coordinate, so a segment's cell range is the
  // range of its two end points' cells.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> point_cells(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) point_cells[i] = {cell_x(points[i].second), cell_y(points[i].first)};
  std::vector<Span> spans(n_seg);
  // Counts go one slot late so that the running sum turns them into start offsets: counts 2, 0, 3
  // become 0, 2, 2, 5.
  cell_start_.assign(n_cells + 1, 0);
  for (std::size_t i = 0; i < n_seg; ++i) {
    const auto [ax, ay] = point_cells[i];
    const auto [bx, by] = point_cells[i + 1];
    Span s{std::min(ax, bx), std::max(ax, bx), std::min(ay, by), std::max(ay, by)};
    spans[i] = s;
    const std::uint64_t covered = std::uint64_t{s.x1 - s.x0 + 1} * (s.y1 - s.y0 + 1);
    if (covered > LONG_SEGMENT_CELLS) {
      long_items_.push_back(static_cast<std::uint32_t>(i));
      spans[i].x0 = 1;  // marks the span as kept aside
      spans[i].x1 = 0;
      continue;
    }
    for (std::uint32_t y = s.y0; y <= s.y1; ++y)
      for (std::uint32_t x = s.x0; x <= s.x1; ++x) ++cell_start_[static_cast<std::size_t>(y) * nx_ + x + 1];
  }
  for (std::size_t c = 0; c < n_cells; ++c) cell_start_[c + 1] += cell_start_[c];
  cell_items_.resize(cell_start_[n_cells]);
  // Write cursors, one per cell. This pass must skip exactly the segments the counting pass
  // skipped, or a cell would overrun its range. Visiting i in order keeps each cell ascending.
  std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
  for (std::size_t i = 0; i < n_seg; ++i) {
    const Span& s = spans[i];
    if (s.x0 > s.x1) continue;
    for (std::uint32_t y = s.y0; y <= s.y1; ++y)
      for (std::uint32_t x = s.x0; x <= s.x1; ++x)
        cell_items_[fill[static_cast<std::size_t>(y) * nx_ + x]++] = static_cast<std::uint32_t>(i);
  }
  usable_ = true;
}

bool SegmentGrid::candidates(double lat0, double lat1, double lon0, double lon1,
                             std::vector<std::uint32_t>& out) const {
  if (!usable_) return false;
  if (!std::isfinite(lat0) || !std::isfinite(lat1) || !std::isfinite(lon0) || !std::isfinite(lon1)) return false;
  out.clear();
  // Every segment's box lies inside the points' box.
  if (lat1 < min_lat_ || lat0 > max_lat_ || lon1 < min_lon_ || lon0 > max_lon_) return true;
  // Expects lat0 <= lat1 and lon0 <= lon1, since the unsigned differences below would wrap
  // otherwise. Parts of the box outside the grid clamp to the border cells.
  const std::uint32_t x0 = cell_x(lon0), x1 = cell_x(lon1), y0 = cell_y(lat0), y1 = cell_y(lat1);
  const std::uint64_t cells = std::uint64_t{x1 - x0 + 1} * (y1 - y0 + 1);
  // On a 10 by 10 grid, 50 cells are accepted and 51 refused; up to 4 cells are accepted however
  // small the grid.
  if (cells * 2 > std::uint64_t{nx_} * ny_ && cells > 4) return false;
  for (std::uint32_t y = y0; y <= y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * nx_;
    // Cells of a row are adjacent in cell_items_, so one copy takes the whole run from x0 to x1.
    out.insert(out.end(), cell_items_.begin() + cell_start_[row + x0], cell_items_.begin() + cell_start_[row + x1 + 1]);
  }
  out.insert(out.end(), long_items_.begin(), long_items_.end());
  // A segment stored in several visited cells appears repeatedly, and unique removes only
  // neighbouring duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

}  // namespace gtfs_pipeline::k6_analytics
