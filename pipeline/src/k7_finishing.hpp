#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k2/records.hpp"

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

// The de-duplication kind of a rule; nothing when the rule is unknown.
using DedupKindOf = std::function<std::optional<std::uint8_t>(std::string_view rule_id)>;

// Sorts the notices into their final order and keeps the first notice of every
// key that the rule's de-duplication kind selects.
void dedup(std::vector<Notice>& notices, const DedupKindOf& kind_of);
// The same with the kinds of the rule registry.
void dedup(std::vector<Notice>& notices);

// Turns the whitespace flags of every notice into details entries.
void whitespace_flags_to_details(std::vector<Notice>& notices);

}  // namespace gtfs_pipeline::k7_finishing
