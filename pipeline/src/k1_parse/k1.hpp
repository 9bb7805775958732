#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/locations.hpp"
#include "pipeline/src/support/recovery.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k1_parse {

// One parsed feed file as stage k2 takes it over.
struct RawFile {
  std::string name;                                   // relative to the feed root
  std::vector<std::string> headers;                   // trimmed header cells
  std::vector<std::vector<platform::SmallStr>> rows;  // kept data rows; empty for streamed files
  std::optional<std::string> archive_name;            // the entry's name when the root folder was stripped
  std::uint32_t bytes = 0;                            // decoded length, or declared size when streamed (low 32 bits)
};

struct K1Output {
  std::vector<gtfs_core::notice::Notice> notices;
  gtfs_core::result::PartialReport partial_report;
  absl::flat_hash_map<std::string, RawFile> raw_files;
  recovery::FileAvailability availability;
  absl::flat_hash_set<std::string> location_ids;
  absl::flat_hash_map<std::string, LocationGeometry> locations;
  absl::flat_hash_map<std::string, std::vector<std::string>> unknown_file_headers;
  bool locations_usable = false;
  // Decompressed bytes counted against the archive-wide cap so far; stage k2
  // keeps counting from here when it reads the streamed files again.
  std::uint64_t archive_total = 0;
};

// Stage k1: opens the archive, takes the inventory and parses every CSV file
// with its header, row and value checks. `max_file_rows` only drives ARC_022.
std::expected<K1Output, gtfs_core::result::FatalError> parse_with_limits(std::span<const std::uint8_t> feed,
                                                                         std::uint32_t max_file_rows);

}  // namespace gtfs_pipeline::k1_parse
