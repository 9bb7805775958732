/*
 * Converts the raw rows of an attributions table into owned records and reports problems at two
 * levels. Faults in a single field become row notices while the loop runs, through the note lambda
 * or parse_role_enum. Rows without an id or without a role are only tallied there, and after the
 * loop each tally that is not zero becomes one file notice. Both levels append to the same list
 * and advance the same counter, so the file notices come after the row notices. A failed check
 * does not drop the row.
 */
#include "pipeline/src/k2/attributions.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::attributions {
namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using row_access::Col;

// One text for the three role columns and for both kinds of fault, out of range and unreadable.
constexpr std::string_view ROLE_REMEDIATION = "Her attribution rol alanını 0 veya 1 olarak ayarlayın.";

// Rows counted for a file-level summary, with the first one's line.
struct Tally {
  // Also tells whether first_line means anything: while this is 0, no row has been added.
  std::uint64_t count = 0;
  // Stays 0 until the first add, which is why the summaries test count before they use it.
  std::uint64_t first_line = 0;
  void add(std::uint64_t line) {
    // The old count is compared, so only the first call sets the line: add(4) and then add(9)
    // leave count 2 and first_line 4. Lines must be added in rising order for this to be the
    // lowest one.
    if (count++ == 0) first_line = line;
  }
};

// One role column: a number outside 0..1 is reported and kept, text that is
// no number is reported and dropped.
std::optional<std::uint32_t> parse_role_enum(const row_access::Row& row, std::vector<Notice>& out,
                                             std::uint32_t& counter, std::string_view rule_id, const Col& column,
                                             const std::optional<std::string>& entity_id, std::uint64_t line,
                                             std::string_view file) {
  // The result nests two questions: the outer one is whether the text could be read, the inner one
  // whether there was a value at all.
  auto parsed = row.parse_u32(column);
  if (parsed) {
    // No value is not a fault of this column; the caller decides later whether the row has a role.
    if (!*parsed) return std::nullopt;
    const std::uint32_t v = **parsed;
    // For a cell of 2 the notice is added and 2 is still returned, so the record shows what the
    // file said.
    if (v > 1)
      out.push_back(common::make_k2_notice(counter, &row,
                                           {.rule_id = rule_id,
                                            .entity_type = EntityType::Attribution,
                                            .entity_id = entity_id,
                                            .file = file,
                                            .line = line,
                                            .field = column.name,
                                            .observed_value = std::to_string(v),
                                            .expected_value = std::string("0 or 1"),
                                            .message = fmt::format("{} alanı 0 veya 1 olmalıdır.", column.name),
                                            .remediation = ROLE_REMEDIATION}));
    return v;
  }
  // Reached only when reading failed. The parser's own error text becomes the message, and it can
  // be moved out because parsed is not used again.
  out.push_back(common::make_k2_notice(counter, &row,
                                       {.rule_id = rule_id,
                                        .entity_type = EntityType::Attribution,
                                        .entity_id = entity_id,
                                        .file = file,
                                        .line = line,
                                        .field = column.name,
                                        .observed_value = std::string(row.trimmed(column).value_or(std::string_view())),
                                        .expected_value = std::string("0 or 1"),
                                        .message = std::move(parsed.error()),
                                        .remediation = ROLE_REMEDIATION}));
  return std::nullopt;
}

}  // namespace

// The result holds as many records as the file has rows, in the same order, however many notices
// were added.
Validated<AttributionRecord> check_attributions(const k1_parse::RawFile& file) {
  Validated<AttributionRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  // These live outside the loop because they gather over the whole file.
  Tally without_id, without_role;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  // A reference into what columns points to, so columns must outlive the rows built on it. The
  // pointer itself is still needed for to_raw at the end of each row.
  const row_access::ColumnTable& table = *columns;
  const Col attribution_id = row_access::column(table, "attribution_id");
  const Col organization_name = row_access::column(table, "organization_name");
  const Col is_producer = row_access::column(table, "is_producer");
  const Col is_operator = row_access::column(table, "is_operator");
  const Col is_authority = row_access::column(table, "is_authority");
  const Col attribution_url = row_access::column(table, "attribution_url");
  const Col attribution_email = row_access::column(table, "attribution_email");
  const Col agency_id = row_access::column(table, "agency_id");
  const Col route_id = row_access::column(table, "route_id");
  const Col trip_id = row_access::column(table, "trip_id");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    AttributionRecord r;
    const row_access::Row row(table, file.rows[i]);
    // Adds the parts shared by the row's notices. It captures r by reference and reads the id at
    // the time of the call, so it must be called after attribution_id is set and before r is
    // moved.
    const auto note = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Attribution;
      f.entity_id = r.attribution_id;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // Must come first in the row: the notices below, including those of parse_role_enum, take
    // their entity id from it.
    r.attribution_id = row_access::owned(row.lexical(attribution_id));
    // Tallied rather than reported, so a file of 5000 rows without ids gets one ATR_001 and not
    // 5000.
    if (!r.attribution_id) without_id.add(line);

    const auto org = row.trimmed(organization_name);
    r.organization_name = std::string(org.value_or(std::string_view()));
    // Only a cell that is there but blank is reported. With no cell value at all the name is
    // stored empty and nothing is raised.
    if (org && org->empty())
      note({.rule_id = "ATR_002",
            .field = "organization_name",
            .observed_value = std::string(),
            .message = "organization_name zorunludur.",
            .remediation = "organization_name alanını doldurun."});

    // The three calls write straight to out.notices with the shared counter, so the notices of a
    // row keep the order of these lines.
    r.is_producer = parse_role_enum(row, out.notices, counter, "ATR_004", is_producer, r.attribution_id, line, name);
    r.is_operator = parse_role_enum(row, out.notices, counter, "ATR_005", is_operator, r.attribution_id, line, name);
    r.is_authority = parse_role_enum(row, out.notices, counter, "ATR_006", is_authority, r.attribution_id, line, name);
    // An optional without a value also compares unequal to 1, so blank, unreadable, 0 and
    // out-of-range roles count alike as no role. A row with a blank producer, operator 0 and
    // authority 2 is tallied here, besides the ATR_006 raised for the 2.
    if (r.is_producer != 1u && r.is_operator != 1u && r.is_authority != 1u) without_role.add(line);

    r.attribution_url = row_access::owned(row.lexical(attribution_url));
    // An absent URL is accepted. One that fails the test is reported and remains in the record.
    if (r.attribution_url && !common::looks_like_url(*r.attribution_url))
      note({.rule_id = "ATR_007",
            .field = "attribution_url",
            .observed_value = *r.attribution_url,
            .message = "attribution_url geçerli bir URL değil.",
            .remediation = "attribution_url için geçerli bir http/https URL'si kullanın."});
    r.attribution_email = row_access::owned(row.lexical(attribution_email));
    if (r.attribution_email && !common::looks_like_email(*r.attribution_email))
      note({.rule_id = "ATR_008",
            .field = "attribution_email",
            .observed_value = *r.attribution_email,
            .message = "attribution_email geçerli bir e-posta adresi değil.",
            .remediation = "attribution_email için geçerli bir e-posta adresi kullanın."});

    // The three references are copied without a check; whether they name an existing agency, route
    // or trip is not tested in this function.
    r.agency_id = row_access::owned(row.lexical(agency_id));
    r.route_id = row_access::owned(row.lexical(route_id));
    r.trip_id = row_access::owned(row.lexical(trip_id));
    r.line = line;
    // Keeps the row's raw form next to the converted fields. It is taken before r is moved into
    // the result, after which r must not be read.
    r.raw = row.to_raw(columns);
    out.records.push_back(std::move(r));
  }

  // The long runs of spaces are part of the published texts.
  if (without_id.count != 0)
    out.notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "ATR_001",
         .entity_type = EntityType::File,
         .file = name,
         .line = without_id.first_line,
         .field = std::string_view("attribution_id"),
         .observed_value = fmt::format("{} rows", without_id.count),
         .message =
             fmt::format("attributions.txt dosyasındaki {} kayıtta attribution_id yok                  (ör. satır {}); "
                         "bu kayıtlar tekrarda ayrılamaz.",
                         without_id.count, without_id.first_line),
         .remediation = "Her attribution kaydına benzersiz bir attribution_id atayın."}));
  if (without_role.count != 0)
    out.notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "ATR_003",
         .entity_type = EntityType::File,
         .file = name,
         .line = without_role.first_line,
         .field = std::string_view("is_producer|is_operator|is_authority"),
         .observed_value = fmt::format("{} rows", without_role.count),
         .expected_value = std::string("en az bir rol = 1"),
         .message =
             fmt::format("attributions.txt dosyasındaki {} kayıtta hiçbir attribution rolü                  tanımlı "
                         "değil (ör. satır {}).",
                         without_role.count, without_role.first_line),
         .remediation = "is_producer, is_operator veya is_authority değerinden en az birini 1 olarak ayarlayın."}));
  return out;
}

}  // namespace gtfs_pipeline::k2::attributions
