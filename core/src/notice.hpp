#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/src/agency.hpp"
#include "core/src/enums.hpp"

namespace gtfs_core::notice {

using Details = std::map<std::string, std::string>;

// One finding; fields in the order the result writes them.
struct Notice {
  std::string id;
  std::string rule_id;
  enums::Severity severity = enums::Severity::INFO;
  enums::RuleClass rule_class = enums::RuleClass::SPEC;
  enums::EntityType entity_type = enums::EntityType::Feed;
  std::optional<std::string> entity_id;
  std::optional<std::string> scope_key;
  std::optional<std::string> file;
  std::optional<std::uint64_t> line;
  std::optional<std::string> field;
  std::optional<std::string> observed_value;
  std::optional<std::string> expected_value;
  std::optional<Details> details;
  std::string title;
  std::string message;
  std::string remediation;
  std::vector<std::string> blocks;
  std::uint8_t base_effort = 1;
  std::optional<std::string> service_id;
  // Not written: turned into details entries at the end of de-duplication.
  bool whitespace_derived = false;
  bool whitespace_candidate = false;
  // Not written: on an aggregate representative, members per attribution.
  std::optional<std::map<agency::AgencyAttribution, std::uint64_t>> agency_counts;

  // Adds or replaces one details entry, creating the map on first use.
  void set_detail(std::string key, std::string value) {
    if (!details) details.emplace();
    (*details)[std::move(key)] = std::move(value);
  }
};

struct ReportItem {
  std::string notice_id;
  enums::ReportId report_id = enums::ReportId::R1;
  std::string display_label;
  bool is_primary = false;
};

}  // namespace gtfs_core::notice

namespace gtfs_core {
using notice::Notice;
}
