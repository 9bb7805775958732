/*
 * Turns the rows of the fare table into typed records and gathers notices on what fails its
 * checks. Columns are looked up once; the loop then reads a row, checks it column by column and
 * stores its record even when notices were raised for it. One counter runs through the notices of
 * a call, including those built by parse_enum_u32. Amounts whose decimals do not fit their
 * currency are only counted in the loop and lead to a single file-level notice at the end.
 */
#include "pipeline/src/k2/fare_attributes.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k2::fare_attributes {

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using row_access::Col;
using row_access::Row;

constexpr std::string_view ENUM_REMEDIATION = "Alanı geçerli bir spec enum değerine ayarlayın.";
// Allowed values are kept as text because parse_enum_u32 compares them with the parsed number
// printed in decimal.
constexpr std::string_view PAYMENT_METHODS[] = {"0", "1"};
constexpr std::string_view TRANSFERS[] = {"0", "1", "2"};
// ic_price -1 means "unknown"; it is compared with a tolerance because
// producers write it as a float.
constexpr double UNKNOWN_IC_PRICE_TOLERANCE = 0.000000001;

// Separates a blank cell from one that has no value at all: the latter gives false, so the
// "required" notices built on this test stay quiet for it.
bool present_and_blank(const Row& row, const Col& column) {
  const auto v = row.trimmed(column);
  return v && v->empty();
}

// The row quoted as the example in FAR_013. It is filled once, at the first mismatch, and means
// nothing while the mismatch count is zero.
struct FirstMismatch {
  std::uint64_t line = 0;
  std::string price;
  std::string currency;
};

}  // namespace

// There are three exits: a failed parse gives nullopt with a notice or a counted suppression, an
// absent value gives nullopt silently, and a parsed number is returned. A caller that gets nullopt
// cannot tell failure from absence by the result alone.
std::optional<std::uint32_t> parse_enum_u32(const Row& row, std::vector<Notice>& notices, std::uint32_t& counter,
                                            std::string_view rule_id, const Col& column,
                                            std::span<const std::string_view> allowed,
                                            const std::optional<std::string>& entity_id, std::uint64_t line,
                                            std::string_view file, bool whitespace_root,
                                            whitespace_suppression::WhitespaceSuppressions& suppressions) {
  const auto parsed = row.parse_u32(column);
  if (!parsed) {
    const std::string trimmed = row.trimmed_text(column);
    // Both conditions are needed: the file must already carry the white space finding, and
    // trimming must cure the failure. A suppressed failure builds no notice and leaves the counter
    // as it was.
    if (whitespace_root && common::whitespace_only_parser_failure(rule_id, row, column.name, trimmed)) {
      suppressions.record_n(file, rule_id, 1);
      return std::nullopt;
    }
    notices.push_back(common::make_k2_notice(counter, &row,
                                             {.rule_id = rule_id,
                                              .entity_type = EntityType::Fare,
                                              .entity_id = entity_id,
                                              .file = file,
                                              .line = line,
                                              .field = column.name,
                                              .observed_value = trimmed,
                                              .message = parsed.error(),
                                              .remediation = ENUM_REMEDIATION}));
    return std::nullopt;
  }
  // Absence is not judged here, since only some columns are required; the caller raises FAR_011
  // for a blank payment_method.
  if (!parsed->has_value()) return std::nullopt;
  const std::uint32_t v = **parsed;
  // Printing the number again drops differences in spelling: "01" parses to 1, prints as "1" and
  // matches.
  const std::string text = fmt::format("{}", v);
  for (const std::string_view a : allowed)
    if (a == text) return v;
  // A transfers cell of "3" parses but equals none of "0", "1", "2", so the notice shows "3" and
  // the caller still receives 3.
  notices.push_back(
      common::make_k2_notice(counter, &row,
                             {.rule_id = rule_id,
                              .entity_type = EntityType::Fare,
                              .entity_id = entity_id,
                              .file = file,
                              .line = line,
                              .field = column.name,
                              .observed_value = text,
                              .message = fmt::format("{} alanı geçerli bir enum değeri değil.", column.name),
                              .remediation = ENUM_REMEDIATION}));
  return v;
}

FareAttributesValidated validate_fare_attributes_inner(const k1_parse::RawFile& file, bool whitespace_root) {
  FareAttributesValidated out;
  // Passed by reference to whatever builds a notice, so the whole file shares one sequence; a
  // second counter would start that sequence again.
  std::uint32_t counter = 0;
  std::uint64_t mismatches = 0;
  FirstMismatch first;
  const std::string_view name = file.name;
  out.records.reserve(file.rows.size());
  // Must live as long as the loop runs: `table` refers to what it points to, and the rows are
  // built on that table. The records get their raw form through `columns` itself.
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col fare_id_col = row_access::column(table, "fare_id");
  const Col price_col = row_access::column(table, "price");
  const Col currency_type = row_access::column(table, "currency_type");
  const Col ic_price = row_access::column(table, "ic_price");
  const Col payment_method = row_access::column(table, "payment_method");
  const Col transfers = row_access::column(table, "transfers");
  const Col transfer_duration = row_access::column(table, "transfer_duration");
  const Col agency_id = row_access::column(table, "agency_id");

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const Row row(table, file.rows[i]);
    FareAttributeRecord rec;
    rec.line = static_cast<std::uint64_t>(i) + 2;
    const std::uint64_t line = rec.line;
    const auto fare_id = row.cell(fare_id_col);
    if (fare_id) rec.fare_id = std::string(*fare_id);
    const std::optional<std::string> entity = row_access::owned(row_access::entity_id(fare_id));
    // Fills in what the notices of one row share. Entity, file and line are overwritten, so
    // setting them at the call has no effect.
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_id = entity;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // Built without the helper above, so this notice carries no entity id; the blank cell is the
    // very column that would supply one.
    if (present_and_blank(row, fare_id_col)) {
      out.notices.push_back(common::make_k2_notice(counter, &row,
                                                   {.rule_id = "FAR_012",
                                                    .entity_type = EntityType::Fare,
                                                    .file = name,
                                                    .line = line,
                                                    .field = "fare_id",
                                                    .observed_value = std::string(),
                                                    .message = "fare_id zorunludur.",
                                                    .remediation = "Her ücret tanımına benzersiz bir fare_id verin."}));
    }

    const std::string price_trimmed = row.trimmed_text(price_col);
    const std::string currency_trimmed = row.trimmed_text(currency_type);
    // Works on the text, as a double cannot keep the number of decimals: "0.90" and "0.9" are the
    // same number. Only the first mismatch is remembered, while later ones just raise the count.
    if (!common::amount_has_iso4217_decimals(price_trimmed, currency_trimmed)) {
      if (mismatches == 0) first = {line, price_trimmed, currency_trimmed};
      ++mismatches;
    }

    // The branches separate a failed parse, a number, and a blank cell under an existing column.
    // When the header lacks the column, none of them applies and no price notice is raised here.
    if (auto price = row.parse_finite_f64(price_col); !price) {
      if (whitespace_root && common::whitespace_only_parser_failure("FAR_002", row, "price", price_trimmed))
        out.suppressions.record_n(name, "FAR_002", 1);
      else
        emit({.rule_id = "FAR_002",
              .entity_type = EntityType::Fare,
              .field = "price",
              .observed_value = price_trimmed,
              .message = std::move(price.error()),
              .remediation = "price için geçerli bir sayısal değer girin."});
    } else if (*price) {
      // Stored before the sign test, so a price of -5 stays in the record although FAR_002 reports
      // it. Zero passes.
      rec.price = **price;
      if (**price < 0.0)
        emit({.rule_id = "FAR_002",
              .entity_type = EntityType::Fare,
              .field = "price",
              .observed_value = platform::number_format::shortest(**price),
              .expected_value = std::string(">= 0"),
              .message = "price negatif olamaz.",
              .remediation = "price alanını sıfır veya pozitif bir değere ayarlayın."});
    } else if (price_col.present()) {
      // Reached when parsing succeeded without a value although the header has the column.
      emit({.rule_id = "FAR_002",
            .entity_type = EntityType::Fare,
            .field = "price",
            .observed_value = std::string(),
            .expected_value = std::string("sayısal değer"),
            .message = "price zorunludur ve boş bırakılamaz.",
            .remediation = "price alanına geçerli bir sayısal değer girin."});
    }

    // The column is optional, so a blank cell is skipped. The number is only checked; the record
    // keeps it nowhere but in its raw row.
    if (const auto ic = row.trimmed(ic_price); ic && !ic->empty()) {
      constexpr std::string_view IC_REMEDIATION =
          "ic_price değerini -1 (bilinmiyor) veya sıfır ya da pozitif bir sayı olarak ayarlayın.";
      const auto v = common::parse_decimal(*ic);
      if (!v) {
        emit({.rule_id = "GGL_002",
              .entity_type = EntityType::Row,
              .field = "ic_price",
              .observed_value = std::string(*ic),
              .expected_value = std::string("-1 or >= 0"),
              .message = fmt::format("ic_price '{}' sayısal değil.", *ic),
              .remediation = IC_REMEDIATION});
      } else if (!(*v >= 0.0 || std::fabs(*v + 1.0) < UNKNOWN_IC_PRICE_TOLERANCE)) {
        // Reached by -0.5, where |-0.5 + 1| = 0.5 is above the tolerance, and also by "nan", which
        // parse_decimal accepts. Both comparisons are false for nan, so it is the negation around
        // them that catches it.
        const std::string shown = platform::number_format::shortest(*v);
        emit(
            {.rule_id = "GGL_002",
             .entity_type = EntityType::Row,
             .field = "ic_price",
             .observed_value = shown,
             .expected_value = std::string("-1 or >= 0"),
             .message = fmt::format("ic_price '{}' geçersiz: -1 veya sıfır/pozitif (>= 0) bir değer olmalıdır.", shown),
             .remediation = IC_REMEDIATION});
      }
    }

    // Stored whether or not the code is valid, so readers of the record may meet a currency that
    // FAR_003 has reported.
    rec.currency_type = currency_trimmed;
    if (!common::is_iso4217(currency_trimmed))
      emit({.rule_id = "FAR_003",
            .entity_type = EntityType::Fare,
            .field = "currency_type",
            .observed_value = currency_trimmed,
            .expected_value = std::string("ISO 4217"),
            .message = "currency_type geçerli bir ISO 4217 kodu değil.",
            .remediation = "3 harfli büyük harf ISO 4217 para birimi kodu kullanın (örn. TRY, EUR)."});

    rec.payment_method = parse_enum_u32(row, out.notices, counter, "FAR_004", payment_method, PAYMENT_METHODS, entity,
                                        line, name, whitespace_root, out.suppressions);
    // Cannot double up with FAR_004: a blank cell parses as absent, which the call above passes
    // over without a notice.
    if (present_and_blank(row, payment_method))
      emit({.rule_id = "FAR_011",
            .entity_type = EntityType::Fare,
            .field = "payment_method",
            .observed_value = std::string(),
            .message = "payment_method zorunludur.",
            .remediation = "payment_method değerini 0 (peşin) veya 1 (önceden) olarak girin."});

    // A blank cell stays nullopt and raises nothing, as GTFS gives it a meaning of its own:
    // unlimited transfers.
    rec.transfers = parse_enum_u32(row, out.notices, counter, "FAR_005", transfers, TRANSFERS, entity, line, name,
                                   whitespace_root, out.suppressions);

    const auto duration = row.parse_u32(transfer_duration);
    // A blank cell counts as success and copies an empty optional; only text that is not an
    // unsigned 32-bit number goes to FAR_006.
    if (duration) {
      rec.transfer_duration = *duration;
    } else {
      emit({.rule_id = "FAR_006",
            .entity_type = EntityType::Fare,
            .field = "transfer_duration",
            .observed_value = row.trimmed_text(transfer_duration),
            .expected_value = std::string(">= 0"),
            .message = duration.error(),
            .remediation = "transfer_duration değerini negatif olmayan bir tam sayıya ayarlayın veya boş bırakın."});
    }

    rec.agency_id = row_access::owned(row.lexical(agency_id));
    // Taken before the move below, which leaves `rec` unusable. The `line` copy and `entity` exist
    // apart from the record.
    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }

  if (mismatches > 0) {
    const auto minor = common::iso4217_minor_unit(first.currency);
    // For a first mismatch in EUR this is 2; a currency without a known minor unit falls back to
    // 0.
    const unsigned decimals = minor ? *minor : 0;
    out.notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "FAR_013",
         .entity_type = EntityType::File,
         .file = name,
         .line = first.line,
         .field = "price",
         .observed_value = fmt::format("{} rows", mismatches),
         .expected_value = fmt::format("{} decimal places", decimals),
         .message =
             fmt::format("fare_attributes.txt dosyasında {} tutar, para biriminin ISO 4217 ondalık basamak sayısını "
                         "taşımıyor (ör. satır {}: {} {} — {} basamak beklenir).",
                         mismatches, first.line, first.price, first.currency, decimals),
         .remediation =
             "Tutarları para biriminin ondalık basamak sayısıyla yazın (ör. EUR için 0.90, JPY için 150)."}));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_attributes
