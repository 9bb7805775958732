#include "pipeline/src/k2/levels.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/common.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::levels {

using gtfs_core::enums::EntityType;

Validated<LevelRecord> validate_levels(const k1_parse::RawFile& file) {
  Validated<LevelRecord> out;
  std::uint32_t counter = 0;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const auto c_id = row_access::column(*columns, "level_id"), c_index = row_access::column(*columns, "level_index"),
             c_name = row_access::column(*columns, "level_name");
  out.records.reserve(file.rows.size());

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(*columns, file.rows[i]);
    LevelRecord rec;
    rec.line = i + 2;
    const auto id_cell = row.cell(c_id);
    rec.level_id = std::string(id_cell.value_or(""));
    const std::optional<std::string_view> entity_id = row_access::entity_id(id_cell);
    const auto emit = [&](std::string_view rule, std::optional<std::string_view> id, std::string_view field,
                          std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
                          std::string_view remediation) {
      out.notices.push_back(common::make_k2_notice(counter, row.row_map(),
                                                   {.rule_id = rule,
                                                    .entity_type = EntityType::Level,
                                                    .entity_id = row_access::owned(id),
                                                    .file = file.name,
                                                    .line = rec.line,
                                                    .field = field,
                                                    .observed_value = std::move(observed),
                                                    .expected_value = std::move(expected),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
    };

    if (id_cell && platform::unicode::trim_white_space(*id_cell).empty())
      emit("LVL_008", std::nullopt, "level_id", std::string(), std::nullopt, "level_id zorunludur.",
           "Her kata benzersiz bir level_id verin.");

    const auto index = row.parse_finite_f64(c_index);
    if (!index)
      emit("LVL_002", entity_id, "level_index", std::string(row.trimmed(c_index).value_or("")), std::nullopt,
           index.error(), "level_index için geçerli bir sayısal değer girin.");
    else if (*index)
      rec.level_index = **index;
    else if (c_index.present())
      emit("LVL_007", entity_id, "level_index", std::string(), std::nullopt, "level_index zorunludur.",
           "level_index alanını sayısal bir değerle doldurun.");

    // A missing column counts as a missing name.
    const auto name = row.trimmed(c_name);
    if (name && !name->empty()) {
      rec.level_name = std::string(*name);
      if (const std::size_t n = platform::unicode::scalar_count(*name); n > 255)
        emit("LVL_005", entity_id, "level_name", fmt::format("{} karakter", n), std::string("≤ 255 karakter"),
             fmt::format("'{}' katmanının level_name değeri {} karakter — 255 sınırını aşıyor.", rec.level_id, n),
             "level_name'i 255 karakterin altına kısaltın.");
    } else {
      emit("LVL_003", entity_id, "level_name", std::string(), std::nullopt, "level_name önerilen ancak eksik.",
           "Okunabilir bir level_name ekleyin.");
    }

    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::levels
