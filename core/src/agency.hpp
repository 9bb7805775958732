#pragma once
#include <compare>
#include <cstdint>

namespace gtfs_core::agency {

enum class SharedKind : std::uint8_t { Stop = 0, Shape = 1, Service = 2 };

enum class UnattributedReason : std::uint8_t {
  MissingScopeKey = 0, FeedLevelSummary, UnknownAgency, UnknownRoute, UnknownTrip, RouteWithoutAgency,
  UnknownFare, UnknownStop, UnknownShape, UnknownService, UnusedEntity, FareWithoutAgency, AmbiguousPaddedId
};

// Ordered by (kind, detail, number). Kinds: 0 and 1 one agency (number is the
// agency number, non-zero detail: reached only through a trimmed identifier);
// 2 shared entity (detail is the SharedKind); 3 not attributable (detail is the
// UnattributedReason); 4 not supported; 5 and above not applicable.
struct AgencyAttribution {
  std::uint8_t kind = 0;
  std::uint8_t detail = 0;
  std::uint32_t number = 0;
  friend auto operator<=>(const AgencyAttribution&, const AgencyAttribution&) = default;
};

}  // namespace gtfs_core::agency
