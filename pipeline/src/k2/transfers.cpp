/*
 * Turns the rows of a transfers table into typed records and reports values that break the rules
 * for transfer type, stops and minimum time. Each row is handled alone, in one pass. The type is
 * read first because it decides what follows: types 4 and 5 lift the need for stops, and type 2
 * makes a minimum time necessary. Notices do not hold a row back, so the output has one record per
 * input row, in file order.
 */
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
    // The id needs both stops: "A" and "B" give "A|B", while one stop alone leaves the notices
    // without an entity.
    if (!r.from_stop_id.empty() && !r.to_stop_id.empty())
      entity_id = fmt::format("{}|{}", r.from_stop_id, r.to_stop_id);
    // Sets entity, file and line itself, so callers give only what differs. entity_id is captured
    // by reference and must be final before the first call.
    const auto note = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.entity_id = entity_id;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };
    constexpr std::string_view TYPE_REMEDIATION = "transfer_type'ı geçerli bir GTFS enum değerine ayarlayın (0–5).";

    bool in_seat = false;
    // Parsing has three outcomes: an error, which is reported; success without a value, which
    // leaves the type unset; and a number. In the first two in_seat stays false, so the stops are
    // still checked.
    if (auto type = row.parse_u32(transfer_type); !type) {
      note({.rule_id = "TRF_004",
            .field = "transfer_type",
            .observed_value = row.trimmed_text(transfer_type),
            .expected_value = std::string("0–5"),
            .message = std::move(type.error()),
            .remediation = TYPE_REMEDIATION});
    } else if (*type) {
      // Stored before the range test, so a 7 is reported and also kept in the record as 7.
      r.transfer_type = **type;
      if (**type > 5)
        note({.rule_id = "TRF_004",
              .field = "transfer_type",
              .observed_value = std::to_string(**type),
              .expected_value = std::string("0–5"),
              .message = fmt::format("transfer_type '{}' geçersiz.", **type),
              .remediation = TYPE_REMEDIATION});
      in_seat = **type == 4 || **type == 5;
    }

    // In-seat transfers need no stops.
    if (!in_seat) {
      // Only a cell that is there and blank after trimming is reported; one that yields no value
      // is passed over.
      if (const auto v = row.trimmed(from_stop_id); v && v->empty())
        note({.rule_id = "TRF_001",
              .field = "from_stop_id",
              .observed_value = std::string(),
              .message = "from_stop_id zorunludur.",
              .remediation = "Aktarma kaydına from_stop_id ekleyin."});
      if (const auto v = row.trimmed(to_stop_id); v && v->empty())
        note({.rule_id = "TRF_002",
              .field = "to_stop_id",
              .observed_value = std::string(),
              .message = "to_stop_id zorunludur.",
              .remediation = "Aktarma kaydına to_stop_id ekleyin."});
    }

    if (auto time = row.parse_u32(min_transfer_time); !time) {
      note({.rule_id = "TRF_005",
            .field = "min_transfer_time",
            .observed_value = row.trimmed_text(min_transfer_time),
            .expected_value = std::string(">= 0"),
            .message = std::move(time.error()),
            .remediation = "min_transfer_time için sıfır veya pozitif bir tamsayı girin."});
    } else {
      // The parsed result may itself be empty, and the check below relies on that to tell a
      // missing time from a time of 0.
      r.min_transfer_time = *time;
    }
    // An unset type does not compare equal to 2, so this concerns rows that state the type. A time
    // of 0 satisfies it.
    if (r.transfer_type == 2u && !r.min_transfer_time)
      note({.rule_id = "TRF_005",
            .field = "min_transfer_time",
            .observed_value = std::string(),
            .message = "transfer_type=2 için min_transfer_time zorunludur.",
            .remediation = "min_transfer_time alanını doldurun."});

    // in_seat is set only where a type was stored, which is why transfer_type can be dereferenced
    // here without a test.
    if (in_seat)
      note({.rule_id = "GGL_001",
            .field = "transfer_type",
            .observed_value = std::to_string(*r.transfer_type),
            .message = fmt::format("transfer_type={} (in-seat aktarma) Google Transit tarafından yoksayılıyor.",
                                   *r.transfer_type),
            .remediation = "Google Transit uyumluluğu gerekiyorsa transfer_type değerini 0–3 arasında seçin."});

    // The trip and route references are stored without a check here; whether they name existing
    // trips or routes is not examined.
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
