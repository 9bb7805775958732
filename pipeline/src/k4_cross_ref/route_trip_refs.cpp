/*
 * Looks up the ids that routes and trips refer to and raises a notice for those that are not
 * defined, along with rules that need routes and trips together, such as unused routes and
 * continuous service without a shape. Trips hold interned numbers, which are turned back into text
 * through trip_intern before any lookup. When a file that defines agencies or services is
 * unavailable, the rule depending on it is skipped and the others still run. Missing shapes are
 * gathered over all trips and reported once per shape, while the other trip rules report each
 * trip.
 */
#include "pipeline/src/k4_cross_ref/route_trip_refs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/referenced_files.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::trips::TripInternTable;

// 1 means no continuous service; values above 3 are not looked at here.
bool active(std::optional<std::uint32_t> v) { return v && (*v == 0 || *v == 2 || *v == 3); }

}  // namespace

// Makes separate passes over the routes, so the notices are grouped by rule: agencies first, then
// routes without trips, then flexible windows. Routes without a route_id are skipped in each pass,
// since a notice needs the id as its key.
void check_route_references(SectionContext& ctx) {
  const auto& routes = ctx.records.routes;
  const auto& trips = ctx.records.trips;
  const auto& intern = ctx.records.trip_intern;
  // Fills in what all route notices share; callers set only the rule's own fields, and anything
  // they put in these five would be overwritten.
  const auto emit = [&](const k2::routes::RouteRecord& r, notice_factory::Fields fields) {
    fields.entity_type = EntityType::Route;
    fields.entity_id = r.route_id;
    fields.scope_key = r.route_id;
    fields.file = "routes.txt";
    fields.line = r.line;
    ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
  };

  // An unreadable agency.txt leaves every agency_id unknown.
  const bool agencies_known =
      std::none_of(routes.begin(), routes.end(), [](const auto& r) { return !r.route_id.empty() && r.agency_id; }) ||
      referenced_files_available(ctx, {"agency.txt"}, "K4::routes::RTS_002");
  for (const auto& r : routes) {
    // agencies_known is also true when no route names an agency, and the file is then not even
    // asked about, so a skipped label is recorded only if there was something to check.
    if (!agencies_known) break;
    if (r.route_id.empty() || !r.agency_id || ctx.entity_map.agency_by_id.contains(*r.agency_id)) continue;
    emit(r, {.rule_id = "RTS_002",
             .field = "agency_id",
             .observed_value = *r.agency_id,
             .message = fmt::format("'{}' işletici kodu agency.txt'te tanımlı değil.", *r.agency_id),
             .remediation = "Geçerli bir agency_id kullanın."});
  }

  TextSet trip_routes;
  // Collects the route of each trip as text, because routes carry their ids as text and not as
  // intern numbers.
  for (const auto& t : trips) trip_routes.insert(TripInternTable::at(intern.route_id, t.route_id));
  for (const auto& r : routes) {
    if (r.route_id.empty() || trip_routes.contains(r.route_id)) continue;
    // Only the message uses the short name, when there is one; the notice itself stays keyed by
    // route_id.
    const std::string_view name =
        r.route_short_name && !r.route_short_name->empty() ? std::string_view(*r.route_short_name) : r.route_id;
    emit(r, {.rule_id = "RTS_012",
             .field = "route_id",
             .observed_value = r.route_id,
             .message = fmt::format("'{}' kodlu hattın hiçbir seferi bulunmamaktadır.", name),
             .remediation = "Kullanılmayan rotayı silin veya bu rotaya bir sefer ekleyin."});
  }

  // The rest of the function concerns flexible windows only. A new route rule placed below this
  // return would not run for feeds without them.
  if (ctx.tables.flex_window_trip_ids.empty()) return;
  // Maps a route to the first of its trips, in file order, that has a flexible window; try_emplace
  // ignores later ones. That trip serves as the example in the message.
  absl::flat_hash_map<std::string_view, std::string_view> flex_trip;
  for (const auto& t : trips)
    if (ctx.tables.flex_window_trip_ids.contains(t.trip_id.view()))
      flex_trip.try_emplace(TripInternTable::at(intern.route_id, t.route_id), t.trip_id.view());
  for (const auto& r : routes) {
    if (r.route_id.empty()) continue;
    const auto it = flex_trip.find(r.route_id);
    if (it == flex_trip.end()) continue;
    std::string_view field;
    std::uint32_t value = 0;
    // Gives at most one notice per route, with pickup taking precedence. Pickup 0 and drop-off 2
    // report continuous_pickup=0; pickup 1 and drop-off 2 report continuous_drop_off=2, because 1
    // is not active.
    if (active(r.continuous_pickup)) {
      field = "continuous_pickup";
      value = *r.continuous_pickup;
    } else if (active(r.continuous_drop_off)) {
      field = "continuous_drop_off";
      value = *r.continuous_drop_off;
    } else {
      continue;
    }
    emit(r,
         {.rule_id = "RTS_028",
          .field = field,
          .observed_value = std::to_string(value),
          .expected_value = "1 or empty",
          .message = fmt::format("'{}' hattının '{}' seferinde Flex penceresi tanımlı — {}={} yasaktır.", r.route_id,
                                 it->second, field, value),
          .remediation =
              "Flex (talep-üzerine) pencereli rotalarda continuous_pickup/continuous_drop_off alanını 1 yapın veya boş "
              "bırakın."});
  }
}

// Checks each trip's route, service and shape in one pass. Notices for single trips are raised
// during the loop and those for undefined shapes after it, when their trip counts are complete.
void check_trip_references(SectionContext& ctx) {
  const auto& intern = ctx.records.trip_intern;
  const auto& routes = ctx.records.routes;
  // Turns off only the lookup of shape ids. The rule for trips without a shape_id does not read
  // shapes.txt and still runs.
  const bool shapes_usable = !unavailable(ctx.files, "shapes.txt");
  // Totals for one undefined shape: the first trip that names it, that trip's line, and how many
  // trips name it.
  struct Missing {
    std::string_view first_trip;
    std::uint64_t count = 0;
    std::uint64_t line = 0;
  };
  // An ordered map, so the notices come out sorted by shape_id and the same on each run, which a
  // hash map would not give.
  std::map<std::string_view, Missing> missing_shapes;
  // Services come from calendar.txt and calendar_dates.txt; one of them
  // unreadable makes its services look undefined.
  const bool services_known =
      std::none_of(ctx.records.trips.begin(), ctx.records.trips.end(),
                   [&](const auto& t) { return !TripInternTable::at(intern.service_id, t.service_id).empty(); }) ||
      referenced_files_available(ctx, {"calendar.txt", "calendar_dates.txt"}, "K4::trips::TRP_003");

  for (const auto& t : ctx.records.trips) {
    const std::string_view trip_id = t.trip_id.view();
    // A trip without an id is left out completely, so it does not add to the count of an undefined
    // shape either.
    if (trip_id.empty()) continue;
    const auto emit = [&](notice_factory::Fields fields) {
      fields.entity_type = EntityType::Trip;
      fields.entity_id = trip_id;
      fields.scope_key = trip_id;
      fields.file = "trips.txt";
      fields.line = t.line;
      ctx.notices.push_back(notice(ctx.counter, std::move(fields)));
    };
    const std::string_view route_id = TripInternTable::at(intern.route_id, t.route_id);
    // Looked up before the empty test because the result is needed again below, where the route's
    // continuous fields are read.
    const auto route_it = ctx.entity_map.route_by_id.find(route_id);
    if (!route_id.empty() && route_it == ctx.entity_map.route_by_id.end())
      emit({.rule_id = "TRP_002",
            .field = "route_id",
            .observed_value = std::string(route_id),
            .message = fmt::format("'{}' hattı routes.txt'te tanımlı değil.", route_id),
            .remediation = "Geçerli bir route_id kullanın."});

    const std::string_view service_id = TripInternTable::at(intern.service_id, t.service_id);
    if (services_known && !service_id.empty() && !ctx.entity_map.service_ids.contains(service_id))
      emit({.rule_id = "TRP_003",
            .field = "service_id",
            .observed_value = std::string(service_id),
            .message = fmt::format("service_id '{}' calendar veya calendar_dates'te tanımlı değil.", service_id),
            .remediation = "Geçerli bir service_id kullanın."});

    // Intern number 0 stands for a trip without a shape_id; that case is handled separately below.
    if (shapes_usable && t.shape_id != 0) {
      const std::string_view shape_id = TripInternTable::at(intern.shape_id, t.shape_id);
      // Trimming serves only to pass over ids made of blanks. The lookup uses the id as written,
      // so surrounding spaces make it a different id.
      if (!k1_parse::text::trim(shape_id).empty() && !ctx.entity_map.shape_points.contains(shape_id)) {
        // Only the first trip sets the example and line; the count starts at 0 and is raised for
        // each trip, that one included. If T1, T2 and T5 name the undefined S9, the entry holds
        // T1, T1's line and 3.
        auto [it, fresh] = missing_shapes.try_emplace(shape_id, Missing{trip_id, 0, t.line});
        ++it->second.count;
      }
    }

    if (t.shape_id == 0) {
      bool continuous = false;
      // An unknown route has no continuous fields to read, so for such a trip the stop_times table
      // alone decides.
      if (route_it != ctx.entity_map.route_by_id.end() && route_it->second < routes.size()) {
        const auto& r = routes[route_it->second];
        continuous = active(r.continuous_pickup) || active(r.continuous_drop_off);
      }
      // Continuous service may also be set on single stop times, so a trip can need a shape even
      // if its route has none active.
      if (!continuous) continuous = ctx.tables.continuous_stop_time_trip_ids.contains(trip_id);
      if (continuous)
        emit({.rule_id = "TRP_019",
              .field = "shape_id",
              .message =
                  fmt::format("trip_id '{}' için continuous_pickup/drop_off aktif — shape_id zorunludur.", trip_id),
              .remediation = "Bu sefer için shapes.txt'e güzergah verisi ekleyip trips.txt'te shape_id'yi doldurun."});
    }
  }

  // One notice per shape, keyed by the shape but pointing at the first trip's line in trips.txt,
  // because that is where the undefined id is written.
  for (const auto& [shape_id, m] : missing_shapes) {
    std::string message =
        m.count == 1
            ? fmt::format("'{}' güzergahı shapes.txt'te tanımlı değil; '{}' seferi bu güzergaha başvuruyor.", shape_id,
                          m.first_trip)
            : fmt::format("'{}' güzergahı shapes.txt'te tanımlı değil; {} sefer bu güzergaha başvuruyor (ör. '{}').",
                          shape_id, m.count, m.first_trip);
    Notice n = notice(ctx.counter, {.rule_id = "TRP_004",
                                    .entity_type = EntityType::Shape,
                                    .entity_id = std::string(shape_id),
                                    .scope_key = std::string(shape_id),
                                    .file = "trips.txt",
                                    .line = m.line,
                                    .field = "shape_id",
                                    .observed_value = std::string(shape_id),
                                    .message = std::move(message),
                                    .remediation = "Geçerli bir shape_id kullanın veya alanı boş bırakın."});
    n.set_detail("affected_trips", std::to_string(m.count));
    n.set_detail("example_trip", std::string(m.first_trip));
    ctx.notices.push_back(std::move(n));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
