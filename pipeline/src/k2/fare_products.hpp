/*
 * Holds the record type for fare products and declares the check that fills it, one record per
 * row, with problems reported beside the records.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::fare_products {

struct FareProductRecord {
  std::string fare_product_id;  // as written
  std::optional<std::string> fare_product_name;
  // Empty when the amount was missing, unparsable or not finite; the row is kept regardless.
  std::optional<double> amount;                  // finite values only
  std::string currency;                          // trimmed
  std::optional<std::string> rider_category_id;  // as written, when filled
  std::optional<std::string> fare_media_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

Validated<FareProductRecord> check_fare_products(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::fare_products
