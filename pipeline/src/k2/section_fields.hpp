#pragma once
// Cell readers shared by the sections that stage k2 runs itself.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/src/k1_parse/k1.hpp"

namespace gtfs_pipeline::k2::section_fields {

inline bool header_has(const k1_parse::RawFile& file, std::string_view column) {
  return std::find(file.headers.begin(), file.headers.end(), column) != file.headers.end();
}

inline std::optional<std::string> non_empty(std::string_view s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(std::string(s));
}

}  // namespace gtfs_pipeline::k2::section_fields
