/*
 * Turns the raw rows of an agency table into owned AgencyRecord values and a list of notices about
 * their content. The work is a single pass over the rows: fields are read, stored in the record
 * and tested, and a failed test adds a notice without dropping the row. The notices share one
 * counter and one output list, so the order of the checks in the loop is the order of the result.
 * The agency key is settled early in the row, because most later notices carry it as their entity
 * id.
 */
#include "pipeline/src/k2/agency.hpp"

#include <fmt/format.h>

#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "platform/tz/tz.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::agency {

namespace {

using gtfs_core::enums::EntityType;
using platform::unicode::trim_white_space;

// Copies the viewed text into a string the record owns; an absent value stays absent rather than
// becoming an empty string.
std::optional<std::string> opt_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Only the digits are compared, so spaces, dashes, brackets and a plus sign make no difference,
// and the number matches with or without its leading 1. The whole digit string must be equal, so a
// number followed by an extension does not match.
bool is_placeholder_phone(std::string_view phone) {
  std::string digits;
  for (const char c : phone)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits == "8882812681" || digits == "18882812681";
}

// Shared by both AGN_012 branches, unreadable text and a number above 2, so they give the same
// advice.
constexpr std::string_view CEMV_REMEDIATION =
    "cemv_support alanını 0 (bilgi yok), 1 (destekleniyor) veya 2 (desteklenmiyor) olarak ayarlayın.";

}  // namespace

Validated<AgencyRecord> validate_agency(const k1_parse::RawFile& file) {
  Validated<AgencyRecord> out;
  std::uint32_t counter = 0;
  // Columns are looked up by name once, ahead of the loop. The rows refer to this table, so it has
  // to stay alive until the loop ends.
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const auto col = [&](std::string_view name) { return row_access::column(*columns, name); };
  const auto c_id = col("agency_id"), c_name = col("agency_name"), c_url = col("agency_url"),
             c_tz = col("agency_timezone"), c_lang = col("agency_lang"), c_phone = col("agency_phone"),
             c_fare_url = col("agency_fare_url"), c_email = col("agency_email"), c_cemv = col("cemv_support");
  // A lone agency may leave its id out; from two rows on, a missing id is reported as AGN_014.
  const bool several_rows = file.rows.size() >= 2;
  out.records.reserve(file.rows.size());

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(*columns, file.rows[i]);
    AgencyRecord rec;
    rec.line = i + 2;

    const auto id_cell = row.cell(c_id);
    // Trimming serves the emptiness test alone: a cell of blanks counts as no id, but an id with
    // outer spaces is stored with them, unlike the name, which is stored trimmed.
    if (id_cell && !trim_white_space(*id_cell).empty()) rec.agency_id = std::string(*id_cell);
    rec.agency_name = std::string(row.trimmed(c_name).value_or(""));
    // The agency key: its id, or else its name.
    const auto name_cell = row.trimmed(c_name);
    // Refers to the cell's text and not to rec, which is moved away at the end of the row. It
    // stays empty when the row has neither an id nor a name.
    std::optional<std::string_view> entity_id;
    if (rec.agency_id)
      entity_id = *id_cell;
    else if (name_cell && !name_cell->empty())
      entity_id = *name_cell;

    // Fills in what the notices of a row have in common. The returned reference points into
    // out.notices, and the next emit may reallocate that vector, so finish changing a notice
    // before emitting another.
    const auto emit = [&](notice_factory::Fields f) -> gtfs_core::notice::Notice& {
      f.entity_type = EntityType::Agency;
      f.file = file.name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
      return out.notices.back();
    };

    // Raised per row, not once per file: three rows of which one has an id give two notices.
    if (!rec.agency_id && several_rows)
      emit({.rule_id = "AGN_014",
            .field = "agency_id",
            .observed_value = std::string(),
            .message = "Birden fazla kuruluş tanımlıyken agency_id zorunludur.",
            .remediation = "Çoklu kuruluş durumunda her agency satırına benzersiz bir agency_id girin."});

    // An empty name is reported only if the file has the column.
    if (c_name.present() && rec.agency_name.empty())
      emit({.rule_id = "AGN_002",
            .entity_id = entity_id,
            .field = "agency_name",
            .observed_value = std::string(),
            .message = "agency_name zorunludur.",
            .remediation = "agency_name alanını doldurun."});

    if (const auto url = row.lexical(c_url)) rec.agency_url = std::string(*url);
    // The two AGN_003 cases exclude each other, so a row gets at most one of them. AGN_015 below
    // is a separate test and can come on top.
    if (c_url.present()) {
      if (rec.agency_url.empty())
        emit({.rule_id = "AGN_003",
              .entity_id = entity_id,
              .field = "agency_url",
              .observed_value = std::string(),
              .message = "agency_url zorunludur.",
              .remediation = "Geçerli bir http/https URL'si girin."});
      else if (!common::looks_like_url(rec.agency_url))
        emit({.rule_id = "AGN_003",
              .entity_id = entity_id,
              .field = "agency_url",
              .observed_value = rec.agency_url,
              .message = "agency_url geçerli bir URL değil.",
              .remediation = "Geçerli bir http/https URL'si kullanın."});
    }
    // Byte for byte: "HTTP://" is left alone.
    if (rec.agency_url.size() >= 7 && rec.agency_url.starts_with("http://"))
      emit({.rule_id = "AGN_015",
            .entity_id = entity_id,
            .field = "agency_url",
            .observed_value = rec.agency_url,
            .expected_value = std::string("https://"),
            .message = "agency_url güvensiz 'http://' kullanıyor — 'https://' önerilir.",
            .remediation = "agency_url'yi https:// ile güncelleyin."});

    // Read once for two independent tests, this one and the format test further down, so one
    // number can raise both AGN_016 and AGN_007.
    const auto phone = row.trimmed(c_phone);
    if (phone && !phone->empty() && is_placeholder_phone(*phone))
      emit({.rule_id = "AGN_016",
            .entity_id = entity_id,
            .field = "agency_phone",
            .observed_value = std::string(*phone),
            .message =
                fmt::format("agency_phone '{}' bilinen bir yer-tutucu/hizmet-dışı numara — gerçek iletişim numarası "
                            "olmayabilir.",
                            *phone),
            .remediation = "agency_phone'u işleten ajansın gerçek, çalışan numarasıyla güncelleyin."});

    // Trimmed before the lookup, so outer spaces alone do not make a zone unknown.
    rec.agency_timezone = std::string(row.trimmed(c_tz).value_or(""));
    if (c_tz.present()) {
      if (rec.agency_timezone.empty())
        emit({.rule_id = "AGN_004",
              .entity_id = entity_id,
              .field = "agency_timezone",
              .observed_value = std::string(),
              .message = "agency_timezone zorunludur.",
              .remediation = "Geçerli bir IANA saat dilimi girin."});
      else if (!platform::tz::is_known(rec.agency_timezone))
        emit({.rule_id = "AGN_004",
              .entity_id = entity_id,
              .field = "agency_timezone",
              .observed_value = rec.agency_timezone,
              .message = fmt::format("agency_timezone '{}' geçerli bir IANA saat dilimi değil.", rec.agency_timezone),
              .remediation = "Geçerli bir IANA saat dilimi kullanın (örn. Europe/Istanbul)."});
    }

    rec.agency_lang = opt_string(row.lexical(c_lang));
    // Tested as stored, without trimming first; a value that fails stays in the record.
    if (rec.agency_lang && !common::looks_like_bcp47(*rec.agency_lang))
      emit({.rule_id = "AGN_006",
            .entity_id = entity_id,
            .field = "agency_lang",
            .observed_value = *rec.agency_lang,
            .message = fmt::format("agency_lang '{}' geçerli bir BCP-47 dil kodu değil.", *rec.agency_lang),
            .remediation = "Geçerli bir BCP-47 dil kodu kullanın (örn. tr, en-US); değerin başında veya sonunda boşluk "
                           "bırakmayın."});

    if (phone && !phone->empty()) {
      // Stored before the format test, so a malformed number is kept as well. Blank text leaves
      // the field unset.
      rec.agency_phone = std::string(*phone);
      if (!common::looks_like_phone(*phone))
        emit({.rule_id = "AGN_007",
              .entity_id = entity_id,
              .field = "agency_phone",
              .observed_value = rec.agency_phone,
              .message = fmt::format("agency_phone '{}' geçerli bir telefon numarası formatında değil.", *phone),
              .remediation =
                  "Çevrilebilir bir telefon numarası kullanın; numaranın dışında açıklayıcı metin bulunmasın."});
    }

    // These two tests are not parsers, so the padding flag is set here.
    rec.agency_fare_url = opt_string(row.lexical(c_fare_url));
    if (rec.agency_fare_url && !common::looks_like_url(*rec.agency_fare_url)) {
      auto& n = emit({.rule_id = "AGN_008",
                      .entity_id = entity_id,
                      .field = "agency_fare_url",
                      .observed_value = *rec.agency_fare_url,
                      .message = "agency_fare_url geçerli bir URL değil.",
                      .remediation = "agency_fare_url için geçerli bir http/https URL'si kullanın."});
      // The flag marks values whose only problem is padding: trimming must shorten the text, and
      // the shorter text must pass. A value of 22 characters that trims to 20 and then passes is
      // flagged; one that still fails is not. The record and the notice keep the untrimmed text.
      const std::string_view t = trim_white_space(*rec.agency_fare_url);
      if (t.size() != rec.agency_fare_url->size() && common::looks_like_url(t)) n.whitespace_derived = true;
    }
    rec.agency_email = opt_string(row.lexical(c_email));
    if (rec.agency_email && !common::looks_like_email(*rec.agency_email)) {
      auto& n = emit({.rule_id = "AGN_009",
                      .entity_id = entity_id,
                      .field = "agency_email",
                      .observed_value = *rec.agency_email,
                      .message = "agency_email geçerli bir e-posta adresi değil.",
                      .remediation = "agency_email için geçerli bir e-posta adresi kullanın."});
      const std::string_view t = trim_white_space(*rec.agency_email);
      if (t.size() != rec.agency_email->size() && common::looks_like_email(t)) n.whitespace_derived = true;
    }

    // There are three outcomes: an error, a success without a value, which is accepted silently,
    // and a number.
    const auto cemv = row.parse_u32(c_cemv);
    if (!cemv) {
      emit({.rule_id = "AGN_012",
            .entity_id = entity_id,
            .field = "cemv_support",
            .observed_value = std::string(row.trimmed(c_cemv).value_or("")),
            .expected_value = std::string("0, 1 or 2"),
            .message = cemv.error(),
            .remediation = CEMV_REMEDIATION});
    } else if (*cemv) {
      // Stored before the range test: 7 is reported and kept as 7, whereas unreadable text is
      // reported and leaves the field unset.
      rec.cemv_support = **cemv;
      if (**cemv > 2)
        emit({.rule_id = "AGN_012",
              .entity_id = entity_id,
              .field = "cemv_support",
              .observed_value = std::to_string(**cemv),
              .expected_value = std::string("0, 1 or 2"),
              .message = "cemv_support 0, 1 veya 2 olmalıdır.",
              .remediation = CEMV_REMEDIATION});
    }

    // This has to be the last step of the row, since rec is moved into the result right after it.
    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::agency
