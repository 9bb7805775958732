#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/enums.hpp"
#include "core/src/notice.hpp"
#include "core/src/reports.hpp"

namespace gtfs_pipeline::k7_reporting {

using gtfs_core::enums::RuleClass;
using gtfs_core::enums::Severity;
using gtfs_core::notice::Notice;

inline constexpr double PUB_PENALTY_PER_RULE = 4.0;

double severity_weight(Severity s);
double class_weight(RuleClass c);
// A rule's notice count multiplies its weight by at most 2.
double count_multiplier(std::size_t n);
// 5000 / (e + 50): 100 with nothing found, approaching 0.
inline double score_curve(double e) { return 5000.0 / (e + 50.0); }
// Halves away from zero, at one and two decimals.
double round1(double x);
double round2(double x);

// A stretch of the list whose notices share their rule, severity and class.
// Lists hold long runs of one rule, so the figures that read nothing else of
// a notice walk the runs, found once, instead of a million notices.
struct NoticeRun {
  std::string_view rule_id;  // borrowed from the list
  Severity severity = Severity::INFO;
  RuleClass rule_class = RuleClass::SPEC;
  std::uint32_t first = 0, end = 0;  // the positions [first, end)
};
// The runs of the list in order, found side by side.
std::vector<NoticeRun> notice_runs(std::span<const Notice> notices);

// Whether the list holds notices of the two rules that zero another rule's weight.
struct WeightFlags {
  bool has_opr_011 = false;
  bool has_stm_033 = false;
};
WeightFlags weight_flags(std::span<const Notice> notices);
WeightFlags weight_flags(std::span<const NoticeRun> runs);

// The weight of one notice: severity weight times the rule's registry weight;
// TRP_026 weighs nothing beside an OPR_011 finding, OPR_006 nothing beside STM_033.
double notice_weight(const Notice& n, WeightFlags flags);
double notice_weight(std::string_view rule_id, Severity severity, WeightFlags flags);

// notice_weight over a list: lists hold long runs of one rule, whose weight
// is looked up once per run. The notices must outlive it.
class NoticeWeights {
 public:
  explicit NoticeWeights(WeightFlags flags) : flags_(flags) {}
  double operator()(const Notice& n) {
    if (!known_ || n.severity != severity_ || std::string_view(n.rule_id) != rule_) {
      known_ = true;
      rule_ = n.rule_id;
      severity_ = n.severity;
      weight_ = notice_weight(n, flags_);
    }
    return weight_;
  }

 private:
  WeightFlags flags_;
  bool known_ = false;
  std::string_view rule_;
  gtfs_core::enums::Severity severity_{};
  double weight_ = 0.0;
};

double class_score(std::span<const Notice> notices, RuleClass cls);

struct PubPenalty {
  double total = 0.0;
  absl::flat_hash_map<std::string, double> by_rule;
};
PubPenalty build_pub_penalty_map(std::span<const Notice> notices);
PubPenalty build_pub_penalty_map(std::span<const NoticeRun> runs);

gtfs_core::reports::R5Report build_r5(std::span<const Notice> notices);
gtfs_core::reports::R5Report build_r5(std::span<const NoticeRun> runs);

}  // namespace gtfs_pipeline::k7_reporting
