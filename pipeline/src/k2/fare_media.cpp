/*
 * Reads the fare media table into records and checks the type and name of each medium. The type is
 * handled first, because whether a missing name is worth a notice depends on it. Rows with notices
 * still give a record, and one counter serves all notices of the call.
 */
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
    // An empty id gives no entity id, so notices on such a row are placed by file and line alone.
    const std::optional<std::string> entity_id = non_empty(r.fare_media_id);
    // Completes a notice with what the row's findings share. FMD_002 is the default rule, so the
    // type checks leave the rule id out and only the name check sets it.
    const auto note = [&](notice_factory::Fields f) {
      if (f.rule_id.empty()) f.rule_id = "FMD_002";
      f.entity_type = EntityType::Row;
      f.entity_id = entity_id;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // Failure, number and blank cell are told apart in this order; a column missing from the
    // header matches no branch.
    if (auto v = row.parse_u32(fare_media_type); !v) {
      note({.field = "fare_media_type",
            .observed_value = std::string(row.trimmed(fare_media_type).value_or(std::string_view())),
            .expected_value = std::string("0–4"),
            .message = std::move(v.error()),
            .remediation = TYPE_REMEDIATION});
    } else if (*v) {
      // Kept even when out of range: a cell of "7" stores 7 and also raises the notice.
      r.fare_media_type = **v;
      if (**v > 4)
        note({.field = "fare_media_type",
              .observed_value = std::to_string(**v),
              .expected_value = std::string("0–4"),
              .message = "fare_media_type geçerli bir enum değeri değil.",
              .remediation =
                  "0 (yok), 1 (fiziksel kağıt bilet), 2 (fiziksel transit kartı), 3 (cEMV), 4 (mobil uygulama) "
                  "kullanın."});
    } else if (fare_media_type.present()) {
      note({.field = "fare_media_type",
            .expected_value = std::string("0–4"),
            .message = "fare_media_type zorunludur.",
            .remediation = TYPE_REMEDIATION});
    }

    // A cell holding only white space counts as no name, so it can still lead to FMD_003.
    if (const auto v = row.trimmed(fare_media_name); v && !v->empty()) r.fare_media_name = std::string(*v);
    // An unset type equals neither number, so a row whose type is blank or failed to parse gets no
    // second notice here. Type 2 without a name does, as does type 4.
    if (!r.fare_media_name && (r.fare_media_type == 2u || r.fare_media_type == 4u)) {
      const std::string_view label = *r.fare_media_type == 2 ? "fiziksel transit kartı" : "mobil uygulama";
      note({.rule_id = "FMD_003",
            .field = "fare_media_name",
            .message =
                fmt::format("fare_media_type={} ({}) için fare_media_name tavsiye edilir.", *r.fare_media_type, label),
            .remediation = "Kullanıcıların ödeme aracını tanıyabilmesi için fare_media_name ekleyin."});
    }
    r.line = line;
    r.raw = row.to_raw(columns);
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_media
