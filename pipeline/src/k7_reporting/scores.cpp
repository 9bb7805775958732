/*
 * Reduces a notice list to the R5 scores. The list is first folded into runs of equal rule,
 * severity and class, and the figures are worked out from those runs: a class sums weight times
 * count multiplier per rule and sends the sum through score_curve. The weight flags come from the
 * runs of the whole list, not of one class, so they must be known before a class is scored.
 * Overloads that take notices fold the list themselves, while build_r5 on runs shares one folding
 * among all its figures.
 */
#include "pipeline/src/k7_reporting/scores.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "rules/registry.hpp"

namespace gtfs_pipeline::k7_reporting {

double severity_weight(Severity s) {
  switch (s) {
    case Severity::CRITICAL:
      return 4.0;
    case Severity::HIGH:
      return 3.0;
    case Severity::MEDIUM:
      return 2.0;
    case Severity::LOW:
      return 1.0;
    case Severity::INFO:
      return 0.0;
  }
  // Reached when s holds a value outside the enumerators, which then weighs nothing. With no
  // default case, a compiler can still warn about an enumerator left out.
  return 0.0;
}

// The same four shares stand as literals in build_r5, so a change here must be made there too.
// They add up to 1.
double class_weight(RuleClass c) {
  switch (c) {
    case RuleClass::SPEC:
      return 0.4;
    case RuleClass::INTEROP:
      return 0.3;
    case RuleClass::QUALITY:
      return 0.2;
    case RuleClass::ANALYTICS:
      return 0.1;
  }
  return 0.0;
}

// Steps, not a slope: 5 notices give 1.0, 6 and 50 give 1.5, 51 give 2.0.
double count_multiplier(std::size_t n) {
  if (n < 6) return 1.0;
  if (n <= 50) return 1.5;
  return 2.0;
}

// std::round takes halves away from zero.
double round1(double x) { return std::round(x * 10.0) / 10.0; }
double round2(double x) { return std::round(x * 100.0) / 100.0; }

std::vector<NoticeRun> notice_runs(std::span<const Notice> notices) {
  const auto same = [](const NoticeRun& r, std::string_view rule, Severity severity, RuleClass cls) {
    return r.severity == severity && r.rule_class == cls && r.rule_id == rule;
  };
  // Each block's runs, then joined in block order; a run that goes on past
  // a block's end is joined to the next block's first.
  constexpr std::size_t BLOCK = 16384;
  const std::size_t n = notices.size();
  // Rounds up, so 16385 notices make two blocks and an empty list makes none. A task writes to its
  // own part alone and needs no lock.
  std::vector<std::vector<NoticeRun>> parts((n + BLOCK - 1) / BLOCK);
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t b) {
    std::vector<NoticeRun>& part = parts[b];
    const auto to = static_cast<std::uint32_t>(std::min(n, (b + 1) * BLOCK));
    for (auto i = static_cast<std::uint32_t>(b * BLOCK); i < to; ++i) {
      const Notice& x = notices[i];
      if (!part.empty() && same(part.back(), x.rule_id, x.severity, x.rule_class))
        part.back().end = i + 1;
      else
        part.push_back({x.rule_id, x.severity, x.rule_class, i, i + 1});
    }
  });
  std::vector<NoticeRun> runs;
  for (const std::vector<NoticeRun>& part : parts)
    for (const NoticeRun& r : part) {
      // Neighbours inside a part already differ, so a join can happen just at a part's first run.
      // 20000 like notices come as [0, 16384) and [16384, 20000) and leave as [0, 20000).
      if (!runs.empty() && same(runs.back(), r.rule_id, r.severity, r.rule_class))
        runs.back().end = r.end;
      else
        runs.push_back(r);
    }
  return runs;
}

WeightFlags weight_flags(std::span<const NoticeRun> runs) {
  WeightFlags f;
  for (const NoticeRun& r : runs) {
    // Severity and class are not looked at: one notice of the rule is enough.
    if (r.rule_id == "OPR_011") f.has_opr_011 = true;
    if (r.rule_id == "STM_033") f.has_stm_033 = true;
  }
  return f;
}

WeightFlags weight_flags(std::span<const Notice> notices) { return weight_flags(notice_runs(notices)); }

double notice_weight(std::string_view rule_id, Severity severity, WeightFlags flags) {
  if (rule_id == "TRP_026" && flags.has_opr_011) return 0.0;
  if (rule_id == "OPR_006" && flags.has_stm_033) return 0.0;
  double w = severity_weight(severity);
  // A rule the registry does not know keeps its bare severity weight.
  if (const auto* meta = gtfs_rules::registry::get_rule(rule_id)) w *= meta->weight;
  return w;
}

double notice_weight(const Notice& n, WeightFlags flags) { return notice_weight(n.rule_id, n.severity, flags); }

namespace {

double class_score_with(std::span<const NoticeRun> runs, RuleClass cls, WeightFlags flags) {
  struct Group {
    double weight;
    std::size_t count;
  };
  // Groups are kept in first-appearance order so that the sum does not
  // depend on hash order; a rule weighs as its first notice does.
  absl::flat_hash_map<std::string_view, std::size_t> slot;
  std::vector<Group> groups;
  for (const NoticeRun& r : runs) {
    if (r.rule_class != cls) continue;
    auto [it, fresh] = slot.try_emplace(r.rule_id, groups.size());
    if (fresh)
      groups.push_back({notice_weight(r.rule_id, r.severity, flags), r.end - r.first});
    else
      groups[it->second].count += r.end - r.first;
  }
  double e = 0.0;
  // The multiplier takes the rule's total, not each run's: runs of 4 and 3 make 7 and give 1.5. A
  // HIGH rule of registry weight 1 then adds 4.5, and alone brings the class to 5000 / 54.5, about
  // 91.7.
  for (const auto& g : groups) e += g.weight * count_multiplier(g.count);
  return score_curve(e);
}

}  // namespace

double class_score(std::span<const Notice> notices, RuleClass cls) {
  const std::vector<NoticeRun> runs = notice_runs(notices);
  return class_score_with(runs, cls, weight_flags(runs));
}

PubPenalty build_pub_penalty_map(std::span<const NoticeRun> runs) {
  absl::flat_hash_map<std::string_view, std::size_t> slot;
  std::vector<std::pair<std::string_view, std::size_t>> groups;
  for (const NoticeRun& r : runs) {
    // Registry weights and weight flags play no part in the penalty: 7 notices of one such rule
    // cost 4.0 * 1.5 = 6, which build_r5 turns into 5000 / 56, rounded to 89.3.
    if (r.severity != Severity::CRITICAL || r.rule_class != RuleClass::SPEC) continue;
    auto [it, fresh] = slot.try_emplace(r.rule_id, groups.size());
    if (fresh)
      groups.emplace_back(r.rule_id, r.end - r.first);
    else
      groups[it->second].second += r.end - r.first;
  }
  PubPenalty out;
  for (const auto& [rule, count] : groups) {
    const double p = PUB_PENALTY_PER_RULE * count_multiplier(count);
    out.by_rule.emplace(std::string(rule), p);
    out.total += p;
  }
  return out;
}

PubPenalty build_pub_penalty_map(std::span<const Notice> notices) {
  return build_pub_penalty_map(notice_runs(notices));
}

gtfs_core::reports::R5Report build_r5(std::span<const Notice> notices) { return build_r5(notice_runs(notices)); }

gtfs_core::reports::R5Report build_r5(std::span<const NoticeRun> runs) {
  const WeightFlags flags = weight_flags(runs);
  const double conformance = class_score_with(runs, RuleClass::SPEC, flags);
  const double interop = class_score_with(runs, RuleClass::INTEROP, flags);
  const double quality = class_score_with(runs, RuleClass::QUALITY, flags);
  const double analytics = class_score_with(runs, RuleClass::ANALYTICS, flags);
  const double p = build_pub_penalty_map(runs).total;
  // Takes the unrounded class scores; rounding waits until the report is filled, so that the
  // errors of four rounded figures do not add up.
  const double overall = 0.4 * conformance + 0.3 * interop + 0.2 * quality + 0.1 * analytics;
  gtfs_core::reports::R5Report r5;
  r5.score = round1(overall);
  r5.pub_score = round1(score_curve(p));
  r5.spec_score = round1(conformance);
  r5.interop_score = round1(interop);
  r5.quality_score = round1(quality);
  r5.analytics_score = round1(analytics);
  return r5;
}

}  // namespace gtfs_pipeline::k7_reporting
