/*
 * Turns a service's stored calendar, weekday-mask ranges plus single added and removed dates, into
 * change points, bit sets and the longest break, without testing each day of a long range on its
 * own. Day arithmetic runs on Julian day numbers, while the stored single dates and the reported
 * gap ends are yyyymmdd, so values are converted on the way in and out. The binary searches and
 * forward-only cursors need the ranges and both date lists in ascending order.
 */
#include "pipeline/src/k6_analytics/calendar_override_days.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace gtfs_pipeline::k6_analytics::calendar_days {
namespace {

using k5_derived::jdn_of_yyyymmdd;
using k5_derived::yyyymmdd_of_jdn;
using Segment = ServiceDateSet::Segment;

// Bit t of row [mask][p] is set when weekday (p + t) mod 7 is in the mask: a
// 64-day word whose first day falls on weekday p. As 64 = 1 (mod 7), word j
// of a run starts on weekday (p0 + j) mod 7.
constexpr std::array<std::array<std::uint64_t, 7>, 128> make_patterns() {
  std::array<std::array<std::uint64_t, 7>, 128> table{};
  for (unsigned mask = 0; mask < 128; ++mask)
    for (unsigned p = 0; p < 7; ++p) {
      // For mask 96 (Saturday and Sunday) and p = 0, bits 5, 6, 12, 13 and so on up to 62 are set.
      std::uint64_t word = 0;
      for (unsigned t = 0; t < 64; ++t)
        if (mask & (1u << ((p + t) % 7))) word |= std::uint64_t{1} << t;
      table[mask][p] = word;
    }
  return table;
}
constexpr auto PATTERNS = make_patterns();

// Bits [lo, hi] of one word.
std::uint64_t span_bits(unsigned lo, unsigned hi) {
  // A shift by 64 is undefined, so hi = 63 takes the full word directly. For lo = 3 and hi = 5, 63
  // & ~7 leaves 56, which is bits 3 to 5.
  const std::uint64_t upper = hi == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi + 1)) - 1;
  return upper & ~((std::uint64_t{1} << lo) - 1);
}

std::vector<std::int64_t> real_days(std::span<const std::uint32_t> dates) {
  std::vector<std::int64_t> out;
  out.reserve(dates.size());
  // The feed's readers keep only real dates; anything else names no day.
  for (const std::uint32_t d : dates)
    if (const auto j = jdn_of_yyyymmdd(d)) out.push_back(*j);
  return out;
}

// Dates of a sorted list within the days [first, last].
std::span<const std::uint32_t> dates_within(std::span<const std::uint32_t> dates, std::int64_t first,
                                            std::int64_t last) {
  // Numbers in yyyymmdd form sort as their dates do, so only the two bounds are converted and the
  // list is searched as stored.
  const auto lo = std::lower_bound(dates.begin(), dates.end(), yyyymmdd_of_jdn(first));
  const auto hi = std::upper_bound(lo, dates.end(), yyyymmdd_of_jdn(last));
  return {lo, hi};
}

// Segments that share a day with [first, last].
std::span<const Segment> segments_within(std::span<const Segment> segs, std::int64_t first, std::int64_t last) {
  // Both searches rely on sorted ranges that do not overlap: then the first days and the last days
  // both ascend.
  const auto lo = std::partition_point(segs.begin(), segs.end(), [&](const Segment& s) { return s.last < first; });
  const auto hi = std::partition_point(lo, segs.end(), [&](const Segment& s) { return s.first <= last; });
  return {lo, hi};
}

}  // namespace

std::vector<MaskChange> mask_changes(const ServiceDateSet& dates) {
  const auto segs = dates.segments();
  struct Single {
    std::int64_t day;
    bool added;
  };
  std::vector<Single> singles;
  for (const std::int64_t d : real_days(dates.added())) singles.push_back({d, true});
  for (const std::int64_t d : real_days(dates.removed())) singles.push_back({d, false});
  // An added day lies outside every range, a removed one inside: no day is both.
  std::sort(singles.begin(), singles.end(), [](const Single& a, const Single& b) { return a.day < b.day; });

  // The mask can change only on these days. The cut after a single date brings the range's own
  // mask back: with Monday to Friday (31) and one Wednesday removed, the mask is 27 on that day
  // and 31 from the next.
  std::vector<std::int64_t> cuts;
  cuts.reserve(2 * (segs.size() + singles.size()));
  for (const Segment& s : segs) cuts.insert(cuts.end(), {s.first, s.last + 1});
  for (const Single& s : singles) cuts.insert(cuts.end(), {s.day, s.day + 1});
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<MaskChange> out;
  std::size_t seg = 0, single = 0;
  std::uint8_t previous = 0;
  for (const std::int64_t day : cuts) {
    while (seg < segs.size() && segs[seg].last < day) ++seg;
    std::uint8_t mask = seg < segs.size() && segs[seg].first <= day ? segs[seg].mask : 0;
    // Each single day is itself a cut, so an equality test is enough to move this cursor, provided
    // no day occurs twice.
    if (single < singles.size() && singles[single].day == day) {
      const auto bit = static_cast<std::uint8_t>(1u << weekday(day));
      mask = singles[single].added ? static_cast<std::uint8_t>(mask | bit) : static_cast<std::uint8_t>(mask & ~bit);
      ++single;
    }
    // Adjoining ranges with equal masks merge here, and the last cut, past every range and single
    // date, yields the closing mask 0.
    if (mask != previous) out.push_back({day, mask});
    previous = mask;
  }
  return out;
}

std::uint64_t days_on_weekday(std::int64_t first, std::int64_t length, unsigned w) {
  // Days from `first` to the first `w`. From a Wednesday with length 20, Monday has offset 5, and
  // (20 - 5 - 1) / 7 + 1 = 3 counts days 5, 12 and 19. A length of zero or less ends at the next
  // test.
  const std::int64_t offset = (static_cast<std::int64_t>(w) - weekday(first) + 7) % 7;
  if (offset >= length) return 0;
  return static_cast<std::uint64_t>((length - offset - 1) / 7 + 1);
}

DayBits::DayBits(std::int64_t origin, std::int64_t days)
    : origin_(origin), words_(static_cast<std::size_t>(std::max<std::int64_t>(days, 0) + 63) / 64, 0) {}

// The bounds are offsets from the origin, not day numbers, and both must fall inside the allocated
// words.
void DayBits::clear(std::int64_t lo, std::int64_t hi) {
  std::fill(words_.begin() + lo / 64, words_.begin() + hi / 64 + 1, 0);
}

void DayBits::assign(const ServiceDateSet& dates, std::int64_t lo, std::int64_t hi) {
  clear(lo, hi);
  const std::int64_t first = origin_ + lo, last = origin_ + hi;
  const unsigned phase0 = weekday(origin_);
  for (const Segment& s : segments_within(dates.segments(), first, last)) {
    const std::int64_t a = std::max(s.first, first) - origin_, b = std::min(s.last, last) - origin_;
    const auto& row = PATTERNS[s.mask];
    const std::int64_t wa = a / 64, wb = b / 64;
    // 64 days are nine weeks and one day, so word 3 of a Monday origin starts on a Thursday, and
    // each further word moves on by one weekday.
    unsigned phase = (phase0 + static_cast<unsigned>(wa % 7)) % 7;
    for (std::int64_t j = wa; j <= wb; ++j) {
      std::uint64_t word = row[phase];
      if (j == wa || j == wb)
        word &= span_bits(j == wa ? static_cast<unsigned>(a % 64) : 0, j == wb ? static_cast<unsigned>(b % 64) : 63);
      // Combined with OR because two ranges can meet within one word.
      words_[static_cast<std::size_t>(j)] |= word;
      if (++phase == 7) phase = 0;
    }
  }
  for (const std::uint32_t d : dates_within(dates.removed(), first, last)) {
    const std::int64_t i = *jdn_of_yyyymmdd(d) - origin_;
    words_[static_cast<std::size_t>(i / 64)] &= ~(std::uint64_t{1} << (i % 64));
  }
  for (const std::uint32_t d : dates_within(dates.added(), first, last)) {
    const auto j = jdn_of_yyyymmdd(d);
    if (!j) continue;
    const std::int64_t i = *j - origin_;
    words_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
  }
}

std::size_t items_within(const ServiceDateSet& dates, std::int64_t first, std::int64_t last) {
  return segments_within(dates.segments(), first, last).size() + dates_within(dates.added(), first, last).size() +
         dates_within(dates.removed(), first, last).size();
}

std::optional<Gap> largest_gap(const ServiceDateSet& dates) {
  const auto segs = dates.segments();
  const std::vector<std::int64_t> added = real_days(dates.added());
  const std::vector<std::int64_t> removed = real_days(dates.removed());
  constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();

  std::optional<std::int64_t> previous;
  std::optional<Gap> best;
  // Expects days in ascending order. Only a strictly longer gap replaces the best, which keeps the
  // earliest pair among equals. A Friday followed by a Monday gives 3 - 1 = 2 days.
  auto visit = [&](std::int64_t day) {
    if (previous) {
      const std::int64_t gap = std::max<std::int64_t>(day - *previous - 1, 0);
      if (!best || gap > best->days) best = Gap{gap, yyyymmdd_of_jdn(*previous), yyyymmdd_of_jdn(day)};
    }
    previous = day;
  };
  // Gives s.last + 1 when no masked day is left, which ends the caller's loop.
  auto next_in_mask = [](std::int64_t day, const Segment& s) {
    while (day <= s.last && !(s.mask & (1u << weekday(day)))) ++day;
    return day;
  };

  std::size_t a = 0, r = 0;
  for (const Segment& s : segs) {
    std::int64_t day = s.first;
    // First day of the stretch of this range that no single date interrupts.
    std::int64_t clean_from = day;
    while (day <= s.last) {
      bool interrupted = false;
      while (a < added.size() && added[a] < day) {
        visit(added[a++]);
        interrupted = true;
      }
      if (interrupted) clean_from = day;
      while (r < removed.size() && removed[r] < day) ++r;
      // A removed day is not visited, so `previous` stays on the last active day and the gap grows
      // across it.
      if (r < removed.size() && removed[r] == day) {
        ++r;
        day = next_in_mask(day + 1, s);
        clean_from = day;
        continue;
      }
      visit(day);
      // Inside a clean stretch the gaps repeat every week: once two weeks of
      // it have been seen, whole weeks up to the next single date or the end
      // of the range add no new gap and no earlier pair.
      const std::int64_t next_event =
          std::min({s.last + 1, a < added.size() ? added[a] : NONE, r < removed.size() ? removed[r] : NONE});
      if (day - clean_from >= 14) {
        // Whole weeks keep the weekday inside the mask. With clean_from 0, day 14 and next_event
        // 100, weeks is 85 / 7 = 12 and day becomes 98, still before the event. `previous` is set
        // directly because visit would take the jump itself for a gap of 83 days.
        const std::int64_t weeks = (next_event - 1 - day) / 7;
        if (weeks > 0) {
          day += 7 * weeks;
          previous = day;
        }
      }
      day = next_in_mask(day + 1, s);
    }
  }
  while (a < added.size()) visit(added[a++]);
  return best;
}

}  // namespace gtfs_pipeline::k6_analytics::calendar_days
