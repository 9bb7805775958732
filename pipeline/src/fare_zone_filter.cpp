#include "pipeline/src/fare_zone_filter.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/format_checks.hpp"

namespace gtfs_pipeline::fare_zone_filter {
namespace {

using Texts = absl::flat_hash_set<std::string_view>;

bool has(const Texts& set, std::string_view s) { return set.contains(s); }

// Whether stop zones cannot matter for any fare the feed prices: no fare
// rules at all, a priced fare that applies everywhere, or every route that
// trips run on priced by route alone.
bool zones_unused(const k2::EntityRecords& records) {
  if (records.fare_rules.empty()) return true;

  Texts priced;
  for (const auto& f : records.fare_attributes)
    if (!f.fare_id.empty() && f.price && std::isfinite(*f.price) && *f.price >= 0.0 &&
        k2::common::iso4217_minor_unit(f.currency_type))
      priced.insert(f.fare_id);
  if (priced.empty()) return false;

  Texts route_priced;
  for (const auto& rule : records.fare_rules) {
    if (!has(priced, rule.fare_id)) continue;
    const bool zoned = rule.origin_id || rule.destination_id || rule.contains_id;
    if (!zoned && !rule.route_id) return true;
    if (!zoned) route_priced.insert(*rule.route_id);
  }

  Texts known_routes;
  for (const auto& route : records.routes)
    if (!route.route_id.empty()) known_routes.insert(route.route_id);
  if (records.trips.empty() || known_routes.empty()) return false;

  bool any_used = false;
  for (const auto& trip : records.trips) {
    const std::string_view route = k2::trips::TripInternTable::at(records.trip_intern.route_id, trip.route_id);
    if (!has(known_routes, route)) continue;
    if (!has(route_priced, route)) return false;
    any_used = true;
  }
  return any_used;
}

}  // namespace

void drop_stp033_when_zones_unused(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records) {
  const auto is_stp033 = [](const gtfs_core::notice::Notice& n) { return n.rule_id == "STP_033"; };
  // One look at each of what may be a million notices, side by side.
  const bool any = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, notices.size(), 16384), false,
      [&](const tbb::blocked_range<std::size_t>& r, bool found) {
        for (std::size_t i = r.begin(); i != r.end() && !found; ++i) found = is_stp033(notices[i]);
        return found;
      },
      [](bool a, bool b) { return a || b; });
  if (!any) return;
  if (!zones_unused(records)) return;
  notices.erase(std::remove_if(notices.begin(), notices.end(), is_stp033), notices.end());
}

}  // namespace gtfs_pipeline::fare_zone_filter
