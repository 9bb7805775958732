#pragma once
#include <vector>

#include "core/src/notice.hpp"

namespace gtfs_pipeline::k2 {

// What a per-file validator returns: one record per kept row, in row order,
// and its notices in the order it built them.
template <class Record>
struct Validated {
  std::vector<Record> records;
  std::vector<gtfs_core::notice::Notice> notices;
};

}  // namespace gtfs_pipeline::k2
