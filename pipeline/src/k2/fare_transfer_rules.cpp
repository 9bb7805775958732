/*
 * Checks the rows of a fare transfer rules file and converts each into a record. Every row passes
 * through the same sequence: the transfer type, the duration limit and its type, the transfer
 * count, and then the conditions that tie these fields and the two leg groups together. The paired
 * checks read what the earlier steps stored or found, so the order matters. A failed check adds a
 * notice but never drops the row, and out-of-range enum numbers stay in the record.
 */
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
  // One record is stored per row, so this reservation is exact.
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
    // Reads rec.from_leg_group_id and rec.line at the time of the call. Both must therefore be set
    // before the first notice, and rec may be moved away only after the last one.
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.entity_id = rec.from_leg_group_id;
      f.file = file.name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // The result has three outcomes: an error for text that is no number, a value, or success
    // without a value when nothing was filled in.
    const auto transfer_type = row.parse_u32(fare_transfer_type);
    if (!transfer_type) {
      emit({.rule_id = "FTR_001",
            .field = "fare_transfer_type",
            .observed_value = row_access::owned(row.trimmed(fare_transfer_type)),
            .expected_value = std::string("0–2"),
            .message = transfer_type.error(),
            .remediation = "Geçerli bir fare_transfer_type değeri girin."});
    } else if (transfer_type->has_value()) {
      // Stored before the range test, so a 7 is both reported and kept for whoever reads the
      // record.
      rec.fare_transfer_type = *transfer_type;
      if (**transfer_type > 2)
        emit({.rule_id = "FTR_001",
              .field = "fare_transfer_type",
              .observed_value = fmt::format("{}", **transfer_type),
              .expected_value = std::string("0–2"),
              .message = "fare_transfer_type geçerli bir enum değeri değil.",
              .remediation = "0, 1 veya 2 kullanın."});
    } else if (row.trimmed(fare_transfer_type)) {
      emit({.rule_id = "FTR_001",
            .field = "fare_transfer_type",
            .expected_value = std::string("0–2"),
            .message = "fare_transfer_type zorunludur.",
            .remediation = "0, 1 veya 2 kullanın."});
    }

    // Optional field: unlike fare_transfer_type, a blank cell gets no notice here.
    const auto limit_type = row.parse_u32(duration_limit_type);
    if (!limit_type) {
      emit({.rule_id = "FTR_005",
            .field = "duration_limit_type",
            .observed_value = row_access::owned(row.trimmed(duration_limit_type)),
            .expected_value = std::string("0–3"),
            .message = limit_type.error(),
            .remediation = "Geçerli bir duration_limit_type değeri girin."});
    } else if (limit_type->has_value()) {
      // Kept even above 3, so an out-of-range type still counts as given in the pairing checks on
      // duration_limit below.
      rec.duration_limit_type = *limit_type;
      if (**limit_type > 3)
        emit({.rule_id = "FTR_005",
              .field = "duration_limit_type",
              .observed_value = fmt::format("{}", **limit_type),
              .expected_value = std::string("0–3"),
              .message = "duration_limit_type geçerli bir enum değeri değil.",
              .remediation = "0, 1, 2 veya 3 kullanın."});
    }

    const auto limit = row.parse_u32(duration_limit);
    if (!limit) {
      emit({.rule_id = "FTR_006",
            .field = "duration_limit",
            .observed_value = row_access::owned(row.trimmed(duration_limit)),
            .expected_value = std::string("> 0"),
            .message = limit.error(),
            .remediation = "duration_limit için pozitif bir saniye değeri girin."});
    } else if (limit->has_value()) {
      // A 0 is reported but stored, so it counts as a given limit and does not also trigger
      // FTR_007.
      rec.duration_limit = *limit;
      if (**limit == 0)
        emit({.rule_id = "FTR_006",
              .field = "duration_limit",
              .observed_value = std::string("0"),
              .expected_value = std::string("> 0"),
              .message = "duration_limit pozitif olmalıdır.",
              .remediation = "duration_limit alanını pozitif bir saniye değerine ayarlayın."});
    }
    // Works on the stored values, not the cell text. With type 1 and limit "abc", parsing leaves
    // the limit empty, so the row gets both FTR_006 and FTR_007.
    if (!rec.duration_limit && rec.duration_limit_type)
      emit({.rule_id = "FTR_007",
            .field = "duration_limit",
            .expected_value = std::string("dolu"),
            .message = "duration_limit_type tanımlandığında duration_limit de belirtilmelidir.",
            .remediation = "duration_limit alanını doldurun ya da duration_limit_type'ı kaldırın."});

    // Trimmed before parsing, unlike the other numbers; an invalid count still
    // counts as given for the leg-group pairing below.
    const auto count_text = row.trimmed(transfer_count);
    // Separates "something was written" from "a valid count was stored"; the leg-group checks need
    // the former, the record holds the latter.
    const bool count_given = count_text && !count_text->empty();
    if (count_given) {
      const auto count = common::parse_i32_text(*count_text);
      if (!count) {
        emit({.rule_id = "FTR_008",
              .field = "transfer_count",
              .observed_value = std::string(*count_text),
              .expected_value = std::string("-1 or > 0"),
              .message = "transfer_count sayısal bir değer değil.",
              .remediation = "-1 (sınırsız) veya pozitif bir tam sayı girin."});
      } else if (*count == 0 || *count < -1) {
        emit({.rule_id = "FTR_008",
              .field = "transfer_count",
              .observed_value = fmt::format("{}", *count),
              .expected_value = std::string("-1 or > 0"),
              .message = "transfer_count -1 veya pozitif bir tam sayı olmalıdır.",
              .remediation = "-1 (sınırsız) veya 1 gibi pozitif bir değer girin."});
      } else {
        rec.transfer_count = *count;
      }
    }

    // Must be read before the comparison that follows. The comparison uses the kept texts, not
    // identifiers resolved elsewhere.
    rec.to_leg_group_id = row_access::owned(row.lexical(to_leg_group_id));
    // With either group missing, no statement about same or different groups is possible, so both
    // pairing rules are skipped.
    if (rec.from_leg_group_id && rec.to_leg_group_id) {
      if (*rec.from_leg_group_id == *rec.to_leg_group_id) {
        // Same group on both sides needs a count. A written but invalid one, such as "0", has
        // already produced FTR_008 and is not reported as missing too.
        if (!count_given)
          emit({.rule_id = "FTR_009",
                .field = "transfer_count",
                .expected_value = std::string("dolu"),
                .message = "from_leg_group_id ile to_leg_group_id aynı olduğunda transfer_count zorunludur.",
                .remediation = "transfer_count girin (-1 = sınırsız veya pozitif bir değer)."});
      } else if (count_given) {
        // Different groups must leave the count blank. For groups A and B with count "0" the row
        // gets FTR_008 and this notice; a valid count of 2 gets this one alone and stays in the
        // record.
        emit({.rule_id = "FTR_010",
              .field = "transfer_count",
              .observed_value = std::string(*count_text),
              .expected_value = std::string("(boş)"),
              .message = "from_leg_group_id ile to_leg_group_id farklı olduğunda transfer_count tanımlanamaz.",
              .remediation = "transfer_count alanını kaldırın ya da leg gruplarını eşitleyin."});
      }
    }

    // Mirror of the FTR_007 check. A type that failed to parse is empty in the record, so a row
    // with a limit and type "x" gets FTR_005 and also this notice.
    if (rec.duration_limit && !rec.duration_limit_type)
      emit({.rule_id = "FTR_011",
            .field = "duration_limit_type",
            .expected_value = std::string("dolu"),
            .message = "duration_limit tanımlandığında duration_limit_type de belirtilmelidir.",
            .remediation = "duration_limit_type alanını (0–3) doldurun ya da duration_limit'i kaldırın."});

    rec.fare_product_id = row_access::owned(row.lexical(fare_product_id));
    rec.raw = row.to_raw(columns);
    // Ends the use of rec by emit; any new check belongs above this move.
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_transfer_rules
