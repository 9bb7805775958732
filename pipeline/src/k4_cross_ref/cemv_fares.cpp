/*
 * Compares the cEMV flags on agencies and routes with the contactless media and products of Fares
 * v2, and raises notices where the two differ. The first half looks at feed-wide facts: a flag of
 * 1 without a medium of type 3, or such a medium without a flag of 1. The second half runs only
 * when such a medium exists and some route is flagged 2. It goes from media to products to leg
 * rules, then to networks and areas, and last to the flagged routes these reach.
 */
#include "pipeline/src/k4_cross_ref/cemv_fares.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

// An absent value and an empty one count the same, so a leg rule with blank cells is one that sets
// no limit.
bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

void check_cemv_fares(SectionContext& ctx) {
  const auto& r = ctx.records;
  const bool agency_flag =
      std::any_of(r.agency.begin(), r.agency.end(), [](const auto& a) { return a.cemv_support == 1u; });
  const bool route_flag =
      std::any_of(r.routes.begin(), r.routes.end(), [](const auto& x) { return x.cemv_support == 1u; });
  const bool route_off =
      std::any_of(r.routes.begin(), r.routes.end(), [](const auto& x) { return x.cemv_support == 2u; });
  const bool fares_v2 = !r.fare_products.empty();
  // The sets in this function hold views into the records and copy no text.
  TextSet contactless;
  for (const auto& m : r.fare_media)
    if (m.fare_media_type == 3u) contactless.insert(m.fare_media_id);

  const auto feed_notice = [&](std::string_view rule, std::string message, std::string_view remediation) {
    ctx.notices.push_back(notice(ctx.counter, {.rule_id = rule,
                                               .entity_type = EntityType::Feed,
                                               .file = "",
                                               .message = std::move(message),
                                               .remediation = remediation}));
  };
  constexpr std::string_view kDefineMedium =
      "Detayli ucret icin fare_media.txt'te fare_media_type=3 olan bir medya tanimlayin.";
  // There is no return here: with both flags at 1, fare products present and no medium of type 3,
  // XFL_028 and XFL_029 are both raised.
  if (agency_flag && fares_v2 && contactless.empty())
    feed_notice("XFL_028",
                "agency_cemv_support=1 var ve Fares v2 kullaniliyor ama hic contactless fare media (fare_media_type=3) "
                "yok.",
                kDefineMedium);
  if (route_flag && fares_v2 && contactless.empty()) {
    feed_notice("XFL_029",
                "route_cemv_support=1 var ve Fares v2 kullaniliyor ama hic contactless fare media (fare_media_type=3) "
                "yok.",
                kDefineMedium);
    return;
  }
  // Also ends the check for a feed that has only the agency flag and no contactless medium,
  // whether or not XFL_028 was raised.
  if (contactless.empty()) return;
  if (!agency_flag && !route_flag)
    feed_notice("XFL_030",
                "Contactless fare media (fare_media_type=3) tanimli ama hicbir agency/route'da cemv_support=1 yok.",
                "Uygulama uyumlulugu icin agency veya route duzeyinde cemv_support=1 belirtmeyi degerlendirin.");
  if (!route_off) return;

  // Where Fares v2 sells contactless products: networks, areas, or everywhere.
  TextSet products;
  for (const auto& p : r.fare_products)
    if (p.fare_media_id && contactless.contains(*p.fare_media_id)) products.insert(p.fare_product_id);
  TextSet networks;
  TextSet areas;
  bool everywhere = false;
  for (const auto& l : r.fare_leg_rules) {
    if (!products.contains(l.fare_product_id)) continue;
    if (given(l.network_id)) networks.insert(*l.network_id);
    if (given(l.from_area_id)) areas.insert(*l.from_area_id);
    if (given(l.to_area_id)) areas.insert(*l.to_area_id);
    // A contactless leg rule with no network and no area reaches all routes flagged 2. The limits
    // of one rule are not combined: for network N1 and area A1, a route in N1 or with a stop in A1
    // matches.
    if (!given(l.network_id) && !given(l.from_area_id) && !given(l.to_area_id)) everywhere = true;
  }

  // Only routes flagged 2 are looked at, and only whether one of their stops
  // lies in a selling area.
  TextSet route_in_area;
  // The walk over the trips and their stops is needed only when a contactless rule names an area.
  if (!areas.empty()) {
    TextSet stops_in_area;
    for (const auto& sa : r.stop_areas)
      if (!sa.area_id.empty() && !sa.stop_id.empty() && areas.contains(sa.area_id)) stops_in_area.insert(sa.stop_id);
    const auto& index = r.stop_times_index;
    for (const auto& t : r.trips) {
      const std::string_view route_id = k2::trips::TripInternTable::at(r.trip_intern.route_id, t.route_id);
      // One matching trip settles a route, so its later trips are skipped.
      if (route_id.empty() || route_in_area.contains(route_id)) continue;
      for (const std::uint32_t stop : index.stops_of_trip(t.trip_id.view())) {
        // A stop number past the interned stops gives an empty id, which cannot match because
        // empty stop ids were kept out of stops_in_area.
        const std::string_view stop_id = stop < index.stop_intern.size() ? index.stop_intern[stop].view() : "";
        if (stops_in_area.contains(stop_id)) {
          route_in_area.insert(route_id);
          break;
        }
      }
    }
  }

  for (const auto& route : r.routes) {
    if (route.cemv_support != 2u) continue;
    // One of the three ways is enough. With networks = {N1}, no areas and everywhere false, a
    // flagged route in N1 gets XFL_027 and one in N2 is passed over.
    if (!everywhere && !(given(route.network_id) && networks.contains(*route.network_id)) &&
        !route_in_area.contains(route.route_id))
      continue;
    ctx.notices.push_back(notice(
        ctx.counter,
        {.rule_id = "XFL_027",
         .entity_type = EntityType::Route,
         .entity_id = route.route_id,
         .scope_key = route.route_id,
         .file = "routes.txt",
         .field = "cemv_support",
         .message =
             fmt::format("'{}' route'unda cEMV bayragi ile Fares v2 bilgisi farkli; GTFS precedence geregi Fares v2 "
                         "bilgisi gecerlidir.",
                         route.route_id),
         .remediation =
             "Bu yalnizca bilgilendirmedir; Fares v2 bilgisi gecerlidir ve feed'in cEMV bayragini gecersiz kilar."}));
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
