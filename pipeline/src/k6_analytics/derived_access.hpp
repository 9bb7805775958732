#pragma once
// The one place where stage k6 reaches into the calendar bitmap of the
// derived data, so that its date-set type may change without touching the
// families.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "pipeline/src/k5_derived/derived.hpp"

namespace gtfs_pipeline::k6_analytics {

using CalendarBitmap = k5_derived::CalendarTable;
using ServiceDateSet = CalendarBitmap::mapped_type;

// service_id -> its active dates (YYYYMMDD).
inline const CalendarBitmap& calendar_bitmap(const k5_derived::DerivedData& derived) { return derived.calendar; }

// The active dates of a service; null when the calendar has no entry for it.
template <class Calendar = CalendarBitmap>
const typename Calendar::mapped_type* service_dates(const Calendar& calendar, std::string_view service_id) {
  auto it = calendar.end();
  if constexpr (std::is_invocable_v<typename Calendar::hasher, std::string_view>)
    it = calendar.find(service_id);
  else
    it = calendar.find(std::string(service_id));
  return it == calendar.end() ? nullptr : &it->second;
}

// The smallest date of `dates` at or after `date`.
template <class Dates>
std::optional<std::uint32_t> first_date_at_or_after(const Dates& dates, std::uint32_t date) {
  if constexpr (requires { dates.first_at_or_after(date); }) {
    return dates.first_at_or_after(date);
  } else {
    const auto it = dates.lower_bound(date);
    if (it == dates.end()) return std::nullopt;
    return *it;
  }
}

// The smallest date active in both sets, by alternating jumps.
template <class Dates>
std::optional<std::uint32_t> first_common_date(const Dates& a, const Dates& b) {
  auto x = first_date_at_or_after(a, 0);
  while (x) {
    const auto y = first_date_at_or_after(b, *x);
    if (!y) return std::nullopt;
    if (*y == *x) return x;
    x = first_date_at_or_after(a, *y);
  }
  return std::nullopt;
}

}  // namespace gtfs_pipeline::k6_analytics
