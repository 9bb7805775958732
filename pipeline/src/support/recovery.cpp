/*
 * Decides whether a named file can be used, from the set of present names and a list of
 * unavailable ones.
 */
#include "pipeline/src/support/recovery.hpp"

#include <algorithm>

namespace gtfs_pipeline::recovery {
bool present(const FileAvailability* availability, std::string_view file) {
  if (availability == nullptr) return true;
  return availability->present_files.find(file) != availability->present_files.end();
}
}  // namespace gtfs_pipeline::recovery

namespace gtfs_pipeline {
bool FilesContext::usable(std::string_view file) const {
  if (!recovery::present(availability, file)) return false;
  // Reached without an availability record too, so a listed file is unusable even then.
  return std::find(unavailable_files.begin(), unavailable_files.end(), file) == unavailable_files.end();
}
}  // namespace gtfs_pipeline
