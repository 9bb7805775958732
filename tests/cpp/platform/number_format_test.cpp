/*
 * Checks the texts made from floating-point numbers in three forms. The json form keeps a .0 or an
 * exponent and writes null for NaN and the infinities, shortest writes the digits out without an
 * exponent, and fixed rounds to a given number of decimals. Some texts are also read back with
 * strtod, which has to return the very same double.
 */
#include "platform/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace nf = platform::number_format;

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  double v;
  const char* text;
};
}  // namespace

// Positional notation holds from 1e-5 to just below 1e16; outside that range an exponent takes
// over, with a plus sign when it is positive. That sign sets this form apart from json::compact,
// for which json_parse_test.cpp expects 1e16 and not 1e+16.
TEST(NumberFormat, JsonForm) {
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {120.0, "120.0"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {3.0, "3.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      // Lower edge of the positional range and just past it.
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      // Upper edge: 10^15 still positional, 10^16 not.
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-1e16, "-1e+16"},
      {2.5e300, "2.5e+300"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {NaN, "null"},
      {INF, "null"},
      {-INF, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nf::json(c.v), c.text) << c.text;
    // The bracket put in beforehand shows that append_json adds to the buffer and doesn't clear or
    // overwrite it.
    std::vector<unsigned char> bytes{'['};
    nf::append_json(bytes, c.v);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("[") + c.text);
  }
}

TEST(NumberFormat, JsonRoundTripsAndFitsBuffer) {
  // Every written number reads back to the same double.
  const double samples[] = {
      1.0 / 3,           2.0 / 3, 123456.789,  6.02214076e23, 1e-300, 4.9406564584124654e-320, 0.000012345678901234567,
      987654321012345.6, -1e-5,   299792458.0,
  };
  for (double v : samples) {
    std::string t = nf::json(v);
    EXPECT_LE(t.size(), nf::MAX_JSON_CHARS);
    // Compared without a tolerance, since a text with one digit too few would read back as a
    // neighbouring double.
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
  }
}

TEST(NumberFormat, ShortestWithoutExponent) {
  const Case cases[] = {
      {60.0, "60"},
      {3.5, "3.5"},
      {-1.0, "-1"},
      {-2.0, "-2"},
      {91.5, "91.5"},
      {-100.0, "-100"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {139.691706, "139.691706"},
      {1e-7, "0.0000001"},
      {1.5e-7, "0.00000015"},
      {1e16, "10000000000000000"},
      {1e21, "1000000000000000000000"},
      {123456789.125, "123456789.125"},
      {NaN, "NaN"},
      {INF, "inf"},
      {-INF, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(nf::shortest(c.v), c.text) << c.text;

  std::string tiny = nf::shortest(std::numeric_limits<double>::denorm_min());
  // The smallest double is about 4.94e-324, and the single digit 5 is enough to identify it. It
  // stands at decimal place 324, after 323 zeros.
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  std::string huge = nf::shortest(std::numeric_limits<double>::max());
  // The largest double is about 1.8e308 and so has 309 digits before the point.
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(huge.substr(0, 17), "17976931348623157");
  EXPECT_EQ(std::strtod(huge.c_str(), nullptr), std::numeric_limits<double>::max());
}

// The flag puts a plus sign before zero and infinity too, but not before NaN.
TEST(NumberFormat, ShortestSignAndFloat) {
  EXPECT_EQ(nf::shortest(1.5, true), "+1.5");
  EXPECT_EQ(nf::shortest(-1.5, true), "-1.5");
  EXPECT_EQ(nf::shortest(0.0, true), "+0");
  EXPECT_EQ(nf::shortest(INF, true), "+inf");
  EXPECT_EQ(nf::shortest(NaN, true), "NaN");
  // A 32-bit value takes the shortest text of the float, not of its double.
  EXPECT_EQ(nf::shortest(2.5f), "2.5");
  EXPECT_EQ(nf::shortest(3.0f), "3");
  EXPECT_EQ(nf::shortest(0.1f), "0.1");
  // Widened to double first, 0.1f is no longer the double nearest to 0.1, so more digits are
  // needed to tell it apart.
  EXPECT_EQ(nf::shortest(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(nf::shortest(1e10f), "10000000000");
}

TEST(NumberFormat, FixedHalfToEven) {
  struct FixedCase {
    double v;
    int decimals;
    const char* text;
  };
  const FixedCase cases[] = {
      {22.5, 0, "22"},      {23.5, 0, "24"},
      {0.5, 0, "0"},        {1.5, 0, "2"},
      {-2.5, 0, "-2"},      {60.5, 0, "60"},
      {61.5, 0, "62"},      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},   {2.675, 2, "2.67"},  // stored below the tie
      {1.005, 2, "1.00"},                        // stored below the tie
      {0.15, 1, "0.1"},                          // stored below the tie
      {0.25, 1, "0.2"},                          // exact tie
      {0.35, 1, "0.3"},                          // stored below the tie
      {0.45, 1, "0.5"},                          // stored above the tie
      {3.0, 2, "3.00"},     {12.345678, 5, "12.34568"},
      {-0.001, 2, "-0.00"}, {-0.0, 1, "-0.0"},
      {0.0, 0, "0"},        {1e20, 1, "100000000000000000000.0"},
      {9.995, 2, "9.99"},   {9.9951, 2, "10.00"},
      {NaN, 2, "NaN"},      {INF, 1, "inf"},
      {-INF, 0, "-inf"},
  };
  for (const FixedCase& c : cases) EXPECT_EQ(nf::fixed(c.v, c.decimals), c.text) << c.v << " " << c.decimals;

  EXPECT_EQ(nf::fixed(1.25, 1, true), "+1.2");
  EXPECT_EQ(nf::fixed(-1.25, 1, true), "-1.2");
  EXPECT_EQ(nf::fixed(0.0, 1, true), "+0.0");
  // A negative number of decimals acts like zero; it doesn't round to thousands.
  EXPECT_EQ(nf::fixed(1.0, -3), "1");
  std::string max = nf::fixed(std::numeric_limits<double>::max(), 2);
  // 309 digits, the point and two decimals make 312, so the point is at index 309.
  EXPECT_EQ(max.size(), 312u);
  EXPECT_EQ(max.substr(309), ".00");
}
