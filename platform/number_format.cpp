#include "platform/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace platform::number_format {
namespace {

// A finite value as sign, significant digits and the decimal exponent of the
// first digit: value = d.ddd x 10^exp.
struct Decimal {
  bool negative = false;
  char digits[24] = {};
  std::size_t n = 0;
  int exp = 0;
};

template <class F>
Decimal decompose(F v) {
  Decimal d;
  d.negative = std::signbit(v);
  char buf[48];
  // Scientific without a precision gives the shortest round-trip digits.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  const char* e = std::find(p, end, 'e');
  for (; p != e; ++p)
    if (*p != '.') d.digits[d.n++] = *p;
  // Shortest digits carry no trailing zeros except the single "0" of zero.
  while (d.n > 1 && d.digits[d.n - 1] == '0') --d.n;
  int x = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, x);
  d.exp = x;
  return d;
}

// Positional layout of a decomposed value into `p`; `force_fraction` adds
// ".0" to whole numbers. At most 330 bytes (the digits of 5e-324).
char* positional(const Decimal& d, bool force_fraction, char* p) {
  if (d.exp < 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -d.exp - 1, '0');
    return std::copy_n(d.digits, d.n, p);
  }
  auto int_len = static_cast<std::size_t>(d.exp) + 1;
  if (d.n <= int_len) {
    p = std::copy_n(d.digits, d.n, p);
    p = std::fill_n(p, int_len - d.n, '0');
    if (force_fraction) {
      *p++ = '.';
      *p++ = '0';
    }
    return p;
  }
  p = std::copy_n(d.digits, int_len, p);
  *p++ = '.';
  return std::copy_n(d.digits + int_len, d.n - int_len, p);
}

bool non_finite(double v, bool plus, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-inf" : (plus ? "+inf" : "inf");
    return true;
  }
  return false;
}

template <class F>
std::string shortest_impl(F v, bool plus) {
  std::string out;
  if (non_finite(static_cast<double>(v), plus, out)) return out;
  Decimal d = decompose(v);
  char buf[340];
  char* p = buf;
  if (d.negative)
    *p++ = '-';
  else if (plus)
    *p++ = '+';
  p = positional(d, false, p);
  return std::string(buf, p);
}

}  // namespace

std::size_t write_json(double v, char* buf) {
  if (!std::isfinite(v)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  Decimal d = decompose(v);
  char* p = buf;
  if (d.negative) *p++ = '-';
  if (d.exp >= -5 && d.exp <= 15) {
    // Positional output here is at most 1 + 17 + 5 + 2 bytes.
    p = positional(d, true, p);
  } else {
    *p++ = d.digits[0];
    if (d.n > 1) {
      *p++ = '.';
      p = std::copy_n(d.digits + 1, d.n - 1, p);
    }
    *p++ = 'e';
    *p++ = d.exp < 0 ? '-' : '+';
    p = std::to_chars(p, buf + MAX_JSON_CHARS, d.exp < 0 ? -d.exp : d.exp).ptr;
  }
  return static_cast<std::size_t>(p - buf);
}

std::string json(double v) {
  char buf[MAX_JSON_CHARS];
  return std::string(buf, write_json(v, buf));
}

std::string shortest(double v, bool plus) { return shortest_impl(v, plus); }
std::string shortest(float v, bool plus) { return shortest_impl(v, plus); }

std::string fixed(double v, int decimals, bool plus) {
  std::string out;
  if (non_finite(v, plus, out)) return out;
  decimals = std::clamp(decimals, 0, 100);
  // Integer part of a double has at most 309 digits.
  char buf[320 + 100];
  std::size_t pos = 0;
  if (!std::signbit(v) && plus) buf[pos++] = '+';
  // Exact rounding of the stored value, ties to even.
  auto r = std::to_chars(buf + pos, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace platform::number_format
