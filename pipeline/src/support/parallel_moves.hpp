#pragma once
// Moving many items (notices above all) within and between lists, side by
// side: a million notices moved on one thread take a good part of a second.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/page_memory.hpp"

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

// Reverses items [from, to), side by side.
template <class T>
void reverse_range(std::vector<T>& items, std::size_t from, std::size_t to) {
  const std::size_t half = (to - from) / 2;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, half, 4096), [&](const auto& r) {
    using std::swap;
    for (std::size_t i = r.begin(); i != r.end(); ++i) swap(items[from + i], items[to - 1 - i]);
  });
}

// Rotates items [0, n) by `by` slots towards the end: slot j + by takes
// what slot j held, and the last `by` items come to the front. Done as
// three reversals, each side by side whatever `by` is (a permutation walk
// would find its cycles one by one when `by` shares factors with the
// stride of its marks).
template <class T>
void rotate_back(std::vector<T>& items, std::size_t n, std::size_t by) {
  if (by == 0 || by >= n) return;
  reverse_range(items, 0, n);
  reverse_range(items, 0, by);
  reverse_range(items, by, n);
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

// The lists one after another, each left empty. A list that already has
// room for all of them (a step that raised a million notices grew its own
// with spare) takes the others in place: a second copy of a million notices
// would be fresh memory the size of the first. The joined list has room
// for `room` items, so that a later join can take others into it in turn;
// room not yet written to takes no memory.
template <class T, class Lists>
std::vector<T> join_lists(const Lists& lists, std::size_t room = 0) {
  std::size_t total = 0;
  std::vector<T>* base = nullptr;
  for (std::vector<T>* l : lists) {
    total += l->size();
    if (base == nullptr || l->size() > base->size()) base = l;
  }
  std::vector<T> joined;
  if (base != nullptr && base->capacity() >= std::max(total, room) && !base->empty()) {
    std::size_t front = 0;  // items of the lists before the base
    for (std::vector<T>* l : lists) {
      if (l == base) break;
      front += l->size();
    }
    joined = std::move(*base);
    const std::size_t own = joined.size();
    grow_prefaulted(joined, total - own);
    // The base's items move back past the gap the earlier lists fill.
    if (front > 0) rotate_back(joined, own + front, front);
    std::size_t at = 0;
    for (std::vector<T>* l : lists) {
      if (l == base) {
        at += own;
        continue;
      }
      const std::size_t n = l->size();
      move_into(joined, at, *l);
      at += n;
    }
    return joined;
  }
  joined.reserve(std::max(total, room));
  prefault(joined.data(), total * sizeof(T));
  joined.resize(total);
  std::size_t at = 0;
  for (std::vector<T>* l : lists) {
    const std::size_t n = l->size();
    move_into(joined, at, *l);
    at += n;
  }
  return joined;
}

template <class T>
std::vector<T> join_lists(std::initializer_list<std::vector<T>*> lists) {
  return join_lists<T, std::initializer_list<std::vector<T>*>>(lists);
}

}  // namespace gtfs_pipeline
