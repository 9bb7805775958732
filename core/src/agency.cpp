/*
 * Folds one rule's tallies into the form the breakdown writer needs: agency lists, named reasons
 * and two plain totals, with attributions that lead to the same key added together.
 */
#include "core/src/agency.hpp"

#include <array>

namespace gtfs_core::agency {

std::string_view unattributed_reason_name(std::uint8_t reason) {
  static constexpr std::array<std::string_view, 13> n{
      "MissingScopeKey",    "FeedLevelSummary",  "UnknownAgency",    "UnknownRoute", "UnknownTrip",
      "RouteWithoutAgency", "UnknownFare",       "UnknownStop",      "UnknownShape", "UnknownService",
      "UnusedEntity",       "FareWithoutAgency", "AmbiguousPaddedId"};
  return reason < n.size() ? n[reason] : std::string_view{};
}

RuleJson regroup_rule(const RuleAgencyCounts& counts, const AgencyBreakdown& breakdown) {
  RuleJson out;
  out.finding_count = counts.finding_count;
  out.affected_entity_count = counts.affected_entity_count;
  out.displayed_sample_count = counts.displayed_sample_count;
  for (const auto& [attr, n] : counts.counts) {
    switch (attr.kind) {
      case 0:
      case 1: {
        auto& sums = out.agency_sets[std::vector<AgencyRef>{attr.number}];
        sums.first += n;
        // The count goes to both halves, so second is a part of first: 5 direct and 2 trimmed
        // findings for agency 3 give (7, 2).
        if (attr.detail != 0) sums.second += n;
        break;
      }
      case 2: {
        auto it = breakdown.shared_sets.find(SharedKey{attr.detail, attr.number});
        // A key without a recorded set falls under the empty agency list, so its count is kept.
        std::vector<AgencyRef> set = it == breakdown.shared_sets.end() ? std::vector<AgencyRef>{} : it->second;
        out.agency_sets[std::move(set)].first += n;
        break;
      }
      case 3:
        out.unattributed[std::string(unattributed_reason_name(attr.detail))] += n;
        break;
      case 4:
        out.unsupported += n;
        break;
      default:
        out.not_applicable += n;
        break;
    }
  }
  return out;
}

}  // namespace gtfs_core::agency
