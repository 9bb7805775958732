#include "binding/run_validate.hpp"

#include <fmt/format.h>

#include <utility>

#include "config/validator_config.hpp"
#include "core/src/result_json.hpp"
#include "pipeline/src/driver.hpp"

namespace gtfs_binding {

std::optional<OutputLanguage> parse_language(std::string_view code) {
  if (code == "tr") return OutputLanguage::tr;
  if (code == "en") return OutputLanguage::en;
  if (code == "ja") return OutputLanguage::ja;
  if (code == "fr") return OutputLanguage::fr;
  return std::nullopt;
}

std::expected<std::string, CallError> run_validate(const ValidateArgs& args) {
  // The language is checked before anything else, so a bad language wins
  // over bad settings.
  const std::optional<OutputLanguage> language = parse_language(args.lang);
  if (!language) {
    return std::unexpected(CallError{CallErrorKind::value_error,
                                     fmt::format("unknown language '{}'; expected tr, en, ja or fr", args.lang)});
  }

  // The catalogs are parsed here, before the settings (RuntimeError when one
  // is unreadable), and the translation follows the driver. Until the
  // catalogs exist every language gets the built-in texts.

  std::expected<gtfs_config::ValidatorConfig, std::string> settings;
  {
    const gtfs_config::ValidatorConfig defaults;
    settings = gtfs_config::merge_delta(defaults, args.config_json);
  }
  if (!settings) return std::unexpected(CallError{CallErrorKind::value_error, std::move(settings.error())});

  gtfs_core::result::ValidateResult outcome = gtfs_pipeline::validate_bytes_inspected(args.feed, *settings, args.today);

  std::string out;
  out.reserve(128);
  if (outcome) {
    if (!args.include_name_index) outcome->name_index = gtfs_core::result::NameIndex{};
    gtfs_core::result_json::write_ok_envelope(out, *outcome);
  } else {
    gtfs_core::result_json::write_fatal_envelope(out, outcome.error());
  }
  return out;
}

}  // namespace gtfs_binding
