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
  // Callers walk lists sorted or grouped by rule and ask for one rule many
  // times in a row: this thread's last answer comes first.
  thread_local const RuleMeta* last = nullptr;
  if (last != nullptr && last->id == id) return last;
  const RuleIndex& idx = rule_index();
  auto it = idx.find(id);
  if (it == idx.end()) return nullptr;
  last = it->second;
  return last;
}

}  // namespace gtfs_rules::registry
