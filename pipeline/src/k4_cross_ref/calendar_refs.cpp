/*
 * Looks for calendar services that have ended, are unused or never run, and for trip services left
 * without an active day when calendar.txt has no records. The first function works from the
 * calendar rows and the second only when there are none, so for one feed at most one of them
 * reports. Both build sets of service ids from the trips and the added dates, then test
 * membership. Checks that depend on another file first ask whether it is available.
 */
#include "pipeline/src/k4_cross_ref/calendar_refs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"
#include "pipeline/src/k6_analytics/feed_validity.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::trips::TripInternTable;

// Trips hold an interned service_id, which the table turns back into text. The set has one entry
// per distinct service and can include the empty text, so callers skip empty ids themselves.
TextSet trip_services(const k2::EntityRecords& records) {
  TextSet out;
  for (const auto& t : records.trips) out.insert(TripInternTable::at(records.trip_intern.service_id, t.service_id));
  return out;
}

// Services with at least one added date (exception_type 1).
TextSet added_services(const k2::calendar_dates::CalendarDateIndex& index) {
  TextSet out;
  for (const auto& [service, dates] : index.added_dates)
    if (!dates.empty()) out.insert(service.view());
  return out;
}

}  // namespace

void check_calendar_references(SectionContext& ctx) {
  // A today that is no calendar day cannot tell an ended service from one
  // that still runs: the check against it does not run and is listed.
  const bool today_known = k6_analytics::is_calendar_date(ctx.today);
  // Done before the return for an empty calendar, so the skipped check is listed even when there
  // are no rows. A today of 0 is not listed.
  if (ctx.today != 0 && !today_known) ctx.skipped.emplace_back(TODAY_CALENDAR_REFERENCE_CHECK);

  const auto& calendar = ctx.records.calendar;
  if (calendar.empty()) return;

  const bool all_ended =
      today_known && std::all_of(calendar.begin(), calendar.end(), [&](const auto& c) {
        // Builds the date as a number in the form of ctx.today: 9 March 2024 gives 20240000 + 300
        // + 9 = 20240309. The comparison is strict, so a service ending today still runs, and one
        // row without end_date is enough to prevent the notice. The return above matters too, as
        // all_of is true for an empty list.
        return c.end_date && c.end_date->year * 10000u + c.end_date->month * 100u + c.end_date->day < ctx.today;
      });
  if (all_ended) {
    // Only rows with a service_id are counted for the message, while the decision above covers
    // every row, so the number can be lower than the row count.
    const auto n = std::count_if(calendar.begin(), calendar.end(), [](const auto& c) { return !c.service_id.empty(); });
    ctx.notices.push_back(notice(
        ctx.counter,
        {.rule_id = "CAL_009",
         .entity_type = EntityType::Feed,
         .file = "calendar.txt",
         .observed_value = std::to_string(n),
         .message = fmt::format("Feed'deki tüm calendar.txt servislerinin end_date'i geçmişte kaldı ({} servis).", n),
         .remediation = "Feed'in geçerlilik tarihlerini güncelleyin."}));
  }

  const auto emit = [&](const k2::calendar::CalendarRecord& c, notice_factory::Fields fields) {
    fields.entity_type = EntityType::Service;
    fields.entity_id = c.service_id;
    fields.scope_key = c.service_id;
    fields.file = "calendar.txt";
    fields.line = c.line;
    ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
  };

  // An unreadable trips.txt would make every service look unused.
  if (referenced_files_available(ctx, {"trips.txt"}, "K4::calendar::CAL_011")) {
    const TextSet used = trip_services(ctx.records);
    for (const auto& c : calendar) {
      // Rows without a service_id cannot be matched to a trip and are left out.
      if (c.service_id.empty() || used.contains(c.service_id)) continue;
      emit(c, {.rule_id = "CAL_011",
               .field = "service_id",
               .observed_value = c.service_id,
               .message = fmt::format("'{}' takvimi hiçbir sefer tarafından kullanılmıyor.", c.service_id),
               .remediation = "Kullanılmayan servisi silin veya bir sefere atayın."});
    }
  }

  if (referenced_files_available(ctx, {"calendar_dates.txt"}, "K4::calendar::CAL_018")) {
    const TextSet added = added_services(ctx.records.calendar_dates);
    for (const auto& c : calendar) {
      if (c.service_id.empty()) continue;
      // An absent day flag counts the same as 0; one flag that is set and not 0 makes the service
      // weekly.
      const bool runs_weekly = (c.monday && *c.monday != 0) || (c.tuesday && *c.tuesday != 0) ||
                               (c.wednesday && *c.wednesday != 0) || (c.thursday && *c.thursday != 0) ||
                               (c.friday && *c.friday != 0) || (c.saturday && *c.saturday != 0) ||
                               (c.sunday && *c.sunday != 0);
      // A single added date is enough to keep a service with seven zero days quiet. Removed dates
      // do not help, since added_services does not look at them.
      if (runs_weekly || added.contains(c.service_id)) continue;
      emit(c,
           {.rule_id = "CAL_018",
            .field = "monday|tuesday|wednesday|thursday|friday|saturday|sunday",
            .message = fmt::format("'{}' takviminde haftanın tüm günleri pasif (0) ve calendar_dates.txt'te aktif gün "
                                   "(exception_type=1) de tanımlı değil; bu servis hiç çalışmaz.",
                                   c.service_id),
            .remediation = "Haftalık günlerden en az birini 1 yapın ya da calendar_dates.txt'e bu servis için "
                           "exception_type=1 kayıt ekleyin."});
    }
  }
}

void check_calendar_date_references(SectionContext& ctx) {
  const auto& index = ctx.records.calendar_dates;
  // True when calendar_dates mentions a service in some way, even if only to remove dates.
  // Together with an empty calendar and at least one trip, this marks a feed that relies on
  // calendar_dates alone.
  const bool names_services = !index.first_line.empty() || !index.added_dates.empty() || !index.removed_dates.empty();
  if (!ctx.records.calendar.empty() || !names_services || ctx.records.trips.empty()) return;
  // calendar.txt that could not be read is not a calendar-dates-only feed.
  if (!referenced_files_available(ctx, {"calendar.txt"}, "K4::calendar_dates::CLD_004")) return;

  const TextSet added = added_services(index);
  std::vector<std::string_view> missing;
  for (const std::string_view s : trip_services(ctx.records))
    if (!s.empty() && !added.contains(s)) missing.push_back(s);
  // The services come out of a set, so they are sorted to give the notices an order that does not
  // depend on its iteration.
  std::sort(missing.begin(), missing.end());
  for (const std::string_view s : missing) {
    // A service that trips use but first_line does not hold is still reported, with no line
    // number.
    std::optional<std::uint64_t> line;
    if (const auto it = index.first_line.find(s); it != index.first_line.end()) line = it->second;
    ctx.notices.push_back(notice(
        ctx.counter,
        {.rule_id = "CLD_004",
         .entity_type = gtfs_core::enums::EntityType::Service,
         .entity_id = std::string(s),
         .scope_key = std::string(s),
         .file = "calendar_dates.txt",
         .line = line,
         .field = "service_id",
         .observed_value = std::string(s),
         .message =
             fmt::format("calendar.txt yok; service_id '{}' için exception_type=1 (aktif gün) kaydı bulunamadı.", s),
         .remediation = "calendar.txt'i ekleyin ya da her servis için en az bir exception_type=1 kaydı tanımlayın."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
