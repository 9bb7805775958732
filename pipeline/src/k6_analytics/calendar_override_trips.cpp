#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <string_view>

#include "pipeline/src/k6_analytics/calendar_override_steps.hpp"

namespace gtfs_pipeline::k6_analytics::calendar_override {
namespace {

// rank_of[i] for each interned index (NONE for the empty text), and the
// index of each rank. The texts of a column are distinct, so the order is
// total.
void rank_texts(const std::vector<k2::SmallStr>& column, std::vector<std::uint32_t>& rank_of,
                std::vector<std::uint32_t>& of_rank) {
  of_rank.clear();
  for (std::uint32_t i = 0; i < column.size(); ++i)
    if (!column[i].view().empty()) of_rank.push_back(i);
  tbb::parallel_sort(of_rank.begin(), of_rank.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view x = column[a].view(), y = column[b].view();
    return x != y ? x < y : a < b;
  });
  rank_of.assign(column.size(), RouteTrips::NONE);
  for (std::uint32_t r = 0; r < of_rank.size(); ++r) rank_of[of_rank[r]] = r;
}

}  // namespace

RouteTrips RouteTrips::build(const k2::EntityRecords& records) {
  RouteTrips out;
  const auto& intern = records.trip_intern;
  const auto& trips = records.trips;
  std::vector<std::uint32_t> route_rank, service_rank;
  rank_texts(intern.route_id, route_rank, out.route_of_rank);
  rank_texts(intern.service_id, service_rank, out.service_of_rank);
  const auto rank = [](const std::vector<std::uint32_t>& ranks, std::uint32_t i) {
    return i < ranks.size() ? ranks[i] : NONE;
  };

  // A record with neither id takes the largest key and sorts last, where it
  // is cut off. The slots are first touched by the threads that fill them.
  constexpr std::uint64_t NEITHER = ~std::uint64_t{0};
  const std::size_t n = trips.size();
  out.storage_.reset(new Trip[n]);
  Trip* const all = out.storage_.get();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t route = rank(route_rank, trips[i].route_id),
                          service = rank(service_rank, trips[i].service_id);
      all[i] = {(route << 32) | service, static_cast<std::uint32_t>(i)};
    }
  });
  tbb::parallel_sort(all, all + n,
                     [](const Trip& a, const Trip& b) { return a.key != b.key ? a.key < b.key : a.record < b.record; });
  const std::size_t kept = static_cast<std::size_t>(
      std::partition_point(all, all + n, [](const Trip& t) { return t.key != NEITHER; }) - all);
  out.trips = std::span<const Trip>(all, kept);
  for (std::size_t i = 0; i < kept;) {
    std::size_t j = i + 1;
    while (j < kept && all[j].route_rank() == all[i].route_rank()) ++j;
    if (all[i].route_rank() != NONE)
      out.routes.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
    i = j;
  }
  return out;
}

}  // namespace gtfs_pipeline::k6_analytics::calendar_override
