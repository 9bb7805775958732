/*
 * Keeps a text in 24 raw bytes whose last byte selects the layout: either the length of an inline
 * text, or a marker that the leading bytes hold a pointer to a shared block. Moves and swaps just
 * transfer these bytes, while copies and releases also adjust the reference count. Comparison,
 * hashing and output go through view(), so equal texts match even when they sit in different
 * blocks.
 */
#pragma once
#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

// Immutable string for identifiers and cell values: up to 22 bytes live
// inline, longer texts share one immutable, reference-counted heap block, so
// copies are cheap and safe to hand across threads.
class SmallStr {
 public:
  static constexpr std::size_t INLINE_CAPACITY = 22;

  SmallStr() noexcept { clear_inline(); }
  SmallStr(std::string_view s) { init(s); }  // NOLINT: implicit by design
  // `s` must not be null, and the text ends at its first zero byte.
  SmallStr(const char* s) : SmallStr(std::string_view(s)) {}
  SmallStr(const std::string& s) : SmallStr(std::string_view(s)) {}

  SmallStr(const SmallStr& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    // Relaxed order is enough, since `o` already holds a reference that keeps the block alive.
    if (is_heap()) heap()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SmallStr(SmallStr&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    // The reference now belongs to this object; if `o` kept the pointer, its destructor would drop
    // the same reference again.
    o.clear_inline();
  }
  SmallStr& operator=(const SmallStr& o) noexcept {
    if (this != &o) {
      SmallStr tmp(o);
      swap(tmp);
    }
    return *this;
  }
  SmallStr& operator=(SmallStr&& o) noexcept {
    // Without this test a self-move would release the text and end up empty.
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.clear_inline();
    }
    return *this;
  }
  ~SmallStr() { release(); }

  void swap(SmallStr& o) noexcept {
    unsigned char t[sizeof raw_];
    std::memcpy(t, raw_, sizeof raw_);
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memcpy(o.raw_, t, sizeof raw_);
  }

  // An inline view points into this object and ends when the object is changed, moved from or
  // destroyed. Heap texts have no terminating zero, so data() must be used together with size().
  std::string_view view() const noexcept {
    if (is_heap()) {
      const Heap* h = heap();
      return {h->data(), h->size};
    }
    return {reinterpret_cast<const char*>(raw_), raw_[TAG]};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  bool is_inline() const noexcept { return !is_heap(); }

  friend bool operator==(const SmallStr& a, const SmallStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SmallStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SmallStr& a, const SmallStr& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SmallStr& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::ostream& operator<<(std::ostream& os, const SmallStr& s) { return os << s.view(); }

  template <typename H>
  friend H AbslHashValue(H h, const SmallStr& s) {
    return H::combine(std::move(h), s.view());
  }

 private:
  static constexpr std::size_t TAG = 23;
  // Inline lengths stop at 22, so this value cannot be mistaken for one.
  static constexpr unsigned char HEAP_TAG = 0xFF;

  struct Heap {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    // The text bytes follow the header directly in the same allocation.
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  bool is_heap() const noexcept { return raw_[TAG] == HEAP_TAG; }
  Heap* heap() const noexcept {
    Heap* h;
    // raw_ is a byte array with no pointer alignment, so the pointer is copied out rather than
    // read through a cast.
    std::memcpy(&h, raw_, sizeof h);
    return h;
  }
  void clear_inline() noexcept {
    std::memset(raw_, 0, sizeof raw_);
  }
  void init(std::string_view s);
  void release() noexcept;

  unsigned char raw_[24];
};

}  // namespace platform

template <>
struct std::hash<platform::SmallStr> {
  std::size_t operator()(const platform::SmallStr& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
