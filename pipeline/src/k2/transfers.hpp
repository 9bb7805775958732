#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::transfers {

struct TransferRecord {
  std::string from_stop_id;  // as written, blanks included
  std::string to_stop_id;
  // As written, when the cell holds more than white space.
  std::optional<std::string> from_trip_id;
  std::optional<std::string> to_trip_id;
  std::optional<std::string> from_route_id;
  std::optional<std::string> to_route_id;
  std::optional<std::uint32_t> transfer_type;  // every parsed value, also one above 5
  std::optional<std::uint32_t> min_transfer_time;
  std::uint64_t line = 0;
};

Validated<TransferRecord> check_transfers(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::transfers
