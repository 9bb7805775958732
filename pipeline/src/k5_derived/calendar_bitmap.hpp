#pragma once
// The active dates of every service, stored by the rows that define them: a
// calendar.txt row that spans eight thousand years costs one weekday range,
// not three million dates.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"

namespace gtfs_pipeline::k2 {
struct EntityRecords;
}

namespace gtfs_pipeline::k5_derived {

// Julian day number of a proleptic Gregorian date; weekday = jdn % 7, 0 Monday.
std::int64_t julian_day(std::int64_t year, std::int64_t month, std::int64_t day);
// YYYYMMDD of a Julian day number.
std::uint32_t yyyymmdd_of_jdn(std::int64_t jdn);
// The Julian day number of a YYYYMMDD value that names a real date.
std::optional<std::int64_t> jdn_of_yyyymmdd(std::uint32_t date);
// 0 Monday .. 6 Sunday by the Julian day number; none for values whose
// month or day part is 0 or that are below 10000 (not dates at all).
std::optional<unsigned> weekday_of(std::uint32_t date);

// Bits of a weekday mask: bit 0 Monday .. bit 6 Sunday.
inline constexpr std::uint8_t ALL_WEEKDAYS = 0x7F;
inline constexpr std::uint8_t WEEKEND = 0x60;

// The set of YYYYMMDD dates on which one service runs: the days of its
// calendar ranges whose weekday is in the range's mask, then the added dates,
// less the removed ones. It answers as the full date set would: membership,
// size, the dates in ascending order, the first date at or after a given one.
class ServiceDates {
 public:
  ServiceDates() = default;
  // A finished set of exactly these dates (for callers that hold dates, not rows).
  static ServiceDates from_dates(std::span<const std::uint32_t> dates) {
    ServiceDates s;
    s.add_dates(dates);
    s.finish();
    return s;
  }

  // Building: ranges and added dates in any order, removals last;
  // `finish` must be called before the set is read.
  void add_range(std::uint32_t first, std::uint32_t last, std::uint8_t weekday_mask);
  void add_dates(std::span<const std::uint32_t> dates);
  void remove_dates(std::span<const std::uint32_t> dates);
  void finish();

  bool contains(std::uint32_t date) const;
  std::size_t count(std::uint32_t date) const { return contains(date) ? 1 : 0; }
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Number of dates whose weekday is in `weekday_mask`.
  std::uint64_t count_on(std::uint8_t weekday_mask) const;
  // The smallest date >= `date`.
  std::optional<std::uint32_t> first_at_or_after(std::uint32_t date) const;
  std::optional<std::uint32_t> min() const { return first_at_or_after(0); }
  std::optional<std::uint32_t> max() const;
  // Stored ranges and single dates: grows with the rows, not the days.
  std::size_t stored_items() const { return segments_.size() + added_.size() + removed_.size(); }
  // Consecutive active dates (p, q), ascending, with at least
  // `min_idle_days` days between them on which the service does not run.
  // From 7 days on it costs the stored items, not the days: a weekday range
  // never leaves a whole week idle by itself.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> idle_gaps(std::uint32_t min_idle_days) const;

  // The stored form, for callers that walk runs of days rather than dates:
  // disjoint day ranges (Julian day numbers, both ends active) in ascending
  // order with their weekday masks; the added dates that lie outside them;
  // the removed dates, each a day that a range would yield. Both date lists
  // are sorted and distinct.
  struct Segment {
    std::int64_t first;
    std::int64_t last;
    std::uint8_t mask;
  };
  std::span<const Segment> segments() const { return segments_; }
  std::span<const std::uint32_t> added() const { return added_; }
  std::span<const std::uint32_t> removed() const { return removed_; }

  // Ascending walk over the dates.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint32_t*;
    using reference = std::uint32_t;

    const_iterator() = default;
    std::uint32_t operator*() const { return current_; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.set_ == b.set_ && a.done_ == b.done_ && (a.done_ || a.current_ == b.current_);
    }

   private:
    friend class ServiceDates;
    void settle();
    const ServiceDates* set_ = nullptr;
    std::size_t segment_ = 0;  // next segment to draw a day from
    std::int64_t day_ = 0;     // next candidate day of that segment
    std::size_t added_ = 0;    // next added date
    std::size_t removed_ = 0;  // removed dates below the walk's position are passed
    std::uint32_t current_ = 0;
    bool from_segment_ = false;
    bool done_ = true;
  };
  const_iterator begin() const;
  const_iterator end() const;

 private:
  struct Range {
    std::int64_t first;
    std::int64_t last;
    std::uint8_t mask;
  };
  // The first segment day >= `jdn` (segment index, day), or none.
  std::optional<std::pair<std::size_t, std::int64_t>> next_segment_day(std::size_t from, std::int64_t jdn) const;
  bool in_segments(std::int64_t jdn) const;
  bool removed(std::uint32_t date) const;

  std::vector<Range> ranges_;  // until finish
  // Disjoint day ranges in ascending order; each mask is not empty.
  std::vector<Segment> segments_;
  std::vector<std::uint32_t> added_;    // sorted, distinct, outside the segments
  std::vector<std::uint32_t> removed_;  // sorted, distinct, segment days only
  std::uint64_t size_ = 0;
};

// Text keys looked up by std::string_view without a copy.
struct ServiceIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return absl::Hash<std::string_view>{}(s); }
};
struct ServiceIdEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// service_id -> its active dates.
using CalendarTable = absl::flat_hash_map<std::string, ServiceDates, ServiceIdHash, ServiceIdEq>;

// Folds calendar.txt and calendar_dates.txt into the table: a service with a
// calendar row whose end is not before its start, or with added dates, gets
// an entry (possibly empty); removals never create one.
void build_calendar_bitmap(const k2::EntityRecords& records, CalendarTable& calendar);

}  // namespace gtfs_pipeline::k5_derived
