#pragma once
// Floating members of the records (shape points) keep NaN for an empty cell;
// the later stages read them as absent.
#include <cmath>
#include <optional>

namespace gtfs_pipeline::k3_entity_graph::fields {

inline std::optional<double> present(double v) {
  if (std::isnan(v)) return std::nullopt;
  return v;
}

}  // namespace gtfs_pipeline::k3_entity_graph::fields
