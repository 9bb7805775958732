/*
 * Builds the stage's notices and answers two small lookups for its checks: a trimmed cell and the
 * station above a stop.
 */
#include "pipeline/src/k4_cross_ref/common.hpp"

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

// The text after the last bar is tested too: "A| B" gives "A" (1 = 1), then " B" (1 against 2), so
// the result is true.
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

gtfs_core::notice::Notice notice(std::uint32_t& counter, notice_factory::Fields fields) {
  // The observed value has to be read before the build call, since fields is moved away there.
  const OptText& observed = fields.observed_value.get();
  const bool candidate = observed && has_padded_part(*observed);
  gtfs_core::notice::Notice n = notice_factory::build("K4", "k4", counter, std::move(fields));
  if (candidate) n.whitespace_candidate = true;
  return n;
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
  // The limit ends a walk through a parent cycle: with A under B and B under A, a start at A stops
  // on A after 8 links. The last stop is returned whatever its location_type.
  std::string_view current = stop_id;
  for (int links = 0; links < 8; ++links) {
    const auto it = parents.find(current);
    if (it == parents.end()) break;
    current = it->second;
  }
  return current;
}

}  // namespace gtfs_pipeline::k4_cross_ref
