#include "pipeline/src/k2/fare_media.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/section_fields.hpp"

namespace gtfs_pipeline::k2::fare_media {
namespace {

using common::RowMap;
using gtfs_core::enums::EntityType;
using namespace section_fields;

constexpr std::string_view TYPE_REMEDIATION = "Geçerli bir fare_media_type değeri girin.";

}  // namespace

Validated<FareMediaRecord> check_fare_media(const k1_parse::RawFile& file) {
  Validated<FareMediaRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    FareMediaRecord r;
    r.row_map = common::build_row_map(file.headers, file.rows[i]);
    const RowMap& row = r.row_map;
    r.fare_media_id = stored(row, "fare_media_id");
    const std::optional<std::string> entity_id = non_empty(r.fare_media_id);
    const auto note = [&](std::string_view field, std::optional<std::string> observed,
                          std::optional<std::string> expected, std::string message, std::string_view remediation,
                          std::string_view rule = "FMD_002") {
      out.notices.push_back(common::make_k2_notice(counter, rule, EntityType::Row, entity_id, &row, name, line, field,
                                                   std::move(observed), std::move(expected), std::move(message),
                                                   remediation));
    };

    if (auto v = common::parse_u32(row, "fare_media_type"); !v) {
      note("fare_media_type", trimmed(row, "fare_media_type"), std::string("0–4"), std::move(v.error()),
           TYPE_REMEDIATION);
    } else if (*v) {
      r.fare_media_type = **v;
      if (**v > 4)
        note("fare_media_type", std::to_string(**v), std::string("0–4"),
             "fare_media_type geçerli bir enum değeri değil.",
             "0 (yok), 1 (fiziksel kağıt bilet), 2 (fiziksel transit kartı), 3 (cEMV), 4 (mobil uygulama) "
             "kullanın.");
    } else if (has_column(row, "fare_media_type")) {
      note("fare_media_type", std::nullopt, std::string("0–4"), "fare_media_type zorunludur.", TYPE_REMEDIATION);
    }

    r.fare_media_name = trimmed_filled(row, "fare_media_name");
    if (!r.fare_media_name && (r.fare_media_type == 2u || r.fare_media_type == 4u)) {
      const std::string_view label = *r.fare_media_type == 2 ? "fiziksel transit kartı" : "mobil uygulama";
      note("fare_media_name", std::nullopt, std::nullopt,
           fmt::format("fare_media_type={} ({}) için fare_media_name tavsiye edilir.", *r.fare_media_type, label),
           "Kullanıcıların ödeme aracını tanıyabilmesi için fare_media_name ekleyin.", "FMD_003");
    }
    r.line = line;
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_media
