// Route and service facts that close the calendar-override family: routes
// without weekend service, long breaks in a service's calendar and routes
// that run both directions on one shape.
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/calendar_override_days.hpp"
#include "pipeline/src/k6_analytics/calendar_override_steps.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics::calendar_override {
namespace {

using gtfs_core::enums::EntityType;
using k2::SmallStr;
using timing::Timer;

// An index past the column reads as empty text, so callers need no range check of their own. The
// view borrows from the column and is valid only as long as the column is.
std::string_view interned(const std::vector<SmallStr>& column, std::uint32_t i) {
  return i < column.size() ? column[i].view() : std::string_view{};
}

// route_id -> route_short_name when it has one, else the route_id; a later
// record of a route replaces an earlier one.
TextMap<std::string_view> route_labels(const std::vector<k2::routes::RouteRecord>& routes) {
  // Keys and values are views into `routes`, so the map must not outlive the records.
  TextMap<std::string_view> labels;
  for (const auto& r : routes) {
    const std::string_view id = r.route_id;
    labels[id] = r.route_short_name && !r.route_short_name->empty() ? std::string_view(*r.route_short_name) : id;
  }
  return labels;
}

// A route that trips use but the routes table lacks is labelled with its own id.
std::string_view label_of(const TextMap<std::string_view>& labels, std::string_view route_id) {
  const auto it = labels.find(route_id);
  return it == labels.end() ? route_id : it->second;
}

using Trips = std::span<const RouteTrips::Trip>;

// The range is half open, first to second - 1, and the result is a view into the shared trip list,
// not a copy.
Trips route_records(const RouteTrips& route_trips, std::pair<std::uint32_t, std::uint32_t> range) {
  return route_trips.trips.subspan(range.first, range.second - range.first);
}

// The records of one range belong to one route, so the first stands for all of them; the range
// must not be empty. The rank leads to an interned index, and that to the text.
std::string_view route_text(const k2::EntityRecords& records, const RouteTrips& route_trips, Trips trips) {
  return interned(records.trip_intern.route_id, route_trips.route_of_rank[trips.front().route_rank()]);
}

// Appends one notice per listed route, built side by side, each with the
// number it would have had had they been built one after the other.
template <class Build>
void append_in_order(std::span<const std::uint32_t> listed, Notices& out, std::uint32_t& counter, Build build) {
  // The slots are made before the parallel loop so that each iteration writes only its own element
  // and needs no lock. With 5 notices in `out`, counter 40 and 3 listed routes, slots 5, 6 and 7
  // get numbers 40, 41 and 42, and the counter ends at 43.
  const std::size_t first = out.size();
  out.resize(first + listed.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, listed.size(), 64), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      // A local copy: `build` takes it by reference, and any change it makes stays within this
      // iteration. The shared counter is only read until the loop is over.
      std::uint32_t number = counter + static_cast<std::uint32_t>(k);
      out[first + k] = build(listed[k], number);
    }
  });
  counter += static_cast<std::uint32_t>(listed.size());
}

void weekend_service(const k2::EntityRecords& records, const CalendarBitmap& calendar, const RouteTrips& route_trips,
                     Notices& out, std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  const TextMap<std::string_view> labels = route_labels(records.routes);
  // Services are shared by routes: each is asked once.
  std::vector<signed char> weekend(route_trips.service_of_rank.size(), -1);
  // Remembers its answer per service rank: -1 is not asked yet, 0 is no and 1 is yes. It writes to
  // the shared `weekend` table without a lock, so it must be called only from the serial loop
  // below, not from the parallel building of notices.
  const auto runs_on_weekend = [&](std::uint32_t rank) {
    if (weekend[rank] < 0) {
      const ServiceDateSet* dates =
          service_dates(calendar, interned(intern.service_id, route_trips.service_of_rank[rank]));
      // A service for which no dates are found counts as having no weekend day, so a route with
      // only such services is listed.
      weekend[rank] = dates && dates->count_on(k5_derived::WEEKEND) > 0 ? 1 : 0;
    }
    return weekend[rank] == 1;
  };
  std::vector<std::uint32_t> listed;  // positions in route_trips.routes
  for (std::uint32_t k = 0; k < route_trips.routes.size(); ++k) {
    const Trips trips = route_records(route_trips, route_trips.routes[k]);
    // A route counts through its records with a service_id; those without
    // one sort last.
    if (trips.front().service_rank() == RouteTrips::NONE) continue;
    // The scan stops at the first service with a weekend day, and a record whose key repeats the
    // one before is passed over, so a route with many trips on few services costs few lookups.
    bool any_weekend = false;
    for (std::size_t i = 0; i < trips.size() && !any_weekend; ++i)
      if ((i == 0 || trips[i].key != trips[i - 1].key) && trips[i].service_rank() != RouteTrips::NONE)
        any_weekend = runs_on_weekend(trips[i].service_rank());
    if (!any_weekend) listed.push_back(k);
  }
  // Runs on several threads at once, so it only reads the labels and records and changes nothing
  // but its own notice.
  append_in_order(listed, out, counter, [&](std::uint32_t k, std::uint32_t& number) {
    const std::string_view route_id =
        route_text(records, route_trips, route_records(route_trips, route_trips.routes[k]));
    const std::string_view label = label_of(labels, route_id);
    gtfs_core::notice::Notice n = k6_notice(
        number,
        {.rule_id = "OPR_004",
         .entity_type = EntityType::Route,
         .entity_id = std::string(route_id),
         .scope_key = std::string(route_id),
         .file = "trips.txt",
         .message = fmt::format("'{}' kodlu hattın aktif servislerinde hafta sonu (Cumartesi/Pazar) günü yok.", label),
         .remediation = "Bu bilgi notudur; aksiyon gerekmez."});
    n.set_detail("route_label", std::string(label));
    return n;
  });
}

void service_gaps(const k2::EntityRecords& records, const CalendarBitmap& calendar, const RouteTrips& route_trips,
                  std::uint32_t gap_days, Notices& out, std::uint32_t& counter) {
  if (calendar.empty()) return;
  const auto& intern = records.trip_intern;
  // Marks the services that at least one trip uses; a break in the calendar of an unused service
  // is not reported. Walking the marks by rank afterwards handles each service once, however many
  // trips share it.
  std::vector<char> used(route_trips.service_of_rank.size(), 0);
  for (const RouteTrips::Trip& t : route_trips.trips)
    if (t.service_rank() != RouteTrips::NONE) used[t.service_rank()] = 1;
  for (std::uint32_t rank = 0; rank < used.size(); ++rank) {
    if (!used[rank]) continue;
    const std::string_view service_id = interned(intern.service_id, route_trips.service_of_rank[rank]);
    const ServiceDateSet* dates = service_dates(calendar, service_id);
    // A gap needs an active date on each side, so services with fewer than two dates are passed
    // over before the walk.
    if (!dates || dates->size() < 2) continue;
    const auto gap = calendar_days::largest_gap(*dates);
    // The limit itself is still accepted: with gap_days 13, a break of 13 days is silent and one
    // of 14 is reported. The days counted are those strictly between the two dates, so 20240105
    // and 20240110 are 4 days apart here.
    if (!gap || gap->days <= static_cast<std::int64_t>(gap_days)) continue;
    // This loop is serial, so the notice takes its number straight from the shared counter.
    gtfs_core::notice::Notice n = k6_notice(
        counter, {.rule_id = "OPR_012",
                  .entity_type = EntityType::Service,
                  .entity_id = std::string(service_id),
                  .scope_key = std::string(service_id),
                  .file = "calendar.txt",
                  .observed_value = std::to_string(gap->days),
                  .expected_value = fmt::format("≤ {}", gap_days),
                  .message = fmt::format("'{}' servisinde {}-{} arasında {} günlük servis boşluğu var.", service_id,
                                         gap->earlier, gap->later, gap->days),
                  .remediation =
                      "Boşluk planlanmışsa görmezden gelin; aksi hâlde eksik günleri calendar_dates.txt ile ekleyin."});
    n.service_id = std::string(service_id);
    out.push_back(std::move(n));
  }
}

void single_shape_routes(const k2::EntityRecords& records, const RouteTrips& route_trips, Notices& out,
                         std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  struct RouteUse {
    std::uint32_t shape = 0;                 // the first non-empty shape
    std::uint32_t shapes = 0;                // distinct non-empty shapes: 0, 1 or 2 for more
    std::optional<std::uint32_t> direction;  // the first one seen
    bool two_directions = false;
  };
  // The two fields of each record, read in file order side by side, so that
  // the walk by route jumps about a small table rather than the records.
  constexpr std::uint32_t NO_SHAPE = 0;
  struct Fields {
    std::uint32_t shape;  // NO_SHAPE for an empty shape_id
    std::optional<std::uint32_t> direction;
  };
  const std::size_t n = records.trips.size();
  // The array's `shape` values start out unset; the loop below fills every slot before the walk by
  // route reads any.
  const std::unique_ptr<Fields[]> fields(new Fields[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto& t = records.trips[i];
      fields[i].shape = interned(intern.shape_id, t.shape_id).empty() ? NO_SHAPE : t.shape_id;
      // A missing direction stays missing rather than becoming 0, so it can't pass for a second
      // direction.
      fields[i].direction = t.direction_id ? std::optional<std::uint32_t>(*t.direction_id) : std::nullopt;
    }
  });
  // Routes side by side: a route's facts do not depend on the order of its records.
  std::vector<RouteUse> uses(route_trips.routes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, uses.size(), 16), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      RouteUse& u = uses[k];
      for (const RouteTrips::Trip& rec : route_records(route_trips, route_trips.routes[k])) {
        const Fields& t = fields[rec.record];
        // Trips without a shape are left out of the count, so a route with shape 7 on some trips
        // and none on others still has one shape. The count stops at 2: shapes 7, 7, 9 give 1, 1,
        // 2, and later ones change nothing.
        if (t.shape != NO_SHAPE) {
          if (u.shapes == 0) {
            u.shape = t.shape;
            u.shapes = 1;
          } else if (u.shapes == 1 && u.shape != t.shape) {
            u.shapes = 2;
          }
        }
        // Comparing with the first direction seen is enough, since any differing value proves that
        // there are two.
        if (t.direction) {
          if (!u.direction)
            u.direction = t.direction;
          else if (*u.direction != *t.direction)
            u.two_directions = true;
        }
      }
    }
  });
  // Without any direction no route can have two, so the type and label maps need not be built.
  if (std::none_of(uses.begin(), uses.end(), [](const RouteUse& u) { return u.direction.has_value(); })) return;
  // A later record of a route replaces its type only if it has one itself. Routes missing from
  // this map are not exempted below and can still be listed.
  TextMap<std::uint32_t> types;
  for (const auto& r : records.routes)
    if (r.route_type) types[std::string_view(r.route_id)] = *r.route_type;
  const TextMap<std::string_view> labels = route_labels(records.routes);
  const auto route_id_of = [&](std::uint32_t k) {
    return route_text(records, route_trips, route_records(route_trips, route_trips.routes[k]));
  };
  std::vector<std::uint32_t> listed;  // positions in route_trips.routes
  for (std::uint32_t k = 0; k < uses.size(); ++k) {
    // Tram, subway, rail, cable tram and monorail lines often run both ways on one track.
    if (const auto t = types.find(route_id_of(k));
        t != types.end() && (t->second == 0 || t->second == 1 || t->second == 2 || t->second == 5 || t->second == 12))
      continue;
    // Exactly one shape is required: a route with none has nothing to share between its
    // directions, and 2 stands for two or more.
    if (uses[k].two_directions && uses[k].shapes == 1) listed.push_back(k);
  }
  append_in_order(listed, out, counter, [&](std::uint32_t k, std::uint32_t& number) {
    const std::string_view route_id = route_id_of(k);
    // Only routes with one shape are listed, so `shape` has been set and names the shape that all
    // trips with a shape use.
    const std::string_view shape_id = interned(intern.shape_id, uses[k].shape);
    const std::string_view label = label_of(labels, route_id);
    gtfs_core::notice::Notice n = k6_notice(
        number, {.rule_id = "OPR_015",
                 .entity_type = EntityType::Route,
                 .entity_id = std::string(route_id),
                 .scope_key = std::string(route_id),
                 .file = "trips.txt",
                 .field = "shape_id",
                 .observed_value = fmt::format("1 shape ({})", shape_id),
                 .message = fmt::format("'{}' kodlu hattın tüm seferleri tek bir güzergah şekli kullanıyor ({}).",
                                        label, shape_id),
                 .remediation = "Bu bilgi notu; gidiş-dönüş için ayrı shape_id kullanılması önerilir."});
    n.set_detail("shape_id", std::string(shape_id));
    n.set_detail("route_label", std::string(label));
    return n;
  });
}

}  // namespace

// The three checks run one after the other because they share `out` and `counter`; their order
// fixes both the order and the numbers of the notices.
void weekend_gaps_and_shapes(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                             const RouteTrips& route_trips, std::uint32_t service_gap_days, Notices& out,
                             std::uint32_t& counter) {
  // With an empty calendar no service could show a weekend day, and the check would say nothing
  // about the routes themselves, so it is skipped.
  if (!calendar.empty()) {
    Timer t = Timer::start("K6::rem::opr_004");
    weekend_service(records, calendar, route_trips, out, counter);
  }
  {
    Timer t = Timer::start("K6::rem::opr_012");
    service_gaps(records, calendar, route_trips, service_gap_days, out, counter);
  }
  {
    Timer t = Timer::start("K6::rem::opr_015");
    // Reads only trips and routes, so it runs even when the calendar is empty.
    single_shape_routes(records, route_trips, out, counter);
  }
}

}  // namespace gtfs_pipeline::k6_analytics::calendar_override
