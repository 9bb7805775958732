#include "pipeline/src/k2/calendar_dates.hpp"

namespace gtfs_pipeline::k2::calendar_dates {

// Not built yet: the file is read into no records.
std::expected<CalendarDatesValidated, gtfs_core::result::FatalError> validate_calendar_dates_with_limits(
    const k1_parse::RawFile& /*file*/, std::span<const std::uint8_t> /*feed*/, std::uint64_t& /*archive_total*/) {
  return CalendarDatesValidated{};
}

}  // namespace gtfs_pipeline::k2::calendar_dates
