#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gtfs_core::feed_summary {

struct AgencySummary {
  std::optional<std::string> agency_id;
  std::string agency_name;
  std::optional<std::string> agency_url;
  std::optional<std::string> agency_timezone;
  std::optional<std::string> agency_lang;
  std::optional<std::string> agency_phone;
  std::optional<std::string> agency_email;
  std::optional<std::string> agency_fare_url;
};

struct FeedInfoSummary {
  std::optional<std::string> feed_publisher_name;
  std::optional<std::string> feed_publisher_url;
  std::optional<std::string> feed_lang;
  std::optional<std::string> feed_version;
  std::optional<std::string> feed_contact_email;
  std::optional<std::string> feed_contact_url;
};

// Whose feed this is: the agencies (the first MAX_AGENCIES of them) and feed_info.
struct FeedSummary {
  static constexpr std::size_t MAX_AGENCIES = 100;
  std::uint32_t agency_count = 0;
  std::vector<AgencySummary> agencies;
  std::optional<FeedInfoSummary> feed_info;
};

// `text` without Unicode White_Space at both ends (invalid UTF-8 is kept as is).
std::string_view trim_white_space(std::string_view text);

// The trimmed text, or nothing when nothing remains.
std::optional<std::string> clean(std::string_view text);
std::optional<std::string> clean_opt(const std::optional<std::string>& text);

}  // namespace gtfs_core::feed_summary
