/*
 * Checks the trip named by each frequencies.txt row, first against the entity map and then, when
 * stop_times.txt can be relied on, against the set of trips with stop times. A row yields at most
 * one notice: FRQ_001 for an unknown trip, or TRP_017 for a known trip that the set lacks.
 */
#include "pipeline/src/k4_cross_ref/frequency_refs.hpp"

#include <fmt/format.h>

#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_frequency_references(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  // Without stop_times.txt nothing is known about the trips' rows.
  const bool stop_times_known = ctx.records.frequencies.empty() ||
                                referenced_files_available(ctx, {"stop_times.txt"}, "K4::frequencies::TRP_017");
  // Rows are judged one by one, so an undefined trip named by three rows gives three FRQ_001
  // notices that differ in their line.
  for (const auto& f : ctx.records.frequencies) {
    if (f.trip_id.empty()) continue;
    const auto emit = [&](std::string_view rule, std::string message, std::string_view remediation) {
      ctx.notices.push_back(notice(ctx.counter, {.rule_id = rule,
                                                 .entity_type = EntityType::Trip,
                                                 .entity_id = f.trip_id,
                                                 .scope_key = f.trip_id,
                                                 .file = "frequencies.txt",
                                                 .line = f.line,
                                                 .field = "trip_id",
                                                 .observed_value = f.trip_id,
                                                 .message = std::move(message),
                                                 .remediation = remediation}));
    };
    if (!ctx.entity_map.trip_by_id.contains(f.trip_id)) {
      emit("FRQ_001", fmt::format("'{}' sefer kodu trips.txt'te tanımlı değil.", f.trip_id),
           "Geçerli bir trip_id kullanın.");
      // An unknown trip stops here; otherwise one wrong trip_id could be reported a second time as
      // a trip without stop times.
      continue;
    }
    if (stop_times_known && !ctx.tables.stop_time_trips.contains(f.trip_id))
      emit("TRP_017", fmt::format("'{}' frekans tabanlı seferin stop_times.txt'te durağı tanımlanmamış.", f.trip_id),
           "stop_times.txt'e bu sefer için durak saatlerini ekleyin.");
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
