#pragma once
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/support/kept_positions.hpp"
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

// Notices per task of the passes over a list that run side by side.
inline constexpr std::size_t KEY_BLOCK = 16384;

// The positions of the notices that `pick` selects, ascending, found side
// by side.
template <class Pick>
std::vector<std::uint32_t> positions_where(const std::vector<Notice>& notices, Pick&& pick) {
  return kept_positions(notices.size(), [&](std::size_t i) { return pick(notices[i]); });
}

// Notices' sort keys (byte strings that compare as dedup_sorts_before
// orders the notices) and de-duplication keys, all in one buffer.
struct NoticeKeys {
  std::string bytes;
  std::vector<std::string_view> sort, dedup;
};
// The keys of notices[positions[k]] at k, built side by side.
NoticeKeys build_keys(const std::vector<Notice>& notices, std::span<const std::uint32_t> positions,
                      const RuleOf& rule_of);

// Sorts `order` (indices into `keys`) by the keys' bytes, ties by index.
void sort_by_key(std::vector<std::uint32_t>& order, std::span<const std::string_view> keys);

// 1 at every key not seen before it in `keys`, 0 at the others; found side by
// side, by shards of the keys' hashes.
std::vector<char> first_of_each_key(std::span<const std::string_view> keys);

// Turns the whitespace flags of every notice into details entries.
void whitespace_flags_to_details(std::vector<Notice>& notices);

}  // namespace gtfs_pipeline::k7_finishing
