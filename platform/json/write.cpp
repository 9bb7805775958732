#include "platform/json/write.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/number_format.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace platform::json {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Works on bytes, not characters: runs without escapes are copied in one piece, and bytes from
// 0x80 up pass through as they are. UTF-8 therefore stays intact, but invalid input is not
// replaced as it is in quoted.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + from, i - from);
    from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Only control bytes below 0x20 get here, so two hex digits after "00" are enough.
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(s.data() + from, s.size() - from);
  out += '"';
}

// Shortest digits, positional for decimal exponents -5..15 with at least one
// decimal, otherwise d.ddde[-]x.
void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const char* e = std::find(buf, r.ptr, 'e');
  std::string digits;
  for (const char* p = buf; p != e; ++p)
    if (*p != '.') digits += *p;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = 0;
  // from_chars accepts a minus sign but no plus, so the plus in a text such as "1e+16" is skipped
  // first.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp10);
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - n + 1;  // value = digits x 10^k
  const int kk = n + k;         // 10^(kk-1) <= value < 10^kk
  if (std::signbit(v)) out += '-';
  // Whole numbers: 1500 has digits "15" and exp10 3, so k is 2 and kk is 4, giving "1500.0". The
  // limit of 16 keeps 1e15 positional and sends 1e16 to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, so it splits into "12"
    // and "5".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // 0.001 has kk -2 and gets two zeros before its digit; 1e-6 has kk -5 and takes the exponent
    // form instead.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

bool printable(char32_t cp) {
  if (cp < 0x20) return false;
  // This shortcut also admits the plain space, which the category test below would reject along
  // with U+00A0. 0x7F is left to that test and fails it as a control character.
  if (cp < 0x7F) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

// The accessors are dereferenced without a check because the switch has already fixed the kind.
// Each nesting level costs one more call, so stack use grows with the depth of the value.
void append_compact(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += *v.as_bool() ? "true" : "false";
      return;
    case Kind::Integer:
      out += std::to_string(*v.as_i64());
      return;
    case Kind::Unsigned:
      out += std::to_string(*v.as_u64());
      return;
    case Kind::Float:
      append_float(out, *v.as_f64());
      return;
    case Kind::String:
      append_escaped(out, *v.as_string());
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const Member& m : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_escaped(out, m.key());
        out += ':';
        append_compact(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

std::string compact(const Value& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

std::string plain_float(double v) { return platform::number_format::shortest(v); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // A text that is not UTF-8 shows U+FFFD for each invalid part: the
  // message stays UTF-8, which the caller's string needs.
  platform::unicode::for_each_char(text, [&](char32_t cp) {
    switch (cp) {
      case U'\0':
        out += "\\0";
        return;
      case U'\t':
        out += "\\t";
        return;
      case U'\r':
        out += "\\r";
        return;
      case U'\n':
        out += "\\n";
        return;
      case U'"':
        out += "\\\"";
        return;
      case U'\\':
        out += "\\\\";
        return;
      default:
        break;
    }
    if (printable(cp) && !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) {
      platform::utf8::append(out, cp);
      return;
    }
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
  });
  out += '"';
  return out;
}

// Scalars carry their value into the message, strings in full; arrays and objects give only a type
// word, so their contents never lengthen it.
std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + std::to_string(*v.as_i64()) + "`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(*v.as_u64()) + "`";
    case Kind::Float:
      return "floating point `" + plain_float(*v.as_f64()) + "`";
    case Kind::String:
      return "string " + quoted(*v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  // The std::string picks the text overload, because a Value can be made from text only
  // explicitly; this is no call to itself.
  return invalid_value(unexpected(found), expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  // An empty list needs its own sentence, or the text would end in "one of " with nothing after
  // it.
  if (variants.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += variants[i];
    out += '`';
  }
  return out;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

}  // namespace platform::json
