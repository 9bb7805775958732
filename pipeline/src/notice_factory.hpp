#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/notice.hpp"

namespace gtfs_pipeline::notice_factory {

using gtfs_core::notice::Notice;
using OptText = std::optional<std::string>;

// The one constructor of notices. Increments `counter` first, so the first
// notice of a fresh counter is "#1". An id the registry does not know throws
// gtfs_core::InternalFault("{stage}: bilinmeyen rule_id {id}").
Notice build(std::string_view stage_name, std::string_view id_prefix, std::uint32_t& counter,
             std::string_view rule_id, gtfs_core::enums::EntityType entity_type, OptText entity_id,
             OptText scope_key, OptText file, std::optional<std::uint64_t> line, OptText field,
             OptText observed_value, OptText expected_value, std::string message,
             std::string_view remediation);

}  // namespace gtfs_pipeline::notice_factory
