#pragma once
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::shapes {

using platform::SmallStr;

inline constexpr std::uint32_t NO_SEQUENCE = 0xFFFFFFFFu;

// One point; NaN stands for a coordinate or distance that is blank or
// unreadable, NO_SEQUENCE for such a sequence. Out-of-range values stay.
struct ShapePointRecord {
  double shape_pt_lat = std::numeric_limits<double>::quiet_NaN();
  double shape_pt_lon = std::numeric_limits<double>::quiet_NaN();
  double shape_dist_traveled = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t shape_id = 0;  // index into the shape-id table (EntityRecords::shape_ids); 0 is none
  std::uint32_t shape_pt_sequence = NO_SEQUENCE;
  std::uint32_t line = 0;
};

struct ShapesValidated {
  std::vector<ShapePointRecord> records;
  std::vector<SmallStr> shape_ids{SmallStr()};  // entry 0 is the empty text
  std::vector<gtfs_core::notice::Notice> notices;
};

// Reads the entry again from `feed` in one streamed pass through the
// decompression guard, counting into the call's `archive_total`; `budget`,
// when given, caps the decompressed bytes and is lowered by what was read. A read
// error ends the call with stage k1's fatal error for a failed read.
std::expected<ShapesValidated, gtfs_core::result::FatalError> validate_shapes_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t* budget,
    std::uint64_t& archive_total);

}  // namespace gtfs_pipeline::k2::shapes
