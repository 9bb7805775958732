// Route and service facts that close the calendar-override family: routes
// without weekend service, long breaks in a service's calendar and routes
// that run both directions on one shape.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/calendar_override_days.hpp"
#include "pipeline/src/k6_analytics/calendar_override_steps.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/timing.hpp"

namespace gtfs_pipeline::k6_analytics::calendar_override {
namespace {

using gtfs_core::enums::EntityType;
using k2::SmallStr;
using timing::Timer;

std::string_view interned(const std::vector<SmallStr>& column, std::uint32_t i) {
  return i < column.size() ? column[i].view() : std::string_view{};
}

// route_id -> route_short_name when it has one, else the route_id; a later
// record of a route replaces an earlier one.
TextMap<std::string_view> route_labels(const std::vector<k2::routes::RouteRecord>& routes) {
  TextMap<std::string_view> labels;
  for (const auto& r : routes) {
    const std::string_view id = r.route_id;
    labels[id] = r.route_short_name && !r.route_short_name->empty() ? std::string_view(*r.route_short_name) : id;
  }
  return labels;
}

std::string_view label_of(const TextMap<std::string_view>& labels, std::string_view route_id) {
  const auto it = labels.find(route_id);
  return it == labels.end() ? route_id : it->second;
}

// Interned values in byte order of their texts.
std::vector<std::pair<std::string_view, std::uint32_t>> by_text(const absl::flat_hash_set<std::uint32_t>& values,
                                                                const std::vector<SmallStr>& column) {
  std::vector<std::pair<std::string_view, std::uint32_t>> out;
  out.reserve(values.size());
  for (const std::uint32_t v : values) out.emplace_back(interned(column, v), v);
  std::sort(out.begin(), out.end());
  return out;
}

void weekend_service(const k2::EntityRecords& records, const CalendarBitmap& calendar, Notices& out,
                     std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  const TextMap<std::string_view> labels = route_labels(records.routes);
  absl::flat_hash_map<std::uint32_t, absl::flat_hash_set<std::uint32_t>> route_services;
  absl::flat_hash_set<std::uint32_t> routes;
  for (const auto& t : records.trips)
    if (!interned(intern.route_id, t.route_id).empty() && !interned(intern.service_id, t.service_id).empty()) {
      route_services[t.route_id].insert(t.service_id);
      routes.insert(t.route_id);
    }
  // Services are shared by routes: each is asked once.
  absl::flat_hash_map<std::uint32_t, bool> weekend;
  const auto runs_on_weekend = [&](std::uint32_t service) {
    auto [it, fresh] = weekend.try_emplace(service, false);
    if (fresh) {
      const ServiceDateSet* dates = service_dates(calendar, interned(intern.service_id, service));
      it->second = dates && dates->count_on(k5_derived::WEEKEND) > 0;
    }
    return it->second;
  };
  for (const auto& [route_id, route] : by_text(routes, intern.route_id)) {
    const auto& services = route_services[route];
    if (std::any_of(services.begin(), services.end(), runs_on_weekend)) continue;
    const std::string_view label = label_of(labels, route_id);
    gtfs_core::notice::Notice n =
        k6_notice(counter, "OPR_004", EntityType::Route, std::string(route_id), std::string(route_id), "trips.txt",
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  fmt::format("'{}' kodlu hattın aktif servislerinde hafta sonu (Cumartesi/Pazar) günü yok.", label),
                  "Bu bilgi notudur; aksiyon gerekmez.");
    n.set_detail("route_label", std::string(label));
    out.push_back(std::move(n));
  }
}

void service_gaps(const k2::EntityRecords& records, const CalendarBitmap& calendar, std::uint32_t gap_days,
                  Notices& out, std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  absl::flat_hash_set<std::uint32_t> services;
  for (const auto& t : records.trips)
    if (!interned(intern.service_id, t.service_id).empty()) services.insert(t.service_id);
  if (calendar.empty()) return;
  for (const auto& [service_id, index] : by_text(services, intern.service_id)) {
    const ServiceDateSet* dates = service_dates(calendar, service_id);
    if (!dates || dates->size() < 2) continue;
    const auto gap = calendar_days::largest_gap(*dates);
    if (!gap || gap->days <= static_cast<std::int64_t>(gap_days)) continue;
    gtfs_core::notice::Notice n =
        k6_notice(counter, "OPR_012", EntityType::Service, std::string(service_id), std::string(service_id),
                  "calendar.txt", std::nullopt, std::nullopt, std::to_string(gap->days), fmt::format("≤ {}", gap_days),
                  fmt::format("'{}' servisinde {}-{} arasında {} günlük servis boşluğu var.", service_id, gap->earlier,
                              gap->later, gap->days),
                  "Boşluk planlanmışsa görmezden gelin; aksi hâlde eksik günleri calendar_dates.txt ile ekleyin.");
    n.service_id = std::string(service_id);
    out.push_back(std::move(n));
  }
}

void single_shape_routes(const k2::EntityRecords& records, Notices& out, std::uint32_t& counter) {
  const auto& intern = records.trip_intern;
  struct RouteUse {
    absl::flat_hash_set<std::uint32_t> shapes;
    std::optional<std::uint32_t> direction;  // the first one seen
    bool two_directions = false;
  };
  absl::flat_hash_map<std::uint32_t, RouteUse> uses;
  absl::flat_hash_set<std::uint32_t> routes;
  bool any_direction = false;
  for (const auto& t : records.trips) {
    if (interned(intern.route_id, t.route_id).empty()) continue;
    RouteUse& u = uses[t.route_id];
    routes.insert(t.route_id);
    if (!interned(intern.shape_id, t.shape_id).empty()) u.shapes.insert(t.shape_id);
    if (t.direction_id) {
      any_direction = true;
      if (!u.direction)
        u.direction = t.direction_id;
      else if (*u.direction != *t.direction_id)
        u.two_directions = true;
    }
  }
  if (!any_direction) return;
  TextMap<std::uint32_t> types;
  for (const auto& r : records.routes)
    if (r.route_type) types[std::string_view(r.route_id)] = *r.route_type;
  const TextMap<std::string_view> labels = route_labels(records.routes);
  for (const auto& [route_id, route] : by_text(routes, intern.route_id)) {
    // Tram, subway, rail, cable tram and monorail lines often run both ways on one track.
    if (const auto t = types.find(route_id);
        t != types.end() && (t->second == 0 || t->second == 1 || t->second == 2 || t->second == 5 || t->second == 12))
      continue;
    const RouteUse& u = uses[route];
    if (!u.two_directions || u.shapes.size() != 1) continue;
    const std::string_view shape_id = interned(intern.shape_id, *u.shapes.begin());
    const std::string_view label = label_of(labels, route_id);
    gtfs_core::notice::Notice n = k6_notice(
        counter, "OPR_015", EntityType::Route, std::string(route_id), std::string(route_id), "trips.txt", std::nullopt,
        "shape_id", fmt::format("1 shape ({})", shape_id), std::nullopt,
        fmt::format("'{}' kodlu hattın tüm seferleri tek bir güzergah şekli kullanıyor ({}).", label, shape_id),
        "Bu bilgi notu; gidiş-dönüş için ayrı shape_id kullanılması önerilir.");
    n.set_detail("shape_id", std::string(shape_id));
    n.set_detail("route_label", std::string(label));
    out.push_back(std::move(n));
  }
}

}  // namespace

void weekend_gaps_and_shapes(const k2::EntityRecords& records, const CalendarBitmap& calendar,
                             std::uint32_t service_gap_days, Notices& out, std::uint32_t& counter) {
  if (!calendar.empty()) {
    Timer t = Timer::start("K6::rem::opr_004");
    weekend_service(records, calendar, out, counter);
  }
  {
    Timer t = Timer::start("K6::rem::opr_012");
    service_gaps(records, calendar, service_gap_days, out, counter);
  }
  {
    Timer t = Timer::start("K6::rem::opr_015");
    single_shape_routes(records, out, counter);
  }
}

}  // namespace gtfs_pipeline::k6_analytics::calendar_override
