/*
 * Compares the agencies with the feed and with one another, and appends what disagrees to
 * ctx.notices. The comparison with the feed language comes first and also runs for a single
 * agency, giving one notice per differing agency. The steps after it look for differences between
 * agencies and for routes and fares that name no agency; they share one early return that needs at
 * least two agencies. Each of those later steps adds at most one summary notice, so its observed
 * value carries a list or a count instead of a single record.
 */
#include "pipeline/src/k4_cross_ref/agency_consistency.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "platform/tz/tz.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

// Sorting has to come first because std::unique drops only neighbouring duplicates. For tr, en, tr
// the sort gives en, tr, tr and the result is en, tr, so its size is the number of different
// values and its order does not depend on row order.
std::vector<std::string> sorted_distinct(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::string joined(const std::vector<std::string>& values) { return absl::StrJoin(values, ", "); }

}  // namespace

void check_agency_consistency(SectionContext& ctx) {
  const auto& agencies = ctx.records.agency;

  // Languages are compared in lower case; the texts themselves are reported as stored.
  if (!ctx.records.feed_info.empty() && !ctx.records.feed_info.front().feed_lang.empty()) {
    // The first feed_info row alone decides the feed language; an absent row or an empty feed_lang
    // skips the whole comparison.
    const std::string& feed_lang = ctx.records.feed_info.front().feed_lang;
    const std::string feed_lower = platform::unicode::to_lower(feed_lang);
    for (const auto& a : agencies) {
      // An agency that states no language cannot contradict the feed, so a missing and an empty
      // value are both passed over.
      if (!a.agency_lang || a.agency_lang->empty()) continue;
      // The whole text has to match apart from case: TR agrees with tr, but tr-TR against tr is
      // reported.
      if (platform::unicode::to_lower(*a.agency_lang) == feed_lower) continue;
      ctx.notices.push_back(
          notice(ctx.counter,
                 {.rule_id = "AGN_013",
                  .entity_type = EntityType::Agency,
                  .entity_id = a.agency_id,
                  .scope_key = a.agency_id,
                  .file = "agency.txt",
                  .field = "agency_lang",
                  .observed_value = *a.agency_lang,
                  .expected_value = feed_lang,
                  .message = fmt::format("agency_lang '{}' feed_info.txt'deki feed_lang '{}' ile uyuşmuyor.",
                                         *a.agency_lang, feed_lang),
                  .remediation = "agency.txt'teki agency_lang değerini feed_info.feed_lang ile uyumlu hale getirin."}));
    }
  }

  const std::size_t agency_count = agencies.size();
  // With fewer than two agencies there is nothing to tell apart, and a route or fare without
  // agency_id is not ambiguous. Everything below relies on this return.
  if (agency_count < 2) return;

  std::vector<std::string> langs;
  for (const auto& a : agencies)
    if (a.agency_lang && !a.agency_lang->empty()) langs.push_back(platform::unicode::to_lower(*a.agency_lang));
  langs = sorted_distinct(std::move(langs));
  // Two different lowered texts are enough. TR and tr fold into one entry and stay silent, while
  // tr and en give the list "en, tr", shown in its lowered form.
  if (langs.size() >= 2) {
    const std::string list = joined(langs);
    ctx.notices.push_back(
        notice(ctx.counter,
               {.rule_id = "AGN_017",
                .entity_type = EntityType::Feed,
                .file = "agency.txt",
                .field = "agency_lang",
                .observed_value = list,
                .message = fmt::format(
                    "Feed'deki agency'ler farklı agency_lang değerleri taşıyor ({}) — diller arası tutarsızlık.", list),
                .remediation =
                    "Aynı feed'deki agency'lerin agency_lang değerlerini tutarlı hale getirin (çok dilli ağ ise yok "
                    "sayılabilir)."}));
  }

  // Names are compared as texts: an alias and its zone count as two zones.
  std::vector<std::string> zones;
  for (const auto& a : agencies) {
    const std::string_view tz = k1_parse::text::trim(a.agency_timezone);
    // Blank and unknown zone names are left out, so a misspelt name does not count as a second
    // zone. Trimming first makes a padded name equal to the plain one.
    if (!tz.empty() && platform::tz::is_known(tz)) zones.emplace_back(tz);
  }
  zones = sorted_distinct(std::move(zones));
  if (zones.size() >= 2)
    ctx.notices.push_back(notice(ctx.counter, {.rule_id = "AGN_005",
                                               .entity_type = EntityType::Agency,
                                               .file = "agency.txt",
                                               .field = "agency_timezone",
                                               .observed_value = joined(zones),
                                               .message = "Birden fazla işletici farklı timezone değeri kullanıyor.",
                                               .remediation = "Tüm işleticilerde aynı IANA timezone'u kullanın."}));

  // Routes with an empty route_id are not counted. The test on agency_id is for presence only.
  const auto routes_without = std::count_if(ctx.records.routes.begin(), ctx.records.routes.end(),
                                            [](const auto& r) { return !r.route_id.empty() && !r.agency_id; });
  if (routes_without > 0)
    ctx.notices.push_back(notice(
        ctx.counter, {.rule_id = "AGN_011",
                      .entity_type = EntityType::Feed,
                      .file = "routes.txt",
                      .field = "agency_id",
                      .observed_value = fmt::format("{} routes", routes_without),
                      .expected_value = "dolu",
                      .message = fmt::format(
                          "Feed'de {} işletici var; {} hatta agency_id belirtilmemiş — hangi işleticinin çalıştırdığı "
                          "belirlenemiyor.",
                          agency_count, routes_without),
                      .remediation = "Birden fazla kuruluş olduğunda tüm hatların agency_id alanını doldurun."}));

  // Fares are counted under the same rule as routes but in a notice of their own, told apart by
  // its file. With 3 agencies and 5 fares of which 2 lack agency_id, the message names 3 and 2.
  const auto fares_without = std::count_if(ctx.records.fare_attributes.begin(), ctx.records.fare_attributes.end(),
                                           [](const auto& f) { return !f.agency_id; });
  if (fares_without > 0)
    ctx.notices.push_back(
        notice(ctx.counter,
               {.rule_id = "AGN_011",
                .entity_type = EntityType::Feed,
                .file = "fare_attributes.txt",
                .field = "agency_id",
                .observed_value = fmt::format("{} ücret", fares_without),
                .expected_value = "dolu",
                .message = fmt::format(
                    "Feed'de {} işletici var; {} ücret kaydında agency_id belirtilmemiş — hangi işleticinin ücreti "
                    "olduğu belirlenemiyor.",
                    agency_count, fares_without),
                .remediation =
                    "Birden fazla kuruluş olduğunda tüm fare_attributes kayıtlarının agency_id alanını doldurun."}));
}

}  // namespace gtfs_pipeline::k4_cross_ref
