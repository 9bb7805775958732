#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gtfs_pipeline::recovery {

// The names of the files found in the archive, as stage k1 records them.
struct FileAvailability {
  std::set<std::string, std::less<>> present_files;
};

// Without an availability record every file counts as present.
bool present(const FileAvailability* availability, std::string_view file);

}  // namespace gtfs_pipeline::recovery

namespace gtfs_pipeline {
// Handed to stages k4 to k6: a file is usable when present and not unavailable.
struct FilesContext {
  std::vector<std::string> unavailable_files;
  const recovery::FileAvailability* availability = nullptr;
  bool usable(std::string_view file) const;
};
}  // namespace gtfs_pipeline
