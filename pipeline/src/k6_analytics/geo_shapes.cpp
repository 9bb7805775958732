/*
 * Reports shape segments that are too long and shape points that lie close to 0,0. The first check
 * reads segment lengths already computed in the derived data and gives a notice for each long
 * segment, shape by shape in shape_id order. The second walks the raw points in file order and
 * gives at most one notice per shape number.
 */
#include "pipeline/src/k6_analytics/geo_shapes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

namespace {

// A number outside the table gives an empty text instead of reading past the end.
std::string_view shape_text(const k2::EntityRecords& records, std::uint32_t index) {
  return index < records.shape_ids.size() ? records.shape_ids[index].view() : std::string_view{};
}

}  // namespace

void check_geo_shapes(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                      const gtfs_config::ValidatorConfig& config, const RailIndex& rail,
                      std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  {
    // The surrounding braces end the timer's life before the second check starts.
    timing::Timer timer = timing::Timer::start("K6::geo::geo_006");
    // Shapes in shape_id order, so that the notices do not depend on hash order.
    std::vector<std::pair<std::string_view, const std::vector<double>*>> shapes;
    shapes.reserve(derived.shape_segments.size());
    // Only views and pointers are collected, so sorting moves no segment data; `derived` must stay
    // unchanged while they are in use.
    for (const auto& [id, seg] : derived.shape_segments) shapes.emplace_back(id, &seg.segment_km);
    std::sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [shape_id, segments] : shapes) {
      const std::vector<double>& km = *segments;
      // Shapes in the rail index have their own limit.
      const double limit = rail.shapes.contains(shape_id) ? config.max_shape_jump_km_rail : config.max_shape_jump_km;
      for (std::size_t i = 0; i < km.size(); ++i) {
        const double d = km[i];
        // Reports a band only: with a limit of 10 km, 10 passes, 12 and 30 are reported, and 31 is
        // not handled by this rule. Written as a negated test, it also skips NaN. Segment i runs
        // from point i to point i + 1, counted from 0.
        if (!(d > limit && d <= 3 * limit)) continue;
        const std::string id(shape_id);
        out.push_back(k6_notice(
            counter, {.rule_id = "GEO_006",
                      .entity_type = EntityType::Shape,
                      .entity_id = id,
                      .scope_key = id,
                      .file = "shapes.txt",
                      .field = "shape_pt_lat|shape_pt_lon",
                      .observed_value = fmt::format("{:.2f} km (segment {}→{})", d, i, i + 1),
                      .expected_value = fmt::format("≤ {} km", limit),
                      .message = fmt::format("'{}' güzergahının {}→{}. segmentinde {:.2f}km atlama — eşik {}km.", id, i,
                                             i + 1, d, limit),
                      .remediation = "Aralarında koordinat eksik olan güzergah noktalarını ekleyin."}));
      }
    }
  }
  // Holds shape numbers rather than texts, so a repeat is recognised without a string lookup.
  absl::flat_hash_set<std::uint32_t> reported;
  for (const auto& p : records.shapes) {
    if (std::isnan(p.shape_pt_lat) || std::isnan(p.shape_pt_lon)) continue;
    // The same box as near_null_island in the shape and trip analytics, where GEO_020 leaves out
    // shapes collapsed inside it. If the two differ, such a shape could be reported twice or not
    // at all.
    if (!(std::fabs(p.shape_pt_lat) < 0.1 && std::fabs(p.shape_pt_lon) < 0.1)) continue;
    // Comes after the position tests, so only a point near 0,0 marks its shape as reported, and
    // the notice carries the line of the first such point.
    if (!reported.insert(p.shape_id).second) continue;
    const std::string id(shape_text(records, p.shape_id));
    out.push_back(k6_notice(
        counter, {.rule_id = "GEO_017",
                  .entity_type = EntityType::Shape,
                  .entity_id = id,
                  .scope_key = id,
                  .file = "shapes.txt",
                  .line = p.line,
                  .field = "shape_pt_lat|shape_pt_lon",
                  .observed_value = fmt::format("{:.6f},{:.6f}", p.shape_pt_lat, p.shape_pt_lon),
                  .message = fmt::format(
                      "'{}' şeklinde Null Island yakınında nokta bulundu ({:.6f},{:.6f}) — GPS veri hatası olabilir.",
                      id, p.shape_pt_lat, p.shape_pt_lon),
                  .remediation = "shapes.txt'deki sıfır değerli koordinatları kontrol edin."}));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
