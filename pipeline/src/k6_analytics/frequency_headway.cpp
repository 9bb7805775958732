/*
 * Compares the headway of each frequencies.txt row, in seconds, with an upper and a lower limit
 * that the settings give in minutes. Rows are judged one by one in file order, so a trip with
 * several rows can be reported several times. The two limits are tested independently of each
 * other.
 */
#include "pipeline/src/k6_analytics/frequency_headway.hpp"

#include <fmt/format.h>

#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

void check_frequency_headway(const k2::EntityRecords& records, const gtfs_config::ValidatorConfig& config,
                             std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  // 64-bit: the products stay exact whatever the settings hold.
  const std::uint64_t max_secs = std::uint64_t{config.max_headway_warning_min} * 60;
  // The lower limit is inclusive, so even a setting of 0 still reports a headway of 0 seconds.
  const std::uint64_t bunching_secs = std::uint64_t{config.bunching_threshold_min} * 60;
  for (const auto& f : records.frequencies) {
    // Without a headway there is nothing to compare, and without a trip_id the notice would have
    // no entity to name.
    if (!f.headway_secs || f.trip_id.empty()) continue;
    const std::uint32_t h = *f.headway_secs;
    // Strictly above: with 60 minutes configured the limit is 3600, so 3600 passes and 3601 is
    // reported.
    if (h > max_secs)
      out.push_back(k6_notice(counter, {.rule_id = "FRQ_006",
                                        .entity_type = EntityType::Trip,
                                        .entity_id = f.trip_id,
                                        .scope_key = f.trip_id,
                                        .file = "frequencies.txt",
                                        .line = f.line,
                                        .field = "headway_secs",
                                        .observed_value = fmt::format("{}s ({:.0f}dk)", h, h / 60.0),
                                        .expected_value = fmt::format("≤ {}s", max_secs),
                                        .message = fmt::format("'{}' seferinde sefer aralığı {}sn — eşik {}sn ({} dk).",
                                                               f.trip_id, h, max_secs, config.max_headway_warning_min),
                                        .remediation = "Seferler arası süreyi azaltın veya ek sefer ekleyin."}));
    // Not an else branch: if the bunching threshold is set above the maximum headway, one row can
    // get both notices. With 2 minutes configured, 120 is reported and 121 passes.
    if (h <= bunching_secs)
      out.push_back(k6_notice(
          counter,
          {.rule_id = "FRQ_010",
           .entity_type = EntityType::Trip,
           .entity_id = f.trip_id,
           .scope_key = f.trip_id,
           .file = "frequencies.txt",
           .line = f.line,
           .field = "headway_secs",
           .observed_value = fmt::format("{}s", h),
           .expected_value = fmt::format("> {}s", bunching_secs),
           .message = fmt::format("'{}' seferinde sefer aralığı {}sn ≤ sıkışma eşiği {}sn — sıkışma riski.", f.trip_id,
                                  h, bunching_secs),
           .remediation = "Sefer programını gözden geçirin; bu headway gerçekten isteniyorsa dikkate almayın."}));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
