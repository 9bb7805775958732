#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "core/src/enums.hpp"

namespace gtfs_rules::registry {

// One row of the static rule table.
struct RuleMeta {
  std::optional<std::string_view> scope_key_field;
  std::string_view id;
  std::span<const std::string_view> blocks;
  std::span<const gtfs_core::enums::ReportId> reports;
  std::string_view title;
  double weight;
  std::uint8_t base_effort;
  gtfs_core::enums::Severity severity;
  std::uint8_t dedup_kind;
  gtfs_core::enums::RuleClass rule_class;
};

// The whole table, in family order.
std::span<const RuleMeta> all_rules();

using RuleIndex = absl::flat_hash_map<std::string_view, const RuleMeta*>;

// Built once on first use, read-only afterwards.
const RuleIndex& rule_index();

// Exact, case-sensitive lookup; nullptr when the id is not in the table.
const RuleMeta* get_rule(std::string_view id);

}  // namespace gtfs_rules::registry
