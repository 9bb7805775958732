#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

// One step through UTF-8 text at byte `i`: `len` bytes of a well-formed
// sequence, or, when `valid` is false, the maximal invalid subpart (at least
// one byte) that one U+FFFD stands for; `truncated` tells that the text
// ended inside the sequence.
struct Step {
  std::size_t len;
  bool valid;
  bool truncated = false;
};
// Inline: the validators call it for every non-ASCII character.
inline Step step(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (j >= s.size()) return {j - i, false, true};
    if (byte(j) < min || byte(j) > max) return {j - i, false};
  }
  return {j - i, true};
}


// The text with every maximal invalid subpart replaced by U+FFFD, as the
// Unicode standard recommends.
std::string lossy(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

}  // namespace platform::utf8
