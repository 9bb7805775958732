/*
 * Checks the feed info rows for required texts, well-formed URLs, language tags, contact details
 * and a sensible date range. Each row becomes a record whatever its faults, and its notices are
 * appended in the order of the checks. The two dates go through a shared parser first, because the
 * range comparison needs both results. Once all rows are read, a final check reports a file with
 * more than one record. One counter runs through every notice, including those from the date
 * parser.
 */
#include "pipeline/src/k2/feed_info.hpp"

#include <fmt/format.h>

#include <tuple>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::feed_info {
namespace {

using common::ServiceDate;
using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using row_access::Col;
using row_access::Row;

// Month and day are padded to two digits, so 2025, 3, 7 becomes "2025-03-07". Used for notice
// texts, while comparisons work on the numbers.
std::string iso_date(const ServiceDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

// True both when trimmed() yields nothing and when the cell holds only blanks. It looks at the
// text, so a filled but malformed date is not missing.
bool missing_or_empty(const Row& row, const Col& column) {
  const auto v = row.trimmed(column);
  return !v || v->empty();
}

}  // namespace

std::optional<ServiceDate> parse_date_field(const Row& row, std::vector<Notice>& out, std::uint32_t& counter,
                                            std::string_view rule_id, const Col& column, std::uint64_t line,
                                            std::string_view file) {
  // On success the parser's result is returned unchanged; on failure its own error text becomes
  // the notice message.
  auto parsed = row.parse_service_date(column);
  if (parsed) return *parsed;
  // Appends straight to the caller's list and uses the caller's counter, so these notices fall in
  // sequence with the ones the row check adds.
  out.push_back(
      common::make_k2_notice(counter, &row,
                             {.rule_id = rule_id,
                              .entity_type = EntityType::Feed,
                              .file = file,
                              .line = line,
                              .field = column.name,
                              .observed_value = row.trimmed_text(column),
                              .expected_value = std::string("YYYYMMDD"),
                              .message = std::move(parsed.error()),
                              .remediation = "Alanı geçerli bir GTFS servis tarihi formatına (YYYYMMDD) ayarlayın."}));
  return std::nullopt;
}

Validated<FeedInfoRecord> check_feed_info(const k1_parse::RawFile& file) {
  Validated<FeedInfoRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col feed_publisher_name = row_access::column(table, "feed_publisher_name");
  const Col feed_publisher_url = row_access::column(table, "feed_publisher_url");
  const Col feed_lang = row_access::column(table, "feed_lang");
  const Col default_lang = row_access::column(table, "default_lang");
  const Col feed_start_date = row_access::column(table, "feed_start_date");
  const Col feed_end_date = row_access::column(table, "feed_end_date");
  const Col feed_version = row_access::column(table, "feed_version");
  const Col feed_contact_email = row_access::column(table, "feed_contact_email");
  const Col feed_contact_url = row_access::column(table, "feed_contact_url");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    const Row row(table, file.rows[i]);
    FeedInfoRecord r;
    // Returns a reference to the notice just stored so that a caller can adjust it. The next
    // push_back may reallocate the vector and invalidate that reference, so use it at once.
    const auto note = [&](notice_factory::Fields f) -> Notice& {
      f.entity_type = EntityType::Feed;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
      return out.notices.back();
    };

    const auto publisher = row.trimmed(feed_publisher_name);
    r.feed_publisher_name = std::string(publisher.value_or(std::string_view()));
    // A cell that is there but blank is reported. When trimmed() yields nothing, the record just
    // gets an empty name and this rule stays silent.
    if (publisher && publisher->empty())
      note({.rule_id = "FIN_001",
            .field = "feed_publisher_name",
            .observed_value = std::string(),
            .message = "feed_publisher_name zorunludur.",
            .remediation = "feed_publisher_name alanını doldurun."});

    // Here a missing value also becomes an empty string, so FIN_002 covers absent as well as
    // malformed URLs, unlike the publisher name above.
    r.feed_publisher_url = std::string(row.lexical(feed_publisher_url).value_or(std::string_view()));
    if (r.feed_publisher_url.empty() || !common::looks_like_url(r.feed_publisher_url))
      note({.rule_id = "FIN_002",
            .field = "feed_publisher_url",
            .observed_value = r.feed_publisher_url,
            .message = "feed_publisher_url eksik veya geçersiz.",
            .remediation = "feed_publisher_url için geçerli bir http/https URL'si girin."});

    // Kept as stored rather than trimmed: padding such as " tr" fails the tag check, since a space
    // is not allowed in a subtag.
    r.feed_lang = std::string(row.lexical(feed_lang).value_or(std::string_view()));
    if (r.feed_lang.empty() || !common::looks_like_bcp47(r.feed_lang))
      note({.rule_id = "FIN_003",
            .field = "feed_lang",
            .observed_value = r.feed_lang,
            .message = "feed_lang eksik veya geçersiz.",
            .remediation = "feed_lang için geçerli bir IETF BCP 47 dil etiketi girin."});

    // An optional field, so only a value that is present and malformed is reported.
    if (const auto lang = row.lexical(default_lang); lang && !common::looks_like_bcp47(*lang)) {
      Notice& n = note({.rule_id = "FIN_004",
                        .field = "default_lang",
                        .observed_value = std::string(*lang),
                        .message = "default_lang geçerli bir BCP 47 dil etiketi değil.",
                        .remediation = "default_lang için geçerli bir IETF BCP 47 dil etiketi girin."});
      // For " tr" the trimmed text is shorter and is a valid tag, so the notice is marked as
      // caused by white space. For " t?" the trimmed text is still invalid and the mark stays off.
      const std::string_view bare = k1_parse::text::trim(*lang);
      // Only the padding is wrong: the finding follows from the padded value.
      if (bare.size() != lang->size() && common::looks_like_bcp47(bare)) n.whitespace_derived = true;
    }

    // Start is parsed before end, which fixes the order of FIN_005 and FIN_006 among the notices.
    r.feed_start_date = parse_date_field(row, out.notices, counter, "FIN_005", feed_start_date, line, name);
    r.feed_end_date = parse_date_field(row, out.notices, counter, "FIN_006", feed_end_date, line, name);
    // Tests the cells rather than the parsed dates, so a filled but unreadable date gets its
    // format notice without also being called missing. At most one such notice is added per row,
    // even when both dates are blank.
    if (missing_or_empty(row, feed_start_date) || missing_or_empty(row, feed_end_date))
      note({.rule_id = "FIN_014",
            .message = "feed_start_date ve/veya feed_end_date eksik; feed geçerlilik aralığı belirlenemiyor.",
            .remediation = "feed_start_date ve feed_end_date alanlarını YYYYMMDD formatında doldurun."});
    // Without two parsed dates there is nothing to compare.
    if (r.feed_start_date && r.feed_end_date) {
      const auto& s = *r.feed_start_date;
      const auto& e = *r.feed_end_date;
      // Compares year, then month, then day. Start 2025-03-01 with end 2025-02-28 is reported
      // because month 2 is below 3; equal dates pass as a one-day range.
      if (std::tie(e.year, e.month, e.day) < std::tie(s.year, s.month, s.day))
        note({.rule_id = "FIN_012",
              .field = "feed_start_date",
              .observed_value = iso_date(s),
              .expected_value = "≤ " + iso_date(e),
              .message = fmt::format("feed_start_date ({}) feed_end_date ({})'den sonra.", iso_date(s), iso_date(e)),
              .remediation = "feed_start_date'i feed_end_date'den önce veya eşit olarak ayarlayın."});
    }

    if (const auto v = row.trimmed(feed_version); v && !v->empty()) r.feed_version = std::string(*v);
    // Covers a missing column and a blank cell alike, as both leave the field unset.
    if (!r.feed_version)
      note({.rule_id = "FIN_007",
            .field = "feed_version",
            .observed_value = std::string(),
            .message = "feed_version önerilen ancak eksik.",
            .remediation = "Sürüm takibi için feed_version alanını doldurun."});

    // Taken untrimmed, so a stray space around an otherwise good address makes the email check
    // fail; the remedy text mentions this.
    r.feed_contact_email = row_access::owned(row.lexical(feed_contact_email));
    if (r.feed_contact_email && !common::looks_like_email(*r.feed_contact_email))
      note({.rule_id = "FIN_008",
            .field = "feed_contact_email",
            .observed_value = *r.feed_contact_email,
            .message = "feed_contact_email geçerli bir e-posta adresi değil.",
            .remediation =
                "feed_contact_email için geçerli bir e-posta adresi kullanın; değerin başında veya sonunda boşluk "
                "bırakmayın."});
    // A blank value stays unset and gets no notice.
    r.feed_contact_url = row_access::owned(row.lexical(feed_contact_url));
    if (r.feed_contact_url && !common::looks_like_url(*r.feed_contact_url))
      note({.rule_id = "FIN_009",
            .field = "feed_contact_url",
            .observed_value = *r.feed_contact_url,
            .message = "feed_contact_url geçerli bir URL değil.",
            .remediation = "feed_contact_url için geçerli bir http/https URL'si kullanın."});

    r.raw = row.to_raw(columns);
    r.line = line;
    out.records.push_back(std::move(r));
  }
  // Needs the full count, so it waits until after the loop. It concerns no single row, hence the
  // null row and no line. A file without rows adds no notice here.
  if (out.records.size() > 1)
    out.notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "FIN_015",
         .entity_type = EntityType::Feed,
         .file = name,
         .observed_value = std::to_string(out.records.size()),
         .expected_value = std::string("1"),
         .message = fmt::format("feed_info.txt'de {} kayıt var; yalnızca 1 satır olmalıdır.", out.records.size()),
         .remediation = "feed_info.txt'de yalnızca bir kayıt bırakın."}));
  return out;
}

}  // namespace gtfs_pipeline::k2::feed_info
