#include "pipeline/src/k7_reporting/reports.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "rules/registry.hpp"

namespace gtfs_pipeline::k7_reporting {

using gtfs_core::enums::ReportId;
using gtfs_core::enums::RuleClass;
using gtfs_core::enums::Severity;
using gtfs_core::reports::ItemsReport;

namespace {

std::optional<std::string_view> scope_of(const Notice& n) {
  if (!n.scope_key) return std::nullopt;
  return std::string_view(*n.scope_key);
}

gtfs_core::notice::ReportItem item(const Notice& n, ReportId report, std::string_view label) {
  return {n.id, report, std::string(label), true};
}

// Notices per task where a report lists many: a list may hold a million.
constexpr std::size_t SELECT_BLOCK = 16384;

template <class Pred>
ItemsReport select(std::span<const Notice> notices, ReportId report, Pred pred) {
  ItemsReport r;
  const std::size_t blocks = (notices.size() + SELECT_BLOCK - 1) / SELECT_BLOCK;
  if (blocks < 2) {
    for (const auto& n : notices)
      if (pred(n)) r.items.push_back(item(n, report, n.rule_id));
    return r;
  }
  // Which notices each block lists, then every block fills its own place.
  std::vector<char> listed(notices.size(), 0);
  std::vector<std::size_t> at(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * SELECT_BLOCK, to = std::min(notices.size(), from + SELECT_BLOCK);
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) count += (listed[i] = pred(notices[i]) ? 1 : 0);
    at[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) at[b + 1] += at[b];
  r.items.resize(at[blocks]);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * SELECT_BLOCK, to = std::min(notices.size(), from + SELECT_BLOCK);
    std::size_t k = at[b];
    for (std::size_t i = from; i < to; ++i)
      if (listed[i]) r.items[k++] = item(notices[i], report, notices[i].rule_id);
  });
  return r;
}

bool registry_lists(const Notice& n, ReportId report) {
  const auto* meta = gtfs_rules::registry::get_rule(n.rule_id);
  return meta != nullptr && std::ranges::find(meta->reports, report) != meta->reports.end();
}

}  // namespace

SymptomResolution resolve_symptoms(std::span<const Notice> notices) {
  SymptomResolution res;
  res.symptom.assign(notices.size(), false);
  // Each rule's positions, ascending: every block's in list order, then
  // joined block by block. Lists hold long runs of one rule: looked up once
  // per run.
  using RulePositions = absl::flat_hash_map<std::string_view, std::vector<std::uint32_t>>;
  constexpr std::size_t BLOCK = 16384;
  std::vector<RulePositions> blocks((notices.size() + BLOCK - 1) / BLOCK);
  tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
    std::vector<std::uint32_t>* run = nullptr;
    std::string_view run_rule;
    const auto to = static_cast<std::uint32_t>(std::min(notices.size(), (b + 1) * BLOCK));
    for (auto i = static_cast<std::uint32_t>(b * BLOCK); i < to; ++i) {
      const std::string_view rule = notices[i].rule_id;
      if (run == nullptr || rule != run_rule) {
        run = &blocks[b][rule];
        run_rule = rule;
      }
      run->push_back(i);
    }
  });
  RulePositions by_rule;
  std::vector<std::string_view> rules;
  for (auto& block : blocks)
    for (auto& [rule, positions] : block) {
      auto [it, fresh] = by_rule.try_emplace(rule);
      if (fresh) rules.push_back(it->first);
      it->second.insert(it->second.end(), positions.begin(), positions.end());
    }
  blocks.clear();
  // Each rule's scopes on its own; within a rule, runs of one scope are
  // looked up once (the positions found stay where they are until the next
  // look-up).
  std::vector<ScopePositions> scopes(rules.size());
  tbb::parallel_for(std::size_t{0}, rules.size(), [&](std::size_t k) {
    std::vector<std::uint32_t>* run = nullptr;
    std::optional<std::string_view> run_scope;
    for (const std::uint32_t i : by_rule.at(rules[k])) {
      const std::optional<std::string_view> scope = scope_of(notices[i]);
      if (run == nullptr || scope != run_scope) {
        run = &scopes[k][scope];
        run_scope = scope;
      }
      run->push_back(i);
    }
  });
  res.index.reserve(rules.size());
  for (std::size_t k = 0; k < rules.size(); ++k) res.index.emplace(rules[k], std::move(scopes[k]));

  // Many notices of one rule often block the same rule under the same scope
  // key: each (rule, scope) and each whole rule is flagged once only.
  absl::flat_hash_set<std::string_view> whole_done;
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>> scoped_done;
  for (const auto& r : notices) {
    for (const auto& b : r.blocks) {
      auto it = res.index.find(b);
      if (it == res.index.end()) continue;
      const std::string_view blocked = it->first;
      if (whole_done.contains(blocked)) continue;
      if (!r.scope_key) {
        whole_done.insert(blocked);
        for (const auto& [scope, positions] : it->second)
          for (auto p : positions) res.symptom[p] = true;
        continue;
      }
      const std::string_view s = *r.scope_key;
      if (!scoped_done.emplace(blocked, s).second) continue;
      if (auto sit = it->second.find(std::optional<std::string_view>(s)); sit != it->second.end())
        for (auto p : sit->second) res.symptom[p] = true;
    }
  }
  return res;
}

gtfs_core::reports::R1Report build_r1(std::span<const Notice> notices, bool coverage_complete) {
  gtfs_core::reports::R1Report r1;
  for (const auto& n : notices)
    if (n.severity == Severity::CRITICAL && n.rule_class == RuleClass::SPEC) r1.blocker_notice_ids.push_back(n.id);
  r1.publishable = r1.blocker_notice_ids.empty() && coverage_complete;
  r1.coverage_complete = coverage_complete;
  return r1;
}

ItemsReport build_r2(std::span<const Notice> notices) {
  return select(notices, ReportId::R2, [](const Notice&) { return true; });
}

ItemsReport build_r3(std::span<const Notice> notices) {
  return select(notices, ReportId::R3, [](const Notice& n) { return n.rule_class == RuleClass::ANALYTICS; });
}

ItemsReport build_r4(std::span<const Notice> notices) {
  ItemsReport r;
  for (const auto& n : notices) {
    if (!registry_lists(n, ReportId::R4)) continue;
    std::string_view label = n.rule_id;
    if (label == "SHP_014")
      label = "GEO_010";
    else if (label == "SHP_016")
      label = "GEO_011";
    r.items.push_back(item(n, ReportId::R4, label));
  }
  return r;
}

ItemsReport build_r7(std::span<const Notice> notices) {
  return select(notices, ReportId::R7, [](const Notice& n) { return registry_lists(n, ReportId::R7); });
}

ItemsReport build_r8(std::span<const Notice> notices) {
  return select(notices, ReportId::R8, [](const Notice& n) { return n.rule_class == RuleClass::INTEROP; });
}

}  // namespace gtfs_pipeline::k7_reporting
