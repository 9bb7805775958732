#pragma once
// Small networks for the route-set family: routes, trips along stop lists,
// services with dates, and the family's notices as text lines.
#include <string>
#include <vector>

#include "pipeline/src/k6_analytics/vat_analytics.hpp"
#include "tests/cpp/k6_analytics/k6_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace vat_net {

namespace k2 = gtfs_pipeline::k2;
using k6_fixture::Feed;

struct Net {
  Feed feed;
  gtfs_pipeline::k5_derived::DerivedData derived;
  gtfs_config::ValidatorConfig config;

  void route(const std::string& id, std::optional<std::uint32_t> type = 3, std::optional<std::string> short_name = {}) {
    feed.route(id, type);
    feed.r.routes.back().route_short_name = std::move(short_name);
  }
  // One trip of `route` in `service` calling at `stops` in order.
  void trip(const std::string& id, const std::string& route, const std::vector<std::string>& stops,
            const std::string& service = "WK", const std::string& shape = "") {
    feed.trip(id, route, service, shape);
    feed.sequenced(id, stops);
  }
  void service(const std::string& id, std::vector<std::uint32_t> dates) {
    derived.calendar.emplace(id, gtfs_pipeline::k5_derived::ServiceDates::from_dates(dates));
  }
  void transfer(const std::string& from, const std::string& to) {
    k2::transfers::TransferRecord t;
    t.from_stop_id = from;
    t.to_stop_id = to;
    feed.r.transfers.push_back(std::move(t));
  }
  void parent(const std::string& stop, const std::string& parent_cell) {
    for (auto& s : feed.r.stops)
      if (s.stop_id == stop) {
        const std::vector<std::string> header{"stop_id", "parent_station"};
        s.raw.columns = k2::row_access::ColumnTable::from_header(header);
        s.raw.cells = {platform::SmallStr(stop), platform::SmallStr(parent_cell)};
      }
  }
};

// "RULE|entity|observed|expected|message|key=value|..."
inline std::string line(const gtfs_core::notice::Notice& n) {
  return test_support::notice_text(n, "{rule}|{entity}|{observed}|{expected}|{message}{service_tag}{details}",
                                   test_support::BAR_EACH);
}

inline std::vector<gtfs_core::notice::Notice> run_notices(const Net& net) {
  using namespace gtfs_pipeline::k6_analytics;
  const StopTimesIndex st =
      StopTimesIndex::build(net.feed.r.stop_times_index, trip_shape_map(net.feed.r), net.feed.r.trips);
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_vat_analytics(net.feed.r, net.derived, net.config, st, out, counter);
  return out;
}

// The lines of the notices whose rule is one of `rules`, in emission order.
inline std::vector<std::string> run(const Net& net, const std::vector<std::string>& rules) {
  std::vector<std::string> got;
  for (const auto& n : run_notices(net))
    if (std::find(rules.begin(), rules.end(), n.rule_id) != rules.end()) got.push_back(line(n));
  return got;
}

}  // namespace vat_net
