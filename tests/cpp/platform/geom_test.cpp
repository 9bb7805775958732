#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "platform/geom/orient2d.hpp"

namespace {

using platform::geom::orient2d;

__extension__ typedef __int128 i128;

int sign(double v) { return (v > 0) - (v < 0); }

// Exact sign by integer arithmetic: every coordinate times 2^shift must be an
// integer below 2^61 in magnitude, so that the products fit in 128 bits.
int exact_sign(double ax, double ay, double bx, double by, double cx, double cy, int shift) {
  const auto fixed = [shift](double v) {
    const double scaled = std::ldexp(v, shift);
    EXPECT_LT(std::fabs(scaled), 0x1p61);
    const auto i = static_cast<std::int64_t>(scaled);
    EXPECT_EQ(static_cast<double>(i), scaled) << "coordinate not a multiple of 2^-" << shift;
    return static_cast<i128>(i);
  };
  const i128 det =
      (fixed(ax) - fixed(cx)) * (fixed(by) - fixed(cy)) - (fixed(ay) - fixed(cy)) * (fixed(bx) - fixed(cx));
  return (det > 0) - (det < 0);
}

int naive_sign(double ax, double ay, double bx, double by, double cx, double cy) {
  return sign((ax - cx) * (by - cy) - (ay - cy) * (bx - cx));
}

TEST(GeomOrient2d, KnownCases) {
  struct Case {
    double ax, ay, bx, by, cx, cy;
    int expected;
  } cases[] = {
      {0, 0, 1, 0, 0, 1, 1},
      {0, 0, 0, 1, 1, 0, -1},
      {0, 0, 1, 1, 2, 2, 0},
      {0.5, 0.5, 12, 12, 24, 24, 0},
      // Collinear at a large offset, where the differences are exact but the
      // products are not.
      {0x1p52, 0x1p52, 0x1p52 + 1, 0x1p52 + 1, 0x1p52 + 2, 0x1p52 + 2, 0},
      {0x1p52, 0x1p52, 0x1p52 + 1, 0x1p52 + 1, 0x1p52 + 2, 0x1p52 + 3, 1},
      // One ulp off the diagonal through (12, 12) and (24, 24).
      {0.5 + 0x1p-53, 0.5, 12, 12, 24, 24, -1},
      {0.5, 0.5 + 0x1p-53, 12, 12, 24, 24, 1},
      // Coincident points.
      {3.25, -1.5, 3.25, -1.5, 7, 7, 0},
  };
  for (const Case& c : cases) {
    const double o = orient2d(c.ax, c.ay, c.bx, c.by, c.cx, c.cy);
    EXPECT_EQ(sign(o), c.expected) << c.ax << "," << c.ay << " " << c.bx << "," << c.by << " " << c.cx << "," << c.cy;
  }
}

// Grids of points a few ulps around a line through b and c. Rounding makes
// the plain determinant's sign wrong for part of each grid; the predicate
// must match the exact sign everywhere.
TEST(GeomOrient2d, NearDegenerateGridsMatchExactSign) {
  struct Config {
    double base_x, base_y, step;
    double bx, by, cx, cy;
    int shift;
  } configs[] = {
      {0.5, 0.5, 0x1p-53, 12, 12, 24, 24, 53},
      {0.5, 0.5, 0x1p-53, 24, 24, 12, 12, 53},
      // Large offset: near 2^20 the spacing is 2^-32.
      {0x1p20 + 0.25, 0x1p20 + 0.25, 0x1p-32, 3 * 0x1p20, 3 * 0x1p20, 7 * 0x1p20 + 0.5, 7 * 0x1p20 + 0.5, 32},
      // A line of slope 1/2, far from the origin.
      {1000.5, 500.25, 0x1p-43, 3001, 1500.5, 5001, 2500.5, 43},
  };
  for (const Config& k : configs) {
    int naive_wrong = 0;
    int zeros = 0;
    for (int i = 0; i < 128; ++i)
      for (int j = 0; j < 128; ++j) {
        const double ax = k.base_x + i * k.step, ay = k.base_y + j * k.step;
        const int exact = exact_sign(ax, ay, k.bx, k.by, k.cx, k.cy, k.shift);
        ASSERT_EQ(sign(orient2d(ax, ay, k.bx, k.by, k.cx, k.cy)), exact)
            << "grid " << k.base_x << " i=" << i << " j=" << j;
        naive_wrong += naive_sign(ax, ay, k.bx, k.by, k.cx, k.cy) != exact;
        zeros += exact == 0;
      }
    EXPECT_GT(naive_wrong, 0) << "grid at " << k.base_x << " is not hard enough to test anything";
    EXPECT_GT(zeros, 0) << "grid at " << k.base_x << " misses the line";
  }
}

// Nearly collinear random triples: the sign must match the exact one and be
// consistent under swapping and rotating the arguments.
TEST(GeomOrient2d, RandomNearCollinearTriples) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> coord(1.0, 200.0);
  std::uniform_real_distribution<double> along(0.0, 1.0);
  std::uniform_int_distribution<int> nudge(-3, 3);
  int naive_wrong = 0;
  for (int n = 0; n < 20000; ++n) {
    const double ax = coord(rng), ay = coord(rng), bx = coord(rng), by = coord(rng);
    const double t = along(rng);
    double cx = ax + t * (bx - ax), cy = ay + t * (by - ay);
    for (int s = nudge(rng); s != 0; s += s > 0 ? -1 : 1) cx = std::nextafter(cx, s > 0 ? 1e9 : 0.0);
    for (int s = nudge(rng); s != 0; s += s > 0 ? -1 : 1) cy = std::nextafter(cy, s > 0 ? 1e9 : 0.0);
    if (cx < 1.0 || cy < 1.0) continue;
    const int exact = exact_sign(ax, ay, bx, by, cx, cy, 52);
    ASSERT_EQ(sign(orient2d(ax, ay, bx, by, cx, cy)), exact) << n;
    ASSERT_EQ(sign(orient2d(bx, by, ax, ay, cx, cy)), -exact) << n;
    ASSERT_EQ(sign(orient2d(bx, by, cx, cy, ax, ay)), exact) << n;
    naive_wrong += naive_sign(ax, ay, bx, by, cx, cy) != exact;
  }
  EXPECT_GT(naive_wrong, 0);
}

}  // namespace
