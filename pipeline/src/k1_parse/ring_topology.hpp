#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Validity of polygon rings in the sense of OpenGIS Simple Features 6.1.11.
// Every orientation comes from the exact predicate, so collinear and touching
// configurations are told apart without tolerance.
namespace gtfs_pipeline::k1_parse {

using Point = std::pair<double, double>;  // (longitude, latitude)
using Ring = std::vector<Point>;          // closed rings repeat their first point

// True only when the open segments p1-p2 and q1-q2 cross at one interior
// point: touching at an end point and collinear overlap are not crossings.
bool segments_cross(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y, double q2x, double q2y);

// False when two non-adjacent edges cross.
bool ring_is_simple(std::span<const Point> ring);
// True when the ring passes twice through a vertex or a vertex lies on a
// non-neighbouring edge.
bool ring_touches_itself(std::span<const Point> ring);
// True when an edge of `a` crosses an edge of `b`.
bool rings_cross(std::span<const Point> a, std::span<const Point> b);
// True when the boundary runs out along a line and comes straight back.
bool ring_has_spike(std::span<const Point> ring);
// Ray casting; a point on the boundary may fall either way.
bool point_in_ring(Point p, std::span<const Point> ring);
// Distinct points where a vertex of one ring meets the other ring.
std::size_t touch_point_count(std::span<const Point> a, std::span<const Point> b);

// The first violation among the rings of one polygon (outer ring first, then
// the holes), as the text the LOC_011 notice carries; nothing when valid.
std::optional<std::string> ring_topology_fault(std::span<const Ring> rings);

}  // namespace gtfs_pipeline::k1_parse
