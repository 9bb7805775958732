/*
 * Trims text and turns what is blank into an absent value.
 */
#include "core/src/feed_summary.hpp"

#include "platform/unicode.hpp"

namespace gtfs_core::feed_summary {

std::string_view trim_white_space(std::string_view text) { return platform::unicode::trim_white_space(text); }

std::optional<std::string> clean(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // Copied, since t only points into the caller's text.
  return std::string(t);
}

std::optional<std::string> clean_opt(const std::optional<std::string>& text) {
  // Absent and blank input both end as nullopt.
  if (!text) return std::nullopt;
  return clean(std::string_view(*text));
}

}  // namespace gtfs_core::feed_summary
