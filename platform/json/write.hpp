#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

// Texts made from values: compact JSON, and the descriptions of values that do
// not fit the type a reader wanted (the data-error texts).
namespace platform::json {

// Compact JSON: keys in their stored order, strings with only the quote, the
// backslash and control characters escaped, floats as "100.0", "0.001",
// "1e16", "1.5e-7" (non-finite as null).
std::string compact(const Value& v);
void append_compact(std::string& out, const Value& v);

// A float's shortest round-trip digits without exponent: 5.0 -> "5",
// 0.25 -> "0.25", 1e20 -> "100000000000000000000".
std::string plain_float(double v);

// A text in double quotes with backslash escapes (\", \\, \n, \t, \r, \0 and
// \u{..} for unprintable characters).
std::string quoted(std::string_view text);

// The value as data errors name it: "null", "boolean `true`", "integer `-3`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Value& v);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `{name}`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "missing field `{name}`"
std::string missing_field(std::string_view name);

}  // namespace platform::json
