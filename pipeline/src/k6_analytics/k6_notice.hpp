#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/enums.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k6_analytics {

using OptText = std::optional<std::string>;

// The stage-k6 notice: built by the notice factory with stage "K6" and id
// prefix "k6", numbered by the task's own counter (the driver renumbers the
// ids after the merge). Callers add details before they push the notice. An
// unknown rule id throws gtfs_core::InternalFault.
gtfs_core::notice::Notice k6_notice(std::uint32_t& counter, notice_factory::Fields fields);

}  // namespace gtfs_pipeline::k6_analytics
