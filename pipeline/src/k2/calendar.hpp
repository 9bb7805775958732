#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::calendar {

struct CalendarRecord {
  std::string service_id;  // as stored
  // Parsed day values, also ones other than 0 and 1; absent when missing,
  // blank or unparsable.
  std::optional<std::uint32_t> monday;
  std::optional<std::uint32_t> tuesday;
  std::optional<std::uint32_t> wednesday;
  std::optional<std::uint32_t> thursday;
  std::optional<std::uint32_t> friday;
  std::optional<std::uint32_t> saturday;
  std::optional<std::uint32_t> sunday;
  std::optional<common::ServiceDate> start_date;
  std::optional<common::ServiceDate> end_date;
  // The cells as read, the header shared by all rows of the file.
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

Validated<CalendarRecord> check_calendar(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::calendar
