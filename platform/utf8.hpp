#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// One step through UTF-8 text at byte `i`: `len` bytes of a well-formed
// sequence, or, when `valid` is false, the maximal invalid subpart (at least
// one byte) that one U+FFFD stands for.
struct Step {
  std::size_t len;
  bool valid;
};
Step step(std::string_view s, std::size_t i);

// The text with every maximal invalid subpart replaced by U+FFFD, as the
// Unicode standard recommends.
std::string lossy(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

}  // namespace platform::utf8
