#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace platform::json {

// Arrays and objects nest at most this deep; the outermost counts as 1.
inline constexpr std::size_t MAX_DEPTH = 127;

// A syntax fault: where the reader could not go on, and why.
struct ParseError {
  std::string description;  // "expected value", "trailing characters", ...
  std::size_t line = 0;     // from 1
  std::size_t column = 0;   // bytes from the start of the line
  // "{description} at line {line} column {column}"
  std::string to_string() const;
};

// Reads one UTF-8 JSON document; only white space may surround it.
std::expected<Value, ParseError> parse(std::string_view text);

// The same for a document whose root must be an object: another root is
// described as "invalid type: {}, expected a map" at the position after its
// first token.
std::expected<Value, ParseError> parse_object(std::string_view text);

}  // namespace platform::json
