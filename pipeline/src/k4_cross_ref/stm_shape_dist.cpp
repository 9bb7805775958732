/*
 * Compares the largest shape_dist_traveled of each trip's stop times with the largest one of its
 * shape and reports ratios that suggest different units. The shape maxima are reduced in parallel
 * into an array by shape number, then moved to a map by shape text. The trips are then measured in
 * parallel, each into its own slot. A last serial pass raises the notices, one per shape, so the
 * result does not depend on thread timing.
 */
#include "pipeline/src/k4_cross_ref/stm_shape_dist.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pipeline/src/k4_cross_ref/common.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

std::string fixed2(double v) { return platform::number_format::fixed(v, 2); }

}  // namespace

void check_stm_shape_dist(SectionContext& ctx) {
  const auto& records = ctx.records;
  if (records.shapes.empty()) return;

  // Each shape's largest distance, found side by side by shape number;
  // values at or below 0 leave a shape at 0, which is then passed over. A
  // shape without any distance has no entry.
  const std::size_t numbers = records.shape_ids.size();
  // Lies below 0, the least value a shape with a distance can hold, so it marks shapes without any
  // and still loses when two maxima are merged.
  constexpr double NONE = -1.0;
  const auto folded = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, records.shapes.size(), 1 << 16), std::vector<double>(),
      [&](const tbb::blocked_range<std::size_t>& r, std::vector<double> max) {
        // The starting value is an empty vector and is sized only when a range is first worked on,
        // so unused copies cost nothing.
        if (max.empty()) max.assign(numbers, NONE);
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const auto& p = records.shapes[i];
          if (std::isnan(p.shape_dist_traveled) || p.shape_id == 0 || p.shape_id >= numbers) continue;
          double& m = max[p.shape_id];
          // Including 0.0 lifts a negative distance to 0: points with NaN, -3 and 0 give 0, while
          // a shape with only NaN keeps -1.
          m = std::max({m, 0.0, p.shape_dist_traveled});
        }
        return max;
      },
      [](std::vector<double> a, const std::vector<double>& b) {
        // Either side may still be empty. An empty `b` leaves `a` as it is, and two filled vectors
        // have the same length.
        if (a.empty()) return b;
        for (std::size_t i = 0; i < b.size(); ++i) a[i] = std::max(a[i], b[i]);
        return a;
      });
  // The points without a shape id have no trip to compare with.
  absl::flat_hash_map<std::string_view, double> shape_max;
  for (std::size_t k = 1; k < folded.size(); ++k) {
    if (folded[k] == NONE) continue;
    // Trips number their shapes in a table of their own, so the two sides can be matched only by
    // text. Numbers that share a text are merged by maximum.
    double& m = shape_max.try_emplace(records.shape_ids[k].view(), 0.0).first->second;
    m = std::max(m, folded[k]);
  }
  if (shape_max.empty()) return;

  // Each trip's ratio, worked out side by side; the first trip of a shape
  // in file order is the one reported.
  const auto& index = records.stop_times_index;
  const auto& shape_column = records.trip_intern.shape_id;
  const auto& trips = records.trips;
  // shape_max points into the hash map above, so that map must not be changed from here on: an
  // insert could move its values.
  struct Finding {
    const double* shape_max = nullptr;  // none: the trip is not reported
    double trip_max = 0.0;
  };
  std::vector<Finding> found(trips.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 1024), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& t = trips[i];
      const std::string_view trip_id = t.trip_id.view();
      if (trip_id.empty() || t.shape_id == 0 || t.shape_id >= shape_column.size()) continue;
      const std::string_view shape_id = shape_column[t.shape_id].view();
      if (shape_id.empty()) continue;
      const auto sm = shape_max.find(shape_id);
      // Also keeps the division below from having a zero divisor.
      if (sm == shape_max.end() || !(sm->second > 0.0)) continue;
      const auto at = index.trip_ranges.find(trip_id);
      if (at == index.trip_ranges.end()) continue;
      const auto [first, end] = at->second;
      if (first >= end) continue;
      // Starts below any number, so a trip without distances stays at minus infinity and is
      // dropped by the test after the loop.
      double trip_max = -std::numeric_limits<double>::infinity();
      for (std::uint32_t r = first; r < end && r < index.rows.size(); ++r) {
        const double v = index.rows[r].shape_dist_traveled;
        if (!std::isnan(v) && v > trip_max) trip_max = v;
      }
      if (!(trip_max > 0.0) || !std::isfinite(trip_max)) continue;
      const double ratio = trip_max / sm->second;
      // The limits themselves pass. A trip at 12500 on a shape of 12.5 gives 1000 and is reported;
      // 8000 on 10000 gives 0.8 and is not.
      if (!(ratio < 0.4 || ratio > 2.5)) continue;
      found[i] = {&sm->second, trip_max};
    }
  });
  // Runs serially in file order, so the first trip found for a shape speaks for it and later ones
  // are dropped.
  TextSet reported;
  for (std::size_t i = 0; i < trips.size(); ++i) {
    if (found[i].shape_max == nullptr) continue;
    const std::string_view trip_id = trips[i].trip_id.view();
    const std::string_view shape_id = shape_column[trips[i].shape_id].view();
    if (reported.contains(shape_id)) continue;
    const double shape_total = *found[i].shape_max, trip_max = found[i].trip_max;
    const double ratio = trip_max / shape_total;
    reported.insert(shape_id);
    ctx.notices.push_back(notice(
        ctx.counter, {.rule_id = "STM_024",
                      .entity_type = gtfs_core::enums::EntityType::Trip,
                      .entity_id = std::string(trip_id),
                      .scope_key = std::string(trip_id),
                      .file = "stop_times.txt",
                      .field = "shape_dist_traveled",
                      .observed_value = fixed2(trip_max),
                      .expected_value = fixed2(shape_total),
                      .message = fmt::format(
                          "'{}' seferinin stop_times.txt'teki shape_dist_traveled (max {}) ile shape '{}' toplam "
                          "mesafesi ({}) arasındaki oran {}× — birim uyumsuzluğu (metre/ayak/km karışımı) olabilir.",
                          trip_id, fixed2(trip_max), shape_id, fixed2(shape_total), fixed2(ratio)),
                      .remediation = "stop_times.txt ve shapes.txt'teki shape_dist_traveled değerlerinin aynı birimi "
                                     "(metre, ayak veya kilometre) "
                                     "kullandığını doğrulayın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
