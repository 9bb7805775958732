#include "pipeline/src/k2/frequencies.hpp"

namespace gtfs_pipeline::k2::frequencies {

// Not built yet: the file is read into no records.
Validated<FrequencyRecord> validate_frequencies(const k1_parse::RawFile& /*file*/) { return {}; }

}  // namespace gtfs_pipeline::k2::frequencies
