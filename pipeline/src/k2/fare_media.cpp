#include "pipeline/src/k2/fare_media.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/section_fields.hpp"

namespace gtfs_pipeline::k2::fare_media {
namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;
using section_fields::non_empty;

constexpr std::string_view TYPE_REMEDIATION = "Geçerli bir fare_media_type değeri girin.";

}  // namespace

Validated<FareMediaRecord> check_fare_media(const k1_parse::RawFile& file) {
  Validated<FareMediaRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col fare_media_id = row_access::column(table, "fare_media_id");
  const Col fare_media_type = row_access::column(table, "fare_media_type");
  const Col fare_media_name = row_access::column(table, "fare_media_name");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    FareMediaRecord r;
    const row_access::Row row(table, file.rows[i]);
    r.fare_media_id = std::string(row.cell(fare_media_id).value_or(std::string_view()));
    const std::optional<std::string> entity_id = non_empty(r.fare_media_id);
    const auto note = [&](std::string_view field, std::optional<std::string> observed,
                          std::optional<std::string> expected, std::string message, std::string_view remediation,
                          std::string_view rule = "FMD_002") {
      out.notices.push_back(common::make_k2_notice(counter, row.row_map(),
                                                   {.rule_id = rule,
                                                    .entity_type = EntityType::Row,
                                                    .entity_id = entity_id,
                                                    .file = name,
                                                    .line = line,
                                                    .field = field,
                                                    .observed_value = std::move(observed),
                                                    .expected_value = std::move(expected),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
    };

    if (auto v = row.parse_u32(fare_media_type); !v) {
      note("fare_media_type", std::string(row.trimmed(fare_media_type).value_or(std::string_view())),
           std::string("0–4"), std::move(v.error()), TYPE_REMEDIATION);
    } else if (*v) {
      r.fare_media_type = **v;
      if (**v > 4)
        note("fare_media_type", std::to_string(**v), std::string("0–4"),
             "fare_media_type geçerli bir enum değeri değil.",
             "0 (yok), 1 (fiziksel kağıt bilet), 2 (fiziksel transit kartı), 3 (cEMV), 4 (mobil uygulama) "
             "kullanın.");
    } else if (fare_media_type.present()) {
      note("fare_media_type", std::nullopt, std::string("0–4"), "fare_media_type zorunludur.", TYPE_REMEDIATION);
    }

    if (const auto v = row.trimmed(fare_media_name); v && !v->empty()) r.fare_media_name = std::string(*v);
    if (!r.fare_media_name && (r.fare_media_type == 2u || r.fare_media_type == 4u)) {
      const std::string_view label = *r.fare_media_type == 2 ? "fiziksel transit kartı" : "mobil uygulama";
      note("fare_media_name", std::nullopt, std::nullopt,
           fmt::format("fare_media_type={} ({}) için fare_media_name tavsiye edilir.", *r.fare_media_type, label),
           "Kullanıcıların ödeme aracını tanıyabilmesi için fare_media_name ekleyin.", "FMD_003");
    }
    r.line = line;
    r.row_map = row.take_row_map();
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_media
