#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "core/src/enums.hpp"

namespace gtfs_rules::registry {

// Which notice fields make the de-duplication key of a rule's notices: of
// the notices that share a key, one survives.
enum class DedupKind : std::uint8_t {
  PerRule = 0,          // the rule alone: one notice per feed
  PerFile = 1,          // the rule and the file
  PerEntity = 2,        // the rule, the entity type and the entity id
  PerLine = 3,          // the rule, the file and the line; without a file, the notice's id
  PerLineAndField = 4,  // the rule, the file, the line and the field; without a file, the notice's id
};

// The kinds that key a notice by its place in a file (and one without a file
// by its id, so that such notices collapse only when their ids repeat).
constexpr bool keys_by_line(DedupKind kind) { return kind == DedupKind::PerLine || kind == DedupKind::PerLineAndField; }

// A notice field that a rule's de-duplication key holds beyond its kind's.
enum class ExtraKeyPart : std::uint8_t { Severity, ObservedValue, Field, Line, File, Entity, Message };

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
  gtfs_core::enums::RuleClass rule_class;
  DedupKind dedup_kind;
  // Appended to the kind's key in this order.
  std::span<const ExtraKeyPart> dedup_extra;
  // The rule's step in the aggregation pass, from 1; 0 when the pass leaves
  // its notices alone.
  std::uint8_t aggregation_step;
};

// The whole table, in family order.
std::span<const RuleMeta> all_rules();

// The rows of the aggregated rules, in the order of their steps.
std::span<const RuleMeta* const> aggregated_rules();

using RuleIndex = absl::flat_hash_map<std::string_view, const RuleMeta*>;

// Built once on first use, read-only afterwards.
const RuleIndex& rule_index();

// Exact, case-sensitive lookup; nullptr when the id is not in the table.
const RuleMeta* get_rule(std::string_view id);

}  // namespace gtfs_rules::registry
