/*
 * Ranks the rules of a notice list by what fixing each one would gain. class_weight_sums adds the
 * notice weights up by class, and build_r9 takes that as its baseline e, next to the penalty total
 * p. For each rule build_r9 gathers list positions, lets Closure find the notices that would go
 * with them, and runs the score curve again without their weight; the differences become the
 * deltas, which also decide a label. sort_r9 reads the labels, so it runs last. Runs, symptom
 * links and positions must all belong to the same unchanged list.
 */
#include "pipeline/src/k7_reporting/r9.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "rules/registry.hpp"

namespace gtfs_pipeline::k7_reporting {

using gtfs_core::enums::R9Label;
using gtfs_core::reports::R9Item;

namespace {

// The mask keeps the slot within the four-element arrays whatever value the class holds.
std::size_t class_slot(RuleClass c) { return static_cast<std::size_t>(c) & 3u; }

// A plain cast would wrap: 4,294,967,296 would come out as 0 instead of the maximum.
std::uint32_t clamp_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// The tier from the first label of the ranking list that an entry carries.
int tier_of(const R9Item& item) {
  // The order of this array is the ranking, whatever order the labels were pushed in: an item with
  // Quality and QuickWin gets tier 3. Analytics, Single, Hard and HighImpact are not in it, so an
  // item with none but those gets 6, the last tier.
  static constexpr R9Label RANKED[] = {R9Label::Blocker,  R9Label::Interop, R9Label::Propagation,
                                       R9Label::QuickWin, R9Label::Quality, R9Label::Widespread};
  for (int t = 0; t < 6; ++t)
    if (std::ranges::find(item.labels, RANKED[t]) != item.labels.end()) return t;
  return 6;
}

// The notices that fixing a rule would also clear: its own, and transitively
// those its notices block. Each (blocked rule, scope) is expanded once per
// closure, so many notices blocking one large rule cost what they reach.
class Closure {
 public:
  Closure(std::span<const Notice> notices, const SymptomResolution& symptoms)
      : notices_(notices), symptoms_(symptoms), mark_(notices.size(), 0) {}

  // The affected positions of one group, in the order they were added.
  const std::vector<std::uint32_t>& close(std::span<const std::uint32_t> group) {
    // A new stamp makes the marks of earlier closures stale at once, so mark_ need not be cleared
    // for each group. It is raised before the first add because the marks start at 0.
    ++stamp_;
    members_.clear();
    whole_done_.clear();
    scoped_done_.clear();
    for (auto p : group) add(p);
    // members_ is both the result and the work queue: add may append while the loop runs, so the
    // size is read again on each pass. If A blocks B and B blocks C, the B notices added by A are
    // visited later and bring in C. Marked positions are not added twice, so cycles end.
    for (std::size_t k = 0; k < members_.size(); ++k) {
      const Notice& m = notices_[members_[k]];
      for (const auto& b : m.blocks) {
        auto it = symptoms_.index.find(b);
        if (it == symptoms_.index.end()) continue;
        const std::string_view blocked = it->first;
        if (whole_done_.contains(blocked)) continue;
        // A notice without a scope reaches the blocked rule's notices in every scope, which makes
        // later scoped lookups of that rule needless.
        if (!m.scope_key) {
          whole_done_.insert(blocked);
          for (const auto& [scope, positions] : it->second)
            for (auto p : positions) add(p);
          continue;
        }
        const std::string_view s = *m.scope_key;
        if (!scoped_done_.emplace(blocked, s).second) continue;
        // A scoped notice reaches just the blocked notices with the same scope, not those that
        // have none.
        if (auto sit = it->second.find(std::optional<std::string_view>(s)); sit != it->second.end())
          for (auto p : sit->second) add(p);
      }
    }
    // The reference is to the reused buffer, so the next close overwrites what the caller sees.
    return members_;
  }

 private:
  void add(std::uint32_t p) {
    if (mark_[p] == stamp_) return;
    mark_[p] = stamp_;
    members_.push_back(p);
  }

  std::span<const Notice> notices_;
  const SymptomResolution& symptoms_;
  // One entry per notice, holding the stamp of the last closure that added it.
  std::vector<std::uint32_t> mark_;
  std::uint32_t stamp_ = 0;
  std::vector<std::uint32_t> members_;
  absl::flat_hash_set<std::string_view> whole_done_;
  absl::flat_hash_set<std::pair<std::string_view, std::string_view>> scoped_done_;
};

// Counts the distinct rules that the group's notices block directly and that have notices in the
// symptom index in a shared scope. Unlike Closure it does not follow blocks further. One notice
// without a scope is enough to make scopes irrelevant for the whole group.
std::uint32_t realized_dependents(std::span<const Notice> notices, std::span<const std::uint32_t> group,
                                  const SymptomResolution& symptoms) {
  bool unscoped = false;
  absl::flat_hash_set<std::string_view> blocked;
  std::vector<std::string_view> blocked_order;
  for (auto p : group) {
    const Notice& n = notices[p];
    if (!n.scope_key) unscoped = true;
    for (const auto& b : n.blocks)
      if (blocked.insert(b).second) blocked_order.push_back(b);
  }
  // The scopes are only asked about when a blocked rule has notices.
  absl::flat_hash_set<std::string_view> scopes;
  const bool any_blocked = std::any_of(blocked_order.begin(), blocked_order.end(),
                                       [&](std::string_view b) { return symptoms.index.contains(b); });
  // Reading scope_key without a check is valid here because unscoped is false, so each notice of
  // the group has one.
  if (any_blocked && !unscoped)
    for (auto p : group) scopes.insert(*notices[p].scope_key);
  std::uint32_t count = 0;
  for (auto b : blocked_order) {
    auto it = symptoms.index.find(b);
    if (it == symptoms.index.end()) continue;
    bool counts = unscoped;
    if (!counts) {
      // Walk the smaller side of the two scope sets.
      if (scopes.size() <= it->second.size()) {
        for (auto s : scopes)
          if (it->second.contains(std::optional<std::string_view>(s))) {
            counts = true;
            break;
          }
      } else {
        for (const auto& [s, positions] : it->second)
          if (s && scopes.contains(*s)) {
            counts = true;
            break;
          }
      }
    }
    if (counts) ++count;
  }
  return count;
}

// The weight of one notice of a capped group.
double capped_weight(const notice_cap::CappedGroup& g, WeightFlags flags) {
  // Rule id and severity are also what class_weight_sums passes for a run, so capped and listed
  // notices are weighed alike.
  Notice n;
  n.rule_id = g.rule_id;
  n.severity = g.severity;
  return notice_weight(n, flags);
}

// The notices of a rule the cap left out of the list, with their weight.
struct Beyond {
  std::uint64_t count = 0;
  double weight = 0.0;
};
Beyond beyond_of(std::span<const notice_cap::CappedGroup> capped, std::string_view rule_id, WeightFlags flags) {
  Beyond b;
  for (const auto& g : capped) {
    if (g.rule_id != rule_id) continue;
    // With a total of 1200 and 1000 kept, 200 are added. A rule can have one group per severity,
    // so the loop goes on after a match. The subtraction relies on kept not exceeding total.
    b.count += g.total - g.kept;
    b.weight += capped_weight(g, flags) * static_cast<double>(g.total - g.kept);
  }
  return b;
}

}  // namespace

ClassWeights class_weight_sums(std::span<const Notice> notices, WeightFlags flags,
                               std::span<const notice_cap::CappedGroup> capped) {
  return class_weight_sums(notice_runs(notices), flags, capped);
}

ClassWeights class_weight_sums(std::span<const NoticeRun> runs, WeightFlags flags,
                               std::span<const notice_cap::CappedGroup> capped) {
  // Every notice's weight added on its own, in list order, as a walk over
  // the notices adds them.
  ClassWeights e{};
  for (const NoticeRun& r : runs) {
    const double w = notice_weight(r.rule_id, r.severity, flags);
    double& sum = e[class_slot(r.rule_class)];
    // Multiplying w by the run length could round differently from repeated addition.
    for (std::uint32_t i = r.first; i < r.end; ++i) sum += w;
  }
  for (const auto& g : capped) {
    const auto* meta = gtfs_rules::registry::get_rule(g.rule_id);
    // The class of a capped group comes from the registry, so a rule not registered there has no
    // slot to add to.
    if (meta == nullptr) continue;
    e[class_slot(meta->rule_class)] += capped_weight(g, flags) * static_cast<double>(g.total - g.kept);
  }
  return e;
}

void sort_r9(std::vector<R9Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const R9Item& a, const R9Item& b) {
    const int ta = tier_of(a), tb = tier_of(b);
    if (ta != tb) return ta < tb;
    // Comparing not-a-number by value would give the sort an inconsistent order, so it is settled
    // first. Two such scores fall through to the rule id.
    const bool na = std::isnan(a.priority_score), nb = std::isnan(b.priority_score);
    if (na != nb) return nb;
    if (!na && a.priority_score != b.priority_score) return a.priority_score > b.priority_score;
    return a.rule_id < b.rule_id;
  });
}

std::vector<R9Item> build_r9(std::span<const Notice> notices, const SymptomResolution& symptoms, const ClassWeights& e,
                             double p, WeightFlags flags, std::span<const notice_cap::CappedGroup> capped) {
  return build_r9(notices, notice_runs(notices), symptoms, e, p, flags, capped);
}

std::vector<R9Item> build_r9(std::span<const Notice> notices, std::span<const NoticeRun> runs,
                             const SymptomResolution& symptoms, const ClassWeights& e, double p, WeightFlags flags,
                             std::span<const notice_cap::CappedGroup> capped) {
  // Groups in order of their first notice that is neither a symptom nor
  // CAL_015 at INFO; a run's rule is looked up once.
  absl::flat_hash_map<std::string_view, std::size_t> slot;
  std::vector<std::vector<std::uint32_t>> groups;
  for (const NoticeRun& r : runs) {
    if (r.severity == Severity::INFO && r.rule_id == "CAL_015") continue;
    // The pointer is fetched anew for each run, because emplace_back for another rule may move the
    // groups in memory.
    std::vector<std::uint32_t>* group = nullptr;
    for (std::uint32_t i = r.first; i < r.end; ++i) {
      // Positions past the end of the symptom flags count as non-symptoms. The group is created
      // after this test, so no group is empty and a rule with nothing but symptoms gets no entry.
      if (i < symptoms.symptom.size() && symptoms.symptom[i]) continue;
      if (group == nullptr) {
        auto [it, fresh] = slot.try_emplace(r.rule_id, groups.size());
        if (fresh) groups.emplace_back();
        group = &groups[it->second];
      }
      group->push_back(i);
    }
  }

  Closure closure(notices, symptoms);
  NoticeWeights weight(flags);
  std::vector<R9Item> items;
  items.reserve(groups.size());
  for (const auto& group : groups) {
    // The first notice gives the severity for the whole entry, even when later notices of the rule
    // have another one.
    const Notice& first = notices[group.front()];
    const Beyond beyond = capped.empty() ? Beyond{} : beyond_of(capped, first.rule_id, flags);
    const std::size_t count = group.size() + beyond.count;
    const Severity severity = first.severity;
    RuleClass cls = first.rule_class;
    std::uint8_t base_effort = first.base_effort;
    // Registry values take precedence; the notice's own class and effort serve rules the registry
    // does not know.
    if (const auto* meta = gtfs_rules::registry::get_rule(first.rule_id)) {
      cls = meta->rule_class;
      base_effort = meta->base_effort;
    }
    const double fix_effort = static_cast<double>(base_effort) * count_multiplier(count);
    const std::uint32_t dependents = realized_dependents(notices, group, symptoms);
    const double sw = severity_weight(severity);
    // The count enters by its logarithm, so volume alone raises the priority slowly: 7 notices
    // give log2(8) = 3. With 1 dependent and a fix effort of 1.5 the result is 3 * 2 * sw / 1.5,
    // or 4 times the severity weight.
    const double priority = round2(std::log2(static_cast<double>(count) + 1.0) *
                                   ((static_cast<double>(dependents) + 1.0) * sw) / fix_effort);

    // The labels need the deltas, so the closure comes first.
    const auto& affected = closure.close(group);
    // Collects, per class, the weight that would leave the baseline, symptoms reached by the
    // closure included.
    ClassWeights a{};
    std::array<bool, 4> present{};
    absl::flat_hash_map<std::string_view, std::size_t> blocking_counts;
    std::vector<std::size_t> blocking_order;
    for (auto pos : affected) {
      const Notice& n = notices[pos];
      const std::size_t c = class_slot(n.rule_class);
      a[c] += weight(n);
      present[c] = true;
      if (n.severity == Severity::CRITICAL && n.rule_class == RuleClass::SPEC) {
        auto [it, fresh] = blocking_counts.try_emplace(n.rule_id, blocking_order.size());
        // The counts are kept in first-seen order because hash map iteration order is unspecified
        // and could change the rounding of the sum s below.
        if (fresh) blocking_order.push_back(0);
        ++blocking_order[it->second];
      }
    }
    if (beyond.count > 0) {
      a[class_slot(cls)] += beyond.weight;
      present[class_slot(cls)] = true;
    }
    double delta = 0.0;
    for (std::size_t c = 0; c < 4; ++c) {
      if (!present[c]) continue;
      // With e at 10 and a at 4 the gain is score_curve(6) minus score_curve(10), times the class
      // weight. The two sums are added in different orders, so rounding may leave a slightly above
      // e; the maximum keeps the curve's input from going below 0.
      delta += class_weight(static_cast<RuleClass>(c)) * (score_curve(std::max(e[c] - a[c], 0.0)) - score_curve(e[c]));
    }
    double s = 0.0;
    // The multiplier applies to each blocking rule's own count, not to their total. Notices beyond
    // the cap are not in s, just as report_prepared builds p from the listed runs.
    for (auto n : blocking_order) s += PUB_PENALTY_PER_RULE * count_multiplier(n);

    R9Item item;
    item.rule_id = first.rule_id;
    item.score_delta = round1(delta);
    item.pub_score_delta = round1(score_curve(std::max(p - s, 0.0)) - score_curve(p));
    item.priority_score = priority;
    item.affected_instance_count = clamp_u32(count);
    item.realized_dependent_count = dependents;
    item.base_effort = base_effort;
    item.fix_effort = fix_effort;

    auto& labels = item.labels;
    // These three exclude each other. A SPEC rule below CRITICAL gets no class label, and QUALITY
    // is handled further down because it also depends on severity.
    if (cls == RuleClass::SPEC && severity == Severity::CRITICAL)
      labels.push_back(R9Label::Blocker);
    else if (cls == RuleClass::INTEROP)
      labels.push_back(R9Label::Interop);
    else if (cls == RuleClass::ANALYTICS)
      labels.push_back(R9Label::Analytics);
    if (dependents > 2) labels.push_back(R9Label::Propagation);
    if (severity != Severity::INFO && fix_effort <= 1.5) labels.push_back(R9Label::QuickWin);
    if (cls == RuleClass::QUALITY &&
        (severity == Severity::CRITICAL || severity == Severity::HIGH || severity == Severity::MEDIUM))
      labels.push_back(R9Label::Quality);
    // The count includes notices beyond the cap, so a rule with one listed notice and more left
    // out is not Single.
    if (count >= 21)
      labels.push_back(R9Label::Widespread);
    else if (count == 1)
      labels.push_back(R9Label::Single);
    if (fix_effort >= 4.0) labels.push_back(R9Label::Hard);
    // The rounded values stored in the item are tested, so the label agrees with the figures shown
    // beside it.
    if (item.score_delta >= 5.0 || item.pub_score_delta >= 3.0) labels.push_back(R9Label::HighImpact);

    // A rule may have a million notices: their ids are copied side by side.
    item.notice_ids.resize(group.size());
    // The vector already has its full size and each task writes its own range of elements, so no
    // lock is needed. Just listed notices have ids here, so a capped rule's
    // affected_instance_count can exceed the number of ids.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, group.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) item.notice_ids[k] = notices[group[k]].id;
                      });
    items.push_back(std::move(item));
  }
  sort_r9(items);
  return items;
}

}  // namespace gtfs_pipeline::k7_reporting
