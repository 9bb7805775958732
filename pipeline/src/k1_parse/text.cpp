/*
 * Examines UTF-8 text held in string views: finds how far it is valid, decodes single characters,
 * trims white space, escapes values for display and recognises decimal numbers. The decoders take
 * a character's length from its lead byte and do not check the bytes after it, so input must have
 * passed check_utf8 before it is decoded, trimmed or quoted. The inline trim in the header settles
 * plain ASCII ends itself and hands the rest to trim_slow here, which returns a narrower view of
 * the same bytes.
 */
#include "pipeline/src/k1_parse/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstring>

#include "platform/utf8.hpp"

namespace gtfs_pipeline::k1_parse::text {
namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Eight bytes at a time while everything is ASCII.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t w;
    // memcpy allows a load from any alignment. The mask tests the top bit of all eight bytes at
    // once, so byte order does not matter; the byte loop below then finds the exact stop and
    // covers a tail shorter than eight.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && byte_at(s, i) < 0x80) ++i;
  return i;
}

inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

Utf8Check check_utf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  // Alternates ASCII runs with single multi-byte steps. `i` rests on a character boundary each
  // time round, so the returned offset is a usable cut point: "ab" followed by a lone 0xC3 stops
  // at 2.
  while (true) {
    i += ascii_prefix(s.substr(i));
    if (i >= n) return {n, Utf8Fault::None};
    const auto st = platform::utf8::step(s, i);
    if (!st.valid) return {i, st.truncated ? Utf8Fault::Incomplete : Utf8Fault::Invalid};
    i += st.len;
  }
}

char32_t decode_first(std::string_view s, std::size_t& len) {
  const unsigned char c = byte_at(s, 0);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (byte_at(s, 1) & 0x3F);
  }
  if (c < 0xF0) {
    len = 3;
    // For E2 82 AC this is 0x2000 | 0x80 | 0x2C = U+20AC.
    return (char32_t(c & 0x0F) << 12) | (char32_t(byte_at(s, 1) & 0x3F) << 6) | (byte_at(s, 2) & 0x3F);
  }
  len = 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(byte_at(s, 1) & 0x3F) << 12) | (char32_t(byte_at(s, 2) & 0x3F) << 6) |
         (byte_at(s, 3) & 0x3F);
}

char32_t decode_last(std::string_view s, std::size_t& len) {
  // Backs up over continuation bytes (10xxxxxx), three at most, to reach the lead byte. An empty
  // `s` would wrap the subtraction.
  std::size_t start = s.size() - 1;
  while (start > 0 && (byte_at(s, start) & 0xC0) == 0x80 && s.size() - start < 4) --start;
  return decode_first(s.substr(start), len);
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return ascii_space(static_cast<unsigned char>(cp));
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string_view detail::trim_slow(std::string_view s) {
  // A blank string is used up by this loop, so the second one finds nothing left and the result is
  // empty.
  while (!s.empty()) {
    const unsigned char c = byte_at(s, 0);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      s.remove_prefix(1);
      continue;
    }
    std::size_t len;
    if (!is_white_space(decode_first(s, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    const unsigned char c = byte_at(s, s.size() - 1);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      s.remove_suffix(1);
      continue;
    }
    std::size_t len;
    if (!is_white_space(decode_last(s, len))) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    const unsigned char c = byte_at(s, i);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  // The clamp matters when the last lead byte promises more bytes than remain.
  return s.substr(0, std::min(i, s.size()));
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte_at(s, i);
    if (c >= 0x80) {
      std::size_t len;
      const char32_t cp = decode_first(s.substr(i), len);
      if (cp >= 0x80 && cp <= 0x9F) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string code_point_label(char32_t cp) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp)); }

// Scans left to right and accepts only if the whole string is used up, so surrounding spaces or a
// trailing unit fail.
bool is_decimal_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  // Compared after the sign, so "-inf" passes too.
  if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity") || ascii_iequals(rest, "nan")) return true;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while ".", "+" and the
  // empty string fail.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits: "1e" and "1e+" fail.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace gtfs_pipeline::k1_parse::text
