#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "pipeline/src/support/page_memory.hpp"

namespace gtfs_pipeline::k2::stop_times {

// Allocator for the large buffers of the stop_times read (entry bytes, rows
// of a chunk): blocks of 1 MiB and more are mapped from the system and given
// back to it when freed, so that memory released chunk by chunk really
// leaves the process instead of staying in a malloc arena. Elements are not
// zero-filled on growth.
template <class T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t MAP_FROM = std::size_t{1} << 20;

  PageAllocator() noexcept = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}  // NOLINT

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < MAP_FROM) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();

    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < MAP_FROM) {
      ::operator delete(p);
    } else {
      unmap_in_steps(p, bytes, bytes);
    }
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace gtfs_pipeline::k2::stop_times
