/*
 * Decides whether the fare records of a GTFS-JP feed can be used and reports at most one JPN_006
 * per run. The fares are first sorted into a candidate: no usable record, or several price
 * profiles that no fare rule tells apart. The candidate, the profile and the presence of
 * fare_attributes.txt then pick the message, the variant and the severity of the notice.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_fare_files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::fare_attributes::FareAttributeRecord;

constexpr std::string_view REMEDIATION =
    "fare_attributes.txt'i ekleyin; hatlara/alanlara göre farklı ücret profilleri varsa fare_rules.txt ile bunları "
    "eşleyin.";

std::string_view raw_cell(const k2::row_access::RawRow& row, std::string_view column) {
  return row.get(column).value_or(std::string_view());
}

// Needs a non-blank id, a finite price of zero or more, a currency found in the ISO 4217 table and
// a payment_method of 0 or 1.
bool usable(const FareAttributeRecord& fare) {
  if (k1_parse::text::trim(fare.fare_id).empty()) return false;
  if (!fare.price || !std::isfinite(*fare.price) || *fare.price < 0.0) return false;
  if (!k2::common::iso4217_minor_unit(fare.currency_type)) return false;
  if (!fare.payment_method || *fare.payment_method > 1) return false;
  // Values 0 to 2 pass and 3 fails. Without a parsed value just an empty cell passes, so text that
  // could not be read as a number makes the record unusable.
  if (fare.transfers) return *fare.transfers < 3;
  return row_field(fare.raw, "transfers").empty();
}

// Records that differ only in their fare_id price the same way.
std::size_t fare_profiles(const std::vector<FareAttributeRecord>& fares) {
  // Cells are compared as written: prices 200 and 200.0 count as two profiles, while a missing
  // column equals an empty cell. The set holds views into the rows, so the fares must outlive it.
  std::set<std::array<std::string_view, 5>> profiles;
  for (const auto& fare : fares)
    profiles.insert({raw_cell(fare.raw, "price"), raw_cell(fare.raw, "currency_type"),
                     raw_cell(fare.raw, "payment_method"), raw_cell(fare.raw, "transfers"),
                     raw_cell(fare.raw, "transfer_duration")});
  return profiles.size();
}

}  // namespace

void check_jp_fare_files(const JpRun& run) {
  const auto& fares = run.records.fare_attributes;
  enum class Candidate { None, Unusable, MissingRules };
  Candidate candidate = Candidate::None;
  // The order matters: an empty list is unusable under every profile, but records that all fail
  // usable() count as unusable under an explicit profile alone. Under auto such records can still
  // reach the missing-rules test.
  if (fares.empty()) {
    candidate = Candidate::Unusable;
  } else if (run.explicit_profile() && std::none_of(fares.begin(), fares.end(), usable)) {
    candidate = Candidate::Unusable;
  } else if (run.records.fare_rules.empty() && fare_profiles(fares) >= 2) {
    candidate = Candidate::MissingRules;
  }
  if (candidate == Candidate::None) return;

  // GTFS-JP v4 lets feeds whose fares are all complex tariffs leave the file
  // out; only a person can tell, so the finding is information only.
  const bool review = run.profile == JpProfile::V4 && run.files.availability != nullptr &&
                      !recovery::present(run.files.availability, "fare_attributes.txt");
  const bool unusable = candidate == Candidate::Unusable;
  std::string_view variant = unusable ? "unusable" : "missing_rules";
  std::string message;
  std::string_view remediation = REMEDIATION;
  // Tested first because it overrides the other wordings. A v4 archive without fare_attributes.txt
  // has no fares, so the candidate is Unusable, the variant becomes missing_review and the notice
  // still names fare_attributes.txt.
  if (review) {
    variant = "missing_review";
    message =
        "GTFS-JP V4'te fare_attributes.txt normalde zorunludur; ücretlerin tamamı bu formatta temsil edilemeyen "
        "karmaşık tarifelerden oluşuyorsa dosya dışarıda bırakılabilir. Elle inceleme gerekir; bu bilgi bulgusu puan "
        "düşürmez.";
    remediation =
        "Ücret tarifesinin MLIT karmaşık ücret istisnasına uyduğunu elle doğrulayın; uymuyorsa fare_attributes.txt "
        "ekleyin.";
  } else if (!unusable) {
    message =
        "GTFS-JP feed'inde farklı ücret profilleri var ancak fare_rules.txt bunları hat veya bölgelere eşlemiyor.";
  } else if (run.profile == JpProfile::V3) {
    message =
        "GTFS-JP V3'te fare_attributes.txt zorunludur ancak dosya eksik, boş veya kullanılabilir kayıt içermiyor.";
  } else if (run.profile == JpProfile::V4) {
    message =
        "GTFS-JP V4 ücret dosyası mevcut olsa da kullanılabilir fare_attributes kaydı içermiyor; karmaşık ücret "
        "istisnası boş veya bozuk dosyayı kapsamaz.";
  } else {
    message = "GTFS-JP ücret kapsamı için fare_attributes.txt eksik, boş veya kullanılabilir kayıt içermiyor.";
  }

  auto n = notice(run.counter, {.rule_id = "JPN_006",
                                .entity_type = EntityType::Feed,
                                .file = unusable ? "fare_attributes.txt" : "fare_rules.txt",
                                .field = unusable ? "fare_attributes" : "fare_rules",
                                .message = std::move(message),
                                .remediation = remediation});
  if (review) n.severity = gtfs_core::enums::Severity::INFO;
  n.details = gtfs_core::notice::Details{{"message_variant", std::string(variant)},
                                         {"review_required", review ? "true" : "false"}};
  run.notices.push_back(std::move(n));
}

}  // namespace gtfs_pipeline::k4_cross_ref
