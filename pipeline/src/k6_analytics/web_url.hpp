#pragma once
// Web addresses reduced to what makes two of them the same page, and the
// stops whose stop_url is the address of an agency or a route.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::k6_analytics {

// An http or https address in the parser's serialised form, with the
// default port and a bare "/" path dropped. Fields compare in declared
// order; texts by bytes, an absent value before any present one.
struct NormalizedWebUrl {
  std::string scheme;
  std::string username;
  std::optional<std::string> password;  // absent: no ":" after the username
  std::string host;                     // an IPv6 host keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path;                     // "/" alone is stored as ""
  std::optional<std::string> query;     // absent: no "?" (an empty query is present)
  std::optional<std::string> fragment;  // absent: no "#"

  friend auto operator<=>(const NormalizedWebUrl&, const NormalizedWebUrl&) = default;
  friend bool operator==(const NormalizedWebUrl&, const NormalizedWebUrl&) = default;
};

// None when the text does not parse as an absolute address, its scheme is
// neither http nor https, or it has no host.
std::optional<NormalizedWebUrl> normalize_web_url(std::string_view text);

// The address written out again: user information only with a username, an
// empty path as "/".
std::string rendered_address(const NormalizedWebUrl& url);

// Address -> 0-based positions in stops.txt of the stops that use it.
using SharedAddressGroups = std::map<NormalizedWebUrl, std::vector<std::size_t>>;

// The groups of stops whose stop_url is an agency_url (`agency`) or a
// route_url (`route`), after normalisation.
struct SharedStopUrls {
  SharedAddressGroups agency;
  SharedAddressGroups route;
};
SharedStopUrls shared_stop_urls(const k2::EntityRecords& records);

// One notice of `rule_id` per group, in address order, named by the group's
// stop with the smallest stop_id. `kind` is the word for the other side
// ("acente", "hat").
void report_shared_stop_urls(const k2::EntityRecords& records, std::string_view rule_id,
                             const SharedAddressGroups& groups, std::string_view kind, std::uint32_t& counter,
                             std::vector<gtfs_core::notice::Notice>& out);

}  // namespace gtfs_pipeline::k6_analytics
