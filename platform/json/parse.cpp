/*
 * Parses JSON text into a Value tree by recursive descent, in one pass and without a separate
 * tokenizer. A Reader keeps one position in the input; value() looks at the next byte and hands
 * over to the method for that kind, and array() and object() call value() again for their
 * contents. Each parsing step returns false on a fault, after storing the message and position in
 * err_, and callers pass that false straight up. The two entry functions then turn it into a
 * ParseError. A Reader serves one document, as a failed parse leaves its stacks partly filled.
 */
#include "platform/json/parse.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/json/write.hpp"

namespace platform::json {

std::string ParseError::to_string() const {
  std::string out = description;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_LIST_COMMA = "expected `,` or `]`";
constexpr std::string_view EXPECTED_OBJECT_COMMA = "expected `,` or `}`";
constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

// The error position is the count of bytes read: faults found on a byte
// already consumed point at it, faults found by looking ahead point one past
// the current position (so both name the 1-based column of the culprit).
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text.data()), n_(text.size()) {}

  bool document(Value& out) {
    if (!value(out, 0)) return false;
    return end();
  }

  // Looks at the first byte to tell an object from other roots. A scalar root is read in full
  // first, so a malformed one reports its own syntax fault and a good one is described by its
  // value. An array is refused without being read, so faults inside it are not reported.
  bool object_document(Value& out) {
    int c = skip_ws();
    if (c < 0) return peek_fail(EOF_VALUE);
    if (c == '{') return document(out);
    Value found;
    switch (c) {
      case 'n':
      case 't':
      case 'f':
      case '-':
      case '"':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!value(found, 0)) return false;
        return fail(invalid_type(found, "a map"));
      case '[':
        return fail_at(invalid_type(Value::array({}), "a map"), pos_);
      default:
        return peek_fail(EXPECTED_VALUE);
    }
  }

  // Moves the error out, so it is meant to be called once, after a parse has returned false.
  ParseError take_error() { return std::move(err_); }

 private:
  const char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  ParseError err_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::string scratch_;

  bool fail_at(std::string_view what, std::size_t index) {
    err_.description.assign(what);
    err_.line = 1;
    err_.column = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (s_[i] == '\n') {
        ++err_.line;
        err_.column = 0;
      } else {
        ++err_.column;
      }
    }
    return false;
  }
  bool fail(std::string_view what) { return fail_at(what, pos_); }
  // Counts the byte being looked at, but stops at n_ so that a fault at the end of input does not
  // point beyond it.
  bool peek_fail(std::string_view what) { return fail_at(what, pos_ + 1 < n_ ? pos_ + 1 : n_); }

  // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1 that
  // marks the end.
  int peek() const { return pos_ < n_ ? static_cast<unsigned char>(s_[pos_]) : -1; }

  int skip_ws() {
    while (pos_ < n_) {
      char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }

  bool end() {
    if (skip_ws() >= 0) return peek_fail(TRAILING_CHARACTERS);
    return true;
  }

  // depth is the number of containers already open around this value. Leading white space is
  // skipped here, so callers need not do it.
  bool value(Value& out, std::size_t depth) {
    int c = skip_ws();
    if (c < 0) return peek_fail(EOF_VALUE);
    switch (c) {
      case 'n':
        ++pos_;
        // The first letter is already consumed, so ident() checks just the rest of the word.
        if (!ident("ull")) return false;
        out = Value();
        return true;
      case 't':
        ++pos_;
        if (!ident("rue")) return false;
        out = Value(true);
        return true;
      case 'f':
        ++pos_;
        if (!ident("alse")) return false;
        out = Value(false);
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(out);
      case '"': {
        ++pos_;
        std::string_view text;
        if (!string(text)) return false;
        // The Value copies the text, which may lie in scratch_ and be overwritten by the next
        // string.
        out = Value(text);
        return true;
      }
      case '[':
        // The root has depth 0, so the 127th nested bracket arrives with depth 126 and passes,
        // while the 128th arrives with 127 and is refused. This also bounds the recursion on the
        // call stack.
        if (depth == MAX_DEPTH) return peek_fail(RECURSION_LIMIT);
        ++pos_;
        return array(out, depth + 1);
      case '{':
        if (depth == MAX_DEPTH) return peek_fail(RECURSION_LIMIT);
        ++pos_;
        return object(out, depth + 1);
      default:
        return peek_fail(EXPECTED_VALUE);
    }
  }

  // Does not look at what follows the word: "nullx" passes here, and the x is reported by whoever
  // reads on, at the root by end().
  bool ident(std::string_view rest) {
    for (char want : rest) {
      if (pos_ >= n_) return fail(EOF_VALUE);
      char got = s_[pos_++];
      if (got != want) return fail(EXPECTED_IDENT);
    }
    return true;
  }

  // Items and members gather on shared stacks first so that each container
  // is allocated once at its final size.
  bool array(Value& out, std::size_t depth) {
    // Entries below mark belong to the enclosing arrays and must stay untouched. For [1,[2,3]] the
    // outer mark is 0 and 1 is pushed; the inner mark is 1, 2 and 3 are pushed, built into an
    // array and cut off again, and the inner array is then pushed as the outer's second item.
    const std::size_t mark = items_.size();
    bool first = true;
    for (;;) {
      int c = skip_ws();
      if (c < 0) return peek_fail(EOF_LIST);
      if (c == ']') break;
      if (first) {
        first = false;
      } else if (c == ',') {
        ++pos_;
        c = skip_ws();
        // Checked here because value() would report the bracket as "expected value" instead.
        if (c == ']') return peek_fail(TRAILING_COMMA);
        if (c < 0) return peek_fail(EOF_VALUE);
      } else {
        return peek_fail(EXPECTED_LIST_COMMA);
      }
      Value item;
      if (!value(item, depth)) return false;
      items_.push_back(std::move(item));
    }
    ++pos_;
    // The items are moved out of the stack, so the resize below drops emptied entries. It has to
    // come after the build.
    out = Builder::array_from(std::span(items_).subspan(mark));
    items_.resize(mark);
    return true;
  }

  bool object(Value& out, std::size_t depth) {
    const std::size_t mark = members_.size();
    bool first = true;
    for (;;) {
      int c = skip_ws();
      if (c < 0) return peek_fail(EOF_OBJECT);
      if (c == '}') break;
      if (first) {
        first = false;
        // string() expects the opening quote to be consumed already, so the quote has to be
        // confirmed before stepping over it.
        if (c != '"') return peek_fail(KEY_MUST_BE_STRING);
      } else if (c == ',') {
        ++pos_;
        c = skip_ws();
        if (c == '}') return peek_fail(TRAILING_COMMA);
        if (c < 0) return peek_fail(EOF_VALUE);
        if (c != '"') return peek_fail(KEY_MUST_BE_STRING);
      } else {
        return peek_fail(EXPECTED_OBJECT_COMMA);
      }
      ++pos_;
      std::string_view key;
      if (!string(key)) return false;
      // The member is built from the key before the value is read, because a string inside that
      // value may overwrite scratch_, where the key text can lie.
      Member m(key, Value());
      c = skip_ws();
      if (c < 0) return peek_fail(EOF_OBJECT);
      if (c != ':') return peek_fail(EXPECTED_COLON);
      ++pos_;
      if (!value(m.value, depth)) return false;
      members_.push_back(std::move(m));
    }
    ++pos_;
    auto gathered = std::span(members_).subspan(mark);
    // normalize() sorts this object's members in place and returns how many remain after
    // duplicates are dropped; just those go into the object. {"b":1,"a":2,"b":3} yields a:2 and
    // b:3. The resize then discards the leftovers too.
    out = Builder::object_from(gathered.first(normalize(gathered)));
    members_.resize(mark);
    return true;
  }

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // Reads the number token, then types it: a plain integer that fits stays an
  // integer, everything else is read as the correctly rounded double.
  bool number(Value& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= n_) return fail(EOF_VALUE);
    char first = s_[pos_++];
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (first == '0') {
      // A leading zero must stand alone: "0" and "0.5" are accepted, "01" is a fault at column 2.
      if (is_digit(peek())) return peek_fail(INVALID_NUMBER);
    } else if (first >= '1' && first <= '9') {
      magnitude = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek())) {
        auto d = static_cast<std::uint64_t>(s_[pos_] - '0');
        if (!overflow) {
          // Tests whether magnitude * 10 + d would exceed the 64-bit maximum 18446744073709551615
          // without computing it. With magnitude 1844674407370955161, a d of 5 still fits, while
          // for 6 the limit drops to 1844674407370955160 and overflow is set. Later digits are
          // still consumed, since the token has to be read to its end.
          if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            overflow = true;
          else
            magnitude = magnitude * 10 + d;
        }
        ++pos_;
      }
    } else {
      return fail(INVALID_NUMBER);
    }
    // An integer too large for 64 bits is not a fault; it becomes a double.
    bool is_float = overflow;
    std::int64_t exponent = 0;
    bool exponent_negative = false;
    if (peek() == '.') {
      is_float = true;
      ++pos_;
      if (!is_digit(peek())) return peek_fail(pos_ < n_ ? INVALID_NUMBER : EOF_VALUE);
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+') {
        ++pos_;
      } else if (peek() == '-') {
        exponent_negative = true;
        ++pos_;
      }
      if (pos_ >= n_) return fail(EOF_VALUE);
      if (!is_digit(static_cast<unsigned char>(s_[pos_]))) {
        // The bad byte is consumed first so that fail() points at it.
        ++pos_;
        return fail(INVALID_NUMBER);
      }
      while (is_digit(peek())) {
        // Saturates far beyond any finite double's exponent.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (s_[pos_] - '0');
        ++pos_;
      }
    }
    if (!is_float) {
      if (!negative) {
        out = Value(magnitude);
      } else if (magnitude == 0) {
        // An integer cannot hold the sign of -0, so it is stored as a double.
        out = Value(-0.0);
      } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // Subtracting in unsigned arithmetic avoids negating a signed value that may not fit: a
        // magnitude of 2^63 becomes exactly the smallest 64-bit integer. One more than that,
        // -9223372036854775809, takes the branch below and is read as a double.
        out = Value(static_cast<std::int64_t>(0 - magnitude));
      } else {
        is_float = true;
      }
      if (!is_float) return true;
    }
    double d = 0;
    if (fast_float(start, exponent_negative ? -exponent : exponent, d)) {
      // fast_float() skips the minus sign, so it is applied here. from_chars() below gets the
      // token with its sign and needs no such step.
      out = Value(negative ? -d : d);
      return true;
    }
    auto r = std::from_chars(s_ + start, s_ + pos_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range either way: decide by the decimal magnitude whether it
      // overflowed (a fault) or underflowed (zero, as IEEE rounding gives).
      if (overflows(start, exponent_negative ? -exponent : exponent)) return fail(NUMBER_OUT_OF_RANGE);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s_ + pos_) {
      return fail(INVALID_NUMBER);
    }
    // An infinite result is refused as well, so a number that parses is finite.
    if (std::isinf(d)) return fail(NUMBER_OUT_OF_RANGE);
    out = Value(d);
    return true;
  }

  // Exact when the digits fit in 2^53 and the power of ten is itself exact:
  // one correctly rounded multiplication or division.
  bool fast_float(std::size_t start, std::int64_t exponent, double& out) const {
    // The table ends at 1e22 because that is the largest power of ten a double holds exactly.
    static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t digits = 0;
    int count = 0;
    std::int64_t scale = exponent;
    bool in_fraction = false;
    for (std::size_t i = start; i < pos_; ++i) {
      char c = s_[i];
      if (c == '-') continue;
      if (c == '.') {
        in_fraction = true;
        continue;
      }
      if (c == 'e' || c == 'E') break;
      // Leading zeros do not count as digits, so 0.0025 has two. At most 15 digits keep the value
      // below 10^15 and thus below 2^53, where the conversion to double is exact.
      if (count > 0 || c != '0') ++count;
      if (count > 15) return false;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      // Each fraction digit moves the decimal point by one: 0.0025 gives digits 25 and scale -4,
      // hence 25 / 1e4. Zeros right after the point count here as well.
      if (in_fraction) --scale;
    }
    if (scale < -22 || scale > 22) return false;
    double v = static_cast<double>(digits);
    out = scale < 0 ? v / POW10[-scale] : v * POW10[scale];
    return true;
  }

  // Whether the token [start, pos_) with the given exponent is at least 1.
  bool overflows(std::size_t start, std::int64_t exponent) const {
    // For 1e400 there is one integer digit and the first nonzero index is 0, so the sum is 1 - 1 -
    // 0 + 400 = 400 and the number overflowed. For 0.001e-400 it is 1 - 1 - 3 - 400 = -403, an
    // underflow.
    std::int64_t int_digits = 0;
    std::int64_t first_nonzero = -1;  // position among all mantissa digits
    std::int64_t index = 0;
    bool in_fraction = false;
    for (std::size_t i = start; i < pos_; ++i) {
      char c = s_[i];
      if (c == '-') continue;
      if (c == '.') {
        in_fraction = true;
        continue;
      }
      if (c == 'e' || c == 'E') break;
      if (!in_fraction) ++int_digits;
      if (c != '0' && first_nonzero < 0) first_nonzero = index;
      ++index;
    }
    // A mantissa of nothing but zeros is zero whatever its exponent, so it cannot overflow.
    if (first_nonzero < 0) return false;
    // The first significant digit stands at 10^(int_digits - 1 - first_nonzero).
    return int_digits - 1 - first_nonzero + exponent >= 0;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& out) {
    if (n_ - pos_ < 4) {
      // With fewer than four bytes left the fault is placed at the end of the input, even if one
      // of those bytes is no hex digit.
      pos_ = n_;
      return fail(EOF_STRING);
    }
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(s_[pos_++]);
      if (h < 0) return fail(INVALID_ESCAPE);
      v = v * 16 + static_cast<unsigned>(h);
    }
    out = v;
    return true;
  }

  // Expects a code point up to U+10FFFF that is no surrogate, which unicode_escape() ensures.
  // U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool unicode_escape(std::string& out) {
    unsigned n = 0;
    if (!hex4(n)) return false;
    // A trailing surrogate cannot start a pair.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(LONE_SURROGATE);
    if (n < 0xD800 || n > 0xDBFF) {
      put_utf8(out, n);
      return true;
    }
    for (char want : {'\\', 'u'}) {
      if (pos_ >= n_) return fail(EOF_STRING);
      if (s_[pos_++] != want) return fail(END_OF_HEX_ESCAPE);
    }
    unsigned n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(LONE_SURROGATE);
    put_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00));
    return true;
  }

  // Entered with the backslash already consumed; appends the decoded character to out.
  bool escape(std::string& out) {
    if (pos_ >= n_) return fail(EOF_STRING);
    char c = s_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        return fail(INVALID_ESCAPE);
    }
  }

  // Length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0:
  // no overlong forms, no surrogates, nothing above U+10FFFF.
  static std::size_t utf8_length(const unsigned char* p, std::size_t avail) {
    unsigned char b0 = p[0];
    // The bound is tested before the byte is read, so a sequence cut off by the end of input
    // counts as malformed.
    auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    // Lead bytes 0xC0 and 0xC1 could start just overlong forms, and 0x80 to 0xBF are continuation
    // bytes, so these fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (avail < 2) return 0;
      unsigned char b1 = p[1];
      // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits in two
      // bytes; after 0xED one above 0x9F would reach the surrogates from U+D800.
      if (b0 == 0xE0 && b1 < 0xA0) return 0;
      if (b0 == 0xED && b1 > 0x9F) return 0;
      return cont(1) && cont(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (avail < 2) return 0;
      unsigned char b1 = p[1];
      // The same for four bytes: F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
      if (b0 == 0xF0 && b1 < 0x90) return 0;
      if (b0 == 0xF4 && b1 > 0x8F) return 0;
      return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  // Called after the opening quote. The text is a view of the input when it
  // holds no escape, else of the scratch buffer (valid until the next call).
  bool string(std::string_view& text) {
    bool escaped = false;
    std::size_t from = pos_;
    for (;;) {
      // run scans ahead over plain text while pos_ stays at its start, so [pos_, run) is the
      // stretch to copy once an escape has been seen.
      std::size_t run = pos_;
      while (run < n_) {
        auto c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
          std::size_t len = utf8_length(reinterpret_cast<const unsigned char*>(s_ + run), n_ - run);
          if (len == 0) {
            // Places the fault on the lead byte of the bad sequence.
            pos_ = run + 1;
            return fail(INVALID_CODE_POINT);
          }
          run += len;
        } else {
          ++run;
        }
      }
      if (escaped) scratch_.append(s_ + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= n_) return fail(EOF_STRING);
      char c = s_[pos_++];
      if (c == '"') {
        text = escaped ? std::string_view(scratch_) : std::string_view(s_ + from, pos_ - 1 - from);
        return true;
      }
      if (c == '\\') {
        if (!escaped) {
          escaped = true;
          // The first escape switches to the buffer: the text before the backslash is copied over,
          // with the -1 leaving out the backslash itself. assign() also clears what an earlier
          // string left there.
          scratch_.assign(s_ + from, pos_ - 1 - from);
        }
        if (!escape(scratch_)) return false;
        continue;
      }
      return fail(CONTROL_CHARACTER);
    }
  }
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.document(v)) return std::unexpected(r.take_error());
  return v;
}

std::expected<Value, ParseError> parse_object(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.object_document(v)) return std::unexpected(r.take_error());
  return v;
}

}  // namespace platform::json
