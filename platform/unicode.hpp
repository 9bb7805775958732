#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Unicode text services on UTF-8 (ICU data). Every function takes any bytes:
// an invalid sequence stands for one U+FFFD character and is never white
// space, a letter or a number.
namespace platform::unicode {

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// General category Nd, Nl or No.
bool is_number(char32_t cp);
// Unicode Uppercase property.
bool is_uppercase(char32_t cp);
// Unicode Lowercase property.
bool is_lowercase(char32_t cp);

// Removes White_Space characters from both ends; stops at invalid bytes.
std::string_view trim_white_space(std::string_view s);

// Number of Unicode scalar values; each maximal invalid subpart counts once.
std::size_t scalar_count(std::string_view s);

// Full default lower-casing of the whole text in the root locale (context
// rules such as the final sigma apply; "İ" becomes "i̇", not the Turkish "i").
std::string to_lower(std::string_view s);
// Full lower-casing of each character on its own, without context rules.
std::string to_lower_per_char(std::string_view s);
// to_lower_per_char(a) == to_lower_per_char(b), stopping at the first
// difference.
bool equal_lower_per_char(std::string_view a, std::string_view b);

// Calls f(cp) for each character in order; invalid subparts give U+FFFD.
template <class F>
void for_each_char(std::string_view s, F&& f);

namespace detail {
// Decodes the character at s[i] (i < s.size()); `len` receives its byte length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len);
}  // namespace detail

template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t cp = detail::decode_at(s, i, len);
    f(cp);
    i += len;
  }
}

}  // namespace platform::unicode
