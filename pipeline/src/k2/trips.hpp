#pragma once
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/validated.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::trips {

using platform::SmallStr;

// An optional unsigned 32-bit value in five bytes, read and written as a
// std::optional<std::uint32_t>: a trip holds four, and a million trips are
// filled and moved as one block, so every byte of the record counts. The
// value is returned by value (its storage is unaligned).
class OptionalU32 {
 public:
  constexpr OptionalU32() noexcept = default;
  constexpr OptionalU32(std::nullopt_t) noexcept {}                            // NOLINT: as std::optional
  constexpr OptionalU32(std::uint32_t v) noexcept : value_(v), engaged_(1) {}  // NOLINT
  constexpr OptionalU32(const std::optional<std::uint32_t>& o) noexcept        // NOLINT
      : value_(o.value_or(0)), engaged_(o.has_value() ? 1 : 0) {}
  constexpr OptionalU32& operator=(std::nullopt_t) noexcept { return *this = OptionalU32(); }
  constexpr OptionalU32& operator=(std::uint32_t v) noexcept { return *this = OptionalU32(v); }
  constexpr OptionalU32& operator=(const std::optional<std::uint32_t>& o) noexcept { return *this = OptionalU32(o); }

  constexpr bool has_value() const noexcept { return engaged_ != 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr std::uint32_t operator*() const noexcept { return value_; }
  constexpr std::uint32_t value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  constexpr std::uint32_t value_or(std::uint32_t fallback) const noexcept { return has_value() ? value_ : fallback; }
  constexpr void reset() noexcept { *this = OptionalU32(); }
  constexpr operator std::optional<std::uint32_t>() const noexcept {  // NOLINT
    // Copied out first: the packed member may sit at any address, and the
    // optional's constructor would bind it to a reference.
    const std::uint32_t v = value_;
    return has_value() ? std::optional<std::uint32_t>(v) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalU32& a, const OptionalU32& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const OptionalU32& a, std::uint32_t v) noexcept {
    return a.has_value() && a.value_ == v;
  }
  friend constexpr bool operator==(const OptionalU32& a, std::nullopt_t) noexcept { return !a.has_value(); }

 private:
  std::uint32_t value_ = 0;
  std::uint8_t engaged_ = 0;
} __attribute__((packed));
static_assert(sizeof(OptionalU32) == 5);

// An optional finite double in eight bytes: NaN stands for no value, which
// no stored value can be (only finite values are kept). Read and written as
// a std::optional<double>; a NaN given to it is no value.
class OptionalFinite {
 public:
  constexpr OptionalFinite() noexcept = default;
  constexpr OptionalFinite(std::nullopt_t) noexcept {}                                             // NOLINT
  constexpr OptionalFinite(double v) noexcept : value_(v) {}                                       // NOLINT
  constexpr OptionalFinite(const std::optional<double>& o) noexcept : value_(o.value_or(NONE)) {}  // NOLINT
  constexpr OptionalFinite& operator=(std::nullopt_t) noexcept { return *this = OptionalFinite(); }
  constexpr OptionalFinite& operator=(double v) noexcept { return *this = OptionalFinite(v); }
  constexpr OptionalFinite& operator=(const std::optional<double>& o) noexcept { return *this = OptionalFinite(o); }

  constexpr bool has_value() const noexcept { return value_ == value_; }  // false for NaN only
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr double operator*() const noexcept { return value_; }
  constexpr double value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  constexpr double value_or(double fallback) const noexcept { return has_value() ? value_ : fallback; }
  constexpr void reset() noexcept { value_ = NONE; }
  constexpr operator std::optional<double>() const noexcept {  // NOLINT
    return has_value() ? std::optional<double>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalFinite& a, const OptionalFinite& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const OptionalFinite& a, double v) noexcept {
    return a.has_value() && a.value_ == v;
  }
  friend constexpr bool operator==(const OptionalFinite& a, std::nullopt_t) noexcept { return !a.has_value(); }

 private:
  static constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
  double value_ = NONE;
};

// 104 bytes: a million trips are filled, moved and held as one block.
struct TripRecord {
  SmallStr trip_id;  // the raw cell; empty when absent
  // Indexes into the matching list of TripInternTable; 0 is no value.
  std::uint32_t route_id = 0;
  std::uint32_t service_id = 0;
  std::uint32_t shape_id = 0;
  std::uint32_t trip_headsign = 0;
  std::uint32_t trip_short_name = 0;
  std::uint32_t block_id = 0;
  std::uint32_t jp_office_id = 0;
  std::uint32_t jp_pattern_id = 0;
  // Parsed values as written, out-of-range ones included; none when blank
  // or unreadable.
  OptionalU32 direction_id;
  OptionalU32 wheelchair_accessible;
  OptionalU32 bikes_allowed;
  OptionalU32 cars_allowed;
  OptionalFinite safe_duration_factor;  // finite values only
  OptionalFinite safe_duration_offset;
  std::uint64_t line = 0;
};
static_assert(sizeof(TripRecord) == 104);

// Value lists of the interned trip columns; entry 0 of each is the empty
// text, and every other value appears once, at its rank of first appearance.
struct TripInternTable {
  std::vector<SmallStr> route_id{SmallStr()};
  std::vector<SmallStr> service_id{SmallStr()};
  std::vector<SmallStr> shape_id{SmallStr()};
  std::vector<SmallStr> trip_headsign{SmallStr()};
  std::vector<SmallStr> trip_short_name{SmallStr()};
  std::vector<SmallStr> block_id{SmallStr()};
  std::vector<SmallStr> jp_office_id{SmallStr()};
  std::vector<SmallStr> jp_pattern_id{SmallStr()};
  // trip_id -> jp_trip_desc for the trips that give one; a later trip of the
  // same id replaces the value.
  absl::flat_hash_map<SmallStr, SmallStr> jp_trip_desc;
  bool has_trip_headsign = false;
  bool has_trip_short_name = false;
  bool has_jp_trip_desc = false;

  // The text at `index` of a column, empty when out of range.
  static std::string_view at(const std::vector<SmallStr>& column, std::uint32_t index) {
    return index < column.size() ? column[index].view() : std::string_view{};
  }
};

// Lookup from a value's text to its index in one intern list. It holds the
// indexes only, each beside bits of its text's hash, and reads the list's
// texts through the list itself, so no key refers to storage that moves
// when the list grows; growing rehashes from the kept bits, without reading
// a text.
class InternLookup {
 public:
  explicit InternLookup(const std::vector<SmallStr>& list) : list_(&list) {}
  // The hash the lookup files a text under; a caller that hashes a text
  // once passes it to both calls.
  static std::uint64_t hash(std::string_view text) { return absl::Hash<std::string_view>{}(text); }
  std::optional<std::uint32_t> find(std::string_view text) const { return find(text, hash(text)); }
  std::optional<std::uint32_t> find(std::string_view text, std::uint64_t h) const;
  void insert(std::uint32_t index) { insert(index, hash((*list_)[index].view())); }
  void insert(std::uint32_t index, std::uint64_t h);
  // Room for `n` entries without growing.
  void reserve(std::size_t n);
  // Starts loading the slot a text of hash `h` is looked up in.
  void prefetch(std::uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<std::uint32_t>(h >> 32) & (slots_.size() - 1)]);
  }
  std::size_t size() const { return size_; }

 private:
  // `index + 1` (0: a free slot) and the hash's high half, which places the
  // slot (up to 2^32 slots) and screens the texts compared.
  struct Slot {
    std::uint32_t index1 = 0;
    std::uint32_t tag = 0;
  };
  void grow(std::size_t capacity);
  const std::vector<SmallStr>* list_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  std::size_t size_ = 0;
};

// The index of `text` in `list`: 0 for the empty text (the lookup is not
// touched), the stored index of a known text, or, for a new text, the
// list's length, after appending it.
std::uint32_t intern_idx(std::string_view text, std::vector<SmallStr>& list, InternLookup& lookup);
// intern_idx of a non-empty text whose InternLookup::hash is `h`.
std::uint32_t intern_hashed(std::string_view text, std::uint64_t h, std::vector<SmallStr>& list, InternLookup& lookup);

struct TripsValidated {
  std::vector<TripRecord> records;
  TripInternTable intern;
  std::vector<gtfs_core::notice::Notice> notices;
};

// Reads the entry again from `feed` in one streamed pass through the
// decompression guard, counting into the call's `archive_total`; `budget`,
// when given, caps the decompressed bytes and is lowered by what was read. A read
// error ends the call with stage k1's fatal error for a failed read.
std::expected<TripsValidated, gtfs_core::result::FatalError> validate_trips_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t* budget,
    std::uint64_t& archive_total);

}  // namespace gtfs_pipeline::k2::trips
