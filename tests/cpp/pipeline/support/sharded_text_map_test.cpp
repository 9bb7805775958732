#include "pipeline/src/support/sharded_text_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace {

using gtfs_pipeline::ShardedTextMap;

// Filled at once, side by side, the map holds what filling one map key by
// key in list order gives: a repeated key keeps its last value, even when
// its copies fall in different blocks of the fill.
TEST(ShardedTextMap, SameAsFillingOneMapInListOrder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 30000; ++i) keys.push_back(fmt::format("T{}", i % 21000));  // 9,000 repeated
  keys.push_back("");
  keys.push_back("T5");
  ShardedTextMap<int> sharded;
  sharded.assign_all(
      keys.size(), [&](std::size_t i) { return std::string_view(keys[i]); }, [](std::size_t i) { return int(i); });
  absl::flat_hash_map<std::string_view, int> plain;
  for (std::size_t i = 0; i < keys.size(); ++i) plain.insert_or_assign(keys[i], int(i));

  for (const auto& [key, value] : plain) {
    const int* got = sharded.find(key);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(*got, value) << key;
  }
  EXPECT_EQ(*sharded.find("T5"), int(keys.size()) - 1);
  EXPECT_EQ(*sharded.find("T20999"), 20999);
  EXPECT_EQ(sharded.find("T21000"), nullptr);
  EXPECT_EQ(sharded.find("x"), nullptr);

  // Entered where new, the first value stays; the fold sees every key once.
  ShardedTextMap<int> first;
  first.emplace_all(
      keys.size(), [&](std::size_t i) { return std::string_view(keys[i]); }, [](std::size_t i) { return int(i); });
  EXPECT_EQ(first.size(), plain.size());
  EXPECT_EQ(*first.find("T5"), 5);
  EXPECT_EQ(*first.find("T20999"), 20999);
  EXPECT_EQ(*first.find(""), 30000);
  const long long sum = first.reduce(
      0LL, [](long long acc, std::string_view, int v) { return acc + v; },
      [](long long a, long long b) { return a + b; });
  EXPECT_EQ(sum, 20999LL * 21000 / 2 + 30000);

  ShardedTextMap<int> empty;
  empty.assign_all(
      0, [&](std::size_t i) { return std::string_view(keys[i]); }, [](std::size_t) { return 0; });
  EXPECT_EQ(empty.find("T1"), nullptr);
}

// Entered only where keep(i) holds, a key whose first copy is skipped takes
// the first kept value; keys never kept are absent.
TEST(ShardedTextMap, EntersOnlyTheKeptKeys) {
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back(fmt::format("K{}", i % 12001));
  const auto keep = [](std::size_t i) { return i % 3 != 0; };
  ShardedTextMap<int> kept;
  kept.emplace_all_if(
      keys.size(), [&](std::size_t i) { return std::string_view(keys[i]); }, [](std::size_t i) { return int(i); },
      keep);
  absl::flat_hash_map<std::string_view, int> plain;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keep(i)) plain.try_emplace(keys[i], int(i));
  ASSERT_EQ(kept.size(), plain.size());
  for (const auto& [key, value] : plain) EXPECT_EQ(kept.at(key), value) << key;
  EXPECT_EQ(kept.at("K0"), 12001);     // 0 skipped, its copy at 12001 kept
  EXPECT_EQ(kept.at("K1"), 1);         // both copies kept: the first stays
  EXPECT_FALSE(kept.contains("K9000"));  // its only copy skipped
  EXPECT_FALSE(kept.empty());
  EXPECT_THROW(kept.at("K9000"), std::out_of_range);

  ShardedTextMap<int> none;
  none.emplace_all_if(
      keys.size(), [&](std::size_t i) { return std::string_view(keys[i]); }, [](std::size_t) { return 0; },
      [](std::size_t) { return false; });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
