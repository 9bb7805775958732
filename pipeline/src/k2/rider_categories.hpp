/*
 * Declares the typed form of a rider category row and the function that produces it together with
 * its notices.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::rider_categories {

struct RiderCategoryRecord {
  std::string rider_category_id;                          // as written
  std::string rider_category_name;                        // trimmed
  std::optional<std::string> eligibility_url;             // kept also when it is no URL
  std::optional<std::uint32_t> is_default_fare_category;  // every parsed value
  // Unset when the cell gave no number and also when it could not be parsed; only the latter
  // leaves an RCT_004 notice.
  std::optional<std::uint32_t> min_age;
  std::optional<std::uint32_t> max_age;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// Returns one record per row, in row order, including rows that drew notices.
Validated<RiderCategoryRecord> check_rider_categories(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::rider_categories
