/*
 * Turns the rows of one raw rider category file into typed records and collects a notice for each
 * value that breaks a rule. A single pass reads the cells through columns resolved once from the
 * header, fills a record, and reports through a local helper that adds the row's position. A
 * finding does not drop a row: the record is stored in the same pass, so records keep the order
 * and number of the rows.
 */
#include "pipeline/src/k2/rider_categories.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/section_fields.hpp"

namespace gtfs_pipeline::k2::rider_categories {
namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;
using section_fields::non_empty;

}  // namespace

Validated<RiderCategoryRecord> check_rider_categories(const k1_parse::RawFile& file) {
  Validated<RiderCategoryRecord> out;
  // Shared by all notices of this call and handed to make_k2_notice each time; it must stay
  // outside the row loop so that it does not start again with each row.
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col rider_category_id = row_access::column(table, "rider_category_id");
  const Col rider_category_name = row_access::column(table, "rider_category_name");
  const Col is_default_fare_category = row_access::column(table, "is_default_fare_category");
  const Col min_age = row_access::column(table, "min_age");
  const Col max_age = row_access::column(table, "max_age");
  const Col eligibility_url = row_access::column(table, "eligibility_url");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    RiderCategoryRecord r;
    const row_access::Row row(table, file.rows[i]);
    // Gives the text shown as the observed value when parsing failed; a cell without a value shows
    // as an empty string.
    const auto trimmed = [&](const Col& c) { return std::string(row.trimmed(c).value_or(std::string_view())); };
    r.rider_category_id = std::string(row.cell(rider_category_id).value_or(std::string_view()));
    // Taken from the untrimmed id before the checks start, as each of the notices below but
    // RCT_007 names the category by it.
    const std::optional<std::string> entity_id = non_empty(r.rider_category_id);
    // Adds the parts that are the same for the whole row, so the calls below pass only what
    // belongs to their rule. Whatever a caller puts into entity_type, file or line is overwritten
    // here.
    const auto note = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // Two cases are kept apart: no value at all leaves the name empty without a notice, while a
    // cell that trims to nothing gets RCT_002.
    const auto category_name = row.trimmed(rider_category_name);
    r.rider_category_name = std::string(category_name.value_or(std::string_view()));
    if (category_name && category_name->empty())
      note({.rule_id = "RCT_002",
            .entity_id = entity_id,
            .field = "rider_category_name",
            .expected_value = std::string("dolu"),
            .message = "rider_category_name zorunludur.",
            .remediation = "Her yolcu kategorisi için bir isim girin."});

    // The parse has three outcomes: an error, which is reported; success without a number, which
    // passes silently and leaves the field unset; and a number, which goes on to the range test.
    if (auto v = row.parse_u32(is_default_fare_category); !v) {
      note({.rule_id = "RCT_003",
            .entity_id = entity_id,
            .field = "is_default_fare_category",
            .observed_value = trimmed(is_default_fare_category),
            .expected_value = std::string("0 or 1"),
            .message = std::move(v.error()),
            .remediation = "0 veya 1 kullanın."});
    } else if (*v) {
      // Stored before the range test, so a 2 is both kept in the record and reported with RCT_003.
      r.is_default_fare_category = **v;
      if (**v > 1)
        note({.rule_id = "RCT_003",
              .entity_id = entity_id,
              .field = "is_default_fare_category",
              .observed_value = std::to_string(**v),
              .expected_value = std::string("0 or 1"),
              .message = "is_default_fare_category geçerli bir enum değeri değil.",
              .remediation = "0 (varsayılan değil) veya 1 (varsayılan) kullanın."});
    }

    // Shared by both age columns. Success returns the parsed optional as it is, so an empty result
    // stays unset without a notice.
    const auto age = [&](const Col& column, std::string_view remediation) -> std::optional<std::uint32_t> {
      auto v = row.parse_u32(column);
      if (v) return *v;
      note({.rule_id = "RCT_004",
            .entity_id = entity_id,
            .field = column.name,
            .observed_value = trimmed(column),
            .expected_value = std::string(">= 0"),
            .message = std::move(v.error()),
            .remediation = remediation});
      return std::nullopt;
    };
    r.min_age = age(min_age, "min_age için negatif olmayan bir tam sayı girin.");
    r.max_age = age(max_age, "max_age için negatif olmayan bir tam sayı girin.");
    // Compared only when both bounds were read. With min_age 65 and max_age 18 the notice expects
    // ">= 65"; equal bounds pass.
    if (r.min_age && r.max_age && *r.max_age < *r.min_age)
      note({.rule_id = "RCT_005",
            .entity_id = entity_id,
            .field = "max_age",
            .observed_value = std::to_string(*r.max_age),
            .expected_value = fmt::format(">= {}", *r.min_age),
            .message = fmt::format("max_age ({}) min_age ({}) değerinden küçük olamaz.", *r.max_age, *r.min_age),
            .remediation = "max_age değerini min_age'e eşit veya daha büyük yapın."});

    r.eligibility_url = row_access::owned(row.lexical(eligibility_url));
    // This one always names the category, even by an empty id.
    if (r.eligibility_url && !common::looks_like_url(*r.eligibility_url))
      note({.rule_id = "RCT_007",
            .entity_id = r.rider_category_id,
            .field = "eligibility_url",
            .observed_value = *r.eligibility_url,
            .message = "eligibility_url geçerli bir URL değil.",
            .remediation = "eligibility_url için geçerli bir http/https URL'si kullanın."});

    r.line = line;
    r.raw = row.to_raw(columns);
    // The record is moved away here, so this has to stay the last use of it in the pass.
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::rider_categories
