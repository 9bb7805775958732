#pragma once

// Exact geometric predicates.
namespace platform::geom {

// (a - c) x (b - c): positive when a, b, c turn counter-clockwise, negative
// when clockwise, exactly zero when they are collinear. The sign is always
// exact; the magnitude is only an approximation of the determinant. Plain
// double arithmetic decides whenever its error bound allows, exact expansion
// arithmetic otherwise.
double orient2d(double ax, double ay, double bx, double by, double cx, double cy);

}  // namespace platform::geom
