#include "pipeline/src/k4_cross_ref/stm_shape_dist.hpp"

#include <fmt/format.h>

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

  // Values at or below 0 leave a shape at 0, which is then passed over.
  absl::flat_hash_map<std::string_view, double> shape_max;
  for (const auto& p : records.shapes) {
    if (std::isnan(p.shape_dist_traveled)) continue;
    const std::string_view id = p.shape_id < records.shape_ids.size() ? records.shape_ids[p.shape_id].view() : "";
    double& m = shape_max.try_emplace(id, 0.0).first->second;
    if (p.shape_dist_traveled > m) m = p.shape_dist_traveled;
  }
  if (shape_max.empty()) return;

  const auto& index = records.stop_times_index;
  const auto& shape_column = records.trip_intern.shape_id;
  TextSet reported;
  for (const auto& t : records.trips) {
    const std::string_view trip_id = t.trip_id.view();
    if (trip_id.empty() || t.shape_id == 0 || t.shape_id >= shape_column.size()) continue;
    const std::string_view shape_id = shape_column[t.shape_id].view();
    if (shape_id.empty()) continue;
    const auto sm = shape_max.find(shape_id);
    if (sm == shape_max.end() || !(sm->second > 0.0) || reported.contains(shape_id)) continue;
    const auto range = index.trip_ranges.find(trip_id);
    if (range == index.trip_ranges.end()) continue;
    const auto [first, end] = range->second;
    if (first >= end) continue;
    double trip_max = -std::numeric_limits<double>::infinity();
    for (std::uint32_t r = first; r < end && r < index.rows.size(); ++r) {
      const double v = index.rows[r].shape_dist_traveled;
      if (!std::isnan(v) && v > trip_max) trip_max = v;
    }
    if (!(trip_max > 0.0) || !std::isfinite(trip_max)) continue;
    const double ratio = trip_max / sm->second;
    if (!(ratio < 0.4 || ratio > 2.5)) continue;
    reported.insert(shape_id);
    ctx.notices.push_back(notice(
        ctx.counter, {.rule_id = "STM_024",
                      .entity_type = gtfs_core::enums::EntityType::Trip,
                      .entity_id = std::string(trip_id),
                      .scope_key = std::string(trip_id),
                      .file = "stop_times.txt",
                      .field = "shape_dist_traveled",
                      .observed_value = fixed2(trip_max),
                      .expected_value = fixed2(sm->second),
                      .message = fmt::format(
                          "'{}' seferinin stop_times.txt'teki shape_dist_traveled (max {}) ile shape '{}' toplam "
                          "mesafesi ({}) arasındaki oran {}× — birim uyumsuzluğu (metre/ayak/km karışımı) olabilir.",
                          trip_id, fixed2(trip_max), shape_id, fixed2(sm->second), fixed2(ratio)),
                      .remediation = "stop_times.txt ve shapes.txt'teki shape_dist_traveled değerlerinin aynı birimi "
                                     "(metre, ayak veya kilometre) "
                                     "kullandığını doğrulayın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
