#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/validator_config.hpp"
#include "core/src/result_json.hpp"
#include "pipeline/src/driver.hpp"
#include "platform/json/parse.hpp"

// One call as the module makes it (default settings, no name index), for the
// fuzz target and the mutation test.
namespace quarvel_fuzz {

inline std::string validate_to_envelope(std::span<const std::uint8_t> feed, std::uint32_t today = 20240601) {
  const gtfs_config::ValidatorConfig settings;
  gtfs_core::result::ValidateResult outcome = gtfs_pipeline::validate_bytes_inspected(feed, settings, today);
  std::string out;
  if (outcome) {
    outcome->name_index = gtfs_core::result::NameIndex{};
    gtfs_core::result_json::write_ok_envelope(out, *outcome);
  } else {
    gtfs_core::result_json::write_fatal_envelope(out, outcome.error());
  }
  return out;
}

// A JSON object with one member, "Ok" holding an object with a "notices"
// array, or "Fatal" holding an object with a string "code".
inline bool is_valid_envelope(std::string_view text) {
  auto doc = platform::json::parse(text);
  if (!doc) return false;
  auto members = doc->as_object();
  if (!members || members->size() != 1) return false;
  if (const auto* ok = doc->find("Ok")) {
    const auto* notices = ok->find("notices");
    return ok->as_object() && notices != nullptr && notices->as_array();
  }
  if (const auto* fatal = doc->find("Fatal")) {
    const auto* code = fatal->find("code");
    return fatal->as_object() && code != nullptr && code->as_string();
  }
  return false;
}

}  // namespace quarvel_fuzz
