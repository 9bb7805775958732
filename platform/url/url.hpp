#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// WHATWG URL Standard: the basic URL parser for absolute URLs (no base URL,
// no state override) and the URL serializer.
namespace platform::url {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;    // ASCII lower case, without the ":"
  std::string username;  // percent-encoded; empty when there is none
  std::string password;  // percent-encoded; empty when there is none
  // The serialised host (an IPv6 address with its brackets); absent for URLs
  // without one (such as "mailto:x"), present and empty for "file:///x".
  std::optional<std::string> host;
  HostKind host_kind = HostKind::Empty;  // meaningful only when `host` is set
  std::optional<std::uint16_t> port;     // absent when none or the scheme's default
  bool opaque_path = false;              // true: the path is `path[0]`, taken as is
  std::vector<std::string> path;         // segments, percent-encoded
  std::optional<std::string> query;      // without the "?"; absent when there was no "?"
  std::optional<std::string> fragment;   // without the "#"; absent when there was no "#"
};

// True for ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme (none for file and non-special ones).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` as an absolute URL; absent when the standard calls it a
// failure. Input bytes that are not UTF-8 are read as U+FFFD.
std::optional<Url> parse(std::string_view input);

// The href: the URL serializer without the exclude-fragment flag.
std::string serialize(const Url& url);
// The pathname: the opaque path, or "/" before each segment.
std::string serialize_path(const Url& url);

}  // namespace platform::url
