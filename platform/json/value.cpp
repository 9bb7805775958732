/*
 * Implements the storage behind a JSON value: a small tagged Rep that holds scalars and short
 * strings in itself and points to an owned heap block for longer strings, arrays and objects.
 * Builder moves finished elements into one block of exact size, release() frees it, and copying
 * rebuilds the whole tree. Objects have their members sorted by key without duplicates;
 * normalize() establishes that order and find() depends on it, so it must run before
 * Builder::object_from().
 */
#include "platform/json/value.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace platform::json {
namespace {

// Sizes are stored in 32 bits, so a larger count throws instead of being cut short.
std::uint32_t checked_size(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON value too large");
  return static_cast<std::uint32_t>(n);
}

// Returns raw memory without constructing anything; callers fill it with placement new. Zero
// elements need no block and give null, which destroy_block accepts.
template <class T>
T* allocate(std::size_t n) {
  return n == 0 ? nullptr : static_cast<T*>(::operator new(n * sizeof(T)));
}

template <class T>
void destroy_block(T* p, std::size_t n) noexcept {
  if (!p) return;
  for (std::size_t i = 0; i < n; ++i) p[i].~T();
  ::operator delete(p);
}

}  // namespace

Value::Value(bool b) noexcept {
  rep_.kind = Kind::Bool;
  rep_.p.b = b;
}
Value::Value(std::int64_t i) noexcept {
  rep_.kind = Kind::Integer;
  rep_.p.i = i;
}
Value::Value(std::uint64_t u) noexcept {
  rep_.kind = Kind::Unsigned;
  rep_.p.u = u;
}
Value::Value(double d) noexcept {
  rep_.kind = Kind::Float;
  rep_.p.d = d;
}

Value::Value(std::string_view s) {
  rep_.kind = Kind::String;
  if (s.size() <= INLINE_CHARS) {
    // The text is written over the start of the Rep, so kind and inline_len must lie beyond its
    // first INLINE_CHARS bytes.
    rep_.inline_len = static_cast<std::uint8_t>(s.size());
    // Rep is trivially copyable, so its bytes may carry the text.
    if (!s.empty()) std::memcpy(reinterpret_cast<char*>(&rep_), s.data(), s.size());
    return;
  }
  // inline_len is not set here: as_string() and release() take the value 0xFF in it as the mark of
  // a heap block.
  rep_.size = checked_size(s.size());
  rep_.p.chars = allocate<char>(s.size());
  std::memcpy(rep_.p.chars, s.data(), s.size());
}

Value Builder::array_from(std::span<Value> items) {
  Value v;
  v.rep_.size = checked_size(items.size());
  Value* block = allocate<Value>(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) new (block + i) Value(std::move(items[i]));
  v.rep_.p.items = block;
  // The kind is set last, so if allocation throws, v is not yet an array and no block is looked
  // for.
  v.rep_.kind = Kind::Array;
  return v;
}

// Expects members already sorted and unique; it does not check.
Value Builder::object_from(std::span<Member> members) {
  Value v;
  v.rep_.size = checked_size(members.size());
  Member* block = allocate<Member>(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) new (block + i) Member(std::move(members[i]));
  v.rep_.p.members = block;
  v.rep_.kind = Kind::Object;
  return v;
}

Value Value::array(std::vector<Value> items) { return Builder::array_from(items); }

Value Value::object(std::vector<Member> members) {
  std::size_t n = normalize(members);
  return Builder::object_from(std::span(members).first(n));
}

Value::Value(const Value& other) {
  // The copy is built aside, and nested values are copied through this same constructor as the
  // vectors fill. Members come from an existing object, so they need no normalize().
  Value copy;
  switch (other.kind()) {
    case Kind::String:
      if (other.rep_.inline_len != 0xFF) {
        rep_ = other.rep_;
        return;
      }
      copy = Value(*other.as_string());
      break;
    case Kind::Array: {
      std::vector<Value> items(other.rep_.p.items, other.rep_.p.items + other.rep_.size);
      copy = Builder::array_from(items);
      break;
    }
    case Kind::Object: {
      std::vector<Member> members(other.rep_.p.members, other.rep_.p.members + other.rep_.size);
      copy = Builder::object_from(members);
      break;
    }
    default:
      rep_ = other.rep_;
      return;
  }
  rep_ = copy.rep_;
  // Ownership of the block has passed to this value; blanking the temporary keeps its destructor
  // from freeing it.
  copy.rep_ = Rep{};
}

Value& Value::operator=(const Value& other) {
  // The full copy exists before the old content is released, so a failed allocation leaves this
  // value unchanged, and assigning from one of its own elements works.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    rep_ = other.rep_;
    other.rep_ = Rep{};
  }
  return *this;
}

void Value::release() noexcept {
  switch (rep_.kind) {
    case Kind::String:
      if (rep_.inline_len == 0xFF) ::operator delete(rep_.p.chars);
      break;
    case Kind::Array:
      destroy_block(rep_.p.items, rep_.size);
      break;
    case Kind::Object:
      destroy_block(rep_.p.members, rep_.size);
      break;
    default:
      break;
  }
  // Resetting the Rep drops the freed pointer, so a second call does not free it again.
  rep_ = Rep{};
}

std::optional<bool> Value::as_bool() const {
  if (kind() == Kind::Bool) return rep_.p.b;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::Integer:
      // Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
      return static_cast<double>(rep_.p.i);
    case Kind::Unsigned:
      return static_cast<double>(rep_.p.u);
    case Kind::Float:
      return rep_.p.d;
    default:
      return std::nullopt;
  }
}

// Converts between the two integer kinds when the value fits; a Float gives nothing, even 1.0.
std::optional<std::uint64_t> Value::as_u64() const {
  if (kind() == Kind::Unsigned) return rep_.p.u;
  if (kind() == Kind::Integer && rep_.p.i >= 0) return static_cast<std::uint64_t>(rep_.p.i);
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (kind() == Kind::Integer) return rep_.p.i;
  if (kind() == Kind::Unsigned && rep_.p.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(rep_.p.u);
  return std::nullopt;
}

Maybe<std::string_view> Value::as_string() const {
  if (kind() != Kind::String) return {};
  // A short string's view points into this Value itself, so it does not survive the Value being
  // moved, changed or destroyed.
  if (rep_.inline_len != 0xFF) return Maybe(std::string_view(reinterpret_cast<const char*>(&rep_), rep_.inline_len));
  return Maybe(std::string_view(rep_.p.chars, rep_.size));
}

Maybe<std::span<const Value>> Value::as_array() const {
  if (kind() != Kind::Array) return {};
  return Maybe(std::span<const Value>(rep_.p.items, rep_.size));
}

Maybe<std::span<const Member>> Value::as_object() const {
  if (kind() != Kind::Object) return {};
  return Maybe(std::span<const Member>(rep_.p.members, rep_.size));
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const Member* begin = rep_.p.members;
  const Member* end = begin + rep_.size;
  // Binary search over the sorted keys; lower_bound gives the first key not below the wanted one,
  // which the next line still has to compare.
  const Member* it = std::lower_bound(begin, end, key, [](const Member& m, std::string_view k) { return m.key() < k; });
  if (it == end || it->key() != key) return nullptr;
  return &it->value;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers of different kinds are unequal, so Integer 1, Unsigned 1 and Float 1.0 all differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.rep_.p.b == b.rep_.p.b;
    case Kind::Integer:
      return a.rep_.p.i == b.rep_.p.i;
    case Kind::Unsigned:
      return a.rep_.p.u == b.rep_.p.u;
    case Kind::Float:
      return a.rep_.p.d == b.rep_.p.d;
    case Kind::String:
      return *a.as_string() == *b.as_string();
    case Kind::Array:
      return std::ranges::equal(*a.as_array(), *b.as_array());
    case Kind::Object:
      // Pairwise comparison is enough because members are stored in key order, whatever their
      // order in the document.
      return std::ranges::equal(*a.as_object(), *b.as_object());
  }
  return false;
}

std::size_t normalize(std::span<Member> members) {
  if (members.size() < 2) return members.size();
  // Keys that already ascend strictly need neither sorting nor removal, so one pass of comparisons
  // settles it.
  bool sorted_unique = true;
  for (std::size_t i = 1; i < members.size() && sorted_unique; ++i)
    sorted_unique = members[i - 1].key() < members[i].key();
  if (sorted_unique) return members.size();
  // The sort must be stable, because the loop below relies on equal keys keeping their document
  // order.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key() < b.key(); });
  // Of a run of equal keys the last one (in document order) survives.
  std::size_t out = 0;
  // With b:1, a:2, b:3 sorted to a:2, b:1, b:3, the first stays, the second is skipped for its
  // equal successor and the third moves to slot 1, giving 2. Entries past the returned count are
  // leftovers for the caller to drop.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key() == members[i].key()) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  return out;
}

}  // namespace platform::json
