#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The JSON value tree of the settings, the message catalogs and
// locations.geojson.
namespace platform::json {

class Value;
struct Member;

// A view that may be absent. Unlike std::optional, `*` yields the view by
// value, so `for (auto& x : *v.as_array())` never refers to a dead temporary.
template <class T>
class Maybe {
 public:
  Maybe() = default;
  explicit Maybe(T v) : v_(v), present_(true) {}
  explicit operator bool() const { return present_; }
  bool has_value() const { return present_; }
  T operator*() const { return v_; }
  const T* operator->() const { return &v_; }

 private:
  T v_{};
  bool present_ = false;
};

enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

// One JSON value in 16 bytes: numbers and strings up to 14 bytes inline,
// longer strings, arrays and objects in one exact-size heap block each, so
// that large documents stay compact.
//
// Numbers are typed by how they are written: without fraction or exponent a
// non-negative number is Unsigned and a negative one Integer while they fit in
// 64 bits; everything else (and "-0") is Float.
class Value {
 public:
  Value() noexcept { rep_.kind = Kind::Null; }
  Value(std::nullptr_t) noexcept : Value() {}
  explicit Value(bool b) noexcept;
  explicit Value(std::int64_t i) noexcept;
  explicit Value(std::uint64_t u) noexcept;
  explicit Value(double d) noexcept;
  explicit Value(std::string_view s);
  static Value array(std::vector<Value> items);
  // Members may come in any order; of equal keys the last one is kept.
  static Value object(std::vector<Member> members);

  Value(const Value& other);
  Value(Value&& other) noexcept : rep_(other.rep_) { other.rep_ = Rep{}; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  Kind kind() const { return rep_.kind; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Unsigned || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each returns nothing when the value has another kind.
  std::optional<bool> as_bool() const;
  // Any number; integers converted to the nearest double.
  std::optional<double> as_f64() const;
  // An Unsigned value, or a non-negative Integer.
  std::optional<std::uint64_t> as_u64() const;
  // An Integer value, or an Unsigned one up to INT64_MAX.
  std::optional<std::int64_t> as_i64() const;
  // A text of up to 14 bytes lives in the value itself: its view lasts as
  // long as the value is neither changed nor moved.
  Maybe<std::string_view> as_string() const;
  Maybe<std::span<const Value>> as_array() const;
  // Members in ascending byte order of their keys, each key once.
  Maybe<std::span<const Member>> as_object() const;

  // The member `key` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Builder;
  static constexpr std::size_t INLINE_CHARS = 14;

  struct Rep {
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double d;
      char* chars;
      Value* items;
      Member* members;
    } p{};
    std::uint32_t size = 0;          // heap string bytes, array items, object members
    char tail[2] = {};               // inline text continues over p, size and tail
    std::uint8_t inline_len = 0xFF;  // 0xFF: the text, if any, is on the heap
    Kind kind = Kind::Null;
  };
  static_assert(sizeof(Rep) == 16);

  void release() noexcept;
  Rep rep_;
};

struct Member {
  Member() = default;
  Member(std::string_view key, Value value) : key_(key), value(std::move(value)) {}
  std::string_view key() const {
    auto k = key_.as_string();
    return k ? *k : std::string_view();
  }
  friend bool operator==(const Member&, const Member&) = default;

 private:
  Value key_{std::string_view()};

 public:
  Value value;
};

// Builds containers from ranges of parsed values without extra copies.
class Builder {
 public:
  static Value array_from(std::span<Value> items);
  // `members` must already be sorted and unique.
  static Value object_from(std::span<Member> members);
};

// Sorts members by key keeping, of equal keys, the one that came last; returns
// the new count (the tail beyond it is left moved-from).
std::size_t normalize(std::span<Member> members);

}  // namespace platform::json
