/*
 * Looks up time zone entries by binary search in a constant table, and exposes that table and its
 * version text.
 */
#include "platform/tz/tz.hpp"

#include <algorithm>

namespace platform::tz {

// Defined in tz_names_generated.cpp.
extern const ZoneName ZONE_NAMES[];
extern const std::size_t ZONE_NAME_COUNT;
extern const std::string_view TZDATA_VERSION;

std::span<const ZoneName> names() { return {ZONE_NAMES, ZONE_NAME_COUNT}; }

std::string_view tzdata_version() { return TZDATA_VERSION; }

// Relies on ZONE_NAMES being in ascending byte order of name; the match is exact and
// case-sensitive.
std::optional<ZoneName> find(std::string_view name) {
  const auto all = names();
  const auto it =
      std::lower_bound(all.begin(), all.end(), name, [](const ZoneName& z, std::string_view n) { return z.name < n; });
  if (it == all.end() || it->name != name) return std::nullopt;
  return *it;
}

}  // namespace platform::tz
