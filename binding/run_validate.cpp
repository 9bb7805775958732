#include "binding/run_validate.hpp"

#include <fmt/format.h>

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

  // Next, in this order: catalogs for *language (RuntimeError on a parse
  // failure), gtfs_config::merge_delta over the defaults with
  // args.config_json (ValueError with its text),
  // gtfs_pipeline::validate_bytes_inspected over args.feed and args.today,
  // translation unless tr, emptying the name index unless
  // args.include_name_index, then gtfs_core::result_json's envelope writers
  // into a buffer reserved at 128 bytes.
  return std::unexpected(CallError{CallErrorKind::not_implemented, "quarvel: validation pipeline not built yet"});
}

}  // namespace gtfs_binding
