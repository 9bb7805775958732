#pragma once
// Records grouped by a 32-bit number (a shape's, a block's), each group's in
// record order: one parallel sort of (number, record) keys, where a map
// filled record by record would hold one thread over hundreds of thousands.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace gtfs_pipeline {

// number << 32 | record for every record 0..n-1 that `number_of(i)` gives a
// number, sorted; the records it gives none are left out.
template <class NumberOf>
std::vector<std::uint64_t> numbered_keys(std::size_t n, NumberOf&& number_of) {
  constexpr std::uint64_t LEFT_OUT = ~std::uint64_t{0};
  std::vector<std::uint64_t> keys(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::optional<std::uint32_t> number = number_of(i);
      keys[i] = number ? std::uint64_t{*number} << 32 | i : LEFT_OUT;
    }
  });
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(keys.begin(), keys.end()); });
  keys.erase(std::lower_bound(keys.begin(), keys.end(), LEFT_OUT), keys.end());
  return keys;
}

inline std::uint32_t key_number(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
inline std::uint32_t key_record(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

// The [first, last) of each number's keys, in number order.
inline std::vector<std::pair<std::size_t, std::size_t>> key_runs(const std::vector<std::uint64_t>& keys) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t k = 0; k < keys.size();) {
    std::size_t j = k + 1;
    while (j < keys.size() && key_number(keys[j]) == key_number(keys[k])) ++j;
    runs.emplace_back(k, j);
    k = j;
  }
  return runs;
}

}  // namespace gtfs_pipeline
