#pragma once
// A text-keyed map filled from a large list of keys at once, side by side:
// the keys are split by hash into shards, and each shard is filled on a
// thread of its own in list order, so a key listed twice ends as filling one
// map in that order ends it. A serial fill of a few
// hundred thousand keys waits on memory at every key; each shard here is
// small enough to stay in the cache.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"

namespace gtfs_pipeline {

template <class V>
class ShardedTextMap {
 public:
  // Assigns value(i) to key(i) for i in [0, n): the last value of a key stays.
  template <class Key, class Value>
  void assign_all(std::size_t n, Key&& key, Value&& value) {
    fill<true>(n, key, value, [](std::size_t) { return true; });
  }
  // Enters value(i) under key(i) for i in [0, n) where the key is new: the
  // first value of a key stays.
  template <class Key, class Value>
  void emplace_all(std::size_t n, Key&& key, Value&& value) {
    fill<false>(n, key, value, [](std::size_t) { return true; });
  }
  // As emplace_all, over the i for which keep(i) holds.
  template <class Key, class Value, class Keep>
  void emplace_all_if(std::size_t n, Key&& key, Value&& value, Keep&& keep) {
    fill<false>(n, key, value, keep);
  }

  const V* find(std::string_view k) const {
    // The shard's table is asked with the hash already taken, which it
    // would otherwise take again.
    const std::uint64_t h = hash(k);
    const auto& shard = shards_[shard_of(h)];
    const auto it = shard.find(k, static_cast<std::size_t>(h));
    return it != shard.end() ? &it->second : nullptr;
  }
  bool contains(std::string_view k) const { return find(k) != nullptr; }
  const V& at(std::string_view k) const {
    const V* v = find(k);
    if (v == nullptr) throw std::out_of_range("ShardedTextMap::at");
    return *v;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& shard : shards_) n += shard.size();
    return n;
  }
  bool empty() const {
    return std::all_of(shards_.begin(), shards_.end(), [](const auto& shard) { return shard.empty(); });
  }

  // Folds every entry: each shard's entries by `visit(sum, key, value)` from
  // `zero`, side by side, the shard sums then by `join`, in shard order.
  template <class T, class Visit, class Join>
  T reduce(T zero, Visit&& visit, Join&& join) const {
    std::array<T, SHARDS> sums;
    sums.fill(zero);
    tbb::parallel_for(std::size_t{0}, SHARDS, [&](std::size_t s) {
      for (const auto& [key, value] : shards_[s]) sums[s] = visit(sums[s], key, value);
    });
    T total = zero;
    for (const T& sum : sums) total = join(total, sum);
    return total;
  }

 private:
  static constexpr std::size_t SHARDS = 64;
  static constexpr std::uint8_t SKIPPED = 0xFF;
  static std::uint64_t hash(std::string_view k) { return absl::Hash<std::string_view>{}(k); }
  // The top bits: the tables inside use the others.
  static std::size_t shard_of(std::uint64_t h) { return static_cast<std::size_t>(h >> 58); }

  template <bool Last, class Key, class Value, class Keep>
  void fill(std::size_t n, Key& key, Value& value, Keep&& keep) {
    // Blocks of keys side by side: each block counts its keys per shard,
    // then writes them, with their values, at its own place in each
    // shard's run, so that every run keeps list order and the shards are
    // then filled from memory read in order.
    constexpr std::size_t BLOCK = 8192;
    const std::size_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<std::array<std::uint32_t, SHARDS>> counts(blocks);
    std::vector<std::uint8_t> shard_at(n);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      counts[b].fill(0);
      for (std::size_t i = b * BLOCK; i < std::min(n, (b + 1) * BLOCK); ++i) {
        if (!keep(i)) {
          shard_at[i] = SKIPPED;
          continue;
        }
        shard_at[i] = static_cast<std::uint8_t>(shard_of(hash(key(i))));
        ++counts[b][shard_at[i]];
      }
    });
    std::array<std::size_t, SHARDS + 1> start{};
    std::vector<std::array<std::uint32_t, SHARDS>> offset(blocks);
    std::size_t at = 0;
    for (std::size_t s = 0; s < SHARDS; ++s) {
      start[s] = at;
      for (std::size_t b = 0; b < blocks; ++b) {
        offset[b][s] = static_cast<std::uint32_t>(at);
        at += counts[b][s];
      }
    }
    start[SHARDS] = at;
    std::vector<std::pair<std::string_view, V>> items(at);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      auto next = offset[b];
      for (std::size_t i = b * BLOCK; i < std::min(n, (b + 1) * BLOCK); ++i)
        if (shard_at[i] != SKIPPED) items[next[shard_at[i]]++] = {key(i), value(i)};
    });
    tbb::parallel_for(std::size_t{0}, SHARDS, [&](std::size_t s) {
      auto& shard = shards_[s];
      shard.reserve(shard.size() + (start[s + 1] - start[s]));
      for (std::size_t k = start[s]; k != start[s + 1]; ++k) {
        if constexpr (Last)
          shard.insert_or_assign(items[k].first, std::move(items[k].second));
        else
          shard.try_emplace(items[k].first, std::move(items[k].second));
      }
    });
  }

  std::array<absl::flat_hash_map<std::string_view, V>, SHARDS> shards_;
};

}  // namespace gtfs_pipeline
