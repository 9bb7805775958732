/*
 * Turns the rows of a fare products file into records and reports bad amounts and currencies as
 * notices. Each row is read through column handles looked up once from the header, checked, and
 * then stored even when a check failed, so records and rows stay in step. Wrong decimal counts are
 * gathered over the whole loop and reported in a single notice after it. All notices draw on one
 * counter and land in the same result.
 */
#include "pipeline/src/k2/fare_products.hpp"

#include <fmt/format.h>

#include <cmath>

#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/section_fields.hpp"

namespace gtfs_pipeline::k2::fare_products {
namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;
using section_fields::non_empty;

}  // namespace

Validated<FareProductRecord> check_fare_products(const k1_parse::RawFile& file) {
  Validated<FareProductRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  // Amounts written with the wrong number of decimals, summed up once.
  std::uint64_t bad_decimals = 0;
  // These three describe the first offending row and mean something only when bad_decimals is
  // above 0.
  std::uint64_t first_line = 0;
  std::string first_amount, first_currency;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col fare_product_id = row_access::column(table, "fare_product_id");
  const Col amount = row_access::column(table, "amount");
  const Col currency = row_access::column(table, "currency");
  const Col fare_product_name = row_access::column(table, "fare_product_name");
  const Col rider_category_id = row_access::column(table, "rider_category_id");
  const Col fare_media_id = row_access::column(table, "fare_media_id");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    FareProductRecord r;
    const row_access::Row row(table, file.rows[i]);
    r.fare_product_id = std::string(row.cell(fare_product_id).value_or(std::string_view()));
    const std::optional<std::string> entity_id = non_empty(r.fare_product_id);
    // Fills in what the row notices share, so callers give just the rule, field and texts. It
    // refers to locals of this iteration and must not outlive it.
    const auto note = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.entity_id = entity_id;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    const std::string amount_text = row.trimmed_text(amount);
    r.currency = row.trimmed_text(currency);
    // The increment runs only when the decimals check fails, and its old value is 0 just once, so
    // later bad rows raise the count without replacing the saved example.
    if (!common::amount_has_iso4217_decimals(amount_text, r.currency) && bad_decimals++ == 0) {
      first_line = line;
      first_amount = amount_text;
      first_currency = r.currency;
    }

    // A value that does not parse, or parses to infinity or NaN, leaves r.amount empty and is
    // reported; the record itself is still kept.
    if (const auto lexical_amount = row.lexical(amount)) {
      const auto v = common::parse_decimal(*lexical_amount);
      if (v && std::isfinite(*v))
        r.amount = *v;
      else
        note({.rule_id = "FPD_002",
              .field = "amount",
              .observed_value = amount_text,
              .message = fmt::format("'{}' için sonlu bir f64 bekleniyor, alınan: {}", "amount", *lexical_amount),
              .remediation = "amount için geçerli bir sayısal değer girin."});
    } else if (amount.present()) {
      // Reached when there is no lexical value. The present() test keeps a file without this
      // column from getting one notice per row.
      note({.rule_id = "FPD_002",
            .field = "amount",
            .expected_value = std::string("sayısal değer"),
            .message = "amount zorunludur.",
            .remediation = "Fare ürünü için bir amount (tutar) girin."});
    }

    // The lookup is an exact match on the trimmed text, so "EUR" passes while "eur" and an empty
    // currency are reported.
    if (!common::is_iso4217(r.currency))
      note({.rule_id = "FPD_003",
            .field = "currency",
            .observed_value = r.currency,
            .expected_value = std::string("ISO 4217"),
            .message = "currency geçerli bir ISO 4217 kodu değil.",
            .remediation = "3 harfli büyük harf ISO 4217 para birimi kodu kullanın (örn. TRY, EUR, USD)."});

    if (const auto v = row.trimmed(fare_product_name); v && !v->empty()) r.fare_product_name = std::string(*v);
    r.rider_category_id = row.filled_as_written(rider_category_id);
    r.fare_media_id = row.filled_as_written(fare_media_id);
    r.line = line;
    r.raw = row.to_raw(columns);
    // The move comes last because the checks above still read r.
    out.records.push_back(std::move(r));
  }
  if (bad_decimals != 0) {
    // The decimals check fails only for a currency with a known minor unit, so the fallback 0 is
    // not reached here. The figure belongs to the first bad row, while the count may span several
    // currencies.
    const unsigned decimals = common::iso4217_minor_unit(first_currency).value_or(0);
    // A null row is passed because the notice speaks for the file; its line still points at the
    // first bad row.
    out.notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "FPD_007",
         .entity_type = EntityType::File,
         .file = name,
         .line = first_line,
         .field = std::string_view("amount"),
         .observed_value = fmt::format("{} rows", bad_decimals),
         .expected_value = fmt::format("{} decimal places", decimals),
         .message =
             fmt::format("fare_products.txt dosyasında {} tutar, para biriminin ISO 4217 ondalık basamak sayısını "
                         "taşımıyor (ör. satır {}: {} {} — {} basamak beklenir).",
                         bad_decimals, first_line, first_currency, first_amount, decimals),
         .remediation =
             "Tutarları para biriminin ondalık basamak sayısıyla yazın (ör. EUR için 0.90, JPY için 150)."}));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_products
