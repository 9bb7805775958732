/*
 * Checks two links around booking rules: from stop times to the rules they name, and from rules to
 * the services they name for prior notice. The stop-time part runs first and reports an unknown
 * rule once per column, however many rows repeat it. The service part reports each affected rule
 * row, and only after the calendar files are found available.
 */
#include "pipeline/src/k4_cross_ref/booking_rule_refs.hpp"

#include <fmt/format.h>

#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

// Only rows with flexible-service records name booking rules; the rows are
// walked only when such records exist.
template <typename I>
void check_stop_time_booking_rules(SectionContext& ctx, const I& index) {
  // The body is compiled only for an index whose flex entries have pickup_booking_rule_id; for
  // another index type the function does nothing. This needs the template parameter, as the
  // requires expression would be an error on a fixed type lacking the member. The find call in it
  // is never executed.
  if constexpr (requires { index.flex.find(0u)->second.pickup_booking_rule_id; }) {
    if (index.flex.empty()) return;
    TextSet rule_ids;
    for (const auto& b : ctx.records.booking_rules)
      if (!b.booking_rule_id.empty()) rule_ids.insert(b.booking_rule_id);
    TextSet reported_pickup;
    TextSet reported_drop_off;
    const auto check = [&](const auto& value, TextSet& reported, std::string_view rule, std::string_view field,
                           std::uint64_t line) {
      if (!value || value->empty()) return;
      const std::string_view id = value->view();
      if (rule_ids.contains(id) || reported.contains(id)) return;
      reported.insert(id);
      ctx.notices.push_back(
          notice(ctx.counter,
                 {.rule_id = rule,
                  .entity_type = EntityType::Row,
                  .entity_id = std::string(id),
                  .scope_key = std::string(id),
                  .file = "stop_times.txt",
                  .line = line,
                  .field = field,
                  .observed_value = std::string(id),
                  .message = fmt::format("'{}' rezervasyon kuralı booking_rules.txt'te tanımlı değil.", id),
                  .remediation = "Geçerli bir booking_rule_id kullanın ya da kuralı booking_rules.txt'e ekleyin."}));
    };
    // Going through rows and looking up flex by line makes the reported line the first one in row
    // order.
    for (const auto& row : index.rows) {
      const auto it = index.flex.find(row.line);
      if (it == index.flex.end()) continue;
      check(it->second.pickup_booking_rule_id, reported_pickup, "BKR_017", "pickup_booking_rule_id", row.line);
      check(it->second.drop_off_booking_rule_id, reported_drop_off, "BKR_018", "drop_off_booking_rule_id", row.line);
    }
  }
}

}  // namespace

void check_booking_rule_references(SectionContext& ctx) {
  check_stop_time_booking_rules(ctx, ctx.records.stop_times_index);

  // A rule counts when it names a service and its booking_type is 2 or more, or is absent. A rule
  // of type 1 that names a service is passed over.
  const auto takes_part = [](const k2::booking_rules::BookingRuleRecord& b) {
    return b.prior_notice_service_id && !b.prior_notice_service_id->empty() &&
           (!b.booking_type || *b.booking_type >= 2);
  };
  // Without a rule to check, the calendar files are not asked about at all.
  if (std::none_of(ctx.records.booking_rules.begin(), ctx.records.booking_rules.end(), takes_part)) return;
  // Services come from calendar.txt and calendar_dates.txt; without either
  // every named service would look unknown.
  if (!referenced_files_available(ctx, {"calendar.txt", "calendar_dates.txt"}, "K4::booking_rules::BKR_015")) return;
  for (const auto& b : ctx.records.booking_rules) {
    // takes_part has to stay first: it guarantees that prior_notice_service_id holds a value
    // before it is dereferenced.
    if (!takes_part(b) || ctx.entity_map.service_ids.contains(*b.prior_notice_service_id)) continue;
    const OptText id = b.booking_rule_id.empty() ? std::nullopt : OptText(b.booking_rule_id);
    ctx.notices.push_back(notice(
        ctx.counter,
        {.rule_id = "BKR_015",
         .entity_type = EntityType::Row,
         .entity_id = id,
         .scope_key = id,
         .file = "booking_rules.txt",
         .line = b.line,
         .field = "prior_notice_service_id",
         .observed_value = *b.prior_notice_service_id,
         .message =
             fmt::format("service_id '{}' calendar veya calendar_dates'te tanımlı değil.", *b.prior_notice_service_id),
         .remediation = "Geçerli bir service_id kullanın ya da prior_notice_service_id alanını boş bırakın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
