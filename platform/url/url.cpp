/*
 * Parses an absolute URL into a Url and writes a Url back as text. parse passes the input through
 * preprocess, which repairs the UTF-8 and drops ignorable characters, and then to run, a state
 * machine that takes one byte per step plus a final END step. Several states collect bytes in one
 * shared buffer and must empty it before handing over, except where a drive letter is passed on to
 * the path. A state that meets a character meant for its successor moves p back, so the loop
 * delivers that character again. There is no base URL, so input without a scheme fails.
 */
#include "platform/url/url.hpp"

#include <unicode/utf8.h>

#include "platform/url/host.hpp"

namespace platform::url {
namespace {

// ---------------------------------------------------------------------------
// Percent-encode sets. Every byte above 0x7E belongs to all of them, so
// encoding byte by byte equals encoding the UTF-8 form of each code point.

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input pass through unchanged: "%20" does
// not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    // Special schemes also encode the single quote in a query; the rest of the set equals Query.
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '|';
  }
  return true;
}

// Writes the byte itself or "%" and two upper-case hex digits, so the bytes C3 A9 of "é" come out
// as "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0xF]);
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
char to_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Accepts '|' as well as ':' after the letter; the Path state rewrites '|' to ':' when it stores
// the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Dots may be written as "%2e" in either case, and the Path state compares its segments in that
// still-encoded form.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// Preprocessing: UTF-8 repair, C0-control-or-space trimming, tab and newline
// removal.

std::string preprocess(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  const char* s = raw.data();
  auto i = static_cast<std::int32_t>(begin);
  const auto n = static_cast<std::int32_t>(end);
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Tabs and line breaks vanish wherever they stand, so "ht\ntp:" with a real line break reads
      // as "http:".
      if (b != '\t' && b != '\n' && b != '\r') out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const std::int32_t start = i;
    UChar32 cp = 0;
    // Advances i past the character, or past the ill-formed bytes with a negative cp, so the loop
    // moves on in both cases.
    U8_NEXT(s, i, n, cp);
    if (cp < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The state machine.

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Negative, so no input byte from 0 to 255 can equal it, and a NUL byte is ordinary input.
constexpr int END = -1;

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leaves url untouched on failure. Schemes that are not special get the opaque host rules.
bool set_host(Url& url, std::string_view buffer, bool special) {
  std::optional<ParsedHost> host = parse_host(buffer, !special);
  if (!host) return false;
  url.host = std::move(host->text);
  url.host_kind = host->kind;
  return true;
}

std::optional<Url> run(const std::string& in) {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;
  const auto size = static_cast<std::ptrdiff_t>(in.size());

  // Runs up to and including size so that each state sees END and can flush its buffer. p is
  // signed and is moved back by states that want a character, or END, delivered again.
  for (std::ptrdiff_t p = 0; p <= size; ++p) {
    const int c = p < size ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : END;
    auto remaining_starts_with = [&](char ch) { return p + 1 < size && in[static_cast<std::size_t>(p + 1)] == ch; };
    // A backslash acts as a slash only for special schemes; elsewhere it is ordinary text.
    const bool is_slash = c == '/' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        if (c != END && is_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(to_lower(static_cast<unsigned char>(c)));
          state = State::Scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base URL
        }
        break;

      case State::Scheme:
        if (c != END && (is_alpha(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c)) ||
                         c == '+' || c == '-' || c == '.')) {
          buffer.push_back(to_lower(static_cast<unsigned char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            // Steps over the slash that the look-ahead has just seen, so PathOrAuthority starts
            // with the character after it.
            ++p;
          } else {
            url.opaque_path = true;
            // An opaque path is kept as the single element path[0], which the OpaquePath state
            // appends to without checking.
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          // The slash before this character is already consumed, so the character itself begins
          // the first path segment.
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // A second '@' shows that the first one belonged to the user info. In "a@b@c" the first
          // adds "a" to the username and the second adds "%40b", which gives "a%40b" with the host
          // "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first colon separates name and password. Later ones are encoded, so
            // "u:p:q@h" has the password "p%3Aq".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == END || is_slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons between brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          if (!set_host(url, buffer, special)) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (c == END || is_slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          if (!set_host(url, buffer, special)) return std::nullopt;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (c != END && is_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == END || is_slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit keeps port small, so a long run of digits cannot overflow
              // it.
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url.scheme);
            if (def && *def == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = std::string();
        url.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first
            // path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            url.host_kind = HostKind::Empty;
            state = State::PathStart;
          } else {
            if (!set_host(url, buffer, special)) return std::nullopt;
            // Compared after set_host, which lower-cases domains, so "LOCALHOST" is emptied as
            // well.
            if (url.host == "localhost") {
              url.host = std::string();
              url.host_kind = HostKind::Empty;
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != END) {
          // One leading slash is consumed, since serialize_path writes a slash before each
          // segment. At END nothing happens and the path stays empty.
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == END || is_slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // Dots at the end of the path leave an empty segment, which keeps the trailing slash:
            // "/a/b/.." gives "/a/". When a slash follows, the next segment comes by itself, so
            // "/a/../b" gives "/b".
            if (!is_slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!is_slash) url.path.emplace_back();
          } else {
            // Only the first segment of a file path is treated as a drive letter, so "C|" becomes
            // "C:" there and nowhere else.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          // Set to an empty string, not left absent, so that a bare "?" survives serialisation.
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before "?" or "#" is encoded so that the path does
          // not end in a space that a later re-parse would trim away.
          url.path[0].append(remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ");
        } else if (c != END) {
          append_encoded(url.path[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == END) {
          const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
          // Encoding waits until the query is complete, then appends to the string that was set on
          // entering this state.
          for (const char ch : buffer) append_encoded(*url.query, static_cast<unsigned char>(ch), set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // There is no way out of this state, so a further '#' becomes part of the fragment.
        if (c != END) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
  }
  return url;
}

}  // namespace

// Compares exactly and so expects lower case, which run ensures while it collects the scheme.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse(std::string_view input) { return run(preprocess(input)); }

std::string serialize_path(const Url& url) {
  // An opaque path is written as it is, without a leading slash.
  if (url.opaque_path) return url.path.empty() ? std::string() : url.path[0];
  std::string out;
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.host) {
    out.append("//");
    // The '@' is written when either part is present, so a password without a name gives ":p@".
    if (!url.username.empty() || !url.password.empty()) {
      out.append(url.username);
      if (!url.password.empty()) {
        out.push_back(':');
        out.append(url.password);
      }
      out.push_back('@');
    }
    out.append(*url.host);
    if (url.port) {
      out.push_back(':');
      out.append(std::to_string(*url.port));
    }
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from re-parsing with a host.
    out.append("/.");
  }
  out.append(serialize_path(url));
  if (url.query) {
    out.push_back('?');
    out.append(*url.query);
  }
  if (url.fragment) {
    out.push_back('#');
    out.append(*url.fragment);
  }
  return out;
}

}  // namespace platform::url
