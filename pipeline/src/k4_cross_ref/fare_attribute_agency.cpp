/*
 * Checks the agency_id of the fares against the known agencies. An unknown id is reported as
 * FAR_008 for its own row, unless trimming makes it known in a file listed among the whitespace
 * roots. Absent ids are gathered into a single FIN_013 for the feed, raised only when the feed has
 * at most one agency.
 */
#include "pipeline/src/k4_cross_ref/fare_attribute_agency.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_fare_attribute_agencies(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  const auto& fares = ctx.records.fare_attributes;
  const auto& agencies = ctx.entity_map.agency_by_id;
  const bool whitespace_root = ctx.whitespace_roots.contains(std::string_view("fare_attributes.txt"));
  // An unreadable agency.txt says nothing about which agency_ids exist.
  const bool agencies_known =
      std::none_of(fares.begin(), fares.end(), [](const auto& f) { return f.agency_id.has_value(); }) ||
      referenced_files_available(ctx, {"agency.txt"}, "K4::fare_attributes::FAR_008");
  bool fin013_done = false;
  for (const auto& f : fares) {
    if (f.agency_id) {
      // With the agencies unknown, all given ids pass, so one unreadable file does not turn into a
      // notice per fare.
      if (!agencies_known || agencies.contains(*f.agency_id)) continue;
      // Here the white space is the cause and not the reference: " A1" is counted as a suppressed
      // FAR_008 when A1 exists. Outside a whitespace root the same id is reported.
      if (whitespace_root && agencies.contains(k1_parse::text::trim(*f.agency_id))) {
        ctx.whitespace_suppressions.record_n("fare_attributes.txt", "FAR_008", 1);
        continue;
      }
      ctx.notices.push_back(
          notice(ctx.counter, {.rule_id = "FAR_008",
                               .entity_type = EntityType::Fare,
                               .entity_id = f.fare_id,
                               .scope_key = f.fare_id,
                               .file = "fare_attributes.txt",
                               .line = f.line,
                               .field = "agency_id",
                               .observed_value = *f.agency_id,
                               .message = fmt::format("'{}' işletici kodu agency.txt'te tanımlı değil.", *f.agency_id),
                               .remediation = "Geçerli bir agency_id kullanın."}));
    } else if (!fin013_done && ctx.records.agency.size() <= 1) {
      fin013_done = true;
      // The first fare without an id counts them for the whole file: 3 such fares out of 5 give
      // one notice with n = 3, and the flag keeps the later two silent.
      const auto n = std::count_if(fares.begin(), fares.end(), [](const auto& x) { return !x.agency_id; });
      ctx.notices.push_back(notice(
          ctx.counter, {.rule_id = "FIN_013",
                        .entity_type = EntityType::Feed,
                        .file = "fare_attributes.txt",
                        .field = "agency_id",
                        .observed_value = fmt::format("{} missing records", n),
                        .expected_value = "dolu",
                        .message = fmt::format("{} ücret tarifesinde agency_id eksik; tek kuruluşta önerilir.", n),
                        .remediation = "agency_id sütununu ücret tarifeleri için doldurun."}));
    }
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
