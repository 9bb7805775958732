#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/validated.hpp"

namespace gtfs_pipeline::k2::feed_info {

// One per data row; every row is kept, also when there are several.
struct FeedInfoRecord {
  std::string feed_publisher_name;  // trimmed
  std::string feed_publisher_url;   // as stored; empty when absent
  std::string feed_lang;            // as stored; empty when absent
  std::optional<common::ServiceDate> feed_start_date;
  std::optional<common::ServiceDate> feed_end_date;
  std::optional<std::string> feed_version;  // trimmed, when not empty
  std::optional<std::string> feed_contact_email;
  std::optional<std::string> feed_contact_url;
  row_access::RawRow raw;  // default_lang stays here only
  std::uint64_t line = 0;
};

// A date column: a value that is no service date is reported and dropped.
std::optional<common::ServiceDate> parse_date_field(const row_access::Row& row,
                                                    std::vector<gtfs_core::notice::Notice>& out, std::uint32_t& counter,
                                                    std::string_view rule_id, const row_access::Col& column,
                                                    std::uint64_t line, std::string_view file);

Validated<FeedInfoRecord> check_feed_info(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2::feed_info
