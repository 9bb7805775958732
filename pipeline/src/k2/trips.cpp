#include "pipeline/src/k2/trips.hpp"

namespace gtfs_pipeline::k2::trips {

// Not built yet: the file is read into no records.
std::expected<TripsValidated, gtfs_core::result::FatalError> validate_trips_with_limits(
    const k1_parse::RawFile& /*file*/, std::span<const std::uint8_t> /*feed*/, std::uint64_t* /*budget*/,
    std::uint64_t& /*archive_total*/) {
  return TripsValidated{};
}

}  // namespace gtfs_pipeline::k2::trips
