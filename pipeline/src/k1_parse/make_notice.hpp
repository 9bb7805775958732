#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k1_parse {

// Stage k1's notice builder: no scope key and no expected value.
inline gtfs_core::notice::Notice make_notice(std::uint32_t& counter, std::string_view rule_id,
                                             gtfs_core::enums::EntityType entity_type,
                                             std::optional<std::string> entity_id, std::optional<std::string> file,
                                             std::optional<std::uint64_t> line, std::optional<std::string> field,
                                             std::optional<std::string> observed_value, std::string message,
                                             notice_factory::Remediation remediation) {
  return notice_factory::build("K1", "k1", counter, rule_id, entity_type, std::move(entity_id), std::nullopt,
                               std::move(file), line, std::move(field), std::move(observed_value), std::nullopt,
                               std::move(message), remediation);
}

}  // namespace gtfs_pipeline::k1_parse
