// The rows' values by line, joined chunk by chunk: looked up, counted and
// walked as the one map a single pass would fill.
#include "pipeline/src/k2/stop_times/line_keyed.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace {

using gtfs_pipeline::k2::stop_times::LineKeyed;

TEST(LineKeyed, JoinedChunksAnswerAsOneMap) {
  std::mt19937 rng(7);
  std::map<std::uint32_t, int> want;
  LineKeyed<int> file;
  std::uint32_t line = 2;
  for (int chunk = 0; chunk < 40; ++chunk) {
    // Some chunks have no value at all; within one, rows come in any order.
    const std::uint32_t rows = chunk % 7 == 3 ? 0 : 1 + rng() % 300;
    LineKeyed<int> part;
    for (std::uint32_t r = rows; r-- > 0;)
      if (rng() % 3 == 0) {
        const int v = static_cast<int>(rng() % 1000);
        part.insert_or_assign(line + r, v);
        want[line + r] = v;
      }
    line += rows;
    if (chunk == 0)
      file = std::move(part);
    else
      file.append(std::move(part));
    EXPECT_TRUE(part.empty());
  }
  ASSERT_EQ(file.size(), want.size());
  for (std::uint32_t l = 0; l <= line + 1; ++l) {
    const auto it = file.find(l);
    const auto w = want.find(l);
    ASSERT_EQ(it != file.end(), w != want.end()) << l;
    if (w != want.end()) {
      EXPECT_EQ(it->first, l);
      EXPECT_EQ(it->second, w->second);
    }
  }
  std::map<std::uint32_t, int> walked;
  for (const auto& [l, v] : file) EXPECT_TRUE(walked.emplace(l, v).second) << l;
  EXPECT_EQ(walked, want);
}

TEST(LineKeyed, ValuesEnteredAfterTheJoinFindTheirPart) {
  LineKeyed<int> file, later;
  file[10] = 1;
  later[20] = 2;
  file.append(std::move(later));
  file[5] = 3;    // before every part
  file[15] = 4;   // between the parts
  file[25] = 5;   // after them
  file[20] = 6;   // replaces
  file.emplace(10, 9);  // keeps the value there
  EXPECT_EQ(file.size(), 5u);
  const std::map<std::uint32_t, int> want{{5, 3}, {10, 1}, {15, 4}, {20, 6}, {25, 5}};
  for (const auto& [l, v] : want) EXPECT_EQ(file.at(l), v) << l;
  EXPECT_EQ(file.find(4), file.end());
  EXPECT_EQ(file.find(21), file.end());
  EXPECT_THROW(file.at(4), std::out_of_range);
  std::map<std::uint32_t, int> walked(file.begin(), file.end());
  EXPECT_EQ(walked, want);
}

TEST(LineKeyed, EmptyMap) {
  const LineKeyed<int> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_EQ(none.find(0), none.end());
}

}  // namespace
