#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::attributions {

struct AttributionRecord {
  std::optional<std::string> attribution_id;
  std::string organization_name;  // trimmed
  std::optional<std::string> agency_id;
  std::optional<std::string> route_id;
  std::optional<std::string> trip_id;
  std::optional<std::string> attribution_url;    // kept even when it is no URL
  std::optional<std::string> attribution_email;  // kept even when it is no address
  // Every value that parses, also one above 1.
  std::optional<std::uint32_t> is_producer;
  std::optional<std::uint32_t> is_operator;
  std::optional<std::uint32_t> is_authority;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

Validated<AttributionRecord> check_attributions(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::attributions
