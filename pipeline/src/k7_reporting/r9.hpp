#pragma once
#include <array>
#include <span>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/reports.hpp"
#include "pipeline/src/k7_reporting/reports.hpp"
#include "pipeline/src/k7_reporting/scores.hpp"
#include "pipeline/src/notice_cap.hpp"

namespace gtfs_pipeline::k7_reporting {

// Sum of notice weights per rule class (indexed by the class byte), with no
// count multiplier; the notices the cap left out of `notices` count too.
using ClassWeights = std::array<double, 4>;
ClassWeights class_weight_sums(std::span<const Notice> notices, WeightFlags flags,
                               std::span<const notice_cap::CappedGroup> capped = {});
ClassWeights class_weight_sums(std::span<const NoticeRun> runs, WeightFlags flags,
                               std::span<const notice_cap::CappedGroup> capped = {});

// One entry per rule with notices that are neither symptoms nor CAL_015 at
// INFO, sorted by tier, priority (descending) and rule id. A rule of
// `capped` counts its notices beyond those in the list too.
std::vector<gtfs_core::reports::R9Item> build_r9(std::span<const Notice> notices, const SymptomResolution& symptoms,
                                                 const ClassWeights& e, double p, WeightFlags flags,
                                                 std::span<const notice_cap::CappedGroup> capped = {});
// The same with the list's runs (notice_runs) found already.
std::vector<gtfs_core::reports::R9Item> build_r9(std::span<const Notice> notices, std::span<const NoticeRun> runs,
                                                 const SymptomResolution& symptoms, const ClassWeights& e, double p,
                                                 WeightFlags flags,
                                                 std::span<const notice_cap::CappedGroup> capped = {});

// The list order: tier, then priority descending with not-a-number after
// every number, then rule id.
void sort_r9(std::vector<gtfs_core::reports::R9Item>& items);

}  // namespace gtfs_pipeline::k7_reporting
