/*
 * Decodes, classifies, trims, counts and lower-cases UTF-8 text, answering for ASCII directly and
 * asking ICU about other characters. Decoding goes through detail::decode_at, which turns an
 * ill-formed sequence into U+FFFD, so its callers need no error path. Lower-casing has two forms:
 * to_lower treats the text as a whole with context rules, while to_lower_per_char and
 * equal_lower_per_char share append_lower_char and so agree with each other. The two forms can
 * differ, for instance on a final sigma, so text lowered by one must not be matched against text
 * lowered by the other.
 */
#include "platform/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/utf8.hpp"

namespace platform::unicode {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool all_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The character that ends s, or none when the last bytes are not one
// well-formed sequence.
bool last_char(std::string_view s, char32_t& cp, std::size_t& len) {
  // Needs a non-empty s, since size() - 1 would wrap around. Three steps back are enough because a
  // UTF-8 sequence has at most four bytes.
  std::size_t start = s.size() - 1;
  for (std::size_t back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back)
    --start;
  const utf8::Step st = utf8::step(s, start);
  // The sequence must also reach the end of s: for 'a' followed by a stray 0x80 the scan lands on
  // 'a', whose length 1 is not 2.
  if (!st.valid || start + st.len != s.size()) return false;
  cp = detail::decode_at(s, start, len);
  return true;
}

// The full lower-case mapping of one character without context. Outside the
// conditional mappings (final sigma, Lithuanian, Turkish and Azeri) the only
// full mapping that differs from the simple one is U+0130; the tests compare
// this with ICU's full mapping for every code point.
void append_lower_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
  } else if (cp == 0x130) {
    // An "i" followed by U+0307 (bytes CC 87); u_tolower returns a single code point and cannot
    // express this pair.
    out += "i\xCC\x87";
  } else {
    utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  }
}

// Lower-cases one character at a time into a small buffer.
struct LowerStream {
  explicit LowerStream(std::string_view text) : s(text) {}
  std::string_view s;
  std::size_t next = 0;
  std::string buf;
  std::size_t pos = 0;
  // The next byte of the lowered text, or -1 at its end.
  int get() {
    // Refills only when the buffered character is used up. The end marker -1 lies outside 0 to
    // 255, so a NUL byte in the text does not end it.
    while (pos == buf.size()) {
      if (next >= s.size()) return -1;
      buf.clear();
      pos = 0;
      std::size_t len = 1;
      append_lower_char(buf, detail::decode_at(s, next, len));
      next += len;
    }
    return static_cast<unsigned char>(buf[pos++]);
  }
};

}  // namespace

char32_t detail::decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const utf8::Step st = utf8::step(s, i);
  len = st.len;
  if (!st.valid) return REPLACEMENT;
  // The masks only strip marker bits, as the step above has already judged the sequence. E2 82 AC
  // gives 0x2 << 12 | 0x02 << 6 | 0x2C, which is U+20AC.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (st.len) {
    case 1:
      return b(0);
    case 2:
      return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
             (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return ascii_space(static_cast<unsigned char>(cp));
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool is_alphabetic(char32_t cp) {
  // Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z'; '@' becomes '`' and '[' becomes '{', both
  // outside the range.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE) != 0;
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE) != 0;
}

bool is_number(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      s.remove_prefix(1);
      continue;
    }
    if (!utf8::step(s, 0).valid) break;
    std::size_t len = 0;
    if (!is_white_space(detail::decode_at(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      s.remove_suffix(1);
      continue;
    }
    char32_t cp = 0;
    std::size_t len = 0;
    if (!last_char(s, cp, len) || !is_white_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : utf8::step(s, i).len;
  }
  return n;
}

std::string to_lower(std::string_view s) {
  std::string out;
  if (all_ascii(s)) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  // The root locale is passed explicitly because toLower() without one follows the process
  // default, where Turkish would change the result for "I".
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string to_lower_per_char(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t cp) { append_lower_char(out, cp); });
  return out;
}

bool equal_lower_per_char(std::string_view a, std::string_view b) {
  LowerStream x(a), y(b);
  while (true) {
    const int p = x.get(), q = y.get();
    if (p != q) return false;
    if (p < 0) return true;
  }
}

}  // namespace platform::unicode
