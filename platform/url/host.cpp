/*
 * Turns the host text of a URL into its serialised form and kind, or into nothing on failure.
 * parse_host takes one of three routes: a leading '[' means IPv6, an opaque host is checked and
 * percent-encoded without being decoded, and other input is a domain. The domain route has a fixed
 * order: percent-decoding, UTF-8 repair, ToASCII, the forbidden-character check, then the test for
 * an IPv4 address. The order matters because decoding and ToASCII can bring out dots, digits or
 * forbidden characters that the later steps must see. The only shared state is the ICU IDNA
 * object, opened at the first non-ASCII domain.
 */
#include "platform/url/host.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::url {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so 'B'
// gives 'b' - 'a' + 10 = 11.
unsigned hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char to_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Returns at least one part, so callers may use back() unchecked. "a." gives "a" and an empty
// part, and an empty string gives one empty part. The parts are views into s and must not outlive
// it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---------------------------------------------------------------------------
// IPv4

// Values beyond 2^32 are all failures later, so the number saturates there
// instead of overflowing on long digit runs.
constexpr std::uint64_t IPV4_SATURATED = std::uint64_t{1} << 40;

// Reads "0x" as hexadecimal and another leading zero as octal, so "0x10" is 16, "010" is 8 and
// "08" fails. A lone "0" is too short for the octal branch and stays decimal, while a bare "0x"
// has no digits left and yields 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // With value at most 2^40 and radix at most 16, the product stays below 2^45, so it cannot
    // overflow before the cap is applied.
    value = std::min(value * radix + digit, IPV4_SATURATED);
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Only the last number may exceed one byte; the ones before it each fill exactly one.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number covers all bytes that the earlier ones leave over. For "127.1" there are two
  // numbers, so the limit is 1 << 24 and the result is (127 << 24) + 1, which is 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.append(std::to_string((a >> shift) & 0xFF));
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", unset while none has been seen. Pieces are stored from
  // the left as they are read and moved to the right end afterwards.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // A single separator is consumed after the piece before it, so a colon here is the second one
    // of "::". A second "::" would leave the number of zeros ambiguous and is refused.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither '.' nor ':' and fails below.
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal but belong to a dotted IPv4 tail, so they are read
      // again as decimal. The tail fills two pieces, which is why it may start at piece 6 at the
      // latest.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A further digit after a zero means a leading zero, so "01" is refused while "0" is
            // accepted.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two octets share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8. The piece
        // index moves on after the second and fourth octet.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Refuses a single colon at the end, as in "1:". In "1::" another colon follows, and the top
      // of the loop handles it.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, and leaves zeros in the gap. For
    // "::1" the 1 sits at index 1 with piece 2 and compress 1, so one swap carries it to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8;
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of several equally long runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before the run has already written its own colon, so one more completes "::". At
      // index 0 there is no such piece and both are written here.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (a[i] >> shift) & 0xF;
      // Skips leading zeros but keeps the last digit, so a zero piece outside the run prints as
      // "0".
      if (leading && d == 0 && shift != 0) continue;
      leading = false;
      out.push_back(HEX[d]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------------------
// Domains

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is. For a domain, parse_host later
    // refuses a '%' that is still there.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// UTF-8 decode without BOM, with U+FFFD for each maximal invalid subpart.
std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  const char* d = s.data();
  auto k = static_cast<std::int32_t>(i);
  const auto n = static_cast<std::int32_t>(s.size());
  while (k < n) {
    const std::int32_t start = k;
    UChar32 cp = 0;
    U8_NEXT(d, k, n, cp);
    if (cp < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(d + start, static_cast<std::size_t>(k - start));
    }
  }
  return out;
}

const UIDNA* uts46() {
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  // Opened once and only read afterwards; ICU's IDNA objects are thread-safe.
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &err);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(err) ? p : nullptr);
  }();
  // Null when ICU could not open the object. That outcome is kept too, since the initialiser runs
  // once.
  return idna.get();
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // ASCII domains are only lower-cased, even with labels that are not valid
    // punycode ("xn--a"): what browsers do and the standard now requires.
    std::string out(domain);
    for (char& c : out) c = to_lower(static_cast<unsigned char>(c));
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                    out.data(), static_cast<std::int32_t>(out.size()), &info, &err);
    // On overflow ICU reports the length it needs, so one retry with that size plus a terminator
    // is enough.
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    // Problems in the domain itself are reported in info.errors and not in err, so both are
    // checked. The bits masked out here are the length and hyphen rules, which this parser does
    // not enforce.
    constexpr std::uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~IGNORED) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    // A domain made only of characters that the mapping drops, such as a soft hyphen, comes out
    // empty.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return ParsedHost{serialize_ipv6(*address), HostKind::Ipv6};
  }
  if (is_opaque) {
    std::string out;
    for (const char ch : input) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host(c)) return std::nullopt;
      if (c < 0x20 || c > 0x7E) {
        static constexpr char HEX[] = "0123456789ABCDEF";
        out.push_back('%');
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
      } else {
        out.push_back(ch);
      }
    }
    // Must be worked out before out is moved into the result. An empty opaque host is allowed,
    // unlike an empty domain.
    const HostKind kind = out.empty() ? HostKind::Empty : HostKind::Opaque;
    return ParsedHost{std::move(out), kind};
  }
  if (input.empty()) return std::nullopt;
  std::optional<std::string> ascii = domain_to_ascii(repair_utf8(percent_decode(input)));
  if (!ascii) return std::nullopt;
  // Runs on the converted text: "a%2Fb" has become "a/b" by now and is refused for its slash.
  for (const char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    const auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return ParsedHost{serialize_ipv4(*v4), HostKind::Ipv4};
  }
  return ParsedHost{std::move(*ascii), HostKind::Domain};
}

}  // namespace platform::url
