/*
 * Turns calendar rows into a compact set of running days per service and answers questions on it
 * without listing the days. Rows enter as weekday ranges, added dates and removed dates, and
 * finish folds them into disjoint trimmed segments plus two exception lists that neither overlap
 * nor hold idle entries. Every reader relies on that form, so finish comes between the last row
 * and the first read. Segment work runs on Julian day numbers, where weekdays and distances are
 * plain arithmetic, while the exception lists and the results stay YYYYMMDD. Forward reads share
 * next_segment_day, which moves from segment to segment, and skip removed days themselves.
 */
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"

#include <algorithm>
#include <array>

#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::k5_derived {
namespace {

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
std::int64_t days_in_month(std::int64_t y, std::int64_t m) {
  static constexpr std::int64_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// Day number 0 is a Monday. The day must not be negative, because the remainder would be negative
// too and the cast would make it a huge shift count.
unsigned weekday_of_jdn(std::int64_t jdn) { return static_cast<unsigned>(jdn % 7); }

// The first day >= `from` within [from, last] whose weekday is in `mask`.
std::optional<std::int64_t> first_in_mask(std::int64_t from, std::int64_t last, std::uint8_t mask) {
  // Seven days in a row cover every weekday, so a longer search finds nothing new; an empty mask
  // gives none.
  for (int k = 0; k < 7 && from + k <= last; ++k)
    if (mask & (1u << weekday_of_jdn(from + k))) return from + k;
  return std::nullopt;
}
std::optional<std::int64_t> last_in_mask(std::int64_t first, std::int64_t to, std::uint8_t mask) {
  for (int k = 0; k < 7 && to - k >= first; ++k)
    if (mask & (1u << weekday_of_jdn(to - k))) return to - k;
  return std::nullopt;
}

// Days of [first, last] whose weekday is in `mask`.
std::uint64_t days_in_mask(std::int64_t first, std::int64_t last, std::uint8_t mask) {
  if (last < first || mask == 0) return 0;
  const std::int64_t n = last - first + 1;
  // Each whole week holds every mask day once, and only the n % 7 days left over need a look.
  // Monday to Wednesday of the next week is 10 days: with the weekend mask, one week gives 2 and
  // the leftover Monday to Wednesday gives 0.
  std::uint64_t count = static_cast<std::uint64_t>(n / 7) * static_cast<std::uint64_t>(__builtin_popcount(mask));
  for (std::int64_t k = 0; k < n % 7; ++k)
    if (mask & (1u << weekday_of_jdn(first + k))) ++count;
  return count;
}

// The smallest real date whose YYYYMMDD is >= `date`, as a day number.
std::optional<std::int64_t> ceil_jdn(std::uint32_t date) {
  std::int64_t y = date / 10000, m = date / 100 % 100, d = date % 100;
  // Parts that name no real day move up to the next one: 20230015 becomes 1 January 2023, 20231345
  // becomes 1 January 2024 and 20230230 becomes 1 March 2023.
  if (m == 0) m = 1, d = 1;
  if (d == 0) d = 1;
  if (m > 12) ++y, m = 1, d = 1;
  if (m <= 12 && d > days_in_month(y, m)) {
    d = 1;
    if (++m > 12) ++y, m = 1;
  }
  // 99991232 rolls into year 10000, which no longer fits eight digits, so no date follows it.
  if (y > 9999) return std::nullopt;
  return julian_day(y, m, d);
}

}  // namespace

// Counts years from March, so that a leap day falls at a year's end and (153 * m + 2) / 5 gives
// the days before month m. For 1 January 2000, a = 1, y = 6799 and m = 10, which gives 2451545;
// its remainder by 7 is 5, a Saturday. The parts are not checked here.
std::int64_t julian_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = year + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Undoes julian_day by peeling off centuries (146097 days in 400 years), then years (1461 days in
// four), then March-based months. m / 10 is 1 just for January and February, which belong to the
// next calendar year.
std::uint32_t yyyymmdd_of_jdn(std::int64_t jdn) {
  const std::int64_t a = jdn + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  const std::int64_t day = e - (153 * m + 2) / 5 + 1;
  const std::int64_t month = m + 3 - 12 * (m / 10);
  const std::int64_t year = 100 * b + d - 4800 + m / 10;
  return static_cast<std::uint32_t>(year * 10000 + month * 100 + day);
}

std::optional<std::int64_t> jdn_of_yyyymmdd(std::uint32_t date) {
  const std::int64_t y = date / 10000, m = date / 100 % 100, d = date % 100;
  // The month tests come first, since days_in_month would read outside its table for month 0 or
  // 13.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return julian_day(y, m, d);
}

std::optional<unsigned> weekday_of(std::uint32_t date) {
  if (date < 10000 || date / 100 % 100 == 0 || date % 100 == 0) return std::nullopt;
  // The day is not checked against the month: 20230230 gets the weekday of 2 March 2023.
  const std::int64_t jdn = julian_day(date / 10000, date / 100 % 100, date % 100);
  return static_cast<unsigned>(((jdn % 7) + 7) % 7);
}

// Both ends are included. A range with an end that is no real date, with its ends reversed or with
// no weekday left is dropped silently.
void ServiceDates::add_range(std::uint32_t first, std::uint32_t last, std::uint8_t weekday_mask) {
  const auto a = jdn_of_yyyymmdd(first), b = jdn_of_yyyymmdd(last);
  weekday_mask &= ALL_WEEKDAYS;
  if (!a || !b || *b < *a || weekday_mask == 0) return;
  ranges_.push_back({*a, *b, weekday_mask});
}

// Values are taken as they come. One that names no real day survives finish unless it is removed,
// and the set then reports it like any other date.
void ServiceDates::add_dates(std::span<const std::uint32_t> dates) {
  added_.insert(added_.end(), dates.begin(), dates.end());
}

void ServiceDates::remove_dates(std::span<const std::uint32_t> dates) {
  removed_.insert(removed_.end(), dates.begin(), dates.end());
}

// Call it once per set: it uses up ranges_, and a second call would clear the segments with
// nothing to rebuild them from.
void ServiceDates::finish() {
  // Overlapping ranges become disjoint segments whose mask is the union of
  // the masks that cover them: a sweep over the range ends.
  segments_.clear();
  if (!ranges_.empty()) {
    std::vector<std::pair<std::int64_t, int>> cuts;  // (day, +index+1 opens / -(index+1) closes the day after)
    cuts.reserve(ranges_.size() * 2);
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      cuts.push_back({ranges_[i].first, static_cast<int>(i + 1)});
      cuts.push_back({ranges_[i].last + 1, -static_cast<int>(i + 1)});
    }
    std::sort(cuts.begin(), cuts.end());
    std::array<std::uint32_t, 7> open{};  // per weekday, the number of open ranges with that bit
    auto mask_now = [&] {
      std::uint8_t m = 0;
      for (unsigned w = 0; w < 7; ++w)
        if (open[w]) m |= static_cast<std::uint8_t>(1u << w);
      return m;
    };
    for (std::size_t i = 0; i < cuts.size();) {
      const std::int64_t day = cuts[i].first;
      // All cuts of one day are applied before the mask is read, so their order within the day
      // does not matter. A range closes on a later day than it opens, so no counter falls below
      // zero.
      for (; i < cuts.size() && cuts[i].first == day; ++i) {
        const int tag = cuts[i].second;
        const std::uint8_t m = ranges_[static_cast<std::size_t>(tag > 0 ? tag : -tag) - 1].mask;
        for (unsigned w = 0; w < 7; ++w)
          if (m & (1u << w)) open[w] += tag > 0 ? 1 : static_cast<std::uint32_t>(-1);
      }
      const std::uint8_t m = mask_now();
      // Days without an open weekday make no segment. The index test keeps the read of the next
      // cut within the list.
      if (m == 0 || i == cuts.size()) continue;
      // The mask holds until the day before the next cut. Ranges 1-10 with mask A and 6-20 with
      // mask B give 1-5 with A, 6-10 with both and 11-20 with B.
      const std::int64_t end = cuts[i].first - 1;
      // Adjoining stretches with the same mask merge, so ranges 1-10 and 11-20 with one mask
      // become a single segment.
      if (!segments_.empty() && segments_.back().mask == m && segments_.back().last + 1 == day) {
        segments_.back().last = end;
      } else {
        segments_.push_back({day, end, m});
      }
    }
    // Trim each segment to its first and last active day; drop empty ones.
    std::erase_if(segments_, [](Segment& s) {
      const auto f = first_in_mask(s.first, s.last, s.mask);
      if (!f) return true;
      s.first = *f;
      // Cannot be empty, because s.first is by now an active day.
      s.last = *last_in_mask(s.first, s.last, s.mask);
      return false;
    });
  }
  ranges_.clear();
  ranges_.shrink_to_fit();

  std::sort(added_.begin(), added_.end());
  added_.erase(std::unique(added_.begin(), added_.end()), added_.end());
  std::sort(removed_.begin(), removed_.end());
  removed_.erase(std::unique(removed_.begin(), removed_.end()), removed_.end());
  // Removals win over additions; an added date that a range already yields
  // is kept once, by the range.
  std::vector<std::uint32_t> kept_removed;
  // Needs the final segments and the full sorted removal list: a removal outside every segment
  // still cancels an added date.
  std::erase_if(added_, [&](std::uint32_t d) {
    if (std::binary_search(removed_.begin(), removed_.end(), d)) return true;
    const auto j = jdn_of_yyyymmdd(d);
    return j && in_segments(*j);
  });
  // Only removals that hit a segment day stay. The size below and count_on subtract one for each
  // of them, which is right only if the segments counted that day.
  for (std::uint32_t d : removed_) {
    const auto j = jdn_of_yyyymmdd(d);
    if (j && in_segments(*j)) kept_removed.push_back(d);
  }
  removed_ = std::move(kept_removed);
  added_.shrink_to_fit();
  removed_.shrink_to_fit();

  size_ = 0;
  for (const Segment& s : segments_) size_ += days_in_mask(s.first, s.last, s.mask);
  size_ = size_ - removed_.size() + added_.size();
}

bool ServiceDates::in_segments(std::int64_t jdn) const {
  // Disjoint ascending segments have ascending ends, so a binary search finds the one segment that
  // can hold the day.
  auto it = std::partition_point(segments_.begin(), segments_.end(), [&](const Segment& s) { return s.last < jdn; });
  return it != segments_.end() && it->first <= jdn && (it->mask & (1u << weekday_of_jdn(jdn)));
}

bool ServiceDates::removed(std::uint32_t date) const {
  return std::binary_search(removed_.begin(), removed_.end(), date);
}

bool ServiceDates::contains(std::uint32_t date) const {
  // No removal check is needed here, as finish took removed dates out of added_.
  if (std::binary_search(added_.begin(), added_.end(), date)) return true;
  const auto j = jdn_of_yyyymmdd(date);
  return j && in_segments(*j) && !removed(date);
}

std::optional<std::pair<std::size_t, std::int64_t>> ServiceDates::next_segment_day(std::size_t from,
                                                                                   std::int64_t jdn) const {
  // Searching from a known segment spares a walk the ones it has passed. Trimmed segments end on
  // an active day, so the first one found already yields a day.
  auto it = std::partition_point(segments_.begin() + static_cast<std::ptrdiff_t>(from), segments_.end(),
                                 [&](const Segment& s) { return s.last < jdn; });
  for (; it != segments_.end(); ++it) {
    if (auto d = first_in_mask(std::max(jdn, it->first), it->last, it->mask))
      return std::pair{static_cast<std::size_t>(it - segments_.begin()), *d};
  }
  return std::nullopt;
}

std::uint64_t ServiceDates::count_on(std::uint8_t weekday_mask) const {
  std::uint64_t n = 0;
  for (const Segment& s : segments_) n += days_in_mask(s.first, s.last, s.mask & weekday_mask);
  // The dereference holds because finish keeps only real segment days in removed_.
  for (std::uint32_t d : removed_)
    if (weekday_mask & (1u << weekday_of_jdn(*jdn_of_yyyymmdd(d)))) --n;
  for (std::uint32_t d : added_) {
    const auto w = weekday_of(d);
    if (w && (weekday_mask & (1u << *w))) ++n;
  }
  return n;
}

std::optional<std::uint32_t> ServiceDates::first_at_or_after(std::uint32_t date) const {
  std::optional<std::uint32_t> from_added;
  // Added dates are compared as plain numbers, while the segment side first rounds `date` up to a
  // real day.
  if (auto it = std::lower_bound(added_.begin(), added_.end(), date); it != added_.end()) from_added = *it;
  std::optional<std::uint32_t> from_segments;
  if (auto start = ceil_jdn(date)) {
    std::size_t seg = 0;
    std::int64_t day = *start;
    // Removed dates are finitely many, so this walk ends after at most
    // one step per removed date.
    while (auto next = next_segment_day(seg, day)) {
      const std::uint32_t value = yyyymmdd_of_jdn(next->second);
      if (!removed(value)) {
        from_segments = value;
        break;
      }
      seg = next->first;
      day = next->second + 1;
    }
  }
  if (from_added && from_segments) return std::min(*from_added, *from_segments);
  return from_added ? from_added : from_segments;
}

std::optional<std::uint32_t> ServiceDates::max() const {
  std::optional<std::uint32_t> best;
  if (!added_.empty()) best = added_.back();
  // The last segment day that is not removed, walking back over removals.
  for (auto s = segments_.rbegin(); s != segments_.rend(); ++s) {
    std::int64_t day = s->last;
    bool found = false;
    while (auto d = last_in_mask(s->first, day, s->mask)) {
      const std::uint32_t value = yyyymmdd_of_jdn(*d);
      if (!removed(value)) {
        if (!best || value > *best) best = value;
        found = true;
        break;
      }
      day = *d - 1;
    }
    if (found) break;
  }
  return best;
}

ServiceDates::const_iterator ServiceDates::begin() const {
  const_iterator it;
  it.set_ = this;
  it.done_ = false;
  if (auto first = next_segment_day(0, segments_.empty() ? 0 : segments_.front().first)) {
    it.segment_ = first->first;
    it.day_ = first->second;
  } else {
    // An index past the last segment marks the segment side as used up, here and in settle.
    it.segment_ = segments_.size();
  }
  it.settle();
  return it;
}

ServiceDates::const_iterator ServiceDates::end() const {
  const_iterator it;
  it.set_ = this;
  return it;
}

// Picks the smaller of the next segment day (skipping removed ones) and the
// next added date as the current value.
void ServiceDates::const_iterator::settle() {
  const auto& segs = set_->segments_;
  std::optional<std::uint32_t> seg_value;
  while (segment_ < segs.size()) {
    // Segment days only grow during the walk, so the removal cursor never has to go back.
    const std::uint32_t value = yyyymmdd_of_jdn(day_);
    const auto& removed = set_->removed_;
    while (removed_ < removed.size() && removed[removed_] < value) ++removed_;
    if (removed_ < removed.size() && removed[removed_] == value) {
      auto next = set_->next_segment_day(segment_, day_ + 1);
      if (!next) {
        segment_ = segs.size();
        break;
      }
      segment_ = next->first;
      day_ = next->second;
      continue;
    }
    seg_value = value;
    break;
  }
  const auto& added = set_->added_;
  const bool have_added = added_ < added.size();
  if (!seg_value && !have_added) {
    done_ = true;
    return;
  }
  // The two values are never equal, since finish dropped added dates that a segment yields. The
  // flag tells operator++ which cursor to move; the other candidate waits.
  from_segment_ = seg_value && (!have_added || *seg_value < added[added_]);
  current_ = from_segment_ ? *seg_value : added[added_];
}

ServiceDates::const_iterator& ServiceDates::const_iterator::operator++() {
  if (from_segment_) {
    if (auto next = set_->next_segment_day(segment_, day_ + 1)) {
      segment_ = next->first;
      day_ = next->second;
    } else {
      segment_ = set_->segments_.size();
    }
  } else {
    ++added_;
  }
  settle();
  return *this;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ServiceDates::idle_gaps(std::uint32_t min_idle_days) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;
  const auto idle = static_cast<std::int64_t>(min_idle_days);
  const bool added_real = std::all_of(added_.begin(), added_.end(), [](std::uint32_t d) { return jdn_of_yyyymmdd(d); });
  // Below 7 a mask leaves gaps of its own, such as six idle days between Mondays, so each date is
  // visited. Added values that are no real days also need this path, as the other one dereferences
  // their day numbers.
  if (min_idle_days < 7 || !added_real) {
    const auto day = [](std::uint32_t d) { return julian_day(d / 10000, d / 100 % 100, d % 100); };
    std::optional<std::uint32_t> prev;
    for (std::uint32_t d : *this) {
      if (prev && day(d) - day(*prev) - 1 >= idle) gaps.emplace_back(*prev, d);
      prev = d;
    }
    return gaps;
  }
  // Runs of active days no more than a week apart: the parts of each
  // segment between its removed days, and every added date on its own.
  struct Run {
    std::int64_t first;
    std::int64_t last;
  };
  std::vector<Run> runs;
  runs.reserve(segments_.size() + removed_.size() + added_.size());
  std::size_t r = 0;
  for (const Segment& s : segments_) {
    // The first active day of the run being built; none once removals have used up the rest of the
    // segment. Monday to Friday without Wednesday gives the runs Monday-Tuesday and
    // Thursday-Friday.
    std::optional<std::int64_t> start = s.first;
    for (; r < removed_.size(); ++r) {
      const std::int64_t gone = *jdn_of_yyyymmdd(removed_[r]);
      if (gone > s.last) break;
      if (!start || gone < *start) continue;
      if (*start < gone)
        if (auto before = last_in_mask(*start, gone - 1, s.mask)) runs.push_back({*start, *before});
      start = first_in_mask(gone + 1, s.last, s.mask);
    }
    if (start) runs.push_back({*start, s.last});
  }
  for (std::uint32_t d : added_) {
    const std::int64_t j = *jdn_of_yyyymmdd(d);
    runs.push_back({j, j});
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  // `reach` is the run that ends latest so far, not simply the previous one, because an added date
  // can lie inside a longer run. With runs 0-20, 5-5 and 30-30 the gap is measured from 20, giving
  // 9 idle days.
  for (std::size_t i = 1, reach = 0; i < runs.size(); ++i) {
    if (runs[i].first - runs[reach].last - 1 >= idle)
      gaps.emplace_back(yyyymmdd_of_jdn(runs[reach].last), yyyymmdd_of_jdn(runs[i].first));
    if (runs[i].last > runs[reach].last) reach = i;
  }
  return gaps;
}

void build_calendar_bitmap(const k2::EntityRecords& records, CalendarTable& calendar) {
  const auto date_value = [](const k2::common::ServiceDate& d) { return d.year * 10000 + d.month * 100 + d.day; };
  for (const auto& c : records.calendar) {
    if (c.service_id.empty() || !c.start_date || !c.end_date) continue;
    const std::uint32_t first = date_value(*c.start_date), last = date_value(*c.end_date);
    if (last < first) continue;
    std::uint8_t mask = 0;
    const std::optional<std::uint32_t>* days[] = {&c.monday, &c.tuesday,  &c.wednesday, &c.thursday,
                                                  &c.friday, &c.saturday, &c.sunday};
    for (unsigned w = 0; w < 7; ++w)
      if (*days[w] == 1u) mask |= static_cast<std::uint8_t>(1u << w);
    // The entry is made even when no weekday is set and add_range stores nothing, so the service
    // is known but empty.
    calendar[c.service_id].add_range(first, last, mask);
  }
  for (const auto& [id, dates] : records.calendar_dates.added_dates)
    calendar[std::string(std::string_view(id))].add_dates(std::span<const std::uint32_t>(dates));
  // Comes after both steps that create entries, since a service not yet in the table would lose
  // its removals.
  for (const auto& [id, dates] : records.calendar_dates.removed_dates)
    if (auto it = calendar.find(std::string_view(id)); it != calendar.end())
      it->second.remove_dates(std::span<const std::uint32_t>(dates));
  for (auto& [id, dates] : calendar) dates.finish();
}

}  // namespace gtfs_pipeline::k5_derived
