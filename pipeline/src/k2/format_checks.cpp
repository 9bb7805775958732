/*
 * Holds the text format checks used on feed fields: URLs, email addresses, phone numbers, language
 * tags, currency codes and decimals, and colour contrast. They judge form only and look nothing up
 * outside the tables here. Most work on string views, splitting the text at a separator and
 * testing the pieces with the small character helpers. Currency and grandfathered tag lookups use
 * binary search, so both tables must stay sorted, which is asserted at compile time. Nothing here
 * keeps state between calls.
 */
#include "pipeline/src/k2/format_checks.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/text.hpp"
#include "platform/url/url.hpp"

namespace gtfs_pipeline::k2::common {
namespace {

// ---------------------------------------------------------------------------
// Character helpers

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_hex(unsigned char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Adds 32 to A-Z and leaves all other bytes alone, including the bytes of multi-byte UTF-8
// characters.
char ascii_lower(unsigned char c) { return static_cast<char>(is_ascii_upper(c) ? c + 32 : c); }

// Covers the ASCII controls, DEL at 0x7F and the C1 range up to 0x9F.
bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }
bool is_alphabetic(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }
// Takes in letter-like and other numbers besides decimal digits, so U+2167 (Roman eight) and
// U+00BD (one half) count.
bool is_numeric(UChar32 c) {
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Calls `f(code_point)` for each character; false as soon as `f` is false or
// the text is not UTF-8.
template <typename F>
bool all_code_points(std::string_view s, F f) {
  const char* d = s.data();
  std::int32_t i = 0;
  // The ICU macros work with 32-bit signed offsets, so the length is narrowed to match.
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    // Moves i past the whole character and sets c negative for ill-formed bytes, which the next
    // line turns into a failure.
    U8_NEXT(d, i, n, c);
    if (c < 0 || !f(c)) return false;
  }
  // Empty text also ends here with true, so callers that need content must test for it themselves.
  return true;
}

// Unicode White_Space removed at both ends; bytes that are not UTF-8 stop
// the trimming.
std::string_view trim_white_space(std::string_view s) {
  const char* d = s.data();
  std::int32_t begin = 0;
  auto end = static_cast<std::int32_t>(s.size());
  while (begin < end) {
    // Decodes with a copy, so begin moves on only once the character is known to be white space.
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(d, next, end, c);
    if (c < 0 || !is_white_space(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    // Steps back one whole character and never reads before begin. If the first loop consumed
    // everything, begin equals end and this loop does not run.
    U8_PREV(d, begin, prev, c);
    if (c < 0 || !is_white_space(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Keeps empty pieces: "a..b" gives "a", "" and "b", and empty text gives one empty piece. Callers
// rely on this to refuse leading, trailing and doubled separators. The pieces are views, valid
// only while the text behind s lives.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// ---------------------------------------------------------------------------
// Tables

constexpr std::uint8_t NO_MINOR_UNIT = 255;

// minor_unit is the number of decimals, or NO_MINOR_UNIT for codes such as XAU that have none
// defined. That differs from 0, which means amounts are whole numbers.
struct CurrencyRow {
  std::string_view code;
  std::uint8_t minor_unit;
};

// Kept in ascending code order for the binary search in find_currency. Adding or removing a row
// also means updating the asserted size below.
constexpr CurrencyRow ISO4217[] = {
    {"AED", 2},
    {"AFN", 2},
    {"ALL", 2},
    {"AMD", 2},
    {"AOA", 2},
    {"ARS", 2},
    {"AUD", 2},
    {"AWG", 2},
    {"AZN", 2},
    {"BAM", 2},
    {"BBD", 2},
    {"BDT", 2},
    {"BHD", 3},
    {"BIF", 0},
    {"BMD", 2},
    {"BND", 2},
    {"BOB", 2},
    {"BOV", 2},
    {"BRL", 2},
    {"BSD", 2},
    {"BTN", 2},
    {"BWP", 2},
    {"BYN", 2},
    {"BZD", 2},
    {"CAD", 2},
    {"CDF", 2},
    {"CHE", 2},
    {"CHF", 2},
    {"CHW", 2},
    {"CLF", 4},
    {"CLP", 0},
    {"CNY", 2},
    {"COP", 2},
    {"COU", 2},
    {"CRC", 2},
    {"CUP", 2},
    {"CVE", 2},
    {"CZK", 2},
    {"DJF", 0},
    {"DKK", 2},
    {"DOP", 2},
    {"DZD", 2},
    {"EGP", 2},
    {"ERN", 2},
    {"ETB", 2},
    {"EUR", 2},
    {"FJD", 2},
    {"FKP", 2},
    {"GBP", 2},
    {"GEL", 2},
    {"GHS", 2},
    {"GIP", 2},
    {"GMD", 2},
    {"GNF", 0},
    {"GTQ", 2},
    {"GYD", 2},
    {"HKD", 2},
    {"HNL", 2},
    {"HTG", 2},
    {"HUF", 2},
    {"IDR", 2},
    {"ILS", 2},
    {"INR", 2},
    {"IQD", 3},
    {"IRR", 2},
    {"ISK", 0},
    {"JMD", 2},
    {"JOD", 3},
    {"JPY", 0},
    {"KES", 2},
    {"KGS", 2},
    {"KHR", 2},
    {"KMF", 0},
    {"KPW", 2},
    {"KRW", 0},
    {"KWD", 3},
    {"KYD", 2},
    {"KZT", 2},
    {"LAK", 2},
    {"LBP", 2},
    {"LKR", 2},
    {"LRD", 2},
    {"LSL", 2},
    {"LYD", 3},
    {"MAD", 2},
    {"MDL", 2},
    {"MGA", 2},
    {"MKD", 2},
    {"MMK", 2},
    {"MNT", 2},
    {"MOP", 2},
    {"MRU", 2},
    {"MUR", 2},
    {"MVR", 2},
    {"MWK", 2},
    {"MXN", 2},
    {"MXV", 2},
    {"MYR", 2},
    {"MZN", 2},
    {"NAD", 2},
    {"NGN", 2},
    {"NIO", 2},
    {"NOK", 2},
    {"NPR", 2},
    {"NZD", 2},
    {"OMR", 3},
    {"PAB", 2},
    {"PEN", 2},
    {"PGK", 2},
    {"PHP", 2},
    {"PKR", 2},
    {"PLN", 2},
    {"PYG", 0},
    {"QAR", 2},
    {"RON", 2},
    {"RSD", 2},
    {"RUB", 2},
    {"RWF", 0},
    {"SAR", 2},
    {"SBD", 2},
    {"SCR", 2},
    {"SDG", 2},
    {"SEK", 2},
    {"SGD", 2},
    {"SHP", 2},
    {"SLE", 2},
    {"SOS", 2},
    {"SRD", 2},
    {"SSP", 2},
    {"STN", 2},
    {"SVC", 2},
    {"SYP", 2},
    {"SZL", 2},
    {"THB", 2},
    {"TJS", 2},
    {"TMT", 2},
    {"TND", 3},
    {"TOP", 2},
    {"TRY", 2},
    {"TTD", 2},
    {"TWD", 2},
    {"TZS", 2},
    {"UAH", 2},
    {"UGX", 0},
    {"USD", 2},
    {"USN", 2},
    {"UYI", 0},
    {"UYU", 2},
    {"UYW", 4},
    {"UZS", 2},
    {"VED", 2},
    {"VES", 2},
    {"VND", 0},
    {"VUV", 0},
    {"WST", 2},
    {"XAD", 2},
    {"XAF", 0},
    {"XAG", NO_MINOR_UNIT},
    {"XAU", NO_MINOR_UNIT},
    {"XBA", NO_MINOR_UNIT},
    {"XBB", NO_MINOR_UNIT},
    {"XBC", NO_MINOR_UNIT},
    {"XBD", NO_MINOR_UNIT},
    {"XCD", 2},
    {"XCG", 2},
    {"XDR", NO_MINOR_UNIT},
    {"XOF", 0},
    {"XPD", NO_MINOR_UNIT},
    {"XPF", 0},
    {"XPT", NO_MINOR_UNIT},
    {"XSU", NO_MINOR_UNIT},
    {"XTS", NO_MINOR_UNIT},
    {"XUA", NO_MINOR_UNIT},
    {"XXX", NO_MINOR_UNIT},
    {"YER", 2},
    {"ZAR", 2},
    {"ZMW", 2},
    {"ZWG", 2},
};

// RFC 5646, section 2.2.8: the irregular and the regular grandfathered tags.
constexpr std::string_view GRANDFATHERED[] = {
    "art-lojban", "cel-gaulish", "en-gb-oed", "i-ami",      "i-bnn",     "i-default", "i-enochian",
    "i-hak",      "i-klingon",   "i-lux",     "i-mingo",    "i-navajo",  "i-pwn",     "i-tao",
    "i-tay",      "i-tsu",       "no-bok",    "no-nyn",     "sgn-be-fr", "sgn-be-nl", "sgn-ch-de",
    "zh-guoyu",   "zh-hakka",    "zh-min",    "zh-min-nan", "zh-xiang",
};

// Strict comparison means a duplicate key fails just like a wrong order. Being constexpr, it lets
// the build stop on a badly edited table.
template <typename Range, typename Key>
constexpr bool strictly_sorted(const Range& r, Key key) {
  for (std::size_t i = 1; i < std::size(r); ++i) {
    if (!(key(r[i - 1]) < key(r[i]))) return false;
  }
  return true;
}
// The sizes catch a row lost or added by accident, which the order check alone would let through.
static_assert(std::size(ISO4217) == 178);
static_assert(strictly_sorted(ISO4217, [](const CurrencyRow& r) { return r.code; }));
static_assert(std::size(GRANDFATHERED) == 26);
static_assert(strictly_sorted(GRANDFATHERED, [](std::string_view s) { return s; }));

// lower_bound yields the first code not less than the one sought, which may be a different code or
// the end, hence the test before returning. Matching is case-sensitive, and an unknown code gives
// null.
const CurrencyRow* find_currency(std::string_view code) {
  const auto* it = std::lower_bound(std::begin(ISO4217), std::end(ISO4217), code,
                                    [](const CurrencyRow& r, std::string_view c) { return r.code < c; });
  return it != std::end(ISO4217) && it->code == code ? it : nullptr;
}

// ---------------------------------------------------------------------------
// Language tags

bool all_alpha(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_alpha(static_cast<unsigned char>(c)); });
}
bool all_digit(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); });
}

// Tags ignore case, so a lowered copy is looked up; the table must therefore hold lower-case
// entries in sorted order.
bool is_grandfathered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(static_cast<unsigned char>(c));
  return std::binary_search(std::begin(GRANDFATHERED), std::end(GRANDFATHERED), std::string_view(lower));
}

// Converts an sRGB channel from 0..255 to linear light. Channel 10 gives 0.0392 and takes the
// straight part; 11 gives 0.0431 and takes the power curve; 255 gives 1.
double linearise(unsigned value) {
  const double c = static_cast<double>(value) / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

// Refuses control characters, the listed ASCII characters and ill-formed UTF-8, then checks
// percent escapes. Other non-ASCII characters pass.
bool url_escaping_ok(std::string_view text) {
  const bool clean = all_code_points(text, [](UChar32 c) {
    if (is_control(c)) return false;
    switch (c) {
      case ' ':
      case '"':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        return false;
      default:
        return true;
    }
  });
  if (!clean) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both hex digits must lie inside the text: in "a%2" the sign is at index 1 and 1 + 2 reaches
    // the size 3, so it fails, while "%2F" passes. The length test comes first to keep the
    // indexing in bounds.
    if (i + 2 >= text.size() || !is_hex(static_cast<unsigned char>(text[i + 1])) ||
        !is_hex(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

bool looks_like_url(std::string_view text) {
  // Ensures the seven characters that the scheme test below compares.
  if (text.size() <= 6) return false;
  // Accepts just http and https, in any letter case; the longer scheme needs its own length test.
  if (!k1_parse::text::ascii_iequals(text.substr(0, 7), "http://") &&
      !(text.size() >= 8 && k1_parse::text::ascii_iequals(text.substr(0, 8), "https://"))) {
    return false;
  }
  // Runs before parsing, so the verdict on bad characters and escapes does not depend on how the
  // parser treats them.
  if (!url_escaping_ok(text)) return false;
  const auto url = platform::url::parse(text);
  if (!url) return false;
  // "http://http://x" parses with the host "http".
  if (url->host &&
      (k1_parse::text::ascii_iequals(*url->host, "http") || k1_parse::text::ascii_iequals(*url->host, "https")))
    return false;
  return true;
}

// Applies practical rules rather than the full address grammar: one @, a dotted local part and a
// domain of at least two labels. Quoted local parts holding an @ are refused.
bool looks_like_email(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  // The limits count bytes, not characters, so non-ASCII letters use up more than one.
  if (local.empty() || local.size() > 64 || domain.empty() || domain.size() > 255) return false;
  if (!all_code_points(text, [](UChar32 c) { return !is_white_space(c) && !is_control(c); })) return false;

  static constexpr std::string_view LOCAL_SPECIALS = "!#$%&'*+-/=?^_{|}~`";
  // Empty pieces expose a leading, trailing or doubled dot, which is why the dot is not among
  // LOCAL_SPECIALS.
  for (const std::string_view piece : split(local, '.')) {
    if (piece.empty()) return false;
    // The 0x80 test must stay first: the casts after it keep only the low byte and are meaningful
    // for ASCII alone.
    const bool ok = all_code_points(piece, [](UChar32 c) {
      return c >= 0x80 || is_ascii_alnum(static_cast<unsigned char>(c)) ||
             LOCAL_SPECIALS.find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (!ok) return false;
  }

  const std::vector<std::string_view> labels = split(domain, '.');
  // A bare host such as "user@localhost" has one label and is refused.
  if (labels.size() < 2) return false;
  for (const std::string_view label : labels) {
    // An empty label again means a misplaced dot; front() and back() are reached only once the
    // label is known to have content.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    const bool ok = all_code_points(label, [](UChar32 c) {
      // ASCII is handled before the Unicode tests so that the cast cannot mislead: U+0141 narrowed
      // to a byte would look like "A".
      if (c < 0x80) return c == '-' || is_ascii_alnum(static_cast<unsigned char>(c));
      return is_alphabetic(c) || is_numeric(c);
    });
    if (!ok) return false;
  }
  const std::string_view last = labels.back();
  return last.size() >= 2 && all_code_points(last, [](UChar32 c) {
           return c < 0x80 ? is_ascii_alpha(static_cast<unsigned char>(c)) : is_alphabetic(c);
         });
}

// Accepts digits with common punctuation plus words in limited places. Surrounding white space is
// ignored, unlike in the URL and email checks.
bool looks_like_phone(std::string_view text) {
  const std::string_view s = trim_white_space(text);
  if (s.empty()) return false;
  std::size_t digits = 0;
  std::size_t alnum = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_digit(c)) ++digits;
    if (is_ascii_alnum(c)) ++alnum;
  }
  // Letters count towards the five, so "555-CALL" is long enough, while "12-34" with four is not.
  if (digits == 0 || alnum < 5) return false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_ascii_alnum(c) && c != ' ' && c != '(' && c != ')' && c != '+' && c != '-' && c != '.') return false;
  }
  // Words may only follow the number ("555 0100 ext"); two or more of them
  // must be capitals ("555 0100 TOLL FREE").
  std::size_t words = 0;
  bool all_upper = true;
  // Walks over runs of letters and digits, skipping punctuation; i is advanced inside the body, by
  // one or to the end of a run.
  for (std::size_t i = 0; i < s.size();) {
    if (!is_ascii_alnum(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool has_digit = false;
    bool upper = true;
    while (j < s.size() && is_ascii_alnum(static_cast<unsigned char>(s[j]))) {
      const auto c = static_cast<unsigned char>(s[j]);
      has_digit = has_digit || is_ascii_digit(c);
      upper = upper && is_ascii_upper(c);
      ++j;
    }
    // A run with any digit counts as part of the number, so "555 0100 x12" passes. In "555 0100
    // ext 12" the word "ext" comes before the run "12", so it is refused.
    if (has_digit) {
      if (words > 0) return false;
    } else {
      ++words;
      all_upper = all_upper && upper;
    }
    i = j;
  }
  // A single word may have any case, as in "1-800-Flowers"; "555 0100 Toll Free" has two that are
  // not all capitals and fails.
  return words < 2 || all_upper;
}

// Tests whether a tag is well formed, not whether its subtags are registered. Whole-tag special
// cases come first, then a cursor moves through the subtags in their fixed order.
bool looks_like_bcp47(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  const std::vector<std::string_view> tags = split(text, '-');
  for (const std::string_view t : tags) {
    // Empty subtags come from a leading, trailing or doubled hyphen. The alphanumeric test that
    // follows is also what lets later code treat each character as ASCII.
    if (t.empty() || t.size() > 8) return false;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); })) {
      return false;
    }
  }
  auto is_x = [](std::string_view t) { return t.size() == 1 && (t[0] == 'x' || t[0] == 'X'); };
  // A tag may be private use throughout: "x-foo" is accepted, a lone "x" is not.
  if (is_x(tags[0])) return tags.size() > 1;
  // Must precede the grammar below, since tags such as "i-klingon" do not fit it.
  if (is_grandfathered(text)) return true;
  if (tags[0].size() == 1 && (tags[0][0] == 'i' || tags[0][0] == 'I')) return false;

  // Index of the next unread subtag. Optional parts advance it only when they match, so a part out
  // of order remains unread.
  std::size_t p = 0;
  const std::size_t n = tags.size();
  // language
  if (tags[p].size() < 2 || !all_alpha(tags[p])) return false;
  // Remembered before moving on, because extended languages may follow only a two- or three-letter
  // language.
  const bool short_language = tags[p].size() <= 3;
  ++p;
  // extended language
  if (short_language) {
    // Takes up to three three-letter subtags, as in "zh-yue". A three-digit region such as "419"
    // is left for the region step because it is not alphabetic.
    for (int k = 0; k < 3 && p < n && tags[p].size() == 3 && all_alpha(tags[p]); ++k) ++p;
  }
  // script
  if (p < n && tags[p].size() == 4 && all_alpha(tags[p])) ++p;
  // region
  if (p < n && ((tags[p].size() == 2 && all_alpha(tags[p])) || (tags[p].size() == 3 && all_digit(tags[p])))) ++p;
  // variants
  while (p < n &&
         (tags[p].size() >= 5 || (tags[p].size() == 4 && is_ascii_digit(static_cast<unsigned char>(tags[p][0]))))) {
    // The upper length of 8 was checked at the start. A four-character variant must begin with a
    // digit, so "de-1996" passes here.
    ++p;
  }
  // extensions
  std::array<bool, 128> seen{};
  // Each extension is a single character followed by longer subtags, as in "en-u-ca-gregory"; x is
  // left out because it starts the private part.
  while (p < n && tags[p].size() == 1 && !is_x(tags[p])) {
    // Lowered so that "u" and "U" count as the same singleton, which may appear once. The value is
    // ASCII, so it fits the array of 128.
    const auto singleton = static_cast<unsigned char>(ascii_lower(static_cast<unsigned char>(tags[p][0])));
    if (seen[singleton]) return false;
    seen[singleton] = true;
    ++p;
    std::size_t subtags = 0;
    while (p < n && tags[p].size() >= 2) ++p, ++subtags;
    // A singleton with nothing behind it, as in "en-u", is malformed.
    if (subtags == 0) return false;
  }
  // private use
  if (p < n && is_x(tags[p])) return p + 1 < n;
  // Anything unread was out of place: in "en-US-Latn" the script follows the region, the cursor
  // stops at 2 of 3 and the tag fails.
  return p == n;
}

bool is_japanese_language_tag(std::string_view text) {
  if (!looks_like_bcp47(text)) return false;
  // Compares the first subtag in any case. Without a hyphen, find returns npos and substr yields
  // the whole text, so both "ja" and "JA-Latn" match.
  return k1_parse::text::ascii_iequals(text.substr(0, text.find('-')), "ja");
}

// Takes the code exactly as given, without trimming, and also accepts codes that have no minor
// unit.
bool is_iso4217(std::string_view code) { return find_currency(code) != nullptr; }

std::optional<std::uint8_t> iso4217_minor_unit(std::string_view code) {
  const CurrencyRow* row = find_currency(trim_white_space(code));
  // No value means unknown or undefined, whereas a currency without decimals, such as JPY, returns
  // 0.
  if (row == nullptr || row->minor_unit == NO_MINOR_UNIT) return std::nullopt;
  return row->minor_unit;
}

// Returns false only when the count is definitely wrong. Empty or non-numeric amounts and unknown
// currencies give true, leaving them to other checks.
bool amount_has_iso4217_decimals(std::string_view amount, std::string_view currency) {
  amount = trim_white_space(amount);
  currency = trim_white_space(currency);
  if (amount.empty() || currency.size() != 3 || !k1_parse::text::is_decimal_float(amount)) return true;
  const auto unit = iso4217_minor_unit(currency);
  if (!unit) return true;
  const std::size_t point = amount.find('.');
  // A whole number fits only currencies with no decimals: "150" suits JPY but not EUR.
  if (point == std::string_view::npos) return *unit == 0;
  // Counts the characters after the point: "0.90" has size 4 and its point at 1, giving 2, which
  // matches EUR.
  return amount.size() - point - 1 == *unit;
}

std::optional<double> wcag_contrast_ratio::luminance(std::string_view colour) {
  // Expects six hex digits alone; with a leading "#" the size is 7 and there is no result.
  if (colour.size() != 6) return std::nullopt;
  unsigned channel[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto c = static_cast<unsigned char>(colour[i]);
    if (!is_hex(c)) return std::nullopt;
    // Setting bit 0x20 lowers a letter, so "F" and "f" both become 15.
    const unsigned v = is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    // Each pair of digits builds one channel: "FF8000" gives 255, 128 and 0.
    channel[i / 2] = channel[i / 2] * 16 + v;
  }
  // The weights add up to 1, so white yields 1 and black 0.
  return 0.2126 * linearise(channel[0]) + 0.7152 * linearise(channel[1]) + 0.0722 * linearise(channel[2]);
}

std::optional<double> wcag_contrast_ratio(std::string_view colour_a, std::string_view colour_b) {
  const auto a = wcag_contrast_ratio::luminance(colour_a);
  const auto b = wcag_contrast_ratio::luminance(colour_b);
  // One unreadable colour leaves no ratio to compute.
  if (!a || !b) return std::nullopt;
  const double lighter = std::max(*a, *b);
  const double darker = std::min(*a, *b);
  // Lighter over darker makes the argument order irrelevant and the result at least 1. Black
  // against white gives 1.05 / 0.05 = 21, and the added 0.05 keeps the divisor above zero.
  return (lighter + 0.05) / (darker + 0.05);
}

}  // namespace gtfs_pipeline::k2::common
