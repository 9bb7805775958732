#pragma once
#include <string_view>

#include "core/src/notice.hpp"

namespace gtfs_pipeline::k6_analytics {

// Names the file whose padded identifier explains the notice's broken join;
// the whitespace-derivative suppression treats it like a join tag.
void mark_whitespace_join(gtfs_core::notice::Notice& notice, std::string_view file);

}  // namespace gtfs_pipeline::k6_analytics
