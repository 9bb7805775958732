// The array the stop_times rows are placed in: growing within the reserved
// address space keeps the elements where they are, growing past it keeps
// their values.
#include "pipeline/src/k2/stop_times/reserved_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using gtfs_pipeline::k2::stop_times::ReservedArray;

TEST(ReservedArray, WritableInStepsWithoutMoving) {
  ReservedArray<std::uint64_t> a;
  constexpr std::size_t N = 3'000'000;  // several steps of writable room
  ASSERT_TRUE(a.reserve_address_space(N));
  const std::uint64_t* const at = a.data();
  for (std::size_t done = 0; done < N; done += 250'000) {
    ASSERT_TRUE(a.make_writable(done + 250'000));
    for (std::size_t i = done; i < done + 250'000; ++i) a.data()[i] = i * 3;
  }
  EXPECT_EQ(a.data(), at);
  EXPECT_FALSE(a.make_writable(N + 1'000'000));  // past the reservation
  a.assume_size(N);
  for (std::size_t i = 0; i < N; i += 4099) ASSERT_EQ(a[i], i * 3) << i;
  EXPECT_EQ(a.back(), (N - 1) * 3);
}

TEST(ReservedArray, GrowsLikeAVector) {
  ReservedArray<std::uint32_t> a;
  std::vector<std::uint32_t> want;
  for (std::uint32_t i = 0; i < 1'500'000; ++i) {  // past the first reservations
    a.push_back(i ^ 0x5A5Au);
    want.push_back(i ^ 0x5A5Au);
  }
  const std::vector<std::uint32_t> tail = {7, 8, 9};
  a.insert(a.end(), tail.begin(), tail.end());
  want.insert(want.end(), tail.begin(), tail.end());
  a.emplace_back() = 11;
  want.push_back(11);
  ASSERT_EQ(a.size(), want.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), want.begin()));

  ReservedArray<std::uint32_t> copy = a;
  ReservedArray<std::uint32_t> moved = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), want.begin()));
  EXPECT_TRUE(std::equal(moved.begin(), moved.end(), want.begin()));
  moved.clear();
  moved.resize(3);
  EXPECT_EQ(moved[2], 0u);  // new elements are value-initialised
}

}  // namespace
