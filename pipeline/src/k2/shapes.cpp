#include "pipeline/src/k2/shapes.hpp"

namespace gtfs_pipeline::k2::shapes {

// Not built yet: the file is read into no records.
std::expected<ShapesValidated, gtfs_core::result::FatalError> validate_shapes_with_limits(
    const k1_parse::RawFile& /*file*/, std::span<const std::uint8_t> /*feed*/, std::uint64_t* /*budget*/,
    std::uint64_t& /*archive_total*/) {
  return ShapesValidated{};
}

}  // namespace gtfs_pipeline::k2::shapes
