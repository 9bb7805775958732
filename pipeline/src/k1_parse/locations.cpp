#include "pipeline/src/k1_parse/locations.hpp"

namespace gtfs_pipeline::k1_parse {

// Not validated yet: the file counts as present but yields no zone.
bool validate_locations_geojson(std::span<const std::uint8_t> /*bytes*/, std::string_view /*file*/,
                                std::vector<gtfs_core::notice::Notice>& /*notices*/, std::uint32_t& /*counter*/,
                                absl::flat_hash_set<std::string>& /*location_ids*/,
                                absl::flat_hash_map<std::string, LocationGeometry>& /*locations*/) {
  return false;
}

}  // namespace gtfs_pipeline::k1_parse
