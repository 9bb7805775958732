// Placeholder table: the full 616 rows replace it.
#include "rules/registry.hpp"

namespace gtfs_rules::registry {
namespace {
using gtfs_core::enums::ReportId;
using gtfs_core::enums::RuleClass;
using gtfs_core::enums::Severity;
// RuleMeta keeps a span, not a copy, so this list needs static storage.
constexpr ReportId R_BASE[] = {ReportId::R1, ReportId::R2, ReportId::R5, ReportId::R9};
const RuleMeta RULES[] = {
    {std::nullopt, "ARC_001", {}, R_BASE, "ZIP arşivi açılamadı", 1.0, 1, Severity::CRITICAL, 0, RuleClass::SPEC},
};
}  // namespace
// The rows never move, which lets the index and get_rule hand out pointers into them.
std::span<const RuleMeta> all_rules() { return RULES; }
}  // namespace gtfs_rules::registry
