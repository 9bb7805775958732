#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

// The host parser of the WHATWG URL Standard and its pieces.
namespace platform::url {

struct ParsedHost {
  std::string text;  // serialised: dotted IPv4, bracketed compressed IPv6, ASCII domain, opaque host
  HostKind kind = HostKind::Empty;
};

// `input` is the still percent-encoded host text of the URL; `is_opaque` is
// true for non-special schemes. Absent on failure.
std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque);

// UTS #46 ToASCII with the URL Standard's non-strict options (no hyphen,
// STD3 or DNS-length checks; bidi and joiner checks on; non-transitional).
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

}  // namespace platform::url
