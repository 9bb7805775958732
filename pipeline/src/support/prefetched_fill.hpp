#pragma once
#include <cstddef>

namespace gtfs_pipeline {

// Enters n keys into a hash table far larger than the caches, where each
// entry would wait on memory: the slots of the key a few places ahead are
// fetched while the current one is entered. `key(i)` is the i-th key,
// `enter(i)` enters it; the table should be reserved first.
template <class Table, class Key, class Enter>
void fill_prefetched(const Table& table, std::size_t n, Key&& key, Enter&& enter) {
  constexpr std::size_t AHEAD = 8;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + AHEAD < n) table.prefetch(key(i + AHEAD));
    enter(i);
  }
}

}  // namespace gtfs_pipeline
