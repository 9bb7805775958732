#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gtfs_core::agency {

enum class SharedKind : std::uint8_t { Stop = 0, Shape = 1, Service = 2 };

enum class UnattributedReason : std::uint8_t {
  MissingScopeKey = 0,
  FeedLevelSummary,
  UnknownAgency,
  UnknownRoute,
  UnknownTrip,
  RouteWithoutAgency,
  UnknownFare,
  UnknownStop,
  UnknownShape,
  UnknownService,
  UnusedEntity,
  FareWithoutAgency,
  AmbiguousPaddedId
};

// "UnknownRoute"; empty for a byte outside the enumeration.
std::string_view unattributed_reason_name(std::uint8_t reason);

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

// An agency's position in agency.txt (its agency number).
using AgencyRef = std::uint32_t;

// (shared kind byte, entity number) of an entity used by several agencies.
using SharedKey = std::pair<std::uint8_t, std::uint32_t>;

struct RuleAgencyCounts {
  std::uint64_t finding_count = 0;
  std::uint64_t affected_entity_count = 0;
  std::uint64_t displayed_sample_count = 0;
  std::map<AgencyAttribution, std::uint64_t> counts;
};

// How the findings of a call fall on the feed's agencies. The per-agency lists
// are indexed by agency number and may be shorter than `agency_ids`.
struct AgencyBreakdown {
  std::vector<std::string> agency_ids;
  std::vector<std::string> agency_names;
  std::vector<std::uint64_t> trip_counts;
  std::vector<std::vector<std::uint32_t>> notice_positions;
  std::map<SharedKey, std::vector<AgencyRef>> shared_sets;
  std::map<std::string, RuleAgencyCounts, std::less<>> rules;
  bool complete = true;
};

// What the breakdown writer makes of one rule's counts before writing it.
struct RuleJson {
  std::uint64_t finding_count = 0;
  std::uint64_t affected_entity_count = 0;
  std::uint64_t displayed_sample_count = 0;
  // agency-number list -> (affected, trim fallback)
  std::map<std::vector<AgencyRef>, std::pair<std::uint64_t, std::uint64_t>> agency_sets;
  std::map<std::string, std::uint64_t, std::less<>> unattributed;
  std::uint64_t unsupported = 0;
  std::uint64_t not_applicable = 0;
};

// Regroups one rule's attribution counts into agency sets, reasons and totals.
RuleJson regroup_rule(const RuleAgencyCounts& counts, const AgencyBreakdown& breakdown);

}  // namespace gtfs_core::agency
