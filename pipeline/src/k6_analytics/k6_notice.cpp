#include "pipeline/src/k6_analytics/k6_notice.hpp"

#include <utility>

#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k6_analytics {

gtfs_core::notice::Notice k6_notice(std::uint32_t& counter, std::string_view rule_id,
                                    gtfs_core::enums::EntityType entity_type, OptText entity_id, OptText scope_key,
                                    std::string file, std::optional<std::uint64_t> line, OptText field,
                                    OptText observed_value, OptText expected_value, std::string message,
                                    notice_factory::Remediation remediation) {
  return notice_factory::build("K6", "k6", counter, rule_id, entity_type, std::move(entity_id), std::move(scope_key),
                               std::move(file), line, std::move(field), std::move(observed_value),
                               std::move(expected_value), std::move(message), remediation);
}

}  // namespace gtfs_pipeline::k6_analytics
