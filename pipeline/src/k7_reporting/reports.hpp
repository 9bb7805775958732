#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/notice.hpp"
#include "core/src/reports.hpp"

namespace gtfs_pipeline::k7_reporting {

using gtfs_core::notice::Notice;

// Positions (from 0) of the notices of one rule under one scope key; absent
// is a key of its own. Texts borrow from the notice list.
using ScopePositions = absl::flat_hash_map<std::optional<std::string_view>, std::vector<std::uint32_t>>;

struct SymptomResolution {
  // The rules that a notice of the list blocks, each with its notices: only
  // those are ever looked up.
  absl::flat_hash_map<std::string_view, ScopePositions> index;
  // True for a notice that a root finding explains.
  std::vector<bool> symptom;
};

// Indexes the notices of every rule that another notice blocks by rule and
// scope key, and flags them (within the blocking notice's scope key when it
// has one).
SymptomResolution resolve_symptoms(std::span<const Notice> notices);

gtfs_core::reports::R1Report build_r1(std::span<const Notice> notices, bool coverage_complete);
gtfs_core::reports::ItemsReport build_r2(std::span<const Notice> notices);
gtfs_core::reports::ItemsReport build_r3(std::span<const Notice> notices);
// The shape rules of the geography list are shown under their GEO names.
gtfs_core::reports::ItemsReport build_r4(std::span<const Notice> notices);
gtfs_core::reports::ItemsReport build_r7(std::span<const Notice> notices);
gtfs_core::reports::ItemsReport build_r8(std::span<const Notice> notices);

}  // namespace gtfs_pipeline::k7_reporting
