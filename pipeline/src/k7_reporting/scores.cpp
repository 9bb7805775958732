#include "pipeline/src/k7_reporting/scores.hpp"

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
  return 0.0;
}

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

double count_multiplier(std::size_t n) {
  if (n < 6) return 1.0;
  if (n <= 50) return 1.5;
  return 2.0;
}

// std::round takes halves away from zero.
double round1(double x) { return std::round(x * 10.0) / 10.0; }
double round2(double x) { return std::round(x * 100.0) / 100.0; }

WeightFlags weight_flags(std::span<const Notice> notices) {
  WeightFlags f;
  for (const auto& n : notices) {
    if (n.rule_id == "OPR_011") f.has_opr_011 = true;
    if (n.rule_id == "STM_033") f.has_stm_033 = true;
  }
  return f;
}

double notice_weight(const Notice& n, WeightFlags flags) {
  if (n.rule_id == "TRP_026" && flags.has_opr_011) return 0.0;
  if (n.rule_id == "OPR_006" && flags.has_stm_033) return 0.0;
  double w = severity_weight(n.severity);
  if (const auto* meta = gtfs_rules::registry::get_rule(n.rule_id)) w *= meta->weight;
  return w;
}

namespace {

double class_score_with(std::span<const Notice> notices, RuleClass cls, WeightFlags flags) {
  struct Group {
    double weight;
    std::size_t count;
  };
  // Groups are kept in first-appearance order so that the sum does not
  // depend on hash order.
  absl::flat_hash_map<std::string_view, std::size_t> slot;
  std::vector<Group> groups;
  for (const auto& n : notices) {
    if (n.rule_class != cls) continue;
    auto [it, fresh] = slot.try_emplace(n.rule_id, groups.size());
    if (fresh)
      groups.push_back({notice_weight(n, flags), 1});
    else
      ++groups[it->second].count;
  }
  double e = 0.0;
  for (const auto& g : groups) e += g.weight * count_multiplier(g.count);
  return score_curve(e);
}

}  // namespace

double class_score(std::span<const Notice> notices, RuleClass cls) {
  return class_score_with(notices, cls, weight_flags(notices));
}

PubPenalty build_pub_penalty_map(std::span<const Notice> notices) {
  absl::flat_hash_map<std::string_view, std::size_t> slot;
  std::vector<std::pair<std::string_view, std::size_t>> groups;
  for (const auto& n : notices) {
    if (n.severity != Severity::CRITICAL || n.rule_class != RuleClass::SPEC) continue;
    auto [it, fresh] = slot.try_emplace(n.rule_id, groups.size());
    if (fresh)
      groups.emplace_back(n.rule_id, 1);
    else
      ++groups[it->second].second;
  }
  PubPenalty out;
  for (const auto& [rule, count] : groups) {
    const double p = PUB_PENALTY_PER_RULE * count_multiplier(count);
    out.by_rule.emplace(std::string(rule), p);
    out.total += p;
  }
  return out;
}

gtfs_core::reports::R5Report build_r5(std::span<const Notice> notices) {
  const WeightFlags flags = weight_flags(notices);
  const double conformance = class_score_with(notices, RuleClass::SPEC, flags);
  const double interop = class_score_with(notices, RuleClass::INTEROP, flags);
  const double quality = class_score_with(notices, RuleClass::QUALITY, flags);
  const double analytics = class_score_with(notices, RuleClass::ANALYTICS, flags);
  const double p = build_pub_penalty_map(notices).total;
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
