// Runs the web-platform-tests URL data (urltestdata.json) through the parser:
// every case without a base URL, and every case whose input is absolute so
// that its base plays no part.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/url/url.hpp"
#include "platform/utf8.hpp"
#include "tests/cpp/support/shared_dir.hpp"

namespace {

// A reader just big enough for the test data: strings keep their UTF-8 form,
// lone surrogates become U+FFFD as the USVString conversion of the original
// harness does.
struct Json {
  // The kind tells which field counts: text for a decoded string, for a number as written and for
  // true or false, items for an array, members for an object. Null leaves all three empty.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // Gives a null pointer for an absent key, and also for a value that is no object, since its
  // members are empty. The pointer leads into this value and is good only as long as it lives.
  const Json* get(const std::string& key) const {
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
};

// A recursive descent over one text with a single cursor, which value(), string() and hex4() all
// move forward. An empty optional or false means failure and is passed up to document(). The
// reader keeps a view only, so the text has to outlive it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  // The text has to be exactly one value: white space may follow it, but other bytes left over
  // make the whole document fail.
  std::optional<Json> document() {
    auto v = value();
    skip_ws();
    if (!v || p_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  std::optional<Json> value() {
    skip_ws();
    if (p_ >= s_.size()) return std::nullopt;
    Json j;
    const char c = s_[p_];
    if (c == '"') {
      j.kind = Json::Kind::String;
      if (!string(j.text)) return std::nullopt;
    } else if (c == '[') {
      j.kind = Json::Kind::Array;
      ++p_;
      skip_ws();
      // The empty array is settled before the loop, because the loop asks for a value first. That
      // also refuses "[1,]": after the comma value() meets the bracket, takes it for a number
      // without characters and fails. The comma expression steps over the bracket and then returns
      // j.
      if (peek(']')) return ++p_, j;
      for (;;) {
        auto item = value();
        if (!item) return std::nullopt;
        j.items.push_back(std::move(*item));
        skip_ws();
        if (peek(',')) {
          ++p_;
        } else if (peek(']')) {
          ++p_;
          return j;
        } else {
          return std::nullopt;
        }
      }
    } else if (c == '{') {
      j.kind = Json::Kind::Object;
      ++p_;
      skip_ws();
      if (peek('}')) return ++p_, j;
      for (;;) {
        skip_ws();
        std::string key;
        // string() skips one character unseen as the opening quote, so the quote has to be checked
        // before the call.
        if (!peek('"') || !string(key)) return std::nullopt;
        skip_ws();
        if (!peek(':')) return std::nullopt;
        ++p_;
        auto member = value();
        if (!member) return std::nullopt;
        // A repeated key replaces the earlier member, so the last one counts.
        j.members[key] = std::move(*member);
        skip_ws();
        if (peek(',')) {
          ++p_;
        } else if (peek('}')) {
          ++p_;
          return j;
        } else {
          return std::nullopt;
        }
      }
    } else if (s_.substr(p_, 4) == "null") {
      // Null is the default kind, so only the cursor has to move.
      p_ += 4;
    } else if (s_.substr(p_, 4) == "true") {
      j.kind = Json::Kind::Bool;
      j.text = "true";
      p_ += 4;
    } else if (s_.substr(p_, 5) == "false") {
      j.kind = Json::Kind::Bool;
      j.text = "false";
      p_ += 5;
    } else {
      // What starts no other value ends up here. The characters are kept as written and not
      // converted; if there are none, the byte at the cursor can't start a value.
      j.kind = Json::Kind::Number;
      while (p_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[p_]) != std::string_view::npos) {
        j.text.push_back(s_[p_++]);
      }
      if (j.text.empty()) return std::nullopt;
    }
    return j;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. On failure, at an
  // unknown escape or the end of the text, out may already hold the part decoded so far.
  bool string(std::string& out) {
    ++p_;  // opening quote
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (p_ >= s_.size()) return false;
      const char e = s_[p_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return false;
          std::uint32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
            const std::size_t save = p_;
            p_ += 2;
            const auto low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              // Each half carries ten bits. For D83D and DCA9 this is 0x10000 + (0x3D << 10) +
              // 0xA9 = 0x1F4A9.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              p_ = save;
            }
          }
          // A joined pair is at least 0x10000, so what is still in this range is a half without
          // its partner, high or low.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          platform::utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // Checks for four remaining characters up front, so the loop can read without a test. Each digit
  // shifts the earlier ones up by four bits: "00e9" goes 0, 0, 0xE, 0xE9. After a bad digit the
  // cursor is already past it, so a caller that wants to go on has to restore it.
  std::optional<std::uint32_t> hex4() {
    if (p_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  bool peek(char c) const { return p_ < s_.size() && s_[p_] == c; }

  std::string_view s_;
  std::size_t p_ = 0;
};

// The scheme of `s` as the parser would read it (lower case), after the
// same trimming; absent when there is none.
std::optional<std::string> leading_scheme(std::string_view raw, std::string* rest) {
  // Ends are trimmed first, then tabs and line breaks are dropped everywhere, so " ht\ntps:" reads
  // as https. The casts to unsigned char in the trimming keep UTF-8 bytes, negative where char is
  // signed, from counting as control characters.
  std::string s;
  std::size_t b = 0;
  std::size_t e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  for (std::size_t i = b; i < e; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') s.push_back(raw[i]);
  }
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') {
      if (rest) *rest = s.substr(i + 1);
      return scheme;
    }
    // Another character before the colon means that there is no scheme: "a/b:c" ends at the slash.
    // Adding 32 turns an ASCII capital into its small letter.
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return std::nullopt;
}

// True when a base URL would change nothing: the input has a scheme other
// than the base's, or is a special URL that starts its own authority.
bool base_plays_no_part(const std::string& input, const std::string& base) {
  std::string rest;
  const auto scheme = leading_scheme(input, &rest);
  // An input without a scheme is relative and can't be read without its base.
  if (!scheme) return false;
  const auto base_scheme = leading_scheme(base, nullptr);
  if (!base_scheme) return false;
  // With an http base, "https:x" has another scheme and stands alone, but "http:x" is resolved
  // against the base. Only special schemes have this relative form, so others count as absolute
  // even when both schemes are equal.
  if (*scheme != *base_scheme || !platform::url::is_special_scheme(*scheme)) return true;
  // In special URLs a backslash counts as a slash, so "http:\\\\x" with two backslashes starts an
  // authority as well.
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  return rest.size() >= 2 && slash(rest[0]) && slash(rest[1]);
}

// Cases that cannot pass here: ICU 72 carries the UTS #46 data of Unicode
// 15.0, and the test data follows the mapping table of Unicode 16.
struct KnownDifference {
  const char* input;
  const char* reason;
};
constexpr KnownDifference KNOWN_DIFFERENCES[] = {
    {"look\u180Eout.net", "U+180E is ignored in later UTS #46 data; disallowed in Unicode 15.0"},
    {"look\u206Bout.net", "U+206B is ignored in later UTS #46 data; disallowed in Unicode 15.0"},
    {"\u04C0.com", "U+04C0 maps to U+04CF in Unicode 16 UTS #46; disallowed in 15.0"},
    {"\U0002F868.com", "U+2F868 maps to U+36FC in Unicode 16 UTS #46; disallowed in 15.0"},
    {"\u2183.com", "U+2183 maps to U+2184 in Unicode 16 UTS #46; disallowed in 15.0"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF in Unicode 16 UTS #46; to \"ss\" in 15.0"},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF in Unicode 16 UTS #46; to \"ss\" in 15.0"},
};

bool is_known_difference(const std::string& input) {
  for (const auto& k : KNOWN_DIFFERENCES) {
    // The whole input has to match, so the same character in another domain needs a row of its
    // own, as U+1E9E has with .com and .foo.com.
    if (input == k.input) return true;
  }
  return false;
}

// The parts of a URL as the web's URL interface presents them, named like the keys in the test
// data so that they can be compared one by one.
struct Components {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Components components_of(const platform::url::Url& u) {
  Components c;
  c.href = platform::url::serialize(u);
  c.protocol = u.scheme + ":";
  c.username = u.username;
  c.password = u.password;
  c.hostname = u.host.value_or("");
  c.port = u.port ? std::to_string(*u.port) : "";
  // host carries the port and hostname doesn't: with port 8080 they are example.org:8080 and
  // example.org. Without a port both are equal.
  c.host = c.hostname + (u.port ? ":" + c.port : "");
  c.pathname = platform::url::serialize_path(u);
  // A query that is absent and one that is empty both give an empty text, without a bare question
  // mark; the fragment below is treated alike.
  c.search = u.query && !u.query->empty() ? "?" + *u.query : "";
  c.hash = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
  return c;
}

std::filesystem::path data_file(const char* name) { return test_support::shared_dir() / "testdata/url" / name; }

// A file that can't be read leaves the text empty, which document() refuses, so that failure comes
// back as an empty optional too. The result owns its strings and doesn't refer to the local text.
std::optional<Json> read_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  return JsonReader(text).document();
}

TEST(UrlConformance, WebPlatformTestsAbsoluteCases) {
  const auto file = data_file("urltestdata.json");
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no URL test data at " << file;
  const auto doc = read_json(file);
  ASSERT_TRUE(doc && doc->kind == Json::Kind::Array) << "unreadable test data";

  for (const Json& item : doc->items) {
    if (item.kind != Json::Kind::Object) continue;  // comments
    const std::string& input = item.get("input")->text;
    const Json* base = item.get("base");
    // A case whose base is absent or null goes straight to the parser, which is given the input
    // alone in either case.
    if (base && base->kind == Json::Kind::String) {
      if (!base_plays_no_part(input, base->text)) continue;
      // The harness parses the base first: a bad base fails the case whatever the input.
      if (!platform::url::parse(base->text)) continue;
    }
    if (is_known_difference(input)) continue;
    const auto parsed = platform::url::parse(input);
    SCOPED_TRACE("input: " + input);
    // The mere presence of the key marks an input that has to be refused; its value isn't looked
    // at. The message dereferences parsed only when the check fails, that is, when there is a URL
    // to show.
    if (item.get("failure")) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << platform::url::serialize(*parsed);
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "failed to parse; expected " << item.get("href")->text;
      // Goes on to the next case, since the comparisons below need a parsed URL.
      continue;
    }
    const Components got = components_of(*parsed);
    // EXPECT rather than ASSERT, so that one run lists all differing parts of a URL, each with the
    // input from the trace.
    EXPECT_EQ(got.href, item.get("href")->text);
    EXPECT_EQ(got.protocol, item.get("protocol")->text);
    EXPECT_EQ(got.username, item.get("username")->text);
    EXPECT_EQ(got.password, item.get("password")->text);
    EXPECT_EQ(got.host, item.get("host")->text);
    EXPECT_EQ(got.hostname, item.get("hostname")->text);
    EXPECT_EQ(got.port, item.get("port")->text);
    EXPECT_EQ(got.pathname, item.get("pathname")->text);
    EXPECT_EQ(got.search, item.get("search")->text);
    EXPECT_EQ(got.hash, item.get("hash")->text);
  }
}

// Domain to ASCII as the URL parser applies it to the host of "https://{input}/x".
TEST(UrlConformance, WebPlatformTestsDomainToAscii) {
  const auto file = data_file("toascii.json");
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no URL test data at " << file;
  const auto doc = read_json(file);
  ASSERT_TRUE(doc && doc->kind == Json::Kind::Array) << "unreadable test data";
  for (const Json& item : doc->items) {
    if (item.kind != Json::Kind::Object) continue;
    const std::string& input = item.get("input")->text;
    if (is_known_difference(input)) continue;
    SCOPED_TRACE("domain: " + input);
    // The scheme and the path are fixed, so the outcome depends on the input in the host's place.
    const auto parsed = platform::url::parse("https://" + input + "/x");
    const Json* output = item.get("output");
    // A null output means that the domain has to be refused, and with it the whole URL.
    if (output->kind == Json::Kind::Null) {
      EXPECT_FALSE(parsed.has_value()) << "host " << parsed->host.value_or("(none)");
    } else if (!parsed) {
      ADD_FAILURE() << "failed; expected host " << output->text;
    } else {
      EXPECT_EQ(parsed->host.value_or(""), output->text);
    }
  }
}

}  // namespace
