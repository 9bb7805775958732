/*
 * Walks the stop records once and reports parents, location types, levels and access values that
 * contradict each other or name something undefined. A parent id is resolved through the entity
 * map to an index into the same stop records, so a check can read the parent's own location_type.
 * Ids used by pathways and by stop_times.txt come in as sets, which turns those checks into
 * lookups. Findings go straight to the context's notice list, so they follow the order of the
 * stops and, within one stop, the numbered steps.
 */
#include "pipeline/src/k4_cross_ref/stop_hierarchy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// The stop-time tables in the context must be filled before this call: while stop_time_stop_ids is
// empty, step 3 reports nothing.
void check_stop_hierarchy(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  const auto& stops = ctx.records.stops;
  const auto& stop_by_id = ctx.entity_map.stop_by_id;

  // Gathered once before the loop, so step 7 needs one lookup per stop instead of a scan of the
  // pathways. An empty endpoint does no harm, because stops without an id are skipped.
  TextSet pathway_endpoints;
  for (const auto& p : ctx.records.pathways) {
    pathway_endpoints.insert(p.from_stop_id);
    pathway_endpoints.insert(p.to_stop_id);
  }

  // The record a stop id leads to; none when the index is empty, misses the
  // id, or points beyond the records.
  const auto find_stop = [&](std::string_view id) -> const k2::stops::StopRecord* {
    const auto it = stop_by_id.find(id);
    if (it == stop_by_id.end() || it->second >= stops.size()) return nullptr;
    return &stops[it->second];
  };
  // An absent location_type gives no observed value, not "0", so a notice can tell a blank field
  // from a written zero.
  const auto lt_text = [](std::optional<std::uint32_t> lt) -> OptText {
    return lt ? OptText(std::to_string(*lt)) : std::nullopt;
  };

  // Levels unknown only because levels.txt could not be read are not reported.
  const bool levels_known =
      std::none_of(stops.begin(), stops.end(), [](const auto& s) { return !s.stop_id.empty() && s.level_id; }) ||
      referenced_files_available(ctx, {"levels.txt"}, "K4::stops::STP_015");

  for (const auto& s : stops) {
    // The id serves as entity_id and scope_key of the notices below, so a stop without one is
    // passed over entirely.
    if (s.stop_id.empty()) continue;
    // Two views of one field. A value of two blanks is non-empty in `parent` but empty in
    // `trimmed_parent`: step 1 skips it, step 2 treats the parent as missing, and steps 4, 6 and 7
    // treat it as present. Swapping the views changes which rules fire.
    const std::string_view parent = s.raw.get("parent_station").value_or(std::string_view());
    const std::string_view trimmed_parent = k1_parse::text::trim(parent);
    // Stays optional so that blank and 0 remain distinct. A comparison such as `lt == 4u` is false
    // when the value is absent.
    const std::optional<std::uint32_t> lt = s.location_type;
    // Adds what the notices of this stop share; the caller supplies the rule, the field and the
    // texts.
    const auto emit = [&](notice_factory::Fields fields) {
      fields.entity_type = EntityType::Stop;
      fields.entity_id = s.stop_id;
      fields.scope_key = s.stop_id;
      fields.file = "stops.txt";
      fields.line = s.line;
      ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
    };

    // 1. The parent is looked up as written, surrounding blanks included.
    if (!trimmed_parent.empty()) {
      // An unknown parent yields STP_009 alone, as there is no record to read a type from.
      // Boarding areas (4) are exempt from the station rule because step 4 wants a platform above
      // them. A parent with a blank location_type does fail the rule, and its notice carries no
      // observed value.
      const auto* p = find_stop(parent);
      if (!p)
        emit({.rule_id = "STP_009",
              .field = "parent_station",
              .observed_value = std::string(parent),
              .message = fmt::format("parent_station '{}' stops.txt'te tanımlı değil.", parent),
              .remediation = "Geçerli bir stop_id'yi parent_station olarak kullanın."});
      else if (!(p->location_type == 1u) && !(lt == 4u))
        emit({.rule_id = "STP_010",
              .field = "parent_station",
              .observed_value = lt_text(p->location_type),
              .expected_value = "1",
              .message = fmt::format("'{}' istasyonunun location_type'ı 1 (station) olmalı.", parent),
              .remediation = "parent_station olarak yalnızca location_type=1 olan duraklarla referans verin."});
    }

    // 2.
    if (lt) {
      // Types 2, 3 and 4 need a parent and type 1 must not have one; type 0 may go either way. For
      // example, type 3 with a parent of blanks gives STP_011, since the trimmed text decides.
      if ((*lt == 2 || *lt == 3 || *lt == 4) && trimmed_parent.empty())
        emit({.rule_id = "STP_011",
              .field = "parent_station",
              .expected_value = "must be set",
              .message = fmt::format("location_type={} olan durak için parent_station zorunludur.", *lt),
              .remediation = "Bu durak tipine bir istasyon (location_type=1) parent_station olarak atayın."});
      else if (*lt == 1 && !trimmed_parent.empty())
        emit({.rule_id = "STP_036",
              .field = "parent_station",
              .observed_value = std::string(parent),
              .expected_value = "must be empty",
              .message = fmt::format(
                  "İstasyon '{}' (location_type=1) parent_station='{}' içeriyor; istasyonlar üst varlık olarak "
                  "parent_station içermemelidir.",
                  s.stop_id, parent),
              .remediation = "İstasyondan parent_station alanını kaldırın; sadece location_type 2/3/4 için "
                             "parent_station gerekir."});
    }

    // 3.
    if (!ctx.tables.stop_time_stop_ids.empty() && ctx.tables.stop_time_stop_ids.contains(s.stop_id) && lt && *lt != 0)
      emit({.rule_id = "STP_012",
            .field = "location_type",
            .observed_value = std::to_string(*lt),
            .expected_value = "0 or empty",
            .message =
                fmt::format("stop_id '{}' stop_times'ta kullanılıyor ama location_type={} (sadece 0 veya boş olmalı).",
                            s.stop_id, *lt),
            .remediation = "stop_times'ta yalnızca location_type=0 (veya boş) olan durakları kullanın."});

    // 4. From here on the parent counts as written: blanks are a parent.
    if (lt == 4u && !parent.empty()) {
      // An unknown parent was already reported in step 1 and is passed over here. A parent whose
      // location_type is blank counts as a platform; one with type 1 is reported as "S1
      // (location_type=1)".
      const auto* p = find_stop(parent);
      if (p && p->location_type && *p->location_type != 0)
        emit({.rule_id = "STP_021",
              .field = "parent_station",
              .observed_value = fmt::format("{} (location_type={})", parent, *p->location_type),
              .expected_value = "location_type=0",
              .message = fmt::format("Boarding area '{}' için parent_station '{}' platform (location_type=0) olmalı.",
                                     s.stop_id, parent),
              .remediation =
                  "Boarding area'nın parent_station'ını location_type=0 olan bir platform olarak ayarlayın."});
    }

    // 5.
    if (levels_known && s.level_id && !ctx.entity_map.level_by_id.contains(*s.level_id))
      emit({.rule_id = "STP_015",
            .field = "level_id",
            .observed_value = *s.level_id,
            .message = fmt::format("'{}' durağının level_id '{}' levels.txt'te tanımlı değil.", s.stop_id, *s.level_id),
            .remediation = "Geçerli bir level_id kullanın veya levels.txt'e bu katmanı ekleyin."});

    // 6.
    const std::string_view access = row_field(s.raw, "stop_access");
    // An empty field is the normal case and ends the step. A value outside 0 and 1 gets only
    // STP_026, without the placement test of the other branch.
    if (!access.empty()) {
      if (access != "0" && access != "1") {
        emit({.rule_id = "STP_026",
              .field = "stop_access",
              .observed_value = std::string(access),
              .expected_value = "0 or 1",
              .message = fmt::format("stop_access '{}' geçersiz enum değeri.", access),
              .remediation = "stop_access için 0 veya 1 kullanın."});
      } else {
        // Stays empty when stop_access is allowed here. The type is tested first, so an entrance
        // (2) without a parent is explained by its type. Access "1" on a stop with no
        // location_type and parent "S1" leaves the reason empty and gives no notice.
        std::string reason;
        if (lt && *lt >= 1 && *lt <= 4)
          reason = fmt::format("location_type={}", *lt);
        else if (parent.empty())
          reason = "parent_station boş";
        if (!reason.empty())
          emit({.rule_id = "STP_043",
                .field = "stop_access",
                .observed_value = std::string(access),
                .expected_value = "(boş)",
                .message =
                    fmt::format("stop_access yalnız üst istasyonu olan platformlarda kullanılabilir ({}).", reason),
                .remediation =
                    "stop_access alanını yalnız parent_station'ı olan platformlarda (location_type 0/boş) doldurun."});
      }
    }

    // 7.
    if (!pathway_endpoints.empty() && pathway_endpoints.contains(s.stop_id) && (!lt || *lt == 0) && parent.empty())
      emit({.rule_id = "STP_032",
            .field = "parent_station",
            .message = fmt::format("'{}' platformu pathway ağına bağlı ama parent_station tanımlı değil.", s.stop_id),
            .remediation = "Bu platforma bir istasyon (location_type=1) parent_station olarak atayın."});
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
