// Transfer analytics: long timed transfers on average, transfers between stops
// too far apart to walk.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;
using platform::number_format::fixed;

constexpr std::uint64_t LONG_AVERAGE_TRANSFER_S = 600;
// Fixed on purpose: this is about walking at all, not the per-feed setting.
constexpr double WALKABLE_TRANSFER_M = 2000.0;

// Both coordinates must be within 0.1 degree of zero, so (0.05, 30.0) is kept as a real position.
bool near_null_island(const LatLon& p) { return std::abs(p.first) < 0.1 && std::abs(p.second) < 0.1; }

}  // namespace

void step_opr_014(Context& ctx) {
  std::uint64_t sum = 0, count = 0;
  // A stated time of zero enters the mean and lowers it, while a row without a time is left out of
  // both sum and count.
  for (const auto& t : ctx.records.transfers)
    if (t.transfer_type == 2u && t.min_transfer_time) {
      sum += *t.min_transfer_time;
      ++count;
    }
  // Without this return a feed with no timed transfers would divide by zero below.
  if (count == 0) return;
  // Integer division drops the fraction before the limit is tested: 1201 s over 2 rows gives 600
  // and no notice, 1202 s gives 601 and one notice.
  const std::uint64_t average = sum / count;
  if (average <= LONG_AVERAGE_TRANSFER_S) return;
  ctx.out.push_back(k6_notice(
      ctx.counter,
      {.rule_id = "OPR_014",
       .entity_type = EntityType::Feed,
       .file = "transfers.txt",
       .field = "min_transfer_time",
       .observed_value = fmt::format("{}s ({})", average, count),
       .expected_value = fmt::format("≤ {}s", LONG_AVERAGE_TRANSFER_S),
       .message = fmt::format("Feed genelinde {} zamanlı aktarmanın ortalama min_transfer_time değeri {}s ({} dakika).",
                              count, average, fixed(static_cast<double>(average) / 60.0, 1)),
       .remediation = "Aktarma sürelerini gözden geçirin; uzun aktarmalar yolcu deneyimini olumsuz etkiler."}));
}

// Gathers the distant pairs first and writes notices afterwards, because the repeat count of a
// pair is known only once all rows are read. Direction matters: A to B and B to A are separate
// pairs.
void step_trf_011(Context& ctx) {
  struct Far {
    double distance_m;
    std::uint64_t line;
    std::uint64_t rows;
  };
  const auto& positions = ctx.maps.stop_positions;
  // The ordered map makes notices come out by from and then to stop, independent of row order. Its
  // keys are views, so the text they point to must outlive the map.
  std::map<std::pair<std::string_view, std::string_view>, Far> pairs;
  for (const auto& t : ctx.records.transfers) {
    if (t.from_stop_id.empty() || t.to_stop_id == t.from_stop_id) continue;
    const auto from = positions.find(t.from_stop_id);
    const auto to = positions.find(t.to_stop_id);
    // Without both positions there is no distance to measure.
    if (from == positions.end() || to == positions.end()) continue;
    // A placeholder position near 0,0 would otherwise show up as a huge distance.
    if (near_null_island(from->second) || near_null_island(to->second)) continue;
    const double d = haversine_m(from->second.first, from->second.second, to->second.first, to->second.second);
    // Exactly 2000 m passes, and the negated test also drops a distance that is not a number.
    if (!(d > WALKABLE_TRANSFER_M)) continue;
    // An existing entry is left as it is, so three rows of one pair keep the first row's line and
    // end with rows at 3.
    auto [it, fresh] = pairs.try_emplace({t.from_stop_id, t.to_stop_id}, Far{d, t.line, 1});
    if (!fresh) ++it->second.rows;
  }
  const std::string limit = fixed(WALKABLE_TRANSFER_M, 0);
  for (const auto& [key, far] : pairs) {
    const auto& [from, to] = key;
    const std::string pair = fmt::format("{}|{}", from, to);
    const std::string dist = fixed(far.distance_m, 0);
    const std::string repeat =
        far.rows > 1 ? fmt::format(" Bu çift {} aktarma satırında tekrarlanıyor.", far.rows) : std::string();
    auto n = k6_notice(
        ctx.counter,
        {.rule_id = "TRF_011",
         .entity_type = EntityType::Transfer,
         .entity_id = pair,
         .scope_key = pair,
         .file = "transfers.txt",
         .line = far.line,
         .field = "from_stop_id|to_stop_id",
         .observed_value = fmt::format("{}m", dist),
         .expected_value = fmt::format("≤ {}m", limit),
         .message = fmt::format("'{}' → '{}' aktarması {}m uzaklıkta — yürüyüş mesafesi {}m eşiğini aşıyor.{}", from,
                                to, dist, static_cast<int>(WALKABLE_TRANSFER_M), repeat),
         .remediation = "Aktarma tanımını gözden geçirin; çok uzak duraklar arasındaki aktarma yolcular için "
                        "zorlayıcı olabilir."});
    if (far.rows > 1) n.set_detail("transfer_rows", std::to_string(far.rows));
    ctx.out.push_back(std::move(n));
  }
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
