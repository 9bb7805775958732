/*
 * Judges one feed_info record by its start and end dates, first against a reference day and then
 * against each other, and appends a notice to the output list for each condition that holds. Dates
 * travel in two forms: packed YYYYMMDD numbers decide which comes first, while day numbers measure
 * how far apart two dates lie. The comparisons with the reference day are skipped when it is 0,
 * but the length of the window is still checked as long as both dates are present. The notices
 * share one counter, so the order of the checks is also the order of the output.
 */
#include "pipeline/src/k6_analytics/feed_validity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using k2::common::ServiceDate;

namespace {

// 7 March 2025 packs to 20250307. With two digits each for month and day, comparing packed values
// orders dates by calendar, but subtracting them does not give days.
constexpr std::uint32_t yyyymmdd(const ServiceDate& d) { return d.year * 10000 + d.month * 100 + d.day; }

// The last test catches year 0: 31 December of year 0 packs to 1231. Distances are computed only
// after this test, as a date with a zero part has no usable day number.
bool malformed(const ServiceDate& d) { return d.day == 0 || d.month == 0 || yyyymmdd(d) < 10000; }

// The qualified name is needed: unqualified, day_number would find this overload itself and hide
// the one that takes a packed number.
std::int64_t day_number(const ServiceDate& d) { return k6_analytics::day_number(yyyymmdd(d)); }

std::string date_text(const ServiceDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

// A value made only of white space counts as absent, just like a missing one.
bool has_text(const std::optional<std::string>& s) { return s && !platform::unicode::trim_white_space(*s).empty(); }

// today is a calendar date here, never malformed.
std::int64_t today_number(std::uint32_t today) { return k6_analytics::day_number(today); }

}  // namespace

bool is_calendar_date(std::uint32_t v) {
  const std::uint32_t y = v / 10000;
  // 20240229 splits into 2024, 2 and 29. The year bounds turn away 0 and values with more than
  // eight digits: 100000101 would give year 10000.
  return y >= 1 && y <= 9999 && k2::common::is_valid_calendar_date(y, v / 100 % 100, v % 100);
}

// 0 is not a calendar date either, so it stays 0 and applying this twice changes nothing.
std::uint32_t known_today(std::uint32_t today) { return is_calendar_date(today) ? today : 0; }

// A non-zero today goes to the day arithmetic without another test, so an unchecked value has to
// pass through known_today first.
void check_feed_validity(const k2::feed_info::FeedInfoRecord& info, std::uint32_t today, std::uint32_t warning_days,
                         bool future_only, std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter) {
  const std::optional<ServiceDate>& start = info.feed_start_date;
  const std::optional<ServiceDate>& end = info.feed_end_date;
  // Sets the entity type and file shared by the feed_info notices; the checks fill in the rest.
  // The fields come by value so that they can be moved on.
  const auto feed_notice = [&](notice_factory::Fields fields) {
    fields.entity_type = EntityType::Feed;
    fields.file = "feed_info.txt";
    return k6_notice(counter, std::move(fields));
  };

  // The contact check sits in this block although it uses no date, so it too is silent when today
  // is unknown. TODAY_FEED_VALIDITY_CHECKS names the rules of this block and must change with it.
  if (today != 0) {
    const std::int64_t today_day = today_number(today);
    // Strictly earlier: a feed that ends today has not expired and falls to FIN_019 with 0 days
    // left.
    if (end && yyyymmdd(*end) < today)
      out.push_back(
          feed_notice({.rule_id = "FIN_010",
                       .field = "feed_end_date",
                       .observed_value = date_text(*end),
                       .expected_value = "≥ today",
                       .message = fmt::format(
                           "Feed'in geçerlilik süresi {}-{:02}-{:02} tarihinde dolmuş; mevcut veriler güncel değil.",
                           end->year, end->month, end->day),
                       .remediation = "feed_info.txt'deki feed_end_date'i güncel tutun ve yeni bir feed yayınlayın."}));
    // future_only silences this rule alone; the other checks ignore it.
    if (start && yyyymmdd(*start) > today && !future_only)
      out.push_back(feed_notice(
          {.rule_id = "FIN_016",
           .field = "feed_start_date",
           .observed_value = date_text(*start),
           .expected_value = "≤ today",
           .message = fmt::format("feed_start_date ({}-{:02}-{:02}) henüz gelmedi — feed bugün için aktif değil.",
                                  start->year, start->month, start->day),
           .remediation = "feed_start_date'i geçmiş veya bugüne ayarlayın ya da feed'i doğru zamanda yayınlayın."}));
    // 730 is twice 365, so a leap day shortens the allowance: from 2024-01-15 the last accepted
    // end is 2026-01-14.
    if (end && !malformed(*end) && day_number(*end) > today_day + 730)
      out.push_back(
          feed_notice({.rule_id = "FIN_017",
                       .field = "feed_end_date",
                       .observed_value = date_text(*end),
                       .expected_value = "≤ +2 years",
                       .message = fmt::format(
                           "feed_end_date ({}-{:02}-{:02}) bugünden 2 yıldan fazla ileride — muhtemelen yanlış değer.",
                           end->year, end->month, end->day),
                       .remediation = "feed_end_date'i gerçekçi bir bitiş tarihiyle güncelleyin."}));
    // Either contact is enough; the notice needs both to be missing or blank.
    if (!has_text(info.feed_contact_email) && !has_text(info.feed_contact_url))
      out.push_back(feed_notice(
          {.rule_id = "FIN_018",
           .field = "feed_contact_email",
           .message = "feed_info.txt'te teknik iletişim bilgisi yok (feed_contact_email veya feed_contact_url).",
           .remediation = "Öneri: feed_info.txt'e feed_contact_email veya feed_contact_url ekleyin. Bu alanlar GTFS "
                          "Spec'te isteğe bağlıdır."}));
    // The exact complement of the FIN_010 condition, so a feed never gets both notices.
    if (end && yyyymmdd(*end) >= today) {
      // A malformed end date counts as 0 days left and therefore meets any threshold.
      const std::int64_t left = malformed(*end) ? 0 : std::max<std::int64_t>(day_number(*end) - today_day, 0);
      // Inclusive: with today 20250310 and a threshold of 14, an end on 24 March is reported and
      // one on 25 March is not.
      if (left <= static_cast<std::int64_t>(warning_days)) {
        gtfs_core::notice::Notice n = feed_notice(
            {.rule_id = "FIN_019",
             .field = "feed_end_date",
             .observed_value = date_text(*end),
             .expected_value = fmt::format("> +{}", warning_days),
             .message = fmt::format(
                 "Feed'in geçerlilik süresi {}-{:02}-{:02} tarihinde doluyor — {} gün kaldı (uyarı eşiği: {} gün).",
                 end->year, end->month, end->day, left, warning_days),
             .remediation = "Yeni bir feed versiyonu yayınlamaya hazırlanın."});
        n.set_detail("days_left", fmt::format("{}", left));
        n.set_detail("warning_days", fmt::format("{}", warning_days));
        out.push_back(std::move(n));
      }
    }
  }

  // From here on the dates are compared only with each other, so today plays no part.
  if (!start || !end) return;
  const std::int64_t start_day = malformed(*start) ? 0 : day_number(*start);
  // The end day is not counted: 1 to 7 March gives 6 and is reported, 1 to 8 March gives 7 and
  // passes. An end before the start, or a malformed end, gives 0 and so lands in FIN_020.
  const std::int64_t window = malformed(*end) ? 0 : std::max<std::int64_t>(day_number(*end) - start_day, 0);
  if (window < 7)
    out.push_back(feed_notice(
        {.rule_id = "FIN_020",
         .observed_value = fmt::format("{}", window),
         .expected_value = "≥7",
         .message = fmt::format("Feed geçerlilik penceresi yalnızca {} gün ({}-{:02}-{:02} → {}-{:02}-{:02}) — "
                                "operasyonel kullanım için çok kısa.",
                                window, start->year, start->month, start->day, end->year, end->month, end->day),
         .remediation = "feed_start_date ve feed_end_date değerlerini gerçek hizmet dönemiyle güncelleyin."}));
  // 1825 is five times 365. The year count is truncated, so a window of 2200 days is shown as 6
  // years.
  if (!malformed(*end) && window > 1825) {
    const std::int64_t years = window / 365;
    out.push_back(feed_notice(
        {.rule_id = "CAL_020",
         .observed_value = fmt::format("{} years", years),
         .expected_value = "≤5 years",
         .message =
             fmt::format("Feed geçerlilik penceresi {} gün (~{} yıl) — gerçekçi olmayan zaman dilimi.", window, years),
         .remediation = "feed_start_date ve feed_end_date değerlerini gerçekçi hizmet dönemine göre düzenleyin."}));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
