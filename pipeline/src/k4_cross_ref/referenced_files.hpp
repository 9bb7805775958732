#pragma once
// A check that looks values up in another file cannot tell a wrong value
// from a file it could not read: when that file is unavailable the check is
// skipped and its label recorded, as the frame does for whole sections.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

// True when none of `files` is unavailable; otherwise records `label` (once)
// and returns false.
inline bool referenced_files_available(SectionContext& ctx, std::initializer_list<std::string_view> files,
                                       std::string_view label) {
  if (!any_unavailable(ctx.files, files)) return true;
  if (std::find(ctx.skipped.begin(), ctx.skipped.end(), label) == ctx.skipped.end()) ctx.skipped.emplace_back(label);
  return false;
}

}  // namespace gtfs_pipeline::k4_cross_ref
