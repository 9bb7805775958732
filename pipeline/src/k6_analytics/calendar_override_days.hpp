#pragma once
// Calendar walks that cost what the stored form of a service costs, not what
// its days cost: a service that runs from 1900 to 9999 is a handful of
// ranges, and the override, overlap and gap checks see it that way.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/src/k6_analytics/derived_access.hpp"

namespace gtfs_pipeline::k6_analytics::calendar_days {

// 0 Monday .. 6 Sunday of a Julian day number.
inline unsigned weekday(std::int64_t jdn) { return static_cast<unsigned>(((jdn % 7) + 7) % 7); }

// From `day` on (until the next change), the service runs on the weekdays of
// `mask` (bit 0 Monday).
struct MaskChange {
  std::int64_t day;
  std::uint8_t mask;
};

// The days of a service as weekday masks that change only where its stored
// ranges start or end or where a single date is added or removed; ends with
// mask 0. Between two changes the service runs on a day exactly when the
// day's weekday is in the mask.
std::vector<MaskChange> mask_changes(const ServiceDateSet& dates);

// Days of [first, first + length) whose weekday is `w`.
std::uint64_t days_on_weekday(std::int64_t first, std::int64_t length, unsigned w);

// A set of days as bits: bit i is the day `origin` + i.
class DayBits {
 public:
  DayBits(std::int64_t origin, std::int64_t days);
  std::int64_t origin() const { return origin_; }
  std::size_t words() const { return words_.size(); }
  std::span<std::uint64_t> data() { return words_; }
  std::span<const std::uint64_t> data() const { return words_; }
  // Clears the words that hold bits [lo, hi].
  void clear(std::int64_t lo, std::int64_t hi);
  // Sets exactly the active days of `dates` among bits [lo, hi]; other bits
  // of the words that hold [lo, hi] are cleared.
  void assign(const ServiceDateSet& dates, std::int64_t lo, std::int64_t hi);

 private:
  std::int64_t origin_;
  std::vector<std::uint64_t> words_;
};

// Stored items (ranges and single dates) of a service that touch the days
// [first, last]: what `DayBits::assign` costs beside the words.
std::size_t items_within(const ServiceDateSet& dates, std::int64_t first, std::int64_t last);

// The longest run of days without service between two active dates, the
// earliest such pair among equal runs; none with fewer than two dates.
struct Gap {
  std::int64_t days = 0;
  std::uint32_t earlier = 0;
  std::uint32_t later = 0;
};
std::optional<Gap> largest_gap(const ServiceDateSet& dates);

}  // namespace gtfs_pipeline::k6_analytics::calendar_days
