#include "pipeline/src/k2/fare_attributes.hpp"

namespace gtfs_pipeline::k2::fare_attributes {

// Not built yet: the file is read into no records.
FareAttributesValidated validate_fare_attributes_inner(const k1_parse::RawFile& /*file*/, bool /*whitespace_root*/) {
  return {};
}

}  // namespace gtfs_pipeline::k2::fare_attributes
