#include "pipeline/src/k2/transfers.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::transfers {
namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;

}  // namespace

Validated<TransferRecord> check_transfers(const k1_parse::RawFile& file) {
  Validated<TransferRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col from_stop_id = row_access::column(table, "from_stop_id");
  const Col to_stop_id = row_access::column(table, "to_stop_id");
  const Col transfer_type = row_access::column(table, "transfer_type");
  const Col min_transfer_time = row_access::column(table, "min_transfer_time");
  const Col from_trip_id = row_access::column(table, "from_trip_id");
  const Col to_trip_id = row_access::column(table, "to_trip_id");
  const Col from_route_id = row_access::column(table, "from_route_id");
  const Col to_route_id = row_access::column(table, "to_route_id");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    TransferRecord r;
    const row_access::Row row(table, file.rows[i]);
    r.from_stop_id = std::string(row.cell(from_stop_id).value_or(std::string_view()));
    r.to_stop_id = std::string(row.cell(to_stop_id).value_or(std::string_view()));
    std::optional<std::string> entity_id;
    if (!r.from_stop_id.empty() && !r.to_stop_id.empty())
      entity_id = fmt::format("{}|{}", r.from_stop_id, r.to_stop_id);
    const auto note = [&](std::string_view rule, std::string_view field, std::optional<std::string> observed,
                          std::optional<std::string> expected, std::string message, std::string_view remediation) {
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
    constexpr std::string_view TYPE_REMEDIATION = "transfer_type'ı geçerli bir GTFS enum değerine ayarlayın (0–5).";

    bool in_seat = false;
    if (auto type = row.parse_u32(transfer_type); !type) {
      note("TRF_004", "transfer_type", row.trimmed_text(transfer_type), std::string("0–5"), std::move(type.error()),
           TYPE_REMEDIATION);
    } else if (*type) {
      r.transfer_type = **type;
      if (**type > 5)
        note("TRF_004", "transfer_type", std::to_string(**type), std::string("0–5"),
             fmt::format("transfer_type '{}' geçersiz.", **type), TYPE_REMEDIATION);
      in_seat = **type == 4 || **type == 5;
    }

    // In-seat transfers need no stops.
    if (!in_seat) {
      if (const auto v = row.trimmed(from_stop_id); v && v->empty())
        note("TRF_001", "from_stop_id", std::string(), std::nullopt, "from_stop_id zorunludur.",
             "Aktarma kaydına from_stop_id ekleyin.");
      if (const auto v = row.trimmed(to_stop_id); v && v->empty())
        note("TRF_002", "to_stop_id", std::string(), std::nullopt, "to_stop_id zorunludur.",
             "Aktarma kaydına to_stop_id ekleyin.");
    }

    if (auto time = row.parse_u32(min_transfer_time); !time) {
      note("TRF_005", "min_transfer_time", row.trimmed_text(min_transfer_time), std::string(">= 0"),
           std::move(time.error()), "min_transfer_time için sıfır veya pozitif bir tamsayı girin.");
    } else {
      r.min_transfer_time = *time;
    }
    if (r.transfer_type == 2u && !r.min_transfer_time)
      note("TRF_005", "min_transfer_time", std::string(), std::nullopt,
           "transfer_type=2 için min_transfer_time zorunludur.", "min_transfer_time alanını doldurun.");

    if (in_seat)
      note("GGL_001", "transfer_type", std::to_string(*r.transfer_type), std::nullopt,
           fmt::format("transfer_type={} (in-seat aktarma) Google Transit tarafından yoksayılıyor.", *r.transfer_type),
           "Google Transit uyumluluğu gerekiyorsa transfer_type değerini 0–3 arasında seçin.");

    r.from_trip_id = row.filled_as_written(from_trip_id);
    r.to_trip_id = row.filled_as_written(to_trip_id);
    r.from_route_id = row.filled_as_written(from_route_id);
    r.to_route_id = row.filled_as_written(to_route_id);
    r.line = line;
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::transfers
