#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k1_parse {

// Stage k1's notice builder: its notices have no scope key and no expected
// value.
inline gtfs_core::notice::Notice make_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  return notice_factory::build("K1", "k1", counter, std::move(fields));
}

}  // namespace gtfs_pipeline::k1_parse
