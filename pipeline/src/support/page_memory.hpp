#pragma once
// Large blocks of fresh or finished storage. Faulting a block of many
// megabytes in, or giving its pages back, takes long on one thread; giving
// them back also holds the process's address-space lock, which every other
// thread that maps or unmaps memory meanwhile waits for.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace gtfs_pipeline {

// Touches the pages of the fresh storage at [p, p + n), where no object
// lives yet, from the pool's threads; blocks under 4 MiB are left to fault
// as they are written. Isolated: while the touches run, the calling thread
// takes on no task from outside them.
void prefault(void* p, std::size_t n);

// Faults the pages of [p, p + n) in on this thread, in one call where the
// system has one.
void fault_in(void* p, std::size_t n);

// Room for `n` elements in the empty `list`, its pages faulted in.
template <typename T>
void reserve_prefaulted(std::vector<T>& list, std::size_t n) {
  list.reserve(n);
  prefault(list.data(), n * sizeof(T));
}

// Grows `list` by `count` default-made elements, the new slots' pages
// faulted in by the pool first: one thread faulting in the storage of a few
// hundred thousand notices as it makes them takes longer than making them.
// New storage, when needed, grows as push_back would grow it.
template <typename T>
void grow_prefaulted(std::vector<T>& list, std::size_t count) {
  const std::size_t total = list.size() + count;
  if (total > list.capacity()) list.reserve(std::max(total, 2 * list.capacity()));
  prefault(list.data() + list.size(), count * sizeof(T));
  list.resize(total);
}

// Unmaps the mapping [p, p + n) a few megabytes at a time, the first
// `touched` bytes (the only ones that may hold pages) in steps, the rest at
// once, so that the lock is taken for short whiles only.
void unmap_in_steps(void* p, std::size_t n, std::size_t touched);

// Gives back the whole pages inside [p, p + n), storage no object lives in
// any longer, a few megabytes at a time; the storage stays usable.
void discard_in_steps(void* p, std::size_t n);

}  // namespace gtfs_pipeline
