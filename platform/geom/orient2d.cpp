#include "platform/geom/orient2d.hpp"

#include <cmath>
#include <cstddef>

// Adaptive orientation after Shewchuk, "Adaptive Precision Floating-Point
// Arithmetic and Fast Robust Geometric Predicates" (1997). Numbers are exact
// sums of non-overlapping doubles ("expansions", smallest component first);
// each stage is tried only when the one before cannot vouch for the sign.
// Correctness needs round-to-nearest doubles without contraction into fused
// multiply-adds, which the build guarantees (-ffp-contract=off).
namespace platform::geom {
namespace {

constexpr double EPS = 0x1p-53;  // half an ulp of 1
constexpr double SPLITTER = 0x1p27 + 1.0;
constexpr double ERRBOUND_A = (3.0 + 16.0 * EPS) * EPS;
constexpr double ERRBOUND_B = (2.0 + 12.0 * EPS) * EPS;
constexpr double ERRBOUND_C = (9.0 + 64.0 * EPS) * EPS * EPS;
constexpr double RESULT_ERRBOUND = (3.0 + 8.0 * EPS) * EPS;

// a + b = x + y exactly, x the rounded sum.
inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

// a - b = x + y exactly, x the rounded difference.
inline double two_diff_tail(double a, double b, double x) {
  const double bv = a - x;
  const double av = x + bv;
  return (a - av) + (bv - b);
}
inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  y = two_diff_tail(a, b, x);
}

// a = hi + lo, each half with at most 26 significant bits.
inline void split(double a, double& hi, double& lo) {
  const double c = SPLITTER * a;
  const double big = c - a;
  hi = c - big;
  lo = a - hi;
}

// a * b = x + y exactly (Dekker).
inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// (a1 + a0) - (b1 + b0) as a four-component expansion.
inline void two_two_diff(double a1, double a0, double b1, double b0, double out[4]) {
  double i, j, k;
  two_diff(a0, b0, i, out[0]);
  two_sum(a1, i, j, k);
  two_diff(k, b1, i, out[1]);
  two_sum(j, i, out[3], out[2]);
}

// h = e + f for expansions, zero components dropped; h must hold
// elen + flen components. Adds f's components one at a time, which keeps the
// result non-overlapping for any non-overlapping inputs.
std::size_t expansion_sum(const double* e, std::size_t elen, const double* f, std::size_t flen, double* h) {
  double cur[16];
  double next[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < elen; ++i)
    if (e[i] != 0.0) cur[n++] = e[i];
  for (std::size_t k = 0; k < flen; ++k) {
    double q = f[k];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double sum, err;
      two_sum(q, cur[i], sum, err);
      q = sum;
      if (err != 0.0) next[m++] = err;
    }
    if (q != 0.0) next[m++] = q;
    for (std::size_t i = 0; i < m; ++i) cur[i] = next[i];
    n = m;
  }
  for (std::size_t i = 0; i < n; ++i) h[i] = cur[i];
  return n;
}

double estimate(const double* e, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += e[i];
  return s;
}

double orient2d_adapt(double ax, double ay, double bx, double by, double cx, double cy, double detsum) {
  const double acx = ax - cx, bcx = bx - cx, acy = ay - cy, bcy = by - cy;

  // Stage B: the products of the rounded differences, exactly.
  double left, left_tail, right, right_tail;
  two_product(acx, bcy, left, left_tail);
  two_product(acy, bcx, right, right_tail);
  double b[4];
  two_two_diff(left, left_tail, right, right_tail, b);
  double det = estimate(b, 4);
  double bound = ERRBOUND_B * detsum;
  if (det >= bound || -det >= bound) return det;

  const double acx_tail = two_diff_tail(ax, cx, acx);
  const double bcx_tail = two_diff_tail(bx, cx, bcx);
  const double acy_tail = two_diff_tail(ay, cy, acy);
  const double bcy_tail = two_diff_tail(by, cy, bcy);
  if (acx_tail == 0.0 && acy_tail == 0.0 && bcx_tail == 0.0 && bcy_tail == 0.0) return det;

  // Stage C: first-order correction by the rounding errors of the differences.
  bound = ERRBOUND_C * detsum + RESULT_ERRBOUND * std::fabs(det);
  det += (acx * bcy_tail + bcy * acx_tail) - (acy * bcx_tail + bcx * acy_tail);
  if (det >= bound || -det >= bound) return det;

  // Stage D: the remaining terms, exactly.
  double u[4], c1[8], c2[12], d[16];
  double s, s_tail, t, t_tail;
  two_product(acx_tail, bcy, s, s_tail);
  two_product(acy_tail, bcx, t, t_tail);
  two_two_diff(s, s_tail, t, t_tail, u);
  const std::size_t c1n = expansion_sum(b, 4, u, 4, c1);

  two_product(acx, bcy_tail, s, s_tail);
  two_product(acy, bcx_tail, t, t_tail);
  two_two_diff(s, s_tail, t, t_tail, u);
  const std::size_t c2n = expansion_sum(c1, c1n, u, 4, c2);

  two_product(acx_tail, bcy_tail, s, s_tail);
  two_product(acy_tail, bcx_tail, t, t_tail);
  two_two_diff(s, s_tail, t, t_tail, u);
  const std::size_t dn = expansion_sum(c2, c2n, u, 4, d);

  // The largest component carries the sign of the exact value.
  return dn == 0 ? 0.0 : d[dn - 1];
}

}  // namespace

double orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  const double left = (ax - cx) * (by - cy);
  const double right = (ay - cy) * (bx - cx);
  const double det = left - right;
  const double detsum = std::fabs(left) + std::fabs(right);
  if (std::fabs(det) >= ERRBOUND_A * detsum) return det;
  return orient2d_adapt(ax, ay, bx, by, cx, cy, detsum);
}

}  // namespace platform::geom
