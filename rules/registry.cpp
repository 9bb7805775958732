#include "rules/registry.hpp"

namespace gtfs_rules::registry {

const RuleIndex& rule_index() {
  // A function-local static is the one-time initialisation guard: concurrent
  // first callers wait for the single builder.
  static const RuleIndex IDX = [] {
    RuleIndex idx;
    auto rows = all_rules();
    idx.reserve(rows.size());
    for (const RuleMeta& r : rows) idx.emplace(r.id, &r);
    return idx;
  }();
  return IDX;
}

const RuleMeta* get_rule(std::string_view id) {
  const RuleIndex& idx = rule_index();
  auto it = idx.find(id);
  return it == idx.end() ? nullptr : it->second;
}

}  // namespace gtfs_rules::registry
