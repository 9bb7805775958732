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

std::optional<std::string> opt_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

bool is_placeholder_phone(std::string_view phone) {
  std::string digits;
  for (const char c : phone)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits == "8882812681" || digits == "18882812681";
}

constexpr std::string_view CEMV_REMEDIATION =
    "cemv_support alanını 0 (bilgi yok), 1 (destekleniyor) veya 2 (desteklenmiyor) olarak ayarlayın.";

}  // namespace

Validated<AgencyRecord> validate_agency(const k1_parse::RawFile& file) {
  Validated<AgencyRecord> out;
  std::uint32_t counter = 0;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const auto col = [&](std::string_view name) { return row_access::column(*columns, name); };
  const auto c_id = col("agency_id"), c_name = col("agency_name"), c_url = col("agency_url"),
             c_tz = col("agency_timezone"), c_lang = col("agency_lang"), c_phone = col("agency_phone"),
             c_fare_url = col("agency_fare_url"), c_email = col("agency_email"), c_cemv = col("cemv_support");
  const bool several_rows = file.rows.size() >= 2;
  out.records.reserve(file.rows.size());

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(*columns, file.rows[i]);
    AgencyRecord rec;
    rec.line = i + 2;

    const auto id_cell = row.cell(c_id);
    if (id_cell && !trim_white_space(*id_cell).empty()) rec.agency_id = std::string(*id_cell);
    rec.agency_name = std::string(row.trimmed(c_name).value_or(""));
    // The agency key: its id, or else its name.
    const auto name_cell = row.trimmed(c_name);
    std::optional<std::string_view> entity_id;
    if (rec.agency_id)
      entity_id = *id_cell;
    else if (name_cell && !name_cell->empty())
      entity_id = *name_cell;

    const auto emit = [&](std::string_view rule, std::optional<std::string_view> id, std::string_view field,
                          std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
                          std::string_view remediation) -> gtfs_core::notice::Notice& {
      out.notices.push_back(common::make_k2_notice(counter, row.row_map(),
                                                   {.rule_id = rule,
                                                    .entity_type = EntityType::Agency,
                                                    .entity_id = row_access::owned(id),
                                                    .file = file.name,
                                                    .line = rec.line,
                                                    .field = field,
                                                    .observed_value = std::move(observed),
                                                    .expected_value = std::move(expected),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
      return out.notices.back();
    };

    if (!rec.agency_id && several_rows)
      emit("AGN_014", std::nullopt, "agency_id", std::string(), std::nullopt,
           "Birden fazla kuruluş tanımlıyken agency_id zorunludur.",
           "Çoklu kuruluş durumunda her agency satırına benzersiz bir agency_id girin.");

    if (c_name.present() && rec.agency_name.empty())
      emit("AGN_002", entity_id, "agency_name", std::string(), std::nullopt, "agency_name zorunludur.",
           "agency_name alanını doldurun.");

    if (const auto url = row.lexical(c_url)) rec.agency_url = std::string(*url);
    if (c_url.present()) {
      if (rec.agency_url.empty())
        emit("AGN_003", entity_id, "agency_url", std::string(), std::nullopt, "agency_url zorunludur.",
             "Geçerli bir http/https URL'si girin.");
      else if (!common::looks_like_url(rec.agency_url))
        emit("AGN_003", entity_id, "agency_url", rec.agency_url, std::nullopt, "agency_url geçerli bir URL değil.",
             "Geçerli bir http/https URL'si kullanın.");
    }
    // Byte for byte: "HTTP://" is left alone.
    if (rec.agency_url.size() >= 7 && rec.agency_url.starts_with("http://"))
      emit("AGN_015", entity_id, "agency_url", rec.agency_url, std::string("https://"),
           "agency_url güvensiz 'http://' kullanıyor — 'https://' önerilir.",
           "agency_url'yi https:// ile güncelleyin.");

    const auto phone = row.trimmed(c_phone);
    if (phone && !phone->empty() && is_placeholder_phone(*phone))
      emit("AGN_016", entity_id, "agency_phone", std::string(*phone), std::nullopt,
           fmt::format("agency_phone '{}' bilinen bir yer-tutucu/hizmet-dışı numara — gerçek iletişim numarası "
                       "olmayabilir.",
                       *phone),
           "agency_phone'u işleten ajansın gerçek, çalışan numarasıyla güncelleyin.");

    rec.agency_timezone = std::string(row.trimmed(c_tz).value_or(""));
    if (c_tz.present()) {
      if (rec.agency_timezone.empty())
        emit("AGN_004", entity_id, "agency_timezone", std::string(), std::nullopt, "agency_timezone zorunludur.",
             "Geçerli bir IANA saat dilimi girin.");
      else if (!platform::tz::is_known(rec.agency_timezone))
        emit("AGN_004", entity_id, "agency_timezone", rec.agency_timezone, std::nullopt,
             fmt::format("agency_timezone '{}' geçerli bir IANA saat dilimi değil.", rec.agency_timezone),
             "Geçerli bir IANA saat dilimi kullanın (örn. Europe/Istanbul).");
    }

    rec.agency_lang = opt_string(row.lexical(c_lang));
    if (rec.agency_lang && !common::looks_like_bcp47(*rec.agency_lang))
      emit("AGN_006", entity_id, "agency_lang", *rec.agency_lang, std::nullopt,
           fmt::format("agency_lang '{}' geçerli bir BCP-47 dil kodu değil.", *rec.agency_lang),
           "Geçerli bir BCP-47 dil kodu kullanın (örn. tr, en-US); değerin başında veya sonunda boşluk bırakmayın.");

    if (phone && !phone->empty()) {
      rec.agency_phone = std::string(*phone);
      if (!common::looks_like_phone(*phone))
        emit("AGN_007", entity_id, "agency_phone", rec.agency_phone, std::nullopt,
             fmt::format("agency_phone '{}' geçerli bir telefon numarası formatında değil.", *phone),
             "Çevrilebilir bir telefon numarası kullanın; numaranın dışında açıklayıcı metin bulunmasın.");
    }

    // These two tests are not parsers, so the padding flag is set here.
    rec.agency_fare_url = opt_string(row.lexical(c_fare_url));
    if (rec.agency_fare_url && !common::looks_like_url(*rec.agency_fare_url)) {
      auto& n = emit("AGN_008", entity_id, "agency_fare_url", *rec.agency_fare_url, std::nullopt,
                     "agency_fare_url geçerli bir URL değil.",
                     "agency_fare_url için geçerli bir http/https URL'si kullanın.");
      const std::string_view t = trim_white_space(*rec.agency_fare_url);
      if (t.size() != rec.agency_fare_url->size() && common::looks_like_url(t)) n.whitespace_derived = true;
    }
    rec.agency_email = opt_string(row.lexical(c_email));
    if (rec.agency_email && !common::looks_like_email(*rec.agency_email)) {
      auto& n = emit("AGN_009", entity_id, "agency_email", *rec.agency_email, std::nullopt,
                     "agency_email geçerli bir e-posta adresi değil.",
                     "agency_email için geçerli bir e-posta adresi kullanın.");
      const std::string_view t = trim_white_space(*rec.agency_email);
      if (t.size() != rec.agency_email->size() && common::looks_like_email(t)) n.whitespace_derived = true;
    }

    const auto cemv = row.parse_u32(c_cemv);
    if (!cemv) {
      emit("AGN_012", entity_id, "cemv_support", std::string(row.trimmed(c_cemv).value_or("")),
           std::string("0, 1 or 2"), cemv.error(), CEMV_REMEDIATION);
    } else if (*cemv) {
      rec.cemv_support = **cemv;
      if (**cemv > 2)
        emit("AGN_012", entity_id, "cemv_support", std::to_string(**cemv), std::string("0, 1 or 2"),
             "cemv_support 0, 1 veya 2 olmalıdır.", CEMV_REMEDIATION);
    }

    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::agency
