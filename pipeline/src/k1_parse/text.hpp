#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Byte-level text helpers of stage k1: UTF-8 validation, Unicode White_Space
// trimming and the quoted form used in observed values.
namespace gtfs_pipeline::k1_parse::text {

enum class Utf8Fault : std::uint8_t { None, Invalid, Incomplete };

struct Utf8Check {
  std::size_t valid_up_to = 0;  // length of the longest valid prefix
  Utf8Fault fault = Utf8Fault::None;
};

// Validates `s`; `Incomplete` means the only fault is a character cut off by
// the end of the buffer.
Utf8Check check_utf8(std::string_view s);
inline bool is_valid_utf8(std::string_view s) { return check_utf8(s).fault == Utf8Fault::None; }

// Decodes the character at the start of `s`, which must be valid UTF-8 and
// non-empty; `len` receives its byte length.
char32_t decode_first(std::string_view s, std::size_t& len);
// Decodes the character that ends `s` (valid UTF-8, non-empty).
char32_t decode_last(std::string_view s, std::size_t& len);

// Unicode White_Space property.
bool is_white_space(char32_t cp);

namespace detail {
std::string_view trim_slow(std::string_view s);
// Neither end is an ASCII space character or a non-ASCII byte.
inline bool plain_ends(std::string_view s) {
  auto plain = [](unsigned char c) { return c > 0x20 && c < 0x80; };
  return plain(static_cast<unsigned char>(s.front())) && plain(static_cast<unsigned char>(s.back()));
}
}  // namespace detail

// Removes White_Space characters at both ends (valid UTF-8 input).
inline std::string_view trim(std::string_view s) {
  if (s.empty() || detail::plain_ends(s)) return s;
  return detail::trim_slow(s);
}
// True when `s` has a White_Space character at either end.
inline bool has_padding(std::string_view s) {
  return !s.empty() && !detail::plain_ends(s) && trim(s).size() != s.size();
}
// True when `s` holds nothing but White_Space.
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// The first `n` Unicode scalar values of `s` (valid UTF-8).
std::string_view first_chars(std::string_view s, std::size_t n);

// Double-quoted, with backslash escapes for quotes, backslashes and control
// characters ("\t", "\n", "\r", "\0", otherwise "\u{..}").
std::string quoted(std::string_view s);

// "U+0009", "U+FFFD": upper-case hex, at least four digits.
std::string code_point_label(char32_t cp);

// Reads as a decimal floating-point number: optional sign, digits with an
// optional fraction, optional exponent; or inf, infinity, nan in any case.
bool is_decimal_float(std::string_view s);

// ASCII case-insensitive equality with a lower-case `lower`.
inline bool ascii_iequals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    char x = s[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != lower[k]) return false;
  }
  return true;
}

}  // namespace gtfs_pipeline::k1_parse::text
