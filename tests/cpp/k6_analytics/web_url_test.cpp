#include "pipeline/src/k6_analytics/web_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
namespace k2 = gtfs_pipeline::k2;

std::optional<std::string> rendered(std::string_view text) {
  const auto u = normalize_web_url(text);
  return u ? std::optional(rendered_address(*u)) : std::nullopt;
}

TEST(NormalizeWebUrl, RenderedForms) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // scheme and host case, default ports, the bare "/" path
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:80/x", "https://example.com:80/x"},
      {"http://example.com:0080/", "http://example.com/"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      // IDNA hosts
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/"},
      {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},
      {"http://%62%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
      // IPv4 number forms
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http://256.256.256.256/", std::nullopt},
      // IPv6
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1::0]/", "http://[2001:db8:0:0:1::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[::1/", std::nullopt},
      // dot segments and backslashes
      {"http://a.org/b/../c/./d", "http://a.org/c/d"},
      {"http://a.org/%2e%2E/x/.%2E/y", "http://a.org/y"},
      {"http://a.org/b/..", "http://a.org/"},
      {"http:\\\\a.org\\x\\y", "http://a.org/x/y"},
      // percent-encoding: added where the sets ask, never decoded
      {"http://a.org/a b/ä?q=ä b#f ä", "http://a.org/a%20b/%C3%A4?q=%C3%A4%20b#f%20%C3%A4"},
      {"http://a.org/%7euser/%7E", "http://a.org/%7euser/%7E"},
      {"http://a.org/?a'b", "http://a.org/?a%27b"},
      // credentials
      {"http://user:pa ss@a.org/", "http://user:pa%20ss@a.org/"},
      {"http://user:@a.org/", "http://user@a.org/"},
      {"http://:secret@a.org/", "http://a.org/"},
      // empty query and fragment stay
      {"http://a.org/?", "http://a.org/?"},
      {"http://a.org#", "http://a.org/#"},
      // surrounding spaces and inner tabs and line breaks are removed
      {"  http://a.org/x\t\n ", "http://a.org/x"},
      // unusable texts
      {"", std::nullopt},
      {"a.org/x", std::nullopt},
      {"ftp://a.org/", std::nullopt},
      {"mailto:info@a.org", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"http://", std::nullopt},
      {"http://a b.org/", std::nullopt},
      {"http://a.org:65536/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered(c.input), c.expected) << c.input;
}

TEST(NormalizeWebUrl, Fields) {
  const auto u = normalize_web_url("HTTPS://Us%65r:Pw@[2001:db8::1]:8443/A/b/?x#Y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "Us%65r");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(u->host, "[2001:db8::1]");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/A/b/");
  EXPECT_EQ(u->query, "x");
  EXPECT_EQ(u->fragment, "Y");

  const auto bare = normalize_web_url("http://a.org");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "");
  EXPECT_EQ(bare->password, std::nullopt);
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  const auto empty_parts = normalize_web_url("http://a.org/?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->query, std::optional<std::string>(""));
  EXPECT_EQ(empty_parts->fragment, std::optional<std::string>(""));
}

TEST(NormalizeWebUrl, SameAndDifferentAddresses) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://a.org/", "HTTP://A.ORG", true},         {"https://a.org", "https://a.org:443/", true},
      {"http://a.org/x", "http://a.org/y/../x", true}, {"http://a.org", "https://a.org", false},
      {"http://a.org", "http://www.a.org", false},     {"http://a.org/x", "http://a.org/x/", false},
      {"http://a.org/x", "http://a.org/X", false},     {"http://a.org/", "http://a.org/?", false},
      {"http://a.org/", "http://a.org/#", false},      {"http://a.org/?a", "http://a.org/#a", false},
      {"http://u@a.org/", "http://a.org/", false},     {"http://a.org/%7E", "http://a.org/~", false},
  };
  for (const Case& c : cases) {
    const auto a = normalize_web_url(c.a);
    const auto b = normalize_web_url(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.same) << c.a << " " << c.b;
  }
}

TEST(NormalizeWebUrl, OrderAbsentFirstPortsAsNumbers) {
  // Each address sorts before the next.
  const char* ascending[] = {
      "http://a.org/",       // query absent
      "http://a.org/?",      // query empty
      "http://a.org/?a",     //
      "http://a.org:9/",     // a port after none
      "http://a.org:8080/",  // 9 < 8080 as numbers
      "http://b.org/",       // host before port
      "http://u@a.org/",     // username before host
      "http://u:@a.org/x",   // password absent (":" with nothing is none)
      "http://u:p@a.org/",   // password present
      "https://a.org/",      // scheme first
  };
  std::vector<NormalizedWebUrl> urls;
  for (const char* s : ascending) urls.push_back(*normalize_web_url(s));
  for (std::size_t i = 1; i < urls.size(); ++i)
    EXPECT_LT(urls[i - 1], urls[i]) << ascending[i - 1] << " < " << ascending[i];
  // A text that is a prefix of another sorts first.
  EXPECT_LT(*normalize_web_url("http://a.org/ab"), *normalize_web_url("http://a.org/abc"));
}

TEST(NormalizeWebUrl, RenderingOfParts) {
  NormalizedWebUrl u;
  u.scheme = "http";
  u.password = "secret";
  u.host = "[::1]";
  EXPECT_EQ(rendered_address(u), "http://[::1]/");
  u.username = "me";
  u.port = 81;
  u.query = "";
  u.fragment = "";
  EXPECT_EQ(rendered_address(u), "http://me:secret@[::1]:81/?#");
}

// Stops, agencies and routes with addresses, in file order.
struct AddressFeed {
  k2::EntityRecords r;
  void agency(std::string url) {
    k2::agency::AgencyRecord a;
    a.agency_url = std::move(url);
    r.agency.push_back(std::move(a));
  }
  void route(std::optional<std::string> url) {
    k2::routes::RouteRecord rt;
    rt.route_id = "R" + std::to_string(r.routes.size());
    rt.route_url = std::move(url);
    r.routes.push_back(std::move(rt));
  }
  void stop(std::string id, std::optional<std::string> url) {
    k2::stops::StopRecord s;
    s.stop_id = std::move(id);
    s.stop_url = std::move(url);
    s.line = r.stops.size() + 2;
    r.stops.push_back(std::move(s));
  }
  std::vector<std::string> run() const {
    const SharedStopUrls shared = shared_stop_urls(r);
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    report_shared_stop_urls(r, "STP_034", shared.agency, "acente", counter, out);
    report_shared_stop_urls(r, "STP_035", shared.route, "hat", counter, out);
    return k6_fixture::render_all(out);
  }
};

TEST(SharedStopUrls, StopsMatchingAgencyAndRouteAddresses) {
  struct Case {
    const char* name;
    const char* stop_url;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"letter case and default port",
       "HTTPS://Agency.example:443",
       {"k6/STP_034#1|STP_034|S1|2|stop_url|HTTPS://Agency.example:443|'S1' durağının stop_url değeri bir acente "
        "URL'siyle aynı; 1 durak aynı URL'yi kullanıyor: 'HTTPS://Agency.example:443'.|normalized_url=https://"
        "agency.example/|representative_stop_ids=S1|stop_count=1"}},
      {"other scheme", "http://agency.example/", {}},
      {"extra leading label", "https://www.agency.example/", {}},
      {"trailing slash after a path", "https://agency.example/info/", {}},
      {"letter case in the path", "https://agency.example/INFO", {}},
      {"empty query", "https://agency.example/?", {}},
      {"not http", "ftp://agency.example/", {}},
      {"does not parse", "https://agency .example/", {}},
      {"agency and route at once",
       "https://both.example/x",
       {"k6/STP_034#1|STP_034|S1|2|stop_url|https://both.example/x|'S1' durağının stop_url değeri bir acente "
        "URL'siyle aynı; 1 durak aynı URL'yi kullanıyor: 'https://both.example/x'.|normalized_url=https://"
        "both.example/x|representative_stop_ids=S1|stop_count=1",
        "k6/STP_035#2|STP_035|S1|2|stop_url|https://both.example/x|'S1' durağının stop_url değeri bir hat "
        "URL'siyle aynı; 1 durak aynı URL'yi kullanıyor: 'https://both.example/x'.|normalized_url=https://"
        "both.example/x|representative_stop_ids=S1|stop_count=1"}},
  };
  for (const Case& c : cases) {
    AddressFeed f;
    f.agency("https://agency.example/");
    f.agency("https://agency.example");  // a second agency of the same address: one group
    f.agency("https://both.example/x");
    f.agency("https://agency.example/info");
    f.agency("not an address");
    f.route("https://both.example/x");
    f.route(std::nullopt);
    f.route("https://route.example/");
    f.stop("S1", c.stop_url);
    f.stop("S2", std::nullopt);
    f.stop("S3", "");
    EXPECT_EQ(f.run(), c.expected) << c.name;
  }
}

TEST(SharedStopUrls, GroupsNamedByTheSmallestStopId) {
  AddressFeed f;
  f.agency("https://agency.example/");
  f.route("https://b.example/r");
  f.route("https://a.example/r");
  for (const char* id : {"S7", "S10", "S3", "S1", "S5", "S2", "S6"}) f.stop(id, "https://AGENCY.example");
  f.stop("S0", "https://b.example/r");
  f.stop("S9", "https://a.example/r");
  f.stop("S8", "https://a.example/r");
  EXPECT_EQ(f.run(),
            (std::vector<std::string>{
                "k6/STP_034#1|STP_034|S1|5|stop_url|https://AGENCY.example|'S1' durağının stop_url değeri bir acente "
                "URL'siyle aynı; 7 durak aynı URL'yi kullanıyor: 'https://AGENCY.example'.|additional_stop_count=2|"
                "normalized_url=https://agency.example/|representative_stop_ids=S1,S10,S2,S3,S5|stop_count=7",
                // route side in address order: a.example before b.example
                "k6/STP_035#2|STP_035|S8|11|stop_url|https://a.example/r|'S8' durağının stop_url değeri bir hat "
                "URL'siyle aynı; 2 durak aynı URL'yi kullanıyor: 'https://a.example/r'.|normalized_url=https://"
                "a.example/r|representative_stop_ids=S8,S9|stop_count=2",
                "k6/STP_035#3|STP_035|S0|9|stop_url|https://b.example/r|'S0' durağının stop_url değeri bir hat "
                "URL'siyle aynı; 1 durak aynı URL'yi kullanıyor: 'https://b.example/r'.|normalized_url=https://"
                "b.example/r|representative_stop_ids=S0|stop_count=1"}));
}

TEST(SharedStopUrls, EqualStopIdsKeepFileOrder) {
  AddressFeed f;
  f.agency("https://agency.example/");
  f.stop("S", "https://agency.example/");
  f.stop("S", "HTTPS://agency.example/");
  const auto out = f.run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("k6/STP_034#1|STP_034|S|2|stop_url|https://agency.example/|")) << out[0];
  EXPECT_TRUE(out[0].ends_with("representative_stop_ids=S,S|stop_count=2")) << out[0];
}

}  // namespace
