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

std::string iso_date(const ServiceDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

bool missing_or_empty(const Row& row, const Col& column) {
  const auto v = row.trimmed(column);
  return !v || v->empty();
}

}  // namespace

std::optional<ServiceDate> parse_date_field(const Row& row, std::vector<Notice>& out, std::uint32_t& counter,
                                            std::string_view rule_id, const Col& column, std::uint64_t line,
                                            std::string_view file) {
  auto parsed = row.parse_service_date(column);
  if (parsed) return *parsed;
  out.push_back(
      common::make_k2_notice(counter, row.row_map(),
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
    const auto note = [&](std::string_view rule, std::optional<std::string_view> field,
                          std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
                          std::string_view remediation) -> Notice& {
      out.notices.push_back(common::make_k2_notice(counter, row.row_map(),
                                                   {.rule_id = rule,
                                                    .entity_type = EntityType::Feed,
                                                    .file = name,
                                                    .line = line,
                                                    .field = field,
                                                    .observed_value = std::move(observed),
                                                    .expected_value = std::move(expected),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
      return out.notices.back();
    };

    const auto publisher = row.trimmed(feed_publisher_name);
    r.feed_publisher_name = std::string(publisher.value_or(std::string_view()));
    if (publisher && publisher->empty())
      note("FIN_001", "feed_publisher_name", std::string(), std::nullopt, "feed_publisher_name zorunludur.",
           "feed_publisher_name alanını doldurun.");

    r.feed_publisher_url = std::string(row.lexical(feed_publisher_url).value_or(std::string_view()));
    if (r.feed_publisher_url.empty() || !common::looks_like_url(r.feed_publisher_url))
      note("FIN_002", "feed_publisher_url", r.feed_publisher_url, std::nullopt,
           "feed_publisher_url eksik veya geçersiz.", "feed_publisher_url için geçerli bir http/https URL'si girin.");

    r.feed_lang = std::string(row.lexical(feed_lang).value_or(std::string_view()));
    if (r.feed_lang.empty() || !common::looks_like_bcp47(r.feed_lang))
      note("FIN_003", "feed_lang", r.feed_lang, std::nullopt, "feed_lang eksik veya geçersiz.",
           "feed_lang için geçerli bir IETF BCP 47 dil etiketi girin.");

    if (const auto lang = row.lexical(default_lang); lang && !common::looks_like_bcp47(*lang)) {
      Notice& n = note("FIN_004", "default_lang", std::string(*lang), std::nullopt,
                       "default_lang geçerli bir BCP 47 dil etiketi değil.",
                       "default_lang için geçerli bir IETF BCP 47 dil etiketi girin.");
      const std::string_view bare = k1_parse::text::trim(*lang);
      // Only the padding is wrong: the finding follows from the padded value.
      if (bare.size() != lang->size() && common::looks_like_bcp47(bare)) n.whitespace_derived = true;
    }

    r.feed_start_date = parse_date_field(row, out.notices, counter, "FIN_005", feed_start_date, line, name);
    r.feed_end_date = parse_date_field(row, out.notices, counter, "FIN_006", feed_end_date, line, name);
    if (missing_or_empty(row, feed_start_date) || missing_or_empty(row, feed_end_date))
      note("FIN_014", std::nullopt, std::nullopt, std::nullopt,
           "feed_start_date ve/veya feed_end_date eksik; feed geçerlilik aralığı belirlenemiyor.",
           "feed_start_date ve feed_end_date alanlarını YYYYMMDD formatında doldurun.");
    if (r.feed_start_date && r.feed_end_date) {
      const auto& s = *r.feed_start_date;
      const auto& e = *r.feed_end_date;
      if (std::tie(e.year, e.month, e.day) < std::tie(s.year, s.month, s.day))
        note("FIN_012", "feed_start_date", iso_date(s), "≤ " + iso_date(e),
             fmt::format("feed_start_date ({}) feed_end_date ({})'den sonra.", iso_date(s), iso_date(e)),
             "feed_start_date'i feed_end_date'den önce veya eşit olarak ayarlayın.");
    }

    if (const auto v = row.trimmed(feed_version); v && !v->empty()) r.feed_version = std::string(*v);
    if (!r.feed_version)
      note("FIN_007", "feed_version", std::string(), std::nullopt, "feed_version önerilen ancak eksik.",
           "Sürüm takibi için feed_version alanını doldurun.");

    r.feed_contact_email = row_access::owned(row.lexical(feed_contact_email));
    if (r.feed_contact_email && !common::looks_like_email(*r.feed_contact_email))
      note("FIN_008", "feed_contact_email", *r.feed_contact_email, std::nullopt,
           "feed_contact_email geçerli bir e-posta adresi değil.",
           "feed_contact_email için geçerli bir e-posta adresi kullanın; değerin başında veya sonunda boşluk "
           "bırakmayın.");
    r.feed_contact_url = row_access::owned(row.lexical(feed_contact_url));
    if (r.feed_contact_url && !common::looks_like_url(*r.feed_contact_url))
      note("FIN_009", "feed_contact_url", *r.feed_contact_url, std::nullopt, "feed_contact_url geçerli bir URL değil.",
           "feed_contact_url için geçerli bir http/https URL'si kullanın.");

    r.row_map = row.take_row_map();
    r.line = line;
    out.records.push_back(std::move(r));
  }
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
