/*
 * Reports names in a feed that collide with what GTFS-JP reserves. The profile picks the prefix
 * and suffix, then each recorded file has its name tested first and its header columns second.
 * Notices go straight into the run's shared list, numbered by its shared counter, so the order of
 * the walk decides the numbers.
 */
#include "pipeline/src/k4_cross_ref/gtfs_jp_namespace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

// These names are exempt from the suffix test, which all four would otherwise fail; their columns
// are still tested.
constexpr std::array<std::string_view, 4> JP_FILES = {"agency_jp.txt", "office_jp.txt", "routes_jp.txt",
                                                      "pattern_jp.txt"};

}  // namespace

void check_gtfs_jp_namespace(const JpRun& run) {
  const auto& headers = run.records.headers;
  if (headers.empty()) return;
  // v4 reserves "jp" at either end; the older profiles only "jp_" and "_jp".
  const bool v4 = run.profile == JpProfile::V4;
  // A column such as "jpcode" is therefore reported under v4 and passes under the older profiles,
  // which need "jp_".
  const std::string_view prefix = v4 ? "jp" : "jp_";
  const std::string_view suffix = v4 ? "jp" : "_jp";

  // The pairs borrow names and headers from the run's records, so nothing is copied. Sorting by
  // name makes the notice numbers independent of the order in which the container yields its
  // files.
  std::vector<std::pair<std::string_view, const std::vector<std::string>*>> files;
  files.reserve(headers.size());
  for (const auto& [name, header] : headers) files.emplace_back(name, &header);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const auto& [file, header] : files) {
    std::string_view stem = file;
    // The suffix sits before the extension: "extra_jp.txt" becomes "extra_jp", which ends with
    // "_jp".
    if (stem.ends_with(".txt")) stem.remove_suffix(4);
    const bool jp_file = std::find(JP_FILES.begin(), JP_FILES.end(), file) != JP_FILES.end();
    if (!jp_file && stem.ends_with(suffix))
      run.notices.push_back(notice(
          run.counter,
          {.rule_id = "JPN_033",
           .entity_type = EntityType::File,
           .entity_id = std::string(file),
           .file = file,
           .line = 1,
           .observed_value = std::string(file),
           .expected_value = fmt::format("custom file name must not end with '{}'", suffix),
           .message = fmt::format("GTFS-JP reserved namespace: custom file '{}' uses the reserved suffix.", file),
           .remediation = "Rename the custom file so it does not use the GTFS-JP reserved suffix."}));
    const auto known = k1_parse::known_columns(file);
    for (const std::string& column : *header) {
      if (!std::string_view(column).starts_with(prefix)) continue;
      // A prefixed column that known_columns lists for this file is part of the format, not a
      // custom one.
      if (std::find(known.begin(), known.end(), std::string_view(column)) != known.end()) continue;
      run.notices.push_back(notice(
          run.counter,
          {.rule_id = "JPN_033",
           .entity_type = EntityType::File,
           .entity_id = std::string(file),
           .file = file,
           .line = 1,
           .field = column,
           .observed_value = column,
           .expected_value = fmt::format("custom field must not start with '{}'", prefix),
           .message = fmt::format("GTFS-JP reserved namespace: custom field '{}' in '{}' is reserved.", column, file),
           .remediation = "Rename the custom field so it does not use the GTFS-JP reserved prefix."}));
    }
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
