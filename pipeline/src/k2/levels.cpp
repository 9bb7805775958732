/*
 * Turns the parsed rows of levels.txt into typed records and gathers notices about bad or absent
 * values on the way. Columns are looked up once from the header, then each row is read through
 * them, checked field by field and appended, so a row that raises notices still yields a record.
 * One counter runs through the whole file and goes into every notice. Values that fail to parse
 * stay unset in the record.
 */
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
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Level;
      f.file = file.name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // With no cell there is nothing to report here. A cell of blanks only raises the notice,
    // although the record keeps those blanks as its level_id.
    if (id_cell && platform::unicode::trim_white_space(*id_cell).empty())
      emit({.rule_id = "LVL_008",
            .field = "level_id",
            .observed_value = std::string(),
            .message = "level_id zorunludur.",
            .remediation = "Her kata benzersiz bir level_id verin."});

    // The three outcomes are a parse error, a number, and nothing to read. `*index` asks whether a
    // number is there, not whether it is nonzero, so level_index 0 is stored and not taken for
    // missing. An empty reading is reported only if the column exists.
    const auto index = row.parse_finite_f64(c_index);
    if (!index)
      emit({.rule_id = "LVL_002",
            .entity_id = entity_id,
            .field = "level_index",
            .observed_value = std::string(row.trimmed(c_index).value_or("")),
            .message = index.error(),
            .remediation = "level_index için geçerli bir sayısal değer girin."});
    else if (*index)
      rec.level_index = **index;
    else if (c_index.present())
      emit({.rule_id = "LVL_007",
            .entity_id = entity_id,
            .field = "level_index",
            .observed_value = std::string(),
            .message = "level_index zorunludur.",
            .remediation = "level_index alanını sayısal bir değerle doldurun."});

    // A missing column counts as a missing name.
    const auto name = row.trimmed(c_name);
    // The name is stored before its length is tested, so a long one is kept whole. Length is
    // counted in Unicode scalars, not bytes: 255 passes and 256 is reported.
    if (name && !name->empty()) {
      rec.level_name = std::string(*name);
      if (const std::size_t n = platform::unicode::scalar_count(*name); n > 255)
        emit({.rule_id = "LVL_005",
              .entity_id = entity_id,
              .field = "level_name",
              .observed_value = fmt::format("{} karakter", n),
              .expected_value = std::string("≤ 255 karakter"),
              .message =
                  fmt::format("'{}' katmanının level_name değeri {} karakter — 255 sınırını aşıyor.", rec.level_id, n),
              .remediation = "level_name'i 255 karakterin altına kısaltın."});
    } else {
      emit({.rule_id = "LVL_003",
            .entity_id = entity_id,
            .field = "level_name",
            .observed_value = std::string(),
            .message = "level_name önerilen ancak eksik.",
            .remediation = "Okunabilir bir level_name ekleyin."});
    }

    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::levels
