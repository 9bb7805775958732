#include "core/src/feed_summary.hpp"

namespace gtfs_core::feed_summary {
namespace {

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character that starts at `i`, or 0.
std::size_t space_at_front(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const std::size_t left = s.size() - i;
  unsigned char c0 = b(i);
  if (c0 < 0x80) return is_white_space(c0) ? 1 : 0;
  if ((c0 & 0xE0) == 0xC0 && left >= 2 && (b(i + 1) & 0xC0) == 0x80) {
    char32_t c = (char32_t(c0 & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return is_white_space(c) ? 2 : 0;
  }
  if ((c0 & 0xF0) == 0xE0 && left >= 3 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    char32_t c = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t space_at_back(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t start = end - len;
    if (space_at_front(s, start) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t n = space_at_front(text.substr(0, end), begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t n = space_at_back(text.substr(begin, end - begin), end - begin);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> clean(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> clean_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return clean(std::string_view(*text));
}

}  // namespace gtfs_core::feed_summary
