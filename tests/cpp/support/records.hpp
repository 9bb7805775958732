#pragma once
// Helpers for stage-k2 records written by hand.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/small_str.hpp"

namespace test_support {

// The index of `text` in an interned column, added at its end when new; the
// empty text is index 0, which every column holds from the start.
inline std::uint32_t intern(std::vector<platform::SmallStr>& column, std::string_view text) {
  if (text.empty()) return 0;
  for (std::uint32_t i = 1; i < column.size(); ++i)
    if (column[i].view() == text) return i;
  column.emplace_back(text);
  return static_cast<std::uint32_t>(column.size() - 1);
}

}  // namespace test_support
