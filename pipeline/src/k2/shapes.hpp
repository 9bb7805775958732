#pragma once
#include <cstdint>
#include <expected>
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

struct ShapePointRecord {
  std::uint32_t shape_id = 0;  // index into EntityRecords::shape_ids
  std::uint32_t shape_pt_sequence = 0xFFFFFFFFu;
  double shape_pt_lat = 0.0;
  double shape_pt_lon = 0.0;
};

struct ShapesValidated {
  std::vector<ShapePointRecord> records;
  std::vector<SmallStr> shape_ids{SmallStr()};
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
