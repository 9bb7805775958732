#include "pipeline/src/k2/fare_transfer_rules.hpp"

#include <fmt/format.h>

#include <utility>

#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::fare_transfer_rules {

namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;

}  // namespace

Validated<FareTransferRuleRecord> validate_fare_transfer_rules(const k1_parse::RawFile& file) {
  Validated<FareTransferRuleRecord> out;
  std::uint32_t counter = 0;
  out.records.reserve(file.rows.size());
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col from_leg_group_id = row_access::column(table, "from_leg_group_id");
  const Col to_leg_group_id = row_access::column(table, "to_leg_group_id");
  const Col fare_transfer_type = row_access::column(table, "fare_transfer_type");
  const Col duration_limit_type = row_access::column(table, "duration_limit_type");
  const Col duration_limit = row_access::column(table, "duration_limit");
  const Col transfer_count = row_access::column(table, "transfer_count");
  const Col fare_product_id = row_access::column(table, "fare_product_id");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(table, file.rows[i]);
    FareTransferRuleRecord rec;
    rec.line = static_cast<std::uint64_t>(i) + 2;
    rec.from_leg_group_id = row_access::owned(row.lexical(from_leg_group_id));
    const auto emit = [&](std::string_view rule, std::string_view field, std::optional<std::string> observed,
                          std::optional<std::string> expected, std::string message, std::string_view remediation) {
      out.notices.push_back(common::make_k2_notice(counter, row.row_map(),
                                                   {.rule_id = rule,
                                                    .entity_type = EntityType::Row,
                                                    .entity_id = rec.from_leg_group_id,
                                                    .file = file.name,
                                                    .line = rec.line,
                                                    .field = field,
                                                    .observed_value = std::move(observed),
                                                    .expected_value = std::move(expected),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
    };

    const auto transfer_type = row.parse_u32(fare_transfer_type);
    if (!transfer_type) {
      emit("FTR_001", "fare_transfer_type", row_access::owned(row.trimmed(fare_transfer_type)), std::string("0–2"),
           transfer_type.error(), "Geçerli bir fare_transfer_type değeri girin.");
    } else if (transfer_type->has_value()) {
      rec.fare_transfer_type = *transfer_type;
      if (**transfer_type > 2)
        emit("FTR_001", "fare_transfer_type", fmt::format("{}", **transfer_type), std::string("0–2"),
             "fare_transfer_type geçerli bir enum değeri değil.", "0, 1 veya 2 kullanın.");
    } else if (row.trimmed(fare_transfer_type)) {
      emit("FTR_001", "fare_transfer_type", std::nullopt, std::string("0–2"), "fare_transfer_type zorunludur.",
           "0, 1 veya 2 kullanın.");
    }

    const auto limit_type = row.parse_u32(duration_limit_type);
    if (!limit_type) {
      emit("FTR_005", "duration_limit_type", row_access::owned(row.trimmed(duration_limit_type)), std::string("0–3"),
           limit_type.error(), "Geçerli bir duration_limit_type değeri girin.");
    } else if (limit_type->has_value()) {
      rec.duration_limit_type = *limit_type;
      if (**limit_type > 3)
        emit("FTR_005", "duration_limit_type", fmt::format("{}", **limit_type), std::string("0–3"),
             "duration_limit_type geçerli bir enum değeri değil.", "0, 1, 2 veya 3 kullanın.");
    }

    const auto limit = row.parse_u32(duration_limit);
    if (!limit) {
      emit("FTR_006", "duration_limit", row_access::owned(row.trimmed(duration_limit)), std::string("> 0"),
           limit.error(), "duration_limit için pozitif bir saniye değeri girin.");
    } else if (limit->has_value()) {
      rec.duration_limit = *limit;
      if (**limit == 0)
        emit("FTR_006", "duration_limit", std::string("0"), std::string("> 0"), "duration_limit pozitif olmalıdır.",
             "duration_limit alanını pozitif bir saniye değerine ayarlayın.");
    }
    if (!rec.duration_limit && rec.duration_limit_type)
      emit("FTR_007", "duration_limit", std::nullopt, std::string("dolu"),
           "duration_limit_type tanımlandığında duration_limit de belirtilmelidir.",
           "duration_limit alanını doldurun ya da duration_limit_type'ı kaldırın.");

    // Trimmed before parsing, unlike the other numbers; an invalid count still
    // counts as given for the leg-group pairing below.
    const auto count_text = row.trimmed(transfer_count);
    const bool count_given = count_text && !count_text->empty();
    if (count_given) {
      const auto count = common::parse_i32_text(*count_text);
      if (!count) {
        emit("FTR_008", "transfer_count", std::string(*count_text), std::string("-1 or > 0"),
             "transfer_count sayısal bir değer değil.", "-1 (sınırsız) veya pozitif bir tam sayı girin.");
      } else if (*count == 0 || *count < -1) {
        emit("FTR_008", "transfer_count", fmt::format("{}", *count), std::string("-1 or > 0"),
             "transfer_count -1 veya pozitif bir tam sayı olmalıdır.",
             "-1 (sınırsız) veya 1 gibi pozitif bir değer girin.");
      } else {
        rec.transfer_count = *count;
      }
    }

    rec.to_leg_group_id = row_access::owned(row.lexical(to_leg_group_id));
    if (rec.from_leg_group_id && rec.to_leg_group_id) {
      if (*rec.from_leg_group_id == *rec.to_leg_group_id) {
        if (!count_given)
          emit("FTR_009", "transfer_count", std::nullopt, std::string("dolu"),
               "from_leg_group_id ile to_leg_group_id aynı olduğunda transfer_count zorunludur.",
               "transfer_count girin (-1 = sınırsız veya pozitif bir değer).");
      } else if (count_given) {
        emit("FTR_010", "transfer_count", std::string(*count_text), std::string("(boş)"),
             "from_leg_group_id ile to_leg_group_id farklı olduğunda transfer_count tanımlanamaz.",
             "transfer_count alanını kaldırın ya da leg gruplarını eşitleyin.");
      }
    }

    if (rec.duration_limit && !rec.duration_limit_type)
      emit("FTR_011", "duration_limit_type", std::nullopt, std::string("dolu"),
           "duration_limit tanımlandığında duration_limit_type de belirtilmelidir.",
           "duration_limit_type alanını (0–3) doldurun ya da duration_limit'i kaldırın.");

    rec.fare_product_id = row_access::owned(row.lexical(fare_product_id));
    rec.raw = row.take_row_map();
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_transfer_rules
