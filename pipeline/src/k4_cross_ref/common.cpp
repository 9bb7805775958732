#include "pipeline/src/k4_cross_ref/common.hpp"

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

bool has_padded_part(std::string_view value) {
  for (;;) {
    const std::size_t bar = value.find('|');
    const std::string_view part = value.substr(0, bar);
    if (k1_parse::text::trim(part).size() != part.size()) return true;
    if (bar == std::string_view::npos) return false;
    value.remove_prefix(bar + 1);
  }
}

}  // namespace

gtfs_core::notice::Notice notice(std::uint32_t& counter, std::string_view rule_id,
                                 gtfs_core::enums::EntityType entity_type, OptText entity_id, OptText scope_key,
                                 std::string_view file, std::optional<std::uint64_t> line,
                                 std::optional<std::string_view> field, OptText observed_value, OptText expected_value,
                                 std::string message, std::string_view remediation) {
  const bool candidate = observed_value && has_padded_part(*observed_value);
  gtfs_core::notice::Notice n =
      notice_factory::build("K4", "k4", counter, rule_id, entity_type, std::move(entity_id), std::move(scope_key),
                            std::string(file), line, field ? OptText(std::string(*field)) : std::nullopt,
                            std::move(observed_value), std::move(expected_value), std::move(message), remediation);
  if (candidate) n.whitespace_candidate = true;
  return n;
}

std::string_view row_field(const k2::common::RowMap& row, std::string_view column) {
  const auto it = row.find(absl::string_view(column.data(), column.size()));
  return it == row.end() ? std::string_view() : k1_parse::text::trim(it->second);
}

std::string_view row_field(const k2::row_access::RawRow& row, std::string_view column) {
  const auto cell = row.get(column);
  return cell ? k1_parse::text::trim(*cell) : std::string_view();
}

std::optional<std::string_view> station_context(std::string_view stop_id, const ParentMap& parents,
                                                const LocationTypeMap& location_types) {
  if (!parents.contains(stop_id)) {
    const auto it = location_types.find(stop_id);
    if (it != location_types.end() && it->second == 1u) return stop_id;
    return std::nullopt;
  }
  std::string_view current = stop_id;
  for (int links = 0; links < 8; ++links) {
    const auto it = parents.find(current);
    if (it == parents.end()) break;
    current = it->second;
  }
  return current;
}

}  // namespace gtfs_pipeline::k4_cross_ref
