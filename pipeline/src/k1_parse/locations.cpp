/*
 * Validates a GeoJSON locations file and collects the zones that later lookups by id can use.
 * Faults of the document as a whole stop the work and make the file unusable, while a fault in one
 * feature is reported and the checks go on. Ids are gathered in a first pass over the features; a
 * second pass checks each feature and hands its polygons to the ring checks, which report closure,
 * topology and area and then add the rings to the feature's geometry. Notices share the caller's
 * list and counter, so the order of the checks is the order of their numbers.
 */
#include "pipeline/src/k1_parse/locations.hpp"

#include <cmath>
#include <numbers>
#include <optional>

#include "fmt/format.h"
#include "pipeline/src/k1_parse/make_notice.hpp"
#include "pipeline/src/k1_parse/ring_topology.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k1_parse {
namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using platform::json::Value;

// Ends further than this apart leave a ring open.
constexpr double CLOSURE_TOLERANCE = 1e-8;
// Larger zones are not plausible for demand-responsive service.
constexpr double MAX_ZONE_KM2 = 500.0;

// Fills in the entity and file fields that are the same for every notice here, overwriting what
// the caller set. The counter is a reference, so several emitters over one counter continue a
// single numbering.
struct Emitter {
  std::string_view file;
  NoticeList notices;
  std::uint32_t& counter;

  void operator()(notice_factory::Fields fields) {
    fields.entity_type = EntityType::File;
    fields.entity_id = file;
    fields.file = file;
    notices.push_back(make_notice(counter, std::move(fields)));
  }
};

// Accepts null so that the result of find can be passed straight in; a missing member and one that
// is not a string both give nullopt. The result is a view, so the parsed document must stay alive
// while it is used.
std::optional<std::string_view> string_of(const Value* v) {
  if (v == nullptr) return std::nullopt;
  auto s = v->as_string();
  if (!s) return std::nullopt;
  return *s;
}

// A feature's id: a string as written, any other value as compact JSON.
std::optional<std::string> feature_id(const Value& feature) {
  // Ids are compared as text, so the number 12 and the string "12" yield the same id and count as
  // a repeat.
  const Value* id = feature.find("id");
  if (id == nullptr) return std::nullopt;
  if (auto s = id->as_string()) return std::string(*s);
  return platform::json::compact(*id);
}

// An array of at least two numbers; further elements are ignored.
std::optional<Point> position(const Value& v) {
  // GeoJSON puts longitude first, so in a Point first is longitude and second is latitude; the
  // area and bounding box code rely on that.
  auto items = v.as_array();
  if (!items || items->size() < 2) return std::nullopt;
  auto lon = (*items)[0].as_f64();
  auto lat = (*items)[1].as_f64();
  if (!lon || !lat) return std::nullopt;
  return Point{*lon, *lat};
}

// Signed area in km² under an equirectangular projection about the ring's
// mean latitude.
double ring_area_km2(const Ring& ring) {
  if (ring.size() < 3) return 0.0;
  double lat_sum = 0.0;
  for (const Point& p : ring) lat_sum += p.second;
  const double mean_lat = lat_sum / static_cast<double>(ring.size());
  // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it spans half of
  // what it does at the equator.
  const double kx = std::cos(mean_lat * std::numbers::pi / 180.0);
  const auto x = [&](const Point& p) { return p.first * 111.32 * kx; };
  const auto y = [](const Point& p) { return p.second * 110.574; };
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    // The index wraps, so an open ring is measured as if closed. In a ring that repeats its first
    // point at the end, the wrapped pair is two equal points and adds nothing.
    const Point& b = ring[(i + 1) % ring.size()];
    sum += x(a) * y(b) - x(b) * y(a);
  }
  return sum / 2.0;
}

}  // namespace

// Reports LOC_010 for a polygon geometry whose coordinates are absent or no array. The line of the
// notice holds the feature's number counted from 1, not a line of the file.
void missing_coordinates(std::string_view file, std::uint64_t feature, NoticeList notices, std::uint32_t& counter) {
  Emitter{file, notices, counter}(
      {.rule_id = "LOC_010",
       .line = feature,
       .field = "coordinates",
       .message = fmt::format("'{}' özellik {} için geometry 'coordinates' eksik veya dizi değil.", file, feature),
       .remediation = "Geometriye geçerli bir 'coordinates' dizisi ekleyin."});
}

// Handles one polygon, so a MultiPolygon calls it once per member with the same geometry. Each
// call adds exactly one outer ring and one list of holes, even if they are empty, so that the same
// index in both lists means the same polygon.
void check_polygon_rings(std::string_view file, std::uint64_t feature, std::span<const Value> rings_json,
                         NoticeList notices, std::uint32_t& counter, LocationGeometry& geometry) {
  Emitter emit{file, notices, counter};
  // Pointers into the parsed document, kept so that the closure check and the conversion below run
  // over the same rings. Values that are no array, or have fewer than two elements, are left out
  // of both.
  std::vector<const Value*> ring_values;
  for (const Value& r : rings_json) {
    auto items = r.as_array();
    if (items && items->size() >= 2) ring_values.push_back(&r);
  }

  for (const Value* r : ring_values) {
    auto items = *r->as_array();
    auto first = position(items.front());
    auto last = position(items.back());
    // Without two readable ends there is nothing to compare, so such a ring gets no closure
    // notice.
    if (!first || !last) continue;
    // Each axis is compared on its own. Longitudes 29.0 and 29.000000005 count as the same end,
    // while 29.0 and 29.0000001 leave the ring open.
    if (std::fabs(first->first - last->first) > CLOSURE_TOLERANCE ||
        std::fabs(first->second - last->second) > CLOSURE_TOLERANCE) {
      using platform::number_format::shortest;
      emit({.rule_id = "LOC_004",
            .line = feature,
            .field = "coordinates",
            .message =
                fmt::format("'{}' özellik {} Polygon ring'i kapalı değil — ilk nokta [{},{}] son nokta [{},{}] ile "
                            "eşleşmiyor.",
                            file, feature, shortest(first->first), shortest(first->second), shortest(last->first),
                            shortest(last->second)),
            .remediation = "GeoJSON Polygon ring'inin ilk ve son koordinatı aynı olmalıdır."});
      // One open ring is enough: a polygon gets at most one LOC_004, for the first open ring
      // found.
      break;
    }
  }

  std::vector<Ring> rings;
  rings.reserve(ring_values.size());
  std::size_t positions = 0;
  for (const Value* r : ring_values) {
    // A ring is added even if none of its positions can be read, which keeps the outer ring at
    // index 0 and the holes after it. Unreadable positions are dropped one by one.
    Ring& ring = rings.emplace_back();
    for (const Value& p : *r->as_array())
      if (auto pt = position(p)) ring.push_back(*pt);
    positions += ring.size();
  }

  if (auto reason = ring_topology_fault(rings)) {
    // The message is built first because the reason is moved into the notice afterwards.
    std::string message = fmt::format("'{}' özellik {} poligonu OpenGIS Simple Features 6.1.11'e göre geçersiz: {}.",
                                      file, feature, *reason);
    emit({.rule_id = "LOC_011",
          .line = feature,
          .field = "coordinates",
          .observed_value = std::move(*reason),
          .message = std::move(message),
          .remediation =
              "Poligon halkalarını kendini kesmeyecek şekilde düzeltin; delikleri dış ring'in içinde tutun."});
  }

  if (positions >= 3 && !rings.empty()) {
    // Holes are subtracted from the outer ring: 620 km² with a hole of 150 km² leaves 470 and
    // passes the limit of 500. Absolute values make the winding direction irrelevant.
    double area = std::fabs(ring_area_km2(rings[0]));
    for (std::size_t k = 1; k < rings.size(); ++k) area -= std::fabs(ring_area_km2(rings[k]));
    // Holes can add up to more than the outer ring in a malformed polygon, and a negative area has
    // no meaning.
    if (area < 0) area = 0;
    if (area > MAX_ZONE_KM2) {
      const std::string km2 = platform::number_format::fixed(area, 0);
      emit({.rule_id = "LOC_006",
            .line = feature,
            .field = "coordinates",
            .observed_value = km2 + "km²",
            .message =
                fmt::format("'{}' özellik {} Polygon alanı çok büyük (~{}km²) — GTFS Flex bölgesi için gerçekçi değil.",
                            file, feature, km2),
            .remediation = "Bölge geometrisini gerçek hizmet alanını kapsayacak şekilde küçültün."});
    }
  }

  // The rings are moved out from here on, so the topology and area checks have to come before
  // this. The outer ring is index 0, which is why the holes start at 1.
  std::vector<std::pair<double, double>> outer = rings.empty() ? Ring{} : std::move(rings[0]);
  for (const auto& [lon, lat] : outer) {
    // Only outer rings widen the box, and it keeps growing across calls, so for a MultiPolygon it
    // encloses all its members.
    geometry.min_lon = std::min(geometry.min_lon, lon);
    geometry.min_lat = std::min(geometry.min_lat, lat);
    geometry.max_lon = std::max(geometry.max_lon, lon);
    geometry.max_lat = std::max(geometry.max_lat, lat);
  }
  geometry.polygons.push_back(std::move(outer));
  auto& holes = geometry.holes.emplace_back();
  for (std::size_t k = 1; k < rings.size(); ++k) holes.push_back(std::move(rings[k]));
}

// Returns true once at least one feature has added a polygon, whatever notices were raised on the
// way. The early returns come before the ids are read, so they leave both output containers
// untouched.
bool validate_locations_geojson(std::span<const std::uint8_t> bytes, std::string_view file, NoticeList notices,
                                std::uint32_t& counter, absl::flat_hash_set<std::string>& location_ids,
                                absl::flat_hash_map<std::string, LocationGeometry>& locations) {
  Emitter emit{file, notices, counter};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked before parsing so that a wrong encoding is reported as ARC_002 and not as a JSON
  // syntax fault.
  if (!text::is_valid_utf8(text)) {
    emit({.rule_id = "ARC_002",
          .message = fmt::format("'{}' UTF-8 kodlamasıyla okunamıyor.", file),
          .remediation = "Dosyayı UTF-8 kodlamasıyla yeniden kaydedin."});
    return false;
  }

  auto doc = platform::json::parse(text);
  if (!doc) {
    std::string description = doc.error().to_string();
    std::string message = fmt::format("'{}' geçerli bir GeoJSON belgesi değil: {}", file, description);
    emit({.rule_id = "LOC_012",
          .observed_value = std::move(description),
          .message = std::move(message),
          .remediation = "locations.geojson'ın geçerli bir GeoJSON FeatureCollection olduğundan emin olun."});
    return false;
  }
  const Value& root = *doc;

  const auto root_type = string_of(root.find("type"));
  // A missing or non-string type is an empty optional, which compares unequal to the literal and
  // so takes this branch too.
  if (root_type != "FeatureCollection") {
    emit({.rule_id = "LOC_012",
          .field = "type",
          .observed_value = root_type ? std::optional<std::string>(*root_type) : std::nullopt,
          .message = fmt::format("'{}' kök tipi 'FeatureCollection' olmalıdır; bulundu: '{}'.", file,
                                 root_type ? *root_type : std::string_view("yok")),
          .remediation = "locations.geojson dosyasının kök tipi 'FeatureCollection' olmalıdır."});
    return false;
  }

  const Value* features_value = root.find("features");
  // A missing member becomes an empty result, so absent and not an array share the check below.
  auto features =
      features_value != nullptr ? features_value->as_array() : platform::json::Maybe<std::span<const Value>>();
  if (!features) {
    emit({.rule_id = "LOC_012",
          .field = "features",
          .message = fmt::format("'{}' için 'features' dizisi eksik veya geçersiz.", file),
          .remediation = "locations.geojson dosyasına geçerli bir 'features' dizisi ekleyin."});
    return false;
  }
  if (features->empty()) {
    emit({.rule_id = "LOC_005",
          .field = "features",
          .message = fmt::format("'{}' FeatureCollection'ı boş — hiç feature yok.", file),
          .remediation = "GTFS Flex için en az bir Polygon veya MultiPolygon feature ekleyin."});
    return false;
  }

  // Ids first, so that every repeat is reported before the per-feature checks.
  absl::flat_hash_map<std::string, std::uint64_t> first_seen;
  for (std::size_t i = 0; i < features->size(); ++i) {
    // Features are numbered from 1 in notices, here and in the second pass.
    const std::uint64_t number = i + 1;
    auto id = feature_id((*features)[i]);
    if (!id) continue;
    // Ids are collected from every feature that has one, whether or not its geometry later proves
    // usable, so this set can hold ids that the locations map lacks.
    location_ids.insert(*id);
    // The map keeps the number of the first holder. If features 1, 3 and 5 share an id, the
    // notices name the pairs 1 and 3, then 1 and 5.
    auto [it, fresh] = first_seen.try_emplace(*id, number);
    if (!fresh) {
      std::string message =
          fmt::format("'{}' özellik {} ve {} aynı 'id' değerine sahip ({}) — GTFS Flex referansı belirsizleşir.", file,
                      it->second, number, *id);
      emit({.rule_id = "LOC_007",
            .line = number,
            .field = "id",
            .observed_value = *id,
            .message = std::move(message),
            .remediation = "Her feature'a benzersiz bir 'id' değeri verin."});
    }
  }

  bool any_polygon = false;
  for (std::size_t i = 0; i < features->size(); ++i) {
    const Value& feature = (*features)[i];
    const std::uint64_t number = i + 1;

    const auto type = string_of(feature.find("type"));
    // This fault and the two after it do not end the feature's checks, so one feature can raise
    // several notices and still supply its geometry.
    if (type != "Feature")
      emit({.rule_id = "LOC_008",
            .line = number,
            .field = "type",
            .observed_value = type ? std::optional<std::string>(*type) : std::nullopt,
            .message = fmt::format("'{}' özellik {} için 'type' eksik veya \"Feature\" değil.", file, number),
            .remediation = "Her feature nesnesine \"type\": \"Feature\" ekleyin."});

    const Value* properties = feature.find("properties");
    if (properties == nullptr || !properties->is_object())
      emit({.rule_id = "LOC_009",
            .line = number,
            .field = "properties",
            .message = fmt::format("'{}' özellik {} için 'properties' nesnesi eksik.", file, number),
            .remediation = "Her feature'a bir 'properties' nesnesi ekleyin (boş nesne de geçerlidir)."});

    const auto id = feature_id(feature);
    if (!id)
      emit({.rule_id = "LOC_003",
            .line = number,
            .field = "id",
            .message = fmt::format(
                "'{}' özellik {} için 'id' property eksik — stop_times çapraz referansı için zorunlu.", file, number),
            .remediation =
                "Her feature'a stop_times.txt'deki location_id değeriyle eşleşen benzersiz bir 'id' ekleyin."});

    // A fresh geometry per feature; it stays without polygons on each path that does not reach the
    // ring checks.
    LocationGeometry geometry;
    const Value* geom = feature.find("geometry");
    if (geom == nullptr || geom->is_null()) {
      emit({.rule_id = "LOC_002",
            .line = number,
            .field = "geometry",
            .message =
                fmt::format("'{}' özellik {} için geometry null veya eksik — GTFS Flex gerektiriyor.", file, number),
            .remediation = "Her feature için geçerli bir Polygon veya MultiPolygon geometrisi tanımlayın."});
    } else if (const auto geom_type = string_of(geom->find("type")); !geom_type) {
      emit({.rule_id = "LOC_001",
            .line = number,
            .field = "geometry.type",
            .message = fmt::format("'{}' özellik {} için geometri tipi eksik.", file, number),
            .remediation = "Her feature için Polygon veya MultiPolygon geometrisi tanımlayın."});
    } else if (*geom_type == "Polygon" || *geom_type == "MultiPolygon") {
      const Value* coordinates = geom->find("coordinates");
      auto items = coordinates != nullptr ? coordinates->as_array() : platform::json::Maybe<std::span<const Value>>();
      if (!items) {
        missing_coordinates(file, number, notices, counter);
      } else if (*geom_type == "Polygon") {
        check_polygon_rings(file, number, *items, notices, counter, geometry);
      } else {
        // Members that are not arrays are passed over without a notice; the others add to the same
        // geometry.
        for (const Value& polygon : *items)
          if (auto rings = polygon.as_array()) check_polygon_rings(file, number, *rings, notices, counter, geometry);
      }
    } else {
      emit({.rule_id = "LOC_001",
            .line = number,
            .field = "geometry.type",
            .observed_value = std::string(*geom_type),
            .message =
                fmt::format("'{}' özellik {} geçersiz geometri tipi: '{}'. GTFS Flex yalnızca Polygon ve MultiPolygon "
                            "destekler.",
                            file, number, *geom_type),
            .remediation = "locations.geojson'da yalnızca Polygon ve MultiPolygon geometrileri kullanın."});
    }

    // The test is for a polygon having been added, not for the absence of notices, so a zone that
    // is open, self-crossing or too large is still kept.
    if (geometry.polygons.empty()) continue;
    any_polygon = true;
    // When ids repeat, the last feature with a polygon wins. A feature without an id cannot be
    // stored, yet it has already counted towards the return value.
    if (id) locations.insert_or_assign(*id, std::move(geometry));
  }
  return any_polygon;
}

}  // namespace gtfs_pipeline::k1_parse
