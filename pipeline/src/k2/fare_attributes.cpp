#include "pipeline/src/k2/fare_attributes.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "pipeline/src/k2/format_checks.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k2::fare_attributes {

namespace {

using common::RowMap;
using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

constexpr std::string_view ENUM_REMEDIATION = "Alanı geçerli bir spec enum değerine ayarlayın.";
constexpr std::string_view PAYMENT_METHODS[] = {"0", "1"};
constexpr std::string_view TRANSFERS[] = {"0", "1", "2"};
// ic_price -1 means "unknown"; it is compared with a tolerance because
// producers write it as a float.
constexpr double UNKNOWN_IC_PRICE_TOLERANCE = 0.000000001;

const std::string* cell(const RowMap& row, std::string_view column) {
  const auto it = row.find(absl::string_view(column.data(), column.size()));
  return it == row.end() ? nullptr : &it->second;
}

std::string trimmed_or_empty(const RowMap& row, std::string_view column) {
  return std::string(common::get_trimmed_field(row, column).value_or(std::string_view()));
}

bool present_and_blank(const RowMap& row, std::string_view column) {
  const auto v = common::get_trimmed_field(row, column);
  return v && v->empty();
}

struct FirstMismatch {
  std::uint64_t line = 0;
  std::string price;
  std::string currency;
};

}  // namespace

std::optional<std::uint32_t> parse_enum_u32(const RowMap& row, std::vector<Notice>& notices, std::uint32_t& counter,
                                            std::string_view rule_id, std::string_view column,
                                            std::span<const std::string_view> allowed,
                                            const std::optional<std::string>& entity_id, std::uint64_t line,
                                            std::string_view file, bool whitespace_root,
                                            whitespace_suppression::WhitespaceSuppressions& suppressions) {
  const auto parsed = common::parse_u32(row, column);
  if (!parsed) {
    const std::string trimmed = trimmed_or_empty(row, column);
    if (whitespace_root && common::whitespace_only_parser_failure(rule_id, row, column, trimmed)) {
      suppressions.record_n(file, rule_id, 1);
      return std::nullopt;
    }
    notices.push_back(common::make_k2_notice(counter, rule_id, EntityType::Fare, entity_id, &row, file, line, column,
                                             trimmed, std::nullopt, parsed.error(), ENUM_REMEDIATION));
    return std::nullopt;
  }
  if (!parsed->has_value()) return std::nullopt;
  const std::uint32_t v = **parsed;
  const std::string text = fmt::format("{}", v);
  for (const std::string_view a : allowed)
    if (a == text) return v;
  notices.push_back(common::make_k2_notice(
      counter, rule_id, EntityType::Fare, entity_id, &row, file, line, column, text, std::nullopt,
      fmt::format("{} alanı geçerli bir enum değeri değil.", column), ENUM_REMEDIATION));
  return v;
}

FareAttributesValidated validate_fare_attributes_inner(const k1_parse::RawFile& file, bool whitespace_root) {
  FareAttributesValidated out;
  std::uint32_t counter = 0;
  std::uint64_t mismatches = 0;
  FirstMismatch first;
  const std::string_view name = file.name;
  out.records.reserve(file.rows.size());

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    FareAttributeRecord rec;
    rec.raw = common::build_row_map(file.headers, file.rows[i]);
    rec.line = static_cast<std::uint64_t>(i) + 2;
    const RowMap& row = rec.raw;
    const std::uint64_t line = rec.line;
    const std::string* fare_id = cell(row, "fare_id");
    if (fare_id != nullptr) rec.fare_id = *fare_id;
    const std::optional<std::string> entity =
        fare_id != nullptr && !fare_id->empty() ? std::optional<std::string>(*fare_id) : std::nullopt;
    const auto emit = [&](std::string_view rule, EntityType type, std::string_view field,
                          std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
                          std::string_view remediation) {
      out.notices.push_back(common::make_k2_notice(counter, rule, type, entity, &row, name, line, field,
                                                   std::move(observed), std::move(expected), std::move(message),
                                                   remediation));
    };

    if (present_and_blank(row, "fare_id")) {
      out.notices.push_back(common::make_k2_notice(counter, "FAR_012", EntityType::Fare, std::nullopt, &row, name, line,
                                                   "fare_id", std::string(), std::nullopt, "fare_id zorunludur.",
                                                   "Her ücret tanımına benzersiz bir fare_id verin."));
    }

    const std::string price_trimmed = trimmed_or_empty(row, "price");
    const std::string currency_trimmed = trimmed_or_empty(row, "currency_type");
    if (!common::amount_has_iso4217_decimals(price_trimmed, currency_trimmed)) {
      if (mismatches == 0) first = {line, price_trimmed, currency_trimmed};
      ++mismatches;
    }

    if (const auto price = common::get_lexical_field(row, "price")) {
      const auto v = common::parse_decimal(*price);
      if (v && std::isfinite(*v)) {
        rec.price = *v;
        if (*v < 0.0)
          emit("FAR_002", EntityType::Fare, "price", platform::number_format::shortest(*v), std::string(">= 0"),
               "price negatif olamaz.", "price alanını sıfır veya pozitif bir değere ayarlayın.");
      } else if (whitespace_root && common::whitespace_only_parser_failure("FAR_002", row, "price", price_trimmed)) {
        out.suppressions.record_n(name, "FAR_002", 1);
      } else {
        emit("FAR_002", EntityType::Fare, "price", price_trimmed, std::nullopt,
             fmt::format("'{}' için sonlu bir f64 bekleniyor, alınan: {}", "price", *price),
             "price için geçerli bir sayısal değer girin.");
      }
    } else if (cell(row, "price") != nullptr) {
      emit("FAR_002", EntityType::Fare, "price", std::string(), std::string("sayısal değer"),
           "price zorunludur ve boş bırakılamaz.", "price alanına geçerli bir sayısal değer girin.");
    }

    if (const auto ic = common::get_trimmed_field(row, "ic_price"); ic && !ic->empty()) {
      constexpr std::string_view IC_REMEDIATION =
          "ic_price değerini -1 (bilinmiyor) veya sıfır ya da pozitif bir sayı olarak ayarlayın.";
      const auto v = common::parse_decimal(*ic);
      if (!v) {
        emit("GGL_002", EntityType::Row, "ic_price", std::string(*ic), std::string("-1 or >= 0"),
             fmt::format("ic_price '{}' sayısal değil.", *ic), IC_REMEDIATION);
      } else if (!(*v >= 0.0 || std::fabs(*v + 1.0) < UNKNOWN_IC_PRICE_TOLERANCE)) {
        const std::string shown = platform::number_format::shortest(*v);
        emit("GGL_002", EntityType::Row, "ic_price", shown, std::string("-1 or >= 0"),
             fmt::format("ic_price '{}' geçersiz: -1 veya sıfır/pozitif (>= 0) bir değer olmalıdır.", shown),
             IC_REMEDIATION);
      }
    }

    rec.currency_type = currency_trimmed;
    if (!common::is_iso4217(currency_trimmed))
      emit("FAR_003", EntityType::Fare, "currency_type", currency_trimmed, std::string("ISO 4217"),
           "currency_type geçerli bir ISO 4217 kodu değil.",
           "3 harfli büyük harf ISO 4217 para birimi kodu kullanın (örn. TRY, EUR).");

    rec.payment_method = parse_enum_u32(row, out.notices, counter, "FAR_004", "payment_method", PAYMENT_METHODS, entity,
                                        line, name, whitespace_root, out.suppressions);
    if (present_and_blank(row, "payment_method"))
      emit("FAR_011", EntityType::Fare, "payment_method", std::string(), std::nullopt, "payment_method zorunludur.",
           "payment_method değerini 0 (peşin) veya 1 (önceden) olarak girin.");

    rec.transfers = parse_enum_u32(row, out.notices, counter, "FAR_005", "transfers", TRANSFERS, entity, line, name,
                                   whitespace_root, out.suppressions);

    const auto duration = common::parse_u32(row, "transfer_duration");
    if (duration) {
      rec.transfer_duration = *duration;
    } else {
      emit("FAR_006", EntityType::Fare, "transfer_duration", trimmed_or_empty(row, "transfer_duration"),
           std::string(">= 0"), duration.error(),
           "transfer_duration değerini negatif olmayan bir tam sayıya ayarlayın veya boş bırakın.");
    }

    if (const auto agency = common::get_lexical_field(row, "agency_id")) rec.agency_id = std::string(*agency);
    out.records.push_back(std::move(rec));
  }

  if (mismatches > 0) {
    const auto minor = common::iso4217_minor_unit(first.currency);
    const unsigned decimals = minor ? *minor : 0;
    out.notices.push_back(common::make_k2_notice(
        counter, "FAR_013", EntityType::File, std::nullopt, nullptr, name, first.line, "price",
        fmt::format("{} rows", mismatches), fmt::format("{} decimal places", decimals),
        fmt::format("fare_attributes.txt dosyasında {} tutar, para biriminin ISO 4217 ondalık basamak sayısını "
                    "taşımıyor (ör. satır {}: {} {} — {} basamak beklenir).",
                    mismatches, first.line, first.price, first.currency, decimals),
        "Tutarları para biriminin ondalık basamak sayısıyla yazın (ör. EUR için 0.90, JPY için 150)."));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::fare_attributes
