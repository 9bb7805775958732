#pragma once
// Moving many items (notices above all) within and between lists, side by
// side: a million notices moved on one thread take a good part of a second.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pipeline/src/support/deferred_release.hpp"

namespace gtfs_pipeline {

// Rearranges `items` so that slot j holds what slot source[j] held, for a
// permutation `source`, in place and side by side. Every STRIDE-th slot is a
// mark whose item is set aside first; from each mark, the walk along its
// cycle (slot j takes from source[j], which takes from its source, ...) up
// to the next mark touches slots no other walk touches, so the walks run on
// the pool. The cycles that hold no mark are rotated afterwards, one by one.
template <class T>
void gather_in_place(std::vector<T>& items, std::span<const std::uint32_t> source) {
  constexpr std::uint32_t STRIDE = 1024;
  const auto n = static_cast<std::uint32_t>(items.size());
  const std::uint32_t marks = (n + STRIDE - 1) / STRIDE;
  std::vector<T> set_aside(marks);
  tbb::parallel_for(std::uint32_t{0}, marks, [&](std::uint32_t k) {
    const std::uint32_t m = k * STRIDE;
    if (source[m] != m) set_aside[k] = std::move(items[m]);
  });
  std::vector<char> moved(n, 0);
  tbb::parallel_for(std::uint32_t{0}, marks, [&](std::uint32_t k) {
    std::uint32_t at = k * STRIDE;
    if (source[at] == at) return;
    moved[at] = 1;
    for (;;) {
      const std::uint32_t from = source[at];
      if (from % STRIDE == 0) {
        items[at] = std::move(set_aside[from / STRIDE]);
        return;
      }
      items[at] = std::move(items[from]);
      moved[from] = 1;
      at = from;
    }
  });
  for (std::uint32_t start = 0; start < n; ++start) {
    if (moved[start] || source[start] == start) continue;
    T held = std::move(items[start]);
    std::uint32_t at = start;
    moved[at] = 1;
    for (std::uint32_t from = source[at]; from != start; from = source[at]) {
      items[at] = std::move(items[from]);
      moved[from] = 1;
      at = from;
    }
    items[at] = std::move(held);
  }
}

// Moves the items of `from` to `into` from slot `at` on, side by side, and
// frees `from` at once: a list of a million notices would otherwise keep its
// storage to the end of the call.
template <class T>
void move_into(std::vector<T>& into, std::size_t at, std::vector<T>& from) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, from.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) into[at + i] = std::move(from[i]);
  });
  deferred_release::release_storage(from);
}

}  // namespace gtfs_pipeline
