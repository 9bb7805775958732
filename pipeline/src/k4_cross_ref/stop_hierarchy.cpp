#include "pipeline/src/k4_cross_ref/stop_hierarchy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_stop_hierarchy(SectionContext& ctx) {
  using gtfs_core::enums::EntityType;
  const auto& stops = ctx.records.stops;
  const auto& stop_by_id = ctx.entity_map.stop_by_id;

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
  const auto lt_text = [](std::optional<std::uint32_t> lt) -> OptText {
    return lt ? OptText(std::to_string(*lt)) : std::nullopt;
  };

  // Levels unknown only because levels.txt could not be read are not reported.
  const bool levels_known =
      std::none_of(stops.begin(), stops.end(), [](const auto& s) { return !s.stop_id.empty() && s.level_id; }) ||
      referenced_files_available(ctx, {"levels.txt"}, "K4::stops::STP_015");

  for (const auto& s : stops) {
    if (s.stop_id.empty()) continue;
    const std::string_view parent = s.raw.get("parent_station").value_or(std::string_view());
    const std::string_view trimmed_parent = k1_parse::text::trim(parent);
    const std::optional<std::uint32_t> lt = s.location_type;
    const auto emit = [&](std::string_view rule, std::string_view field, OptText observed, OptText expected,
                          std::string message, std::string_view remediation) {
      ctx.notices.push_back(notice(ctx.counter, {.rule_id = rule,
                                                 .entity_type = EntityType::Stop,
                                                 .entity_id = s.stop_id,
                                                 .scope_key = s.stop_id,
                                                 .file = "stops.txt",
                                                 .line = s.line,
                                                 .field = field,
                                                 .observed_value = std::move(observed),
                                                 .expected_value = std::move(expected),
                                                 .message = std::move(message),
                                                 .remediation = remediation}));
    };

    // 1. The parent is looked up as written, surrounding blanks included.
    if (!trimmed_parent.empty()) {
      const auto* p = find_stop(parent);
      if (!p)
        emit("STP_009", "parent_station", std::string(parent), std::nullopt,
             fmt::format("parent_station '{}' stops.txt'te tanımlı değil.", parent),
             "Geçerli bir stop_id'yi parent_station olarak kullanın.");
      else if (!(p->location_type == 1u) && !(lt == 4u))
        emit("STP_010", "parent_station", lt_text(p->location_type), "1",
             fmt::format("'{}' istasyonunun location_type'ı 1 (station) olmalı.", parent),
             "parent_station olarak yalnızca location_type=1 olan duraklarla referans verin.");
    }

    // 2.
    if (lt) {
      if ((*lt == 2 || *lt == 3 || *lt == 4) && trimmed_parent.empty())
        emit("STP_011", "parent_station", std::nullopt, "must be set",
             fmt::format("location_type={} olan durak için parent_station zorunludur.", *lt),
             "Bu durak tipine bir istasyon (location_type=1) parent_station olarak atayın.");
      else if (*lt == 1 && !trimmed_parent.empty())
        emit("STP_036", "parent_station", std::string(parent), "must be empty",
             fmt::format("İstasyon '{}' (location_type=1) parent_station='{}' içeriyor; istasyonlar üst varlık olarak "
                         "parent_station içermemelidir.",
                         s.stop_id, parent),
             "İstasyondan parent_station alanını kaldırın; sadece location_type 2/3/4 için parent_station gerekir.");
    }

    // 3.
    if (!ctx.tables.stop_time_stop_ids.empty() && ctx.tables.stop_time_stop_ids.contains(s.stop_id) && lt && *lt != 0)
      emit("STP_012", "location_type", std::to_string(*lt), "0 or empty",
           fmt::format("stop_id '{}' stop_times'ta kullanılıyor ama location_type={} (sadece 0 veya boş olmalı).",
                       s.stop_id, *lt),
           "stop_times'ta yalnızca location_type=0 (veya boş) olan durakları kullanın.");

    // 4. From here on the parent counts as written: blanks are a parent.
    if (lt == 4u && !parent.empty()) {
      const auto* p = find_stop(parent);
      if (p && p->location_type && *p->location_type != 0)
        emit("STP_021", "parent_station", fmt::format("{} (location_type={})", parent, *p->location_type),
             "location_type=0",
             fmt::format("Boarding area '{}' için parent_station '{}' platform (location_type=0) olmalı.", s.stop_id,
                         parent),
             "Boarding area'nın parent_station'ını location_type=0 olan bir platform olarak ayarlayın.");
    }

    // 5.
    if (levels_known && s.level_id && !ctx.entity_map.level_by_id.contains(*s.level_id))
      emit("STP_015", "level_id", *s.level_id, std::nullopt,
           fmt::format("'{}' durağının level_id '{}' levels.txt'te tanımlı değil.", s.stop_id, *s.level_id),
           "Geçerli bir level_id kullanın veya levels.txt'e bu katmanı ekleyin.");

    // 6.
    const std::string_view access = row_field(s.raw, "stop_access");
    if (!access.empty()) {
      if (access != "0" && access != "1") {
        emit("STP_026", "stop_access", std::string(access), "0 or 1",
             fmt::format("stop_access '{}' geçersiz enum değeri.", access), "stop_access için 0 veya 1 kullanın.");
      } else {
        std::string reason;
        if (lt && *lt >= 1 && *lt <= 4)
          reason = fmt::format("location_type={}", *lt);
        else if (parent.empty())
          reason = "parent_station boş";
        if (!reason.empty())
          emit("STP_043", "stop_access", std::string(access), "(boş)",
               fmt::format("stop_access yalnız üst istasyonu olan platformlarda kullanılabilir ({}).", reason),
               "stop_access alanını yalnız parent_station'ı olan platformlarda (location_type 0/boş) doldurun.");
      }
    }

    // 7.
    if (!pathway_endpoints.empty() && pathway_endpoints.contains(s.stop_id) && (!lt || *lt == 0) && parent.empty())
      emit("STP_032", "parent_station", std::nullopt, std::nullopt,
           fmt::format("'{}' platformu pathway ağına bağlı ama parent_station tanımlı değil.", s.stop_id),
           "Bu platforma bir istasyon (location_type=1) parent_station olarak atayın.");
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
