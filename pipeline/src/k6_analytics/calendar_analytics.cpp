/*
 * Turns the service calendar into notices about coverage: services with few active dates, long
 * gaps, missing days near today, end dates that are too close or too far, and disagreement with
 * feed_info or with the weekly pattern. The preparation step reduces each dated service to its
 * first and last date, sorted by id, and derives the bounds of the whole feed; the numbered
 * sections then read those shared values. Notices take their numbers from one counter as they are
 * created, so both the order of the sections and the sorting inside them decide the numbering.
 * Sections that need today are skipped when it is not a calendar date, while the others still run.
 */
#include "pipeline/src/k6_analytics/calendar_analytics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/feed_validity.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

// Packs a date into one decimal number, so 9 March 2025 becomes 20250309. Such numbers compare in
// date order, but their difference is not a number of days; code that counts days goes through
// day_number first.
constexpr std::uint32_t yyyymmdd(const k2::common::ServiceDate& d) { return d.year * 10000 + d.month * 100 + d.day; }

std::string join(const std::vector<std::string_view>& ids, std::string_view sep) {
  return fmt::format("{}", fmt::join(ids, sep));
}

// The sort has to come first because std::unique only drops neighbours that are equal. The views
// are reordered, not the text they point to, so the owner of the text must outlive the list.
void sort_unique(std::vector<std::string_view>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The active range of a service that has at least one date. first and last are yyyymmdd values and
// both are active dates. id and dates point into the calendar, so a span must not outlive it.
struct ServiceSpan {
  std::string_view id;
  const ServiceDateSet* dates;
  std::uint32_t first;
  std::uint32_t last;
};

}  // namespace

// Runs the sections in a fixed order and only appends to out. The last section sits behind an
// early return, so a new check that does not need today has to go before it.
void check_calendar_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                              const gtfs_config::ValidatorConfig& config, std::uint32_t today, std::vector<Notice>& out,
                              std::uint32_t& counter) {
  const CalendarBitmap& calendar = calendar_bitmap(derived);

  // 1. Preparation.
  const auto [future_only, jp_earliest] = gtfs_jp_future_only_date(records.is_gtfs_jp, calendar, today);
  // Counts trips by the text of their service_id, leaving out trips whose service_id is empty.
  // Later sections use it to tell services that trips really run from those that only appear in
  // the calendar.
  TextMap<std::uint32_t> trips_per_service;
  for (const k2::trips::TripRecord& t : records.trips) {
    const std::string_view s = k2::trips::TripInternTable::at(records.trip_intern.service_id, t.service_id);
    if (!s.empty()) ++trips_per_service[s];
  }
  // A reference date that is no calendar day has no day number: the checks
  // that count days from it cannot run.
  const std::uint32_t known = known_today(today);
  // Zero serves as "no day" from here on: the gap check tests today_day for it, the other checks
  // test known.
  const std::int64_t today_day = day_number(known);

  // Services with dates, in service_id order so that nothing depends on the
  // calendar's hash order.
  std::vector<ServiceSpan> services;
  services.reserve(calendar.size());
  for (const auto& [id, dates] : calendar) {
    const auto first = dates.min();
    // A service without active dates gets no span, so it cannot affect the feed bounds. The same
    // test makes the dereference of max() below valid, since a set with a smallest date also has a
    // largest one.
    if (!first) continue;
    services.push_back({id, &dates, *first, *dates.max()});
  }
  std::sort(services.begin(), services.end(), [](const ServiceSpan& a, const ServiceSpan& b) { return a.id < b.id; });
  // Both stay empty when no service has a date, and both are set together by the first span, so
  // testing one of them is enough.
  std::optional<std::uint32_t> feed_first, feed_last;
  for (const ServiceSpan& s : services) {
    if (!feed_first || s.first < *feed_first) feed_first = s.first;
    if (!feed_last || s.last > *feed_last) feed_last = s.last;
  }
  // Length of the feed's period with both ends counted: 20250301 to 20250310 is 9 days apart and
  // gives 10. Without dated services it is 0.
  const std::int64_t window =
      !feed_last ? 0 : std::max<std::int64_t>(day_number(*feed_last) - day_number(*feed_first), 0) + 1;

  // Fills in the fields common to notices about one service, so callers give only the rule and its
  // texts. It draws on counter at each call, so call it only for a notice that will be kept.
  const auto service_notice = [&](std::string_view id, notice_factory::Fields fields) {
    fields.entity_type = EntityType::Service;
    fields.entity_id = id;
    fields.scope_key = id;
    return k6_notice(counter, std::move(fields));
  };

  // 2. Per service: short services, long gaps, nothing in the coming days.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::string_view>> gaps;
  for (const ServiceSpan& s : services) {
    const std::uint64_t n = s.dates->size();
    // Short feeds are judged by share, since a fixed number of days would suit them badly. In a
    // 10-day window the limit is 2 days: one active day is reported as 10%, two are not. In a
    // 29-day window the limit is 5.8, so 5 days are reported and 6 are not.
    if (window >= 1 && window <= 29 && static_cast<double>(n) < 0.2 * static_cast<double>(window)) {
      const double share = static_cast<double>(n) * 100.0 / static_cast<double>(window);
      const std::string pct = platform::number_format::fixed(share, 0);
      out.push_back(service_notice(
          s.id,
          {.rule_id = "CAL_010",
           .file = "calendar.txt",
           .observed_value = fmt::format("{}/{} days ({}%)", n, window, pct),
           .expected_value = "≥ %20",
           .message = fmt::format("'{}' takvimi feed'in {} günlük yayın penceresinin yalnızca {} gününde (%{}) aktif.",
                                  s.id, window, n, pct),
           .remediation = "Servis takvimini genişletin ya da bu servisin kısa olduğunu belgeleyin."}));
    } else if (window >= 30 && n <= config.service_gap_days) {
      // From 30 days on the share no longer matters, only the configured number of days. The limit
      // itself is still reported, which is why the expected value reads "greater than".
      out.push_back(service_notice(
          s.id, {.rule_id = "CAL_010",
                 .file = "calendar.txt",
                 .observed_value = fmt::format("{}", n),
                 .expected_value = fmt::format("> {}", config.service_gap_days),
                 .message = fmt::format("'{}' takviminde yalnızca {} aktif gün var.", s.id, n),
                 .remediation = "Servis takvimini genişletin ya da bu servisin kısa olduğunu belgeleyin."}));
    }
    // A gap needs an active date on each side, so a single date cannot have one. The pair of dates
    // is the map key, which brings services with the same gap together in one list.
    if (n >= 2)
      for (const auto& gap : s.dates->idle_gaps(config.big_gap_days)) gaps[gap].push_back(s.id);
    // Only services whose range includes today are tested here. Those that have ended or not begun
    // are handled in the last section, so they do not get this notice as well.
    if (known != 0 && s.first <= known && known <= s.last) {
      const auto next = s.dates->first_at_or_after(known);
      // Today counts as upcoming and so does the last day of the period: with 7 configured days
      // and today 1 March, a next active date of 8 March is enough and 9 March is not.
      const bool upcoming = next && day_number(*next) <= today_day + config.upcoming_service_days;
      // A service that no trip uses is passed over, because its idle days take nothing away from
      // riders.
      const auto trips = trips_per_service.find(s.id);
      if (!upcoming && trips != trips_per_service.end() && trips->second != 0)
        out.push_back(service_notice(
            s.id, {.rule_id = "CAL_021",
                   .file = "calendar.txt",
                   .observed_value = fmt::format("0 / {}", config.upcoming_service_days),
                   .expected_value = fmt::format("≥ 1 / {}", config.upcoming_service_days),
                   .message = fmt::format(
                       "'{}' servisi bugünü kapsıyor ama önümüzdeki {} günde aktif günü yok ({} sefer etkileniyor).",
                       s.id, config.upcoming_service_days, trips->second),
                   .remediation = "Yakın günlerde sefer olmaması kasıtlıysa yok sayın; değilse calendar/calendar_dates "
                                  "ile yakın tarihlere aktif gün ekleyin."}));
    }
  }

  // 3. One notice per gap, whatever the number of services that share it.
  for (auto& [key, ids] : gaps) {
    // p and q are the active dates on either side of the gap. The map is ordered, so notices come
    // out by the start of the gap, then by its end.
    const auto [p, q] = key;
    sort_unique(ids);
    // Counts the days strictly between the two active dates: 20250301 and 20250310 are 9 days
    // apart, which leaves 8 inactive days.
    const std::int64_t inactive =
        std::max<std::int64_t>(std::max<std::int64_t>(day_number(q) - day_number(p), 0) - 1, 0);
    const std::int64_t last_inactive = std::max<std::int64_t>(day_number(q) - 1, 0);
    // True when the inactive days, p + 1 to q - 1, touch the stretch from today to 30 days ahead.
    // With today 1 March, a gap whose first inactive day is 31 March is still near, and one
    // starting on 1 April is not. A gap that ended yesterday, or an unknown today, falls back to
    // CAL_007.
    const bool near = today_day != 0 && last_inactive >= today_day && day_number(p) + 1 <= today_day + 30;
    const std::string label = ids.size() == 1 ? fmt::format("'{}' servisinde", ids[0])
                                              : fmt::format("{} serviste: {}", ids.size(), join(ids, ", "));
    // The notice belongs to the feed, not to a service, so the two dates form the entity id that
    // tells one gap from another.
    Notice n = k6_notice(
        counter,
        {.rule_id = near ? "CAL_012" : "CAL_007",
         .entity_type = EntityType::Feed,
         .entity_id = fmt::format("{}-{}", p, q),
         .file = "calendar.txt",
         .observed_value = fmt::format("{}", inactive),
         .expected_value = fmt::format("< {}", config.big_gap_days),
         .message = near ? fmt::format("{}-{} arası {} günlük yakın dönem inaktif aralık {}.", p, q, inactive, label)
                         : fmt::format("{}-{} arası {} günlük boşluk {}.", p, q, inactive, label),
         .remediation = notice_factory::Remediation::static_text(
             near ? "Bu aralık planlıysa işlem gerekmez; değilse servis takvimini doğrulayın."
                  : "Boşluk kasıtlıysa calendar_dates ile açıklayın; değilse takvimi düzeltin.")});
    n.set_detail("services", join(ids, ","));
    out.push_back(std::move(n));
  }

  // 4. calendar.txt end dates far in the future or close at hand; a today
  // that is no calendar day gives no year or day to compare with.
  if (known != 0) {
    // Dividing by 10000 leaves the year. For today 20250601 and a setting of 10 the limit is 2035,
    // so an end date of 20350101 is reported and 20341231 is not.
    const std::uint32_t limit_year = today / 10000 + config.max_calendar_future_years;
    for (const k2::calendar::CalendarRecord& c : records.calendar) {
      // Both checks in this loop read end_date, so a row without it is passed over. They work row
      // by row, and a service_id that appears in several rows can be reported for each.
      if (!c.end_date) continue;
      const std::uint32_t e = yyyymmdd(*c.end_date);
      if (c.end_date->year >= limit_year)
        out.push_back(service_notice(
            c.service_id, {.rule_id = "CAL_023",
                           .file = "calendar.txt",
                           .line = c.line,
                           .field = "end_date",
                           .observed_value = fmt::format("{}", e),
                           .expected_value = fmt::format("< {}0101", limit_year),
                           .message = fmt::format("'{}' takviminin end_date'i {} — bugünden {} yıl veya daha fazla "
                                                  "ileri; şüpheli/düşük-kaliteli veri (yer-tutucu tarih) olabilir.",
                                                  c.service_id, e, config.max_calendar_future_years),
                           .remediation = "end_date'i gerçek servis bitiş tarihine güncelleyin; uzak-gelecek tarihler "
                                          "genelde yer-tutucu veya hatalıdır."}));
      // A calendar that ends today has 0 days left and gets no notice here, nor does one that has
      // already ended. The last day of the warning period is included.
      const std::int64_t days_left = day_number(e) - today_day;
      if (days_left >= 1 && days_left <= config.feed_expiry_warning_days)
        out.push_back(service_notice(
            c.service_id,
            {.rule_id = "CAL_008",
             .file = "calendar.txt",
             .line = c.line,
             .field = "end_date",
             .observed_value = fmt::format("{}", e),
             .expected_value = fmt::format("> {}", config.feed_expiry_warning_days),
             .message = fmt::format("'{}' takvimi {} tarihinde bitiyor — {} gün kaldı.", c.service_id, e, days_left),
             .remediation = "Feed'i güncellemeyi planlayın."}));
    }
  }

  // 5. Services of trips that run outside the feed_info period.
  if (!records.feed_info.empty() && records.feed_info.front().feed_start_date &&
      records.feed_info.front().feed_end_date && !trips_per_service.empty()) {
    // The period comes from the first feed_info row, and the section runs only if that row gives
    // both dates.
    const std::uint32_t fs = yyyymmdd(*records.feed_info.front().feed_start_date);
    const std::uint32_t fe = yyyymmdd(*records.feed_info.front().feed_end_date);
    std::vector<std::string_view> ids;
    ids.reserve(trips_per_service.size());
    for (const auto& [id, count] : trips_per_service) ids.push_back(id);
    // Sorting the ids keeps the order and numbering of notices independent of the order in which
    // the map is walked.
    std::sort(ids.begin(), ids.end());
    for (std::string_view id : ids) {
      const ServiceDateSet* dates = service_dates(calendar, id);
      if (dates == nullptr || dates->empty()) continue;
      const std::uint32_t lo = *dates->min(), hi = *dates->max();
      // Measures how far the first and last active dates stick out of the period, in calendar days
      // and not in active days. With a period starting on 20250301 and a first date of 20250226,
      // before is 3. A side that stays inside gives 0.
      const std::int64_t before = lo < fs ? std::max<std::int64_t>(day_number(fs) - day_number(lo), 0) : 0;
      const std::int64_t after = hi > fe ? std::max<std::int64_t>(day_number(hi) - day_number(fe), 0) : 0;
      if (before == 0 && after == 0) continue;
      Notice n = service_notice(
          id, {.rule_id = "CAL_014",
               .file = "calendar.txt",
               .field = "feed_start_date|feed_end_date",
               .observed_value = fmt::format("{}..{}", lo, hi),
               .expected_value = fmt::format("{}..{}", fs, fe),
               .message = fmt::format("'{}' servisinin aktif tarihleri ({}–{}) feed_info'nun yetkili dönemi ({}–{}) "
                                      "dışına taşıyor: {} gün önce, {} gün sonra.",
                                      id, lo, hi, fs, fe, before, after),
               .remediation =
                   "Spec bu dönem dışındaki veriyi olası servis bilgisi olarak tavsiye eder; tüketiciler onu yetkili "
                   "saymaz. Dönem bilinçliyse işlem gerekmez, değilse feed_start_date/feed_end_date'i güncelleyin."});
      n.set_detail("days_before", fmt::format("{}", before));
      n.set_detail("days_after", fmt::format("{}", after));
      out.push_back(std::move(n));
    }
  }

  // 6. Services whose exceptions outweigh their weekly pattern.
  if (!records.calendar_dates.row_count.empty()) {
    // try_emplace keeps the first row when a service_id is repeated, so later duplicates do not
    // change the result. The stored pointers refer to records.calendar.
    TextMap<const k2::calendar::CalendarRecord*> first_record;
    for (const k2::calendar::CalendarRecord& c : records.calendar) first_record.try_emplace(c.service_id, &c);
    std::vector<std::pair<std::string_view, std::uint32_t>> counts;
    counts.reserve(records.calendar_dates.row_count.size());
    for (const auto& [id, k] : records.calendar_dates.row_count) counts.emplace_back(id.view(), k);
    std::sort(counts.begin(), counts.end());
    for (const auto& [id, k] : counts) {
      const ServiceDateSet* dates = service_dates(calendar, id);
      const std::uint64_t a = dates == nullptr ? 0 : dates->size();
      const auto rec = first_record.find(id);
      // A service defined only by calendar_dates has no base pattern to deviate from, and one
      // without active dates gives no total to compare with.
      if (rec == first_record.end() || a == 0) continue;
      const k2::calendar::CalendarRecord& c = *rec->second;
      // A calendar row with no weekday set to 1 has no weekly pattern either. Its dates come from
      // the exceptions by design, so a large number of them is not a deviation.
      const bool weekly = c.monday == 1u || c.tuesday == 1u || c.wednesday == 1u || c.thursday == 1u ||
                          c.friday == 1u || c.saturday == 1u || c.sunday == 1u;
      // The half is rounded down: with 5 active dates it is 2, so 3 exceptions are reported and 2
      // are not. With a single active date, one exception is enough.
      if (weekly && k > a / 2)
        out.push_back(service_notice(
            id,
            {.rule_id = "CLD_007",
             .file = "calendar_dates.txt",
             .observed_value = fmt::format("{} exception", k),
             .message = fmt::format("'{}' takviminde {} özel gün tanımı — temel programdan çok sapma.", id, k),
             .remediation =
                 "calendar.txt base schedule'ı güncellemeyi tercih edin; calendar_dates'i istisnalar için kullanın."}));
    }
  }

  // 7. Against today: not started yet, expired, too far ahead.
  if (known == 0 || calendar.empty()) return;
  if (feed_first && *feed_first > today) {
    // The notice is held back from out until its wording is settled, since the GTFS-JP case below
    // rewrites parts of it.
    Notice n = k6_notice(
        counter, {.rule_id = "CAL_015",
                  .entity_type = EntityType::Feed,
                  .file = "calendar.txt",
                  .observed_value = fmt::format("{}", *feed_first),
                  .expected_value = fmt::format("≤ {}", today),
                  .message = fmt::format(
                      "Feed'in en erken servis tarihi {}; bu tarih henüz gelmedi — seferler bugün için mevcut değil.",
                      *feed_first),
                  .remediation = "Feed yayınlama zamanlamasını gözden geçirin ya da calendar.txt'i düzeltin."});
    // The rule id, dates and number stay as they were; only the severity, the texts and the
    // details change. Comparing the two earliest dates makes sure the milder text describes the
    // same date as the notice.
    if (future_only && jp_earliest == *feed_first) {
      n.severity = gtfs_core::enums::Severity::INFO;
      n.message = fmt::format(
          "Yaklaşan servis veri kümesi — GTFS-JP feed'indeki tüm aktif servis tarihleri gelecekte başlıyor ({}); bu "
          "beklenen yayınlama deseni kalite skorunu etkilemez.",
          *feed_first);
      n.remediation = "İşlem gerekmez; servis başlangıç tarihinden önce bu GTFS-JP veri kümesini yayınlayın.";
      n.set_detail("first_service_date", fmt::format("{}", *feed_first));
      n.set_detail("message_variant", "future_only_jp");
    }
    out.push_back(std::move(n));
  }
  // True as soon as one service has had its first date, even if that service has since expired.
  // The notices for services not yet started are then dropped for the whole feed.
  const bool started =
      std::any_of(services.begin(), services.end(), [&](const ServiceSpan& s) { return s.first <= today; });
  std::vector<std::pair<std::string_view, std::uint32_t>> not_started;
  std::map<std::uint32_t, std::vector<std::string_view>> expired;
  for (const ServiceSpan& s : services) {
    if (s.first > today && !started) not_started.emplace_back(s.id, s.first);
    // Grouping by last active date gives one notice for services that ran out on the same day, in
    // date order. A service whose last date is today has not expired yet.
    if (s.first <= today && s.last < today) expired[s.last].push_back(s.id);
  }
  // When this flag is set, the feed-level notice already covers the late start, so separate
  // notices for the services would only repeat it.
  if (!future_only) {
    std::sort(not_started.begin(), not_started.end());
    for (const auto& [id, lo] : not_started)
      out.push_back(service_notice(
          id,
          {.rule_id = "CAL_017",
           .file = "calendar.txt",
           .field = "start_date",
           .observed_value = fmt::format("{}", lo),
           .expected_value = fmt::format("≤ {}", today),
           .message = fmt::format(
               "'{}' takvimi henüz başlamamış; en erken aktif tarih {}. Feed'de bugün aktif olan hiçbir servis yok.",
               id, lo),
           .remediation = "Takvim başlangıç tarihini veya calendar_dates.txt girişlerini gözden geçirin."}));
  }
  for (auto& [last, ids] : expired) {
    sort_unique(ids);
    Notice n = k6_notice(
        counter,
        {.rule_id = "CAL_013",
         .entity_type = EntityType::Feed,
         .entity_id = fmt::format("{}", last),
         .file = "calendar.txt",
         .field = "end_date",
         .observed_value = fmt::format("{}", last),
         .expected_value = fmt::format("≥ {}", today),
         .message =
             ids.size() == 1
                 ? fmt::format(
                       "'{}' takviminin süresi dolmuş (son aktif tarih: {}) — bu servise ait seferler bugün için "
                       "bulunamaz.",
                       ids[0], last)
                 : fmt::format(
                       "Son aktif tarihi {} olan {} servisin süresi dolmuş: {} — bu servislere ait seferler bugün "
                       "için bulunamaz.",
                       last, ids.size(), join(ids, ", ")),
         .remediation = "Feed'i yeni geçerlilik tarihleriyle güncelleyin veya servisleri silin."});
    n.set_detail("services", join(ids, ","));
    out.push_back(std::move(n));
  }
  // Exactly 730 days ahead is still accepted. The test against zero keeps a last date without a
  // day number out of the comparison.
  if (feed_last && day_number(*feed_last) != 0 && day_number(*feed_last) > today_day + 730)
    out.push_back(k6_notice(
        counter,
        {.rule_id = "CAL_016",
         .entity_type = EntityType::Feed,
         .file = "calendar.txt",
         .observed_value = fmt::format("{}", *feed_last),
         .expected_value = "≤ +2 years",
         .message = fmt::format(
             "Feed'in en son servis tarihi {} — bugünden 2 yıldan fazla ileride; bu veri bozuk olabilir.", *feed_last),
         .remediation = "Servis takvimini gerçekçi bir bitiş tarihiyle sınırlandırın."}));
}

}  // namespace gtfs_pipeline::k6_analytics
