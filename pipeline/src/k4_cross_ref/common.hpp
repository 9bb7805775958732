#pragma once
// Helpers shared by every stage-k4 check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "core/src/enums.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k4_cross_ref {

using OptText = std::optional<std::string>;

// The stage-k4 notice builder (id prefix "k4"). Marks the notice as a
// whitespace candidate when a "|"-separated part of the observed value
// carries surrounding white space.
gtfs_core::notice::Notice notice(std::uint32_t& counter, notice_factory::Fields fields);

// The cell of `column`, trimmed of white space; empty when the row has no
// such column.
std::string_view row_field(const k2::row_access::RawRow& row, std::string_view column);

// stop_id -> its parent_station, and stop_id -> its location_type.
using ParentMap = absl::flat_hash_map<std::string_view, std::string_view>;
using LocationTypeMap = absl::flat_hash_map<std::string_view, std::optional<std::uint32_t>>;

// The station a stop belongs to: the top of its parent chain (at most 8
// links up), the stop itself when it has no parent and is a station
// (location_type 1), otherwise none.
std::optional<std::string_view> station_context(std::string_view stop_id, const ParentMap& parents,
                                                const LocationTypeMap& location_types);

}  // namespace gtfs_pipeline::k4_cross_ref
