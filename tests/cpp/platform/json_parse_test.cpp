/*
 * Pins the JSON reader and writer to exact results, mostly by tables of an input and what has to
 * come of it. Malformed texts are compared by their full message with line and column, well-formed
 * ones by kind, value, decoded string or the compact text written back. Further tests cover the
 * demand for an object at the root, copying and moving of values, and the helpers that word type
 * and value errors. Since wording, positions and key order are compared literally, a change to one
 * of them shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace json = platform::json;

namespace {

// One input and the message it has to give. An empty error means that the text must be accepted,
// in both tables that use this type.
struct SyntaxCase {
  std::string text;
  std::string error;  // description with position
};

// The column is the count of bytes read on the line when the reader stops:
// the culprit's 1-based column, or the line length at the end of the text.
const SyntaxCase SYNTAX_CASES[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   \n  ", "EOF while parsing a value at line 2 column 2"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"[1] ]", "trailing characters at line 1 column 5"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"\\", "EOF while parsing a string at line 1 column 2"},
    {"[x]", "expected value at line 1 column 2"},
    {"[,1]", "expected value at line 1 column 2"},
    {"[tru]", "expected ident at line 1 column 5"},
    {"[nul", "EOF while parsing a value at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[\n1,\n]", "trailing comma at line 3 column 1"},
    {"[01]", "invalid number at line 1 column 3"},
    {"[-]", "invalid number at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"[1.]", "invalid number at line 1 column 4"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"[1e]", "invalid number at line 1 column 4"},
    {"[1e+", "EOF while parsing a value at line 1 column 4"},
    {"[.5]", "expected value at line 1 column 2"},
    {"[1e400]", "number out of range at line 1 column 6"},
    {"[-1.5e+9999]", "number out of range at line 1 column 11"},
    {"[1" + std::string(400, '0') + "]", "number out of range at line 1 column 402"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
    {"[\"\xc0\xaf\"]", "invalid unicode code point at line 1 column 3"},
    {"[\"\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 3"},
    {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"{\n  \"a\": 1,\n  \"b\": [1, 2 3]\n}", "expected `,` or `]` at line 3 column 14"},
    {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    {std::string(127, '[') + std::string(127, ']'), ""},
    {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    {std::string(127, '[') + "{", "recursion limit exceeded at line 1 column 128"},
};

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
  for (const auto& c : SYNTAX_CASES) {
    auto r = json::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().to_string();
    } else {
      // ASSERT rather than EXPECT, because an error can be read only from a failed result.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

// The texts are never closed, so a reader that got to their end would report an EOF error; the
// expected description shows that it gave up earlier. The last unit opens two levels at a time, an
// array and an object, which makes 200000 levels.
TEST(JsonParse, DeepNestingStopsAtTheLimitWithoutExhaustingTheStack) {
  for (const std::string& unit : {std::string("["), std::string("{\"a\":"), std::string("[{\"k\":")}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += unit;
    auto r = json::parse(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().description, "recursion limit exceeded");
  }
}

// The spelling decides the kind, not the value: "1.0" and "1e2" are floats although they are
// whole. Plain digits stay Unsigned up to 2^64-1 and negative ones Integer down to -2^63; one step
// past either limit gives a Float. "-0" is a Float too, since an integer can't keep the sign of
// zero.
TEST(JsonParse, NumbersAreTypedByHowTheyAreWritten) {
  struct Case {
    const char* text;
    json::Kind kind;
    double value;
  };
  // As doubles, 18446744073709551615 and 18446744073709551616 are the same number, so only the
  // kind tells those two rows apart; the two rows around -2^63 work alike. Numbers too small for a
  // double become zero and keep their sign, as "-123.456e-789" does with -0.0.
  const Case cases[] = {
      {"0", json::Kind::Unsigned, 0},
      {"42", json::Kind::Unsigned, 42},
      {"-1", json::Kind::Integer, -1},
      {"-0", json::Kind::Float, -0.0},
      {"1.0", json::Kind::Float, 1},
      {"1e2", json::Kind::Float, 100},
      {"1E+2", json::Kind::Float, 100},
      {"25e-1", json::Kind::Float, 2.5},
      {"18446744073709551615", json::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", json::Kind::Float, 18446744073709551616.0},
      {"-9223372036854775808", json::Kind::Integer, -9223372036854775808.0},
      {"-9223372036854775809", json::Kind::Float, -9223372036854775809.0},
      {"0.1", json::Kind::Float, 0.1},
      {"1.7976931348623157e308", json::Kind::Float, 1.7976931348623157e308},
      {"4.9e-324", json::Kind::Float, 4.9e-324},
      {"1e-400", json::Kind::Float, 0},
      {"-123.456e-789", json::Kind::Float, -0.0},
      {"0.4e-00669999999999999999999999999999", json::Kind::Float, 0},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    ASSERT_TRUE(r->as_f64().has_value());
    EXPECT_EQ(*r->as_f64(), c.value) << c.text;
    // -0.0 compares equal to 0.0, so the check above can't see a lost sign.
    EXPECT_EQ(std::signbit(*r->as_f64()), std::signbit(c.value)) << c.text;
  }
  // as_f64 rounds the largest unsigned value, so both integer limits are read again through the
  // exact accessors.
  EXPECT_EQ(json::parse("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  // as_u64 doesn't convert: it is empty for a negative number and also for a float with a whole
  // value.
  EXPECT_FALSE(json::parse("-1")->as_u64().has_value());
  EXPECT_FALSE(json::parse("1.0")->as_u64().has_value());
}

TEST(JsonParse, StringsDecodeEscapesAndPairs) {
  struct Case {
    std::string text;
    std::string value;
  };
  // The zero byte needs the explicit length 2, because a string built from the bare literal would
  // end before it. The two plain texts are exactly 14 and 15 bytes long, the second by way of its
  // double space.
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u00C9")", "\xc3\xa9\xc3\x89"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000x")", std::string("\0x", 2)},
      {R"("fourteen bytes")", "fourteen bytes"},
      {R"("fifteen  bytes!")", "fifteen  bytes!"},
      {R"("a longer text with an escape\n in it")", "a longer text with an escape\n in it"},
      {"\"\xe6\x97\xa5\xf0\x9f\x98\x80\"", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    ASSERT_TRUE(r->as_string());
    EXPECT_EQ(*r->as_string(), c.value) << c.text;
  }
}

// Keys are ordered by their bytes: B is 0x42, a is 0x61, b is 0x62, and é starts with 0xC3 and so
// comes last. The key b is given twice, as 1 and then 3, and leaves one member with the value 3.
TEST(JsonParse, ObjectsKeepKeysInByteOrderAndTheLastDuplicate) {
  auto r = json::parse(R"({"b":1,"a":{"y":true,"x":null},"\u00e9":[],"B":2,"b":3})");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->as_object());
  std::vector<std::string> keys;
  for (const auto& m : *r->as_object()) keys.push_back(std::string(m.key()));
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  EXPECT_EQ(r->find("b")->as_u64(), 3u);
  // A member that holds null is found like others, whereas an absent key gives a null pointer, so
  // a chained find needs the key to exist.
  EXPECT_EQ(r->find("a")->find("x")->kind(), json::Kind::Null);
  EXPECT_EQ(r->find("zz"), nullptr);
  EXPECT_EQ(json::compact(*r), R"({"B":2,"a":{"x":null,"y":true},"b":3,"é":[]})");
}

// An array is refused at its opening bracket, before its content is read: "[1, 2" gives column 0
// and no EOF error. A scalar is read first and the column is its end, so "42 x" stops at column 2
// and the x is not reported. Scalars that are themselves broken, such as "nul", keep their syntax
// error. The message describes the value and not its spelling, which is why -2.50 shows as -2.5.
TEST(JsonParse, RootObjectRequirementDescribesTheOtherRoot) {
  const SyntaxCase cases[] = {
      {" { } ", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1, 2", "invalid type: sequence, expected a map at line 1 column 0"},
      {"  []", "invalid type: sequence, expected a map at line 1 column 2"},
      {"42 x", "invalid type: integer `42`, expected a map at line 1 column 2"},
      {"-2.50", "invalid type: floating point `-2.5`, expected a map at line 1 column 5"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a map at line 1 column 4"},
      {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected a map at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_object(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value() && r->is_object()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

TEST(JsonValue, CopiesAreDeepAndMovesLeaveNull) {
  auto r = json::parse(R"({"id":"a text longer than fourteen bytes","ring":[[1,2],[3.5,-4]],"s":"short"})");
  ASSERT_TRUE(r.has_value());
  // Taken before the move, the copy later serves as the reference for the moved value, when *r no
  // longer has the content.
  json::Value copy = *r;
  EXPECT_EQ(copy, *r);
  json::Value moved = std::move(*r);
  // Reading r after the move is intended: the source has to be left as a null value, not in some
  // unspecified state.
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(*moved.find("id")->as_string(), "a text longer than fourteen bytes");
  EXPECT_EQ(*moved.find("s")->as_string(), "short");
  EXPECT_EQ(moved.find("ring")->as_array()->size(), 2u);
  EXPECT_EQ((*moved.find("ring")->as_array())[1].as_array()->back().as_i64(), -4);
  // Built members go through the same rules as parsed ones: given as b, a, b, they end up sorted,
  // with the last b and its value 2.
  auto built = json::Value::object({json::Member("b", json::Value(true)), json::Member("a", json::Value()),
                                    json::Member("b", json::Value(std::uint64_t{2}))});
  EXPECT_EQ(json::compact(built), R"({"a":null,"b":2})");
  // Assigns over a value that already holds a nested tree. The old content has to go completely,
  // while moved, equal to it until now, must stay as it was.
  copy = built;
  EXPECT_EQ(copy, built);
  EXPECT_NE(copy, moved);
}

// Each value is written in two ways. The compact form keeps a float recognizable, as in 5.0, and
// changes to an exponent below 0.00001 and from 1e16 on. The description drops the .0 and writes
// the digits out, so 1e-6 becomes 0.000001.
TEST(JsonWrite, CompactFormAndValueDescriptions) {
  struct Case {
    const char* text;
    const char* compact;
    // A null pointer skips the check of the description, as for 1e300, which written out has 301
    // digits.
    const char* unexpected;
  };
  const Case cases[] = {
      {"null", "null", "null"},
      {"false", "false", "boolean `false`"},
      {"-7", "-7", "integer `-7`"},
      {"18446744073709551615", "18446744073709551615", "integer `18446744073709551615`"},
      {"5.0", "5.0", "floating point `5`"},
      {"-0", "-0.0", "floating point `-0`"},
      {"0.001", "0.001", "floating point `0.001`"},
      {"0.00001", "0.00001", "floating point `0.00001`"},
      {"0.000001", "1e-6", "floating point `0.000001`"},
      {"1234.5678", "1234.5678", "floating point `1234.5678`"},
      {"1e15", "1000000000000000.0", "floating point `1000000000000000`"},
      {"1e16", "1e16", "floating point `10000000000000000`"},
      {"1.5e-7", "1.5e-7", "floating point `0.00000015`"},
      {"1e300", "1e300", nullptr},
      {"123456789012345678901", "1.2345678901234568e20", "floating point `123456789012345680000`"},
      {R"("a\"\\\n\u0001\u007f/é")", "\"a\\\"\\\\\\n\\u0001\x7f/\xc3\xa9\"",
       "string \"a\\\"\\\\\\n\\u{1}\\u{7f}/\xc3\xa9\""},
      {R"("tab\there\u0000\u00a0\u0301")", "\"tab\\there\\u0000\xc2\xa0\xcc\x81\"",
       "string \"tab\\there\\0\\u{a0}\\u{301}\""},
      {"[1, [true], {}]", "[1,[true],{}]", "sequence"},
      {R"({"k": "v"})", R"({"k":"v"})", "map"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(json::compact(*r), c.compact) << c.text;
    if (c.unexpected) {
      EXPECT_EQ(json::unexpected(*r), c.unexpected) << c.text;
    }
  }
  // The wording depends on the number of choices: three are listed after "one of", two are joined
  // by "or".
  const std::string_view profiles[] = {"auto", "v3", "v4"};
  EXPECT_EQ(json::unknown_variant("V4", profiles), "unknown variant `V4`, expected one of `auto`, `v3`, `v4`");
  EXPECT_EQ(json::unknown_variant("x", std::span(profiles).first(2)), "unknown variant `x`, expected `auto` or `v3`");
  EXPECT_EQ(json::invalid_type(json::Value(std::string_view("x")), "a sequence"),
            "invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(json::invalid_value(json::Value(std::int64_t{-1}), "u32"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::invalid_length(3, "fewer elements in array"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json::missing_field("route_id"), "missing field `route_id`");
  // Texts the reader did not make may be no UTF-8: each invalid part shows
  // as U+FFFD, so the message itself stays UTF-8.
  EXPECT_EQ(json::quoted("a\xC3"), "\"a\xEF\xBF\xBD\"");
  // The lone continuation byte 80 gives one mark, and E6 97 A5 is a valid character and stays. ED
  // A0 80 would encode a surrogate, so ED may not be followed by A0 and each of the three bytes
  // counts as a part of its own, giving three marks.
  EXPECT_EQ(json::quoted("\x80\xE6\x97\xA5\xED\xA0\x80"),
            "\"\xEF\xBF\xBD\xE6\x97\xA5\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
