#pragma once
// Fresh storage faulted in from the pool's threads: a block of many
// megabytes that one thread then fills would otherwise take its page
// faults one at a time on that thread.
#include <cstddef>
#include <vector>

namespace gtfs_pipeline {

// Touches the pages of the fresh storage at [p, p + n), where no object
// lives yet; blocks under 4 MiB are left to fault as they are written.
void prefault(void* p, std::size_t n);

// Room for `n` elements in the empty `list`, its pages faulted in.
template <typename T>
void reserve_prefaulted(std::vector<T>& list, std::size_t n) {
  list.reserve(n);
  prefault(list.data(), n * sizeof(T));
}

}  // namespace gtfs_pipeline
