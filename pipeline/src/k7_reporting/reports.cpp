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

// The notices that `pred` lists, in list order, each made into its entry by
// `make`: which notices each block lists, then every block fills its own
// place.
template <class T, class Pred, class Make>
std::vector<T> select_into(std::span<const Notice> notices, Pred pred, Make make) {
  std::vector<T> out;
  const std::size_t blocks = (notices.size() + SELECT_BLOCK - 1) / SELECT_BLOCK;
  if (blocks < 2) {
    for (const auto& n : notices)
      if (pred(n)) out.push_back(make(n));
    return out;
  }
  std::vector<char> listed(notices.size(), 0);
  std::vector<std::size_t> at(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * SELECT_BLOCK, to = std::min(notices.size(), from + SELECT_BLOCK);
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) count += (listed[i] = pred(notices[i]) ? 1 : 0);
    at[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) at[b + 1] += at[b];
  out.resize(at[blocks]);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * SELECT_BLOCK, to = std::min(notices.size(), from + SELECT_BLOCK);
    std::size_t k = at[b];
    for (std::size_t i = from; i < to; ++i)
      if (listed[i]) out[k++] = make(notices[i]);
  });
  return out;
}

template <class Pred>
ItemsReport select(std::span<const Notice> notices, ReportId report, Pred pred) {
  ItemsReport r;
  r.items = select_into<gtfs_core::notice::ReportItem>(notices, pred,
                                                       [&](const Notice& n) { return item(n, report, n.rule_id); });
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
  constexpr std::size_t BLOCK = 16384;
  const std::size_t block_count = (notices.size() + BLOCK - 1) / BLOCK;
  const auto block_end = [&](std::size_t b) {
    return static_cast<std::uint32_t>(std::min(notices.size(), (b + 1) * BLOCK));
  };
  // The rules that some notice blocks, each block's side by side. The
  // blocked ids of a notice mostly are its rule's row, shared by the run of
  // its rule: looked at once per run.
  absl::flat_hash_set<std::string_view> blocked;
  {
    std::vector<absl::flat_hash_set<std::string_view>> found(block_count);
    tbb::parallel_for(std::size_t{0}, block_count, [&](std::size_t b) {
      const std::string_view* last = nullptr;
      std::size_t last_size = 0;
      for (auto i = static_cast<std::uint32_t>(b * BLOCK); i < block_end(b); ++i) {
        const auto& list = notices[i].blocks;
        if (list.empty() || (list.begin() == last && list.size() == last_size)) continue;
        last = list.begin();
        last_size = list.size();
        found[b].insert(list.begin(), list.end());
      }
    });
    for (const auto& f : found) blocked.insert(f.begin(), f.end());
  }
  if (blocked.empty()) return res;

  // Each blocked rule's positions, ascending: every block's in list order,
  // then joined block by block. Lists hold long runs of one rule: looked up
  // once per run.
  using RulePositions = absl::flat_hash_map<std::string_view, std::vector<std::uint32_t>>;
  std::vector<RulePositions> blocks(block_count);
  tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
    std::vector<std::uint32_t>* run = nullptr;
    std::string_view run_rule;
    bool started = false;
    for (auto i = static_cast<std::uint32_t>(b * BLOCK); i < block_end(b); ++i) {
      const std::string_view rule = notices[i].rule_id;
      if (!started || rule != run_rule) {
        run = blocked.contains(rule) ? &blocks[b][rule] : nullptr;
        run_rule = rule;
        started = true;
      }
      if (run != nullptr) run->push_back(i);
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
  r1.blocker_notice_ids = select_into<std::string>(
      notices, [](const Notice& n) { return n.severity == Severity::CRITICAL && n.rule_class == RuleClass::SPEC; },
      [](const Notice& n) { return n.id; });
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
  r.items = select_into<gtfs_core::notice::ReportItem>(
      notices, [](const Notice& n) { return registry_lists(n, ReportId::R4); },
      [](const Notice& n) {
        std::string_view label = n.rule_id;
        if (label == "SHP_014")
          label = "GEO_010";
        else if (label == "SHP_016")
          label = "GEO_011";
        return item(n, ReportId::R4, label);
      });
  return r;
}

ItemsReport build_r7(std::span<const Notice> notices) {
  return select(notices, ReportId::R7, [](const Notice& n) { return registry_lists(n, ReportId::R7); });
}

ItemsReport build_r8(std::span<const Notice> notices) {
  return select(notices, ReportId::R8, [](const Notice& n) { return n.rule_class == RuleClass::INTEROP; });
}

}  // namespace gtfs_pipeline::k7_reporting
