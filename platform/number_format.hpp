#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The number texts of the system. Every form starts from the shortest decimal
// digit string that reads back to exactly the same binary value.
namespace platform::number_format {

// Longest JSON number text: sign, 17 digits, point, "e-324".
inline constexpr std::size_t MAX_JSON_CHARS = 32;

// The result writer's form: null for NaN and infinities, positional with at
// least one decimal for decimal exponents -5..15 ("1.0", "0.25", "-0.0",
// "0.00001", "1000000000000000.0"), exponent form otherwise ("1e+16",
// "1.5e-7"). Writes into `buf` (at least MAX_JSON_CHARS bytes), returns the
// length.
std::size_t write_json(double v, char* buf);
std::string json(double v);

// Appends the JSON form to a growable byte buffer (std::string,
// std::vector<char>, std::vector<std::uint8_t>).
template <class Buf>
void append_json(Buf& out, double v) {
  char buf[MAX_JSON_CHARS];
  std::size_t n = write_json(v, buf);
  out.insert(out.end(), buf, buf + n);
}

// Shortest round-trip form without exponent, no fractional part when whole:
// 60.0 -> "60", 3.5 -> "3.5", -1.0 -> "-1", 1e20 -> "100000000000000000000".
// Non-finite values are "NaN", "inf" and "-inf". `plus` writes "+" on values
// whose sign bit is clear (NaN keeps no sign).
std::string shortest(double v, bool plus = false);
// Same for a 32-bit value: the shortest text that reads back as that float.
std::string shortest(float v, bool plus = false);

// Fixed-point with exactly `decimals` digits after the point (none, and no
// point, for 0), rounded on the exact binary value with ties to even:
// fixed(2.5, 0) -> "2", fixed(0.125, 2) -> "0.12", fixed(1.005, 2) -> "1.00"
// (1.005 is stored below the tie). Negative values that round to zero keep
// their sign ("-0.00"). Non-finite values as in shortest(). `decimals` is
// clamped to 0..100.
std::string fixed(double v, int decimals, bool plus = false);

}  // namespace platform::number_format
