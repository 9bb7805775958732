// What the parsed record offers beyond the href: null told apart from empty,
// the host kind, the port after default removal, and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/url/url.hpp"

namespace {

using platform::url::HostKind;

struct PartsCase {
  const char* input;
  std::optional<std::string> host;
  HostKind kind;
  // Holds nullopt when the input names the default port of its scheme: https drops 443 but keeps
  // 80.
  std::optional<std::uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(UrlParse, ComponentsKeepNullApartFromEmpty) {
  const PartsCase cases[] = {
      {"http://example.com", "example.com", HostKind::Domain, std::nullopt, "/", std::nullopt, std::nullopt},
      {"http://example.com/?", "example.com", HostKind::Domain, std::nullopt, "/", "", std::nullopt},
      {"http://example.com/#", "example.com", HostKind::Domain, std::nullopt, "/", std::nullopt, ""},
      {"http://example.com/?#", "example.com", HostKind::Domain, std::nullopt, "/", "", ""},
      {"HTTP://EXAMPLE.com:80/A?b#C", "example.com", HostKind::Domain, std::nullopt, "/A", "b", "C"},
      {"https://a:443/", "a", HostKind::Domain, std::nullopt, "/", std::nullopt, std::nullopt},
      {"https://a:80/", "a", HostKind::Domain, 80, "/", std::nullopt, std::nullopt},
      {"http://0x7f.1/", "127.0.0.1", HostKind::Ipv4, std::nullopt, "/", std::nullopt, std::nullopt},
      {"http://[0:0::1]:8080/x", "[::1]", HostKind::Ipv6, 8080, "/x", std::nullopt, std::nullopt},
      {"sc://Host/x", "Host", HostKind::Opaque, std::nullopt, "/x", std::nullopt, std::nullopt},
      {"sc:///x", "", HostKind::Empty, std::nullopt, "/x", std::nullopt, std::nullopt},
      {"file://localhost/c", "", HostKind::Empty, std::nullopt, "/c", std::nullopt, std::nullopt},
      {"mailto:a@b?s", std::nullopt, HostKind::Empty, std::nullopt, "a@b", "s", std::nullopt},
      {"http://bücher.example/", "xn--bcher-kva.example", HostKind::Domain, std::nullopt, "/", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = platform::url::parse(c.input);
    // An assertion rather than an expectation, since the lines below dereference u.
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->host, c.host);
    if (c.host) {
      EXPECT_EQ(u->host_kind, c.kind);
    }
    EXPECT_EQ(u->port, c.port);
    // The path is compared in serialised form, which lets one text column cover both segmented
    // paths such as "/A" and the opaque "a@b" of mailto.
    EXPECT_EQ(platform::url::serialize_path(*u), c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(UrlParse, Credentials) {
  // The last '@' ends the credentials and the first ':' splits them. Earlier '@' and later ':'
  // stay as data and are percent-encoded, so "a@b@h" gives the user "a%40b". An empty password is
  // stored as "" and loses its colon in the href.
  const struct {
    const char* input;
    const char* username;
    const char* password;
    const char* href;
  } cases[] = {
      {"http://u:p@h/", "u", "p", "http://u:p@h/"},
      {"http://u:@h/", "u", "", "http://u@h/"},
      {"http://:p@h/", "", "p", "http://:p@h/"},
      {"http://a@b@h/", "a%40b", "", "http://a%40b@h/"},
      {"http://u:p:q@h/", "u", "p%3Aq", "http://u:p%3Aq@h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = platform::url::parse(c.input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->username, c.username);
    EXPECT_EQ(u->password, c.password);
    EXPECT_EQ(platform::url::serialize(*u), c.href);
  }
}

TEST(UrlParse, BytesThatAreNotUtf8) {
  // Read as U+FFFD: encoded in paths, queries and fragments, refused in hosts.
  const auto u = platform::url::parse("http://h/a\xFF?\xC3#\xE2\x82");
  ASSERT_TRUE(u.has_value());
  // Each faulty run gives one replacement character. The cut-off sequence E2 82 therefore counts
  // once, not once per byte.
  EXPECT_EQ(platform::url::serialize(*u), "http://h/a%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(platform::url::parse("http://h\xFF/").has_value());
  // The host is percent-decoded before it is checked, so "%FF" meets the same refusal as the raw
  // byte.
  EXPECT_FALSE(platform::url::parse("http://h%FF/").has_value());
  // A scheme that is not special has an opaque host, which is encoded instead of decoded and
  // refused.
  const auto opaque = platform::url::parse("sc://h\xFF/");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->host, "h%EF%BF%BD");
}

TEST(UrlParse, Failures) {
  // Several inputs sit just past a limit: port 65536, the address part 256, and 4294967296, which
  // is 2^32. The much longer numbers check that an overflowing value is refused and not wrapped
  // into range.
  for (const char* input : {"", "   ", "http://", "http:// /", "//host/", "1http://h/", "http", "http://h:65536/",
                            "http://h:99999999999999999999/", "http://h:1x/", "http://1.2.3.256/", "http://4294967296/",
                            "http://0x1000000000000000000/", "http://[1::2::3]/", "http://[::1/", "http://a<b/",
                            "http://u@/", "sc://a b/"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(platform::url::parse(input).has_value());
  }
}

}  // namespace

namespace {

// The standard promises that a serialised URL parses back to itself. Random
// texts over the characters that steer the state machine exercise that, and
// under the sanitizers also the pointer arithmetic of the rewinding states.
TEST(UrlParse, SerialisationReparsesToItself) {
  // The first five pieces must remain the schemes, because the loop draws the start of each input
  // from exactly those.
  static constexpr std::string_view PIECES[] = {
      "http:", "https:", "file:", "sc:", "ws:",       "/",     "\\",      "//",   "?",    "#",    "@",    ":",   "[",
      "]",     ".",      "..",    "%2e", "%",         "%41",   "a",       "B",    "1",    "0x",   "09",   "255", "::",
      " ",     "\t",     "|",     "C:",  "c|",        "ß",     "ü",       "日本", "xn--", "\x01", "\xFF", "^",   "`",
      "{",     "\"",     "'",     "<",   "localhost", "[::1]", "1.2.3.4", "u:p@", ":80",  ":0",   "%00",  "-",
  };
  // The fixed seed repeats the same inputs on each run. It must not be zero, since shifts and XORs
  // would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string input(PIECES[next() % 5]);  // a scheme first, or nearly all would fail at once
    const int len = 1 + static_cast<int>(next() % 12);
    for (int k = 0; k < len; ++k) input.append(PIECES[next() % std::size(PIECES)]);
    const auto first = platform::url::parse(input);
    // Refused inputs are skipped, as the property concerns only what parses.
    if (!first) continue;
    const std::string href = platform::url::serialize(*first);
    const auto again = platform::url::parse(href);
    ASSERT_TRUE(again.has_value()) << "input '" << input << "' gave '" << href << "', which does not parse";
    // The serialised texts are compared, not the records: the first href must be a fixed point of
    // parsing and writing.
    EXPECT_EQ(platform::url::serialize(*again), href) << "input '" << input << "'";
  }
}

}  // namespace
