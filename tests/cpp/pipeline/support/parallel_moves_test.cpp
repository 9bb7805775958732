// Joining lists and moving items within one, side by side: every item ends
// where one serial pass would put it, whatever the sizes.
#include "pipeline/src/support/parallel_moves.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

using gtfs_pipeline::gather_in_place;
using gtfs_pipeline::join_lists;
using gtfs_pipeline::rotate_back;

// Items that own memory, so that a lost or doubled move shows.
std::vector<std::string> numbered(std::size_t n, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("item number " + std::to_string(from + i));
  return out;
}

TEST(ParallelMoves, JoinKeepsListOrderInPlaceOrFresh) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::size_t base_room;  // spare capacity given to the largest list
  };
  // Sizes in front of the largest list that share factors with the walks'
  // strides, or none, and a largest list without room (a fresh join).
  const Case cases[] = {
      {{3, 5000, 2}, 10},          {{1024, 9000, 7}, 2000}, {{3072, 4096, 1}, 8000},
      {{65536, 70000, 3}, 70000},  {{9000}, 0},             {{10, 20, 30000, 5}, 0},
      {{2048, 2048, 10000}, 5000}, {{0, 700, 0}, 1},        {{}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> lists;
    std::size_t total = 0, largest = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      lists.push_back(numbered(c.sizes[i], total));
      total += c.sizes[i];
      if (c.sizes[i] > c.sizes[largest]) largest = i;
    }
    if (!lists.empty()) lists[largest].reserve(lists[largest].size() + c.base_room);
    const bool in_place = !lists.empty() && lists[largest].capacity() >= total && !lists[largest].empty();
    const std::string* base_data = lists.empty() ? nullptr : lists[largest].data();
    std::vector<std::vector<std::string>*> pointers;
    for (auto& l : lists) pointers.push_back(&l);
    const std::vector<std::string> joined = join_lists<std::string>(pointers);
    ASSERT_EQ(joined, numbered(total, 0)) << "lists " << c.sizes.size() << " total " << total;
    if (in_place) {
      EXPECT_EQ(joined.data(), base_data) << total;
    }
    for (const auto& l : lists) EXPECT_TRUE(l.empty());
  }
}

TEST(ParallelMoves, RotateAndGatherMoveEveryItemOnce) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{4097}, std::size_t{50000}}) {
    for (const std::size_t by : {std::size_t{0}, std::size_t{1}, n / 2, std::size_t{1024} % n, n - 1}) {
      std::vector<std::string> items = numbered(n, 0);
      rotate_back(items, n, by);
      for (std::size_t j = 0; j < n; ++j)
        ASSERT_EQ(items[(j + by) % n], "item number " + std::to_string(j)) << n << " by " << by;
    }
    // A shift by a multiple of the walks' stride: cycles without a mark.
    std::vector<std::uint32_t> source(n);
    for (std::size_t j = 0; j < n; ++j) source[j] = static_cast<std::uint32_t>((j + 2048) % n);
    std::vector<std::string> items = numbered(n, 0);
    gather_in_place(items, source);
    for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(items[j], "item number " + std::to_string(source[j])) << n;
  }
}

}  // namespace
