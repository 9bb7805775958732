#include "pipeline/src/k2/stop_times/stop_times.hpp"

namespace gtfs_pipeline::k2::stop_times {

// Not built yet: the file is read into an empty index.
std::expected<StopTimesValidated, gtfs_core::result::FatalError> validate_stop_times_with_limits(
    const k1_parse::RawFile& /*file*/, std::span<const std::uint8_t> /*feed*/, bool /*has_booking_rules*/,
    std::uint64_t* /*budget*/, std::uint64_t& /*archive_total*/) {
  return StopTimesValidated{};
}

}  // namespace gtfs_pipeline::k2::stop_times
