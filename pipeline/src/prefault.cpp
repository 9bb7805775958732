/*
 * Writes a zero byte every 4096 bytes, in 2 MiB pieces spread over the pool, so anything already
 * stored there would be damaged; smaller blocks return untouched.
 */
#include "pipeline/src/prefault.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>

namespace gtfs_pipeline {

void prefault(void* p, std::size_t n) {
  constexpr std::size_t STEP = std::size_t{1} << 21;
  if (p == nullptr || n < 2 * STEP) return;
  char* const bytes = static_cast<char*>(p);
  tbb::parallel_for(std::size_t{0}, (n + STEP - 1) / STEP, [&](std::size_t k) {
    const std::size_t begin = k * STEP, len = std::min(STEP, n - begin);
    for (std::size_t i = 0; i < len; i += 4096) bytes[begin + i] = 0;
  });
}

}  // namespace gtfs_pipeline
