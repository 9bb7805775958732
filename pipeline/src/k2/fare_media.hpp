/*
 * Describes one fare media row, holding its parsed fields beside the raw row, and declares the
 * check that turns a parsed file into such records.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::fare_media {

struct FareMediaRecord {
  std::string fare_media_id;  // as written
  std::optional<std::string> fare_media_name;
  std::optional<std::uint32_t> fare_media_type;  // every parsed value, also one above 4
  row_access::RawRow raw;
  // Stays 0 until a line number is assigned.
  std::uint64_t line = 0;
};

Validated<FareMediaRecord> check_fare_media(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_media
