#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::agency {

using platform::SmallStr;

struct AgencyRecord {
  std::optional<std::string> agency_id;
  std::string agency_name;
  std::string agency_url;
  std::string agency_timezone;
  std::optional<std::string> agency_lang;
  std::optional<std::string> agency_phone;
  std::optional<std::string> agency_fare_url;
  std::optional<std::string> agency_email;
  std::optional<std::uint32_t> cemv_support;  // a value above 2 stays
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Checks agency.txt row by row; one record per data row, in row order.
Validated<AgencyRecord> validate_agency(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::agency
