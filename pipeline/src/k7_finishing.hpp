#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k2/records.hpp"
#include "rules/registry.hpp"

// The driver's own passes over the notice list after the aggregation, and the
// stage-k7 finishing steps before the reports.
namespace gtfs_pipeline::k7_finishing {

using gtfs_core::notice::Notice;

// Removes the notices of `disabled_rule_ids`, and of `disabled_rule_ids_gtfs_jp`
// when the feed counts as GTFS-JP; keeps the order of the rest.
void drop_disabled_rules(std::vector<Notice>& notices, std::span<const std::string_view> disabled_rule_ids,
                         std::span<const std::string_view> disabled_rule_ids_gtfs_jp, bool is_gtfs_jp);

// True when no root structural error exists and no core file is unavailable.
bool coverage_complete(const gtfs_core::result::PartialReport& partial);

// Gives Trip notices without a service id the service of their trip.
void fill_service_ids(std::vector<Notice>& notices, const k2::EntityRecords& records);

// The registry row of a rule; nullptr when the rule is unknown. Called from
// the worker pool's threads at once.
using RuleOf = std::function<const gtfs_rules::registry::RuleMeta*(std::string_view rule_id)>;

// Sorts the notices into their final order and keeps the first notice of every
// key that the rule's row selects: its de-duplication kind and extra parts.
void dedup(std::vector<Notice>& notices, const RuleOf& rule_of);
// The same with the rows of the rule registry.
void dedup(std::vector<Notice>& notices);

// The de-duplication kind of a rule's row; a rule the registry does not know
// (nullptr) is keyed by its place in a file.
gtfs_rules::registry::DedupKind dedup_kind_of(const gtfs_rules::registry::RuleMeta* rule);

// The two halves of de-duplication, for stages that drop early what it would
// drop: the key of `n` under the row `rule` of its rule (nullptr: as for a
// rule the registry does not know), built into `key`; and the final order, in
// which the first notice of every key survives.
void build_dedup_key(std::string& key, const Notice& n, const gtfs_rules::registry::RuleMeta* rule);
bool dedup_sorts_before(const Notice& a, const Notice& b);

// Turns the whitespace flags of every notice into details entries.
void whitespace_flags_to_details(std::vector<Notice>& notices);

}  // namespace gtfs_pipeline::k7_finishing
