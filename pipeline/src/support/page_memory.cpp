/*
 * Faults pages in by writing to them and gives them back in 4 MiB steps. Both ways of faulting in
 * may overwrite bytes, so they belong before objects are made; discarding belongs after they are
 * destroyed.
 */
#include "pipeline/src/support/page_memory.hpp"

#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>

namespace gtfs_pipeline {

namespace {
constexpr std::size_t PAGE = 4096;
constexpr std::size_t UNMAP_STEP = std::size_t{4} << 20;
}  // namespace

void prefault(void* p, std::size_t n) {
  constexpr std::size_t STEP = std::size_t{1} << 21;
  if (p == nullptr || n < 2 * STEP) return;
  char* const bytes = static_cast<char*>(p);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, (n + STEP - 1) / STEP, [&](std::size_t k) {
      const std::size_t begin = k * STEP, len = std::min(STEP, n - begin);
      for (std::size_t i = 0; i < len; i += PAGE) bytes[begin + i] = 0;
    });
  });
}

void fault_in(void* p, std::size_t n) {
  char* const bytes = static_cast<char*>(p);
#if defined(MADV_POPULATE_WRITE)
  // Covers whole pages only, leaving a shorter tail to its first write. If the call fails, the
  // loop below touches the pages instead.
  if (n >= PAGE && ::madvise(p, n / PAGE * PAGE, MADV_POPULATE_WRITE) == 0) return;
#endif
  for (std::size_t i = 0; i < n; i += PAGE) bytes[i] = 0;
}

void unmap_in_steps(void* p, std::size_t n, std::size_t touched) {
  if (p == nullptr || n == 0) return;
  char* const bytes = static_cast<char*>(p);
  std::size_t done = 0;
  // With 10 MiB touched, two steps unmap 8 MiB and the last call takes the rest.
  for (const std::size_t stepped = std::min(n, touched) / UNMAP_STEP * UNMAP_STEP; done < stepped; done += UNMAP_STEP)
    ::munmap(bytes + done, UNMAP_STEP);
  ::munmap(bytes + done, n - done);
}

void discard_in_steps(void* p, std::size_t n) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  // Rounded inwards to spare neighbours on the edge pages: address 5000 with 10000 bytes discards
  // only 8192 to 12288.
  const std::uintptr_t begin = (at + PAGE - 1) / PAGE * PAGE, end = (at + n) / PAGE * PAGE;
  for (std::uintptr_t s = begin; s < end; s += UNMAP_STEP)
    ::madvise(reinterpret_cast<void*>(s), std::min<std::uintptr_t>(UNMAP_STEP, end - s), MADV_DONTNEED);
}

}  // namespace gtfs_pipeline
