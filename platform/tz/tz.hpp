#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The IANA time-zone names (zones and links) of the tzdata release the table
// was generated from (tools/gen_tz.py); nothing is read at run time.
namespace platform::tz {

struct ZoneName {
  std::string_view name;    // such as "Europe/Istanbul"
  std::string_view target;  // for a link, the zone it names; empty for a zone
};

// All names, sorted by byte order.
std::span<const ZoneName> names();
// The tzdata release of the table, such as "2025b".
std::string_view tzdata_version();

// Exact, case-sensitive look-up of a zone or link name; nothing is trimmed.
std::optional<ZoneName> find(std::string_view name);
inline bool is_known(std::string_view name) { return find(name).has_value(); }

}  // namespace platform::tz
