#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace gtfs_binding {

// The converted arguments of one call. Every view borrows from the Python
// objects of the call, which outlive it.
struct ValidateArgs {
  std::span<const std::uint8_t> feed;
  std::uint32_t today = 0;
  std::string_view config_json = "{}";
  bool include_name_index = false;
  std::string_view lang = "en";
};

enum class OutputLanguage : std::uint8_t { tr = 0, en = 1, ja = 2, fr = 3 };

// Exact, case-sensitive match of the four codes.
std::optional<OutputLanguage> parse_language(std::string_view code);

}  // namespace gtfs_binding
