#pragma once
#include <cstdint>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/support/recovery.hpp"

namespace gtfs_pipeline::k6_analytics {

// DQ_021: primary-key values written on more than one row, each reported once,
// over the keyed tables whose file is usable; calendar_dates.txt reports per
// service the dates written twice or with both exception types.
void check_duplicate_keys(const k2::EntityRecords& records, const FilesContext& files,
                          std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k6_analytics
