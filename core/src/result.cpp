/*
 * Adds file and check names to a PartialReport without duplicates, by a linear search that keeps
 * first-seen order.
 */
#include "core/src/result.hpp"

#include <algorithm>

namespace gtfs_core::result {

void PartialReport::mark_unavailable(std::string file) {
  if (std::find(unavailable_files.begin(), unavailable_files.end(), file) != unavailable_files.end()) return;
  unavailable_files.push_back(std::move(file));
}

void PartialReport::extend_skipped_checks(std::vector<std::string> names) {
  for (auto& n : names) {
    // Searching the growing list also drops repeats within `names` itself.
    if (std::find(skipped_checks.begin(), skipped_checks.end(), n) == skipped_checks.end())
      skipped_checks.push_back(std::move(n));
  }
}

}  // namespace gtfs_core::result
