#pragma once
// The positions of the items a test keeps, found side by side: a walk over
// a million notices or trips on one thread is a step the pool would wait on.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gtfs_pipeline {

// The positions in [0, n) for which `keep(i)` holds, ascending; `keep` is
// asked side by side, each part's positions found apart and then joined in
// part order. Isolated: while its loops wait, this thread takes on no task
// from outside them.
template <class Keep>
std::vector<std::uint32_t> kept_positions(std::size_t n, Keep&& keep) {
  constexpr std::size_t PART = 1 << 14;
  std::vector<std::vector<std::uint32_t>> found((n + PART - 1) / PART);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, found.size(), [&](std::size_t p) {
      for (std::size_t i = p * PART; i < std::min(n, (p + 1) * PART); ++i)
        if (keep(i)) found[p].push_back(static_cast<std::uint32_t>(i));
    });
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  std::vector<std::uint32_t> out;
  out.reserve(total);
  for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace gtfs_pipeline
