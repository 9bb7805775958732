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

namespace gtfs_pipeline::k2::trips {

using platform::SmallStr;

struct TripRecord {
  SmallStr trip_id;
  std::uint32_t route_id = 0;  // index into TripInternTable::route_id (0: empty)
  std::uint32_t service_id = 0;
  std::uint32_t shape_id = 0;
  std::uint32_t trip_headsign = 0;
  std::optional<std::uint32_t> direction_id;
};

// Value lists of the interned trip columns; entry 0 of each is the empty text.
struct TripInternTable {
  std::vector<SmallStr> route_id{SmallStr()};
  std::vector<SmallStr> service_id{SmallStr()};
  std::vector<SmallStr> shape_id{SmallStr()};
  std::vector<SmallStr> trip_headsign{SmallStr()};

  // The text at `index` of a column, empty when out of range.
  static std::string_view at(const std::vector<SmallStr>& column, std::uint32_t index) {
    return index < column.size() ? column[index].view() : std::string_view{};
  }
};

struct TripsValidated {
  std::vector<TripRecord> records;
  TripInternTable intern;
  std::vector<gtfs_core::notice::Notice> notices;
};

// Reads the entry again from `feed` in one streamed pass through the
// decompression guard, counting into the call's `archive_total`; `budget`,
// when given, caps the decompressed bytes and is lowered by what was read. A read
// error ends the call with stage k1's fatal error for a failed read.
std::expected<TripsValidated, gtfs_core::result::FatalError> validate_trips_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t* budget,
    std::uint64_t& archive_total);

}  // namespace gtfs_pipeline::k2::trips
