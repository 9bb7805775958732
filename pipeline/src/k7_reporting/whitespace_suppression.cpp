#include "pipeline/src/k7_reporting/whitespace_suppression.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/src/feed_summary.hpp"
#include "pipeline/src/k7_reporting/reporting.hpp"

namespace gtfs_pipeline::k7_reporting {
namespace {

using gtfs_core::notice::Notice;
using k2::trips::TripInternTable;

std::string_view trim(std::string_view s) { return gtfs_core::feed_summary::trim_white_space(s); }
bool padded(std::string_view s) { return trim(s).size() != s.size(); }

enum Set : std::size_t {
  AGENCY,
  STOP,
  ROUTE,
  TRIP,
  SERVICE,
  FARE,
  AREA,
  FARE_PRODUCT,
  FARE_MEDIA,
  RIDER_CATEGORY,
  NETWORK,
  SHAPE,
  ZONE,
  STOP_TIMES_TRIP,
  FARE_ATTRIBUTES_FARE,
};

struct KeyName {
  std::string_view key;
  Set set;
};
constexpr KeyName KEYS[] = {
    {"agency_id", AGENCY},
    {"stop_id", STOP},
    {"route_id", ROUTE},
    {"trip_id", TRIP},
    {"service_id", SERVICE},
    {"fare_id", FARE},
    {"area_id", AREA},
    {"fare_product_id", FARE_PRODUCT},
    {"fare_media_id", FARE_MEDIA},
    {"rider_category_id", RIDER_CATEGORY},
    {"network_id", NETWORK},
    {"shape_id", SHAPE},
    {"zone_id", ZONE},
    {"origin_id", ZONE},
    {"destination_id", ZONE},
    {"contains_id", ZONE},
    {STOP_TIMES_TRIP_KEY, STOP_TIMES_TRIP},
    {FARE_ATTRIBUTES_FARE_KEY, FARE_ATTRIBUTES_FARE},
};

constexpr std::string_view JOIN_RULES[] = {"TRP_011", "TRP_026", "TRP_003", "OPR_011", "CAL_011", "STP_020",
                                           "SHP_018", "SHP_019", "XFL_002", "XFL_012", "RTS_016", "OPR_004"};

TextSet trimmed_image(const TextSet& raw) {
  TextSet out;
  out.reserve(raw.size());
  for (std::string_view v : raw) out.insert(trim(v));
  return out;
}

template <typename V>
const V* find(const TextMap<V>& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The stop-time trip ids: the index's distinct ids and those of the full records.
template <typename Fn>
void for_each_stop_time_trip(const k2::EntityRecords& records, Fn&& fn) {
  for (const auto& id : records.stop_times_index.trip_id_set) fn(std::string_view(id));
  for (const auto& st : records.stop_times) fn(std::string_view(st.trip_id));
}
template <typename Fn>
void for_each_stop_time_stop(const k2::EntityRecords& records, Fn&& fn) {
  for (const auto& id : records.stop_times_index.stop_id_set) fn(std::string_view(id));
  for (const auto& st : records.stop_times) fn(std::string_view(st.stop_id));
}

}  // namespace

IdSets IdSets::raw(const k2::EntityRecords& records) {
  IdSets out;
  auto& s = out.sets_;
  for (const auto& a : records.agency)
    if (a.agency_id) s[AGENCY].insert(*a.agency_id);
  for (const auto& st : records.stops) s[STOP].insert(st.stop_id);
  for (const auto& r : records.routes) s[ROUTE].insert(r.route_id);
  for (const auto& t : records.trips) s[TRIP].insert(t.trip_id.view());
  for (const auto& c : records.calendar) s[SERVICE].insert(c.service_id);
  for (const auto& v : records.trip_intern.service_id) s[SERVICE].insert(v.view());
  for (const auto& f : records.fare_attributes) s[FARE].insert(f.fare_id);
  for (const auto& f : records.fare_rules) s[FARE].insert(f.fare_id);
  for (const auto& a : records.areas) s[AREA].insert(a.area_id);
  for (const auto& p : records.fare_products) s[FARE_PRODUCT].insert(p.fare_product_id);
  for (const auto& m : records.fare_media) s[FARE_MEDIA].insert(m.fare_media_id);
  for (const auto& r : records.rider_categories) s[RIDER_CATEGORY].insert(r.rider_category_id);
  for (const auto& n : records.networks) s[NETWORK].insert(n.network_id);
  for (const auto& t : records.trips)
    if (t.shape_id != 0 && t.shape_id < records.trip_intern.shape_id.size())
      s[SHAPE].insert(records.trip_intern.shape_id[t.shape_id].view());
  for (const auto& p : records.shapes)
    s[SHAPE].insert(p.shape_id < records.shape_ids.size() ? records.shape_ids[p.shape_id].view() : std::string_view());
  for (const auto& st : records.stops)
    if (auto zone = st.raw.get("zone_id")) s[ZONE].insert(*zone);
  for_each_stop_time_trip(records, [&](std::string_view id) { s[STOP_TIMES_TRIP].insert(id); });
  for (const auto& f : records.fare_attributes) s[FARE_ATTRIBUTES_FARE].insert(f.fare_id);
  return out;
}

IdSets IdSets::trimmed() const {
  IdSets out;
  for (std::size_t i = 0; i < COUNT; ++i) out.sets_[i] = trimmed_image(sets_[i]);
  return out;
}

const TextSet* IdSets::get(std::string_view key) const {
  for (const auto& k : KEYS)
    if (k.key == key) return &sets_[k.set];
  return nullptr;
}

bool is_join_rule(std::string_view rule_id) {
  for (std::string_view r : JOIN_RULES)
    if (r == rule_id) return true;
  return false;
}

JoinWhitespace JoinWhitespace::from_records(const k2::EntityRecords& records,
                                            const k5_derived::CalendarTable& calendar) {
  JoinWhitespace j;
  const TripInternTable& intern = records.trip_intern;
  j.trip_intern = &intern;
  for (const auto& t : records.trips) {
    j.trips_by_id.insert_or_assign(t.trip_id.view(), &t);
    j.trips_by_route[TripInternTable::at(intern.route_id, t.route_id)].push_back(&t);
    j.trip_service_ids.insert(TripInternTable::at(intern.service_id, t.service_id));
    if (t.shape_id != 0 && t.shape_id < intern.shape_id.size()) {
      const std::string_view shape = intern.shape_id[t.shape_id].view();
      j.trip_shape_ids.insert(shape);
      j.trip_ids_by_shape[shape].push_back(t.trip_id.view());
    }
  }
  for (const auto& r : records.routes) j.route_ids.insert(r.route_id);
  for (const auto& r : records.routes) {
    const bool named =
        (r.route_short_name && !r.route_short_name->empty()) || (r.route_long_name && !r.route_long_name->empty());
    bool& entry = j.route_named[trim(r.route_id)];
    entry = entry || named;
  }
  // Calendar ids first, in file order, so that the declaring file of a
  // service does not depend on hash order.
  std::vector<std::string_view> declared;
  for (const auto& c : records.calendar)
    if (j.declared_service_ids.insert(c.service_id).second) declared.push_back(c.service_id);
  const std::size_t calendar_count = declared.size();
  for (const auto& [id, rows] : records.calendar_dates.row_count)
    if (j.declared_service_ids.insert(std::string_view(id)).second) declared.push_back(std::string_view(id));
  for (const auto& [id, dates] : calendar) {
    if (dates.empty()) continue;
    j.active_service_ids.insert(id);
    if (dates.count_on(k5_derived::WEEKEND) > 0) j.weekend_service_ids.insert(id);
  }
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const std::string_view v = declared[i];
    const std::string_view file = i < calendar_count ? "calendar.txt" : "calendar_dates.txt";
    auto [it, fresh] = j.service_by_trimmed_id.try_emplace(trim(v), ServiceDeclaration{false, file});
    if (j.active_service_ids.contains(v)) it->second.active = true;
    if (padded(v)) it->second.file = file;
  }
  for_each_stop_time_stop(records, [&](std::string_view id) { j.stop_time_stop_ids.insert(id); });
  for_each_stop_time_trip(records, [&](std::string_view id) { j.stop_time_trip_ids.insert(id); });
  j.trip_service_ids_trimmed = trimmed_image(j.trip_service_ids);
  j.stop_time_stop_ids_trimmed = trimmed_image(j.stop_time_stop_ids);
  j.trip_shape_ids_trimmed = trimmed_image(j.trip_shape_ids);
  j.stop_time_trip_ids_trimmed = trimmed_image(j.stop_time_trip_ids);
  j.weekend_service_ids_trimmed = trimmed_image(j.weekend_service_ids);
  return j;
}

std::optional<std::string_view> JoinWhitespace::route_service_repair(std::string_view route_id,
                                                                     RouteServiceTest test) const {
  const auto* trips = find(trips_by_route, route_id);
  if (!trips) return std::nullopt;
  for (const k2::trips::TripRecord* t : *trips) {
    const std::string_view s = TripInternTable::at(trip_intern->service_id, t->service_id);
    const auto* entry = find(service_by_trimmed_id, trim(s));
    const bool holds = test == RouteServiceTest::ActiveDay
                           ? !active_service_ids.contains(s) && entry && entry->active
                           : !weekend_service_ids.contains(s) && weekend_service_ids_trimmed.contains(trim(s));
    if (!holds) continue;
    if (!entry) return std::nullopt;
    if (!padded(s) || declared_service_ids.contains(s)) return entry->file;
    return "trips.txt";
  }
  return std::nullopt;
}

std::optional<std::string_view> JoinWhitespace::declaration_file(const Notice& notice) const {
  if (!notice.entity_id || !is_join_rule(notice.rule_id)) return std::nullopt;
  const std::string_view rule = notice.rule_id;
  const std::string_view e = *notice.entity_id;
  const bool e_padded = padded(e);
  using R = std::optional<std::string_view>;

  if (rule == "TRP_011" || rule == "TRP_003" || rule == "TRP_026" || rule == "XFL_002") {
    const auto* trip = find(trips_by_id, e);
    if (!trip) return std::nullopt;
    const std::string_view r = TripInternTable::at(trip_intern->route_id, (*trip)->route_id);
    const std::string_view s = TripInternTable::at(trip_intern->service_id, (*trip)->service_id);
    if (rule == "TRP_011") {
      if (route_ids.contains(r)) return std::nullopt;
      const bool* named = find(route_named, trim(r));
      if (!named || !*named) return std::nullopt;
      return padded(r) ? R("trips.txt") : R("routes.txt");
    }
    if (rule == "XFL_002") {
      if (stop_time_trip_ids.contains(e) || !stop_time_trip_ids_trimmed.contains(trim(e))) return std::nullopt;
      return e_padded ? R("trips.txt") : R("stop_times.txt");
    }
    const auto* entry = find(service_by_trimmed_id, trim(s));
    if (!entry) return std::nullopt;
    if (rule == "TRP_003" && declared_service_ids.contains(s)) return std::nullopt;
    if (rule == "TRP_026" && (!entry->active || active_service_ids.contains(s))) return std::nullopt;
    return padded(s) ? R("trips.txt") : R(entry->file);
  }
  if (rule == "OPR_011") {
    if (active_service_ids.contains(e)) return std::nullopt;
    const auto* entry = find(service_by_trimmed_id, trim(e));
    if (!entry || !entry->active) return std::nullopt;
    return e_padded && !declared_service_ids.contains(e) ? R("trips.txt") : R(entry->file);
  }
  if (rule == "CAL_011") {
    if (trip_service_ids.contains(e) || !trip_service_ids_trimmed.contains(trim(e))) return std::nullopt;
    if (!e_padded) return "trips.txt";
    return notice.file && *notice.file == "calendar_dates.txt" ? R("calendar_dates.txt") : R("calendar.txt");
  }
  if (rule == "STP_020") {
    if (stop_time_stop_ids.contains(e) || !stop_time_stop_ids_trimmed.contains(trim(e))) return std::nullopt;
    return e_padded ? R("stops.txt") : R("stop_times.txt");
  }
  if (rule == "SHP_018") {
    if (trip_shape_ids.contains(e) || !trip_shape_ids_trimmed.contains(trim(e))) return std::nullopt;
    return e_padded ? R("shapes.txt") : R("trips.txt");
  }
  if (rule == "SHP_019") {
    const auto* trips = find(trip_ids_by_shape, e);
    if (!trips || trips->empty()) return std::nullopt;
    bool any_padded = false;
    for (std::string_view t : *trips) {
      if (stop_time_trip_ids.contains(t) || !stop_time_trip_ids_trimmed.contains(trim(t))) return std::nullopt;
      any_padded = any_padded || padded(t);
    }
    return any_padded ? R("trips.txt") : R("stop_times.txt");
  }
  if (rule == "XFL_012") {
    const auto* trips = find(trips_by_route, e);
    if (!trips) return std::nullopt;
    for (const k2::trips::TripRecord* t : *trips) {
      const std::string_view id = t->trip_id.view();
      if (!stop_time_trip_ids.contains(id) && stop_time_trip_ids_trimmed.contains(trim(id)))
        return padded(id) ? R("trips.txt") : R("stop_times.txt");
    }
    return std::nullopt;
  }
  if (rule == "RTS_016") return route_service_repair(e, RouteServiceTest::ActiveDay);
  return route_service_repair(e, RouteServiceTest::Weekend);  // OPR_004
}

void tag_whitespace_joins(std::vector<Notice>& notices, const k2::EntityRecords& records,
                          const k5_derived::CalendarTable& calendar) {
  // The join rules' notices are found side by side (a list may hold a
  // million notices); the trip tables are built only when there are any.
  std::vector<char> join(notices.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), 16384),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) join[i] = is_join_rule(notices[i].rule_id);
                    });
  if (std::find(join.begin(), join.end(), 1) == join.end()) return;
  const JoinWhitespace joins = JoinWhitespace::from_records(records, calendar);
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (!join[i]) continue;
    Notice& n = notices[i];
    if (auto file = joins.declaration_file(n)) n.set_detail("whitespace_join_file", std::string(*file));
  }
}

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::EntityRecords& records,
                                                    const k5_derived::CalendarTable& calendar,
                                                    whitespace_suppression::WhitespaceSuppressions suppressions) {
  std::set<std::string, std::less<>> roots;
  for (const Notice& n : notices)
    if (n.rule_id == "DQ_016" && n.file) roots.insert(*n.file);
  // Without a reported padding nothing can be a derivative of one.
  if (roots.empty()) return notices;

  const IdSets raw = IdSets::raw(records);
  const IdSets trimmed = raw.trimmed();

  struct Charge {
    std::uint64_t count = 0;
    std::set<std::string, std::less<>> rules;
  };
  std::map<std::string, Charge, std::less<>> charges;
  for (const auto& root : roots) {
    auto it = suppressions.counts.find(root);
    if (it == suppressions.counts.end()) continue;
    Charge& c = charges[root];
    for (const auto& [rule, n] : it->second) {
      c.count += n;
      c.rules.insert(rule);
    }
  }

  std::optional<JoinWhitespace> joins;
  for (const Notice& n : notices)
    if (is_join_rule(n.rule_id)) {
      joins.emplace(JoinWhitespace::from_records(records, calendar));
      break;
    }

  const auto root_of = [&](std::string_view file) -> std::optional<std::string_view> {
    auto it = roots.find(file);
    if (it == roots.end()) return std::nullopt;
    return std::string_view(*it);
  };
  // The root file a notice is charged to when removed; none keeps it.
  const auto charge_for = [&](const Notice& n) -> std::optional<std::string_view> {
    if (n.details) {
      auto it = n.details->find("whitespace_join_file");
      if (it != n.details->end())
        if (auto r = root_of(it->second)) return r;
    }
    if (joins)
      if (auto file = joins->declaration_file(n))
        if (auto r = root_of(*file)) return r;
    const auto own_root = [&]() { return n.file ? root_of(*n.file) : std::nullopt; };
    if (n.whitespace_derived) return own_root();
    if (!n.field || !n.observed_value) return std::nullopt;
    std::string_view fields = *n.field, values = *n.observed_value;
    bool evidence = false;
    while (!evidence) {
      const std::size_t fb = fields.find('|'), vb = values.find('|');
      std::string_view key = fields.substr(0, fb);
      const std::string_view v = trim(values.substr(0, vb));
      if (n.rule_id == "XFL_002" && key == "trip_id") key = STOP_TIMES_TRIP_KEY;
      if (n.rule_id == "FRL_001" && key == "fare_id") key = FARE_ATTRIBUTES_FARE_KEY;
      if (!v.empty()) {
        const TextSet* raw_set = raw.get(key);
        const TextSet* trimmed_set = trimmed.get(key);
        if (n.whitespace_candidate && raw_set && raw_set->contains(v)) evidence = true;
        if ((!raw_set || !raw_set->contains(v)) && trimmed_set && trimmed_set->contains(v)) evidence = true;
      }
      if (fb == std::string_view::npos || vb == std::string_view::npos) break;
      fields.remove_prefix(fb + 1);
      values.remove_prefix(vb + 1);
    }
    return evidence ? own_root() : std::nullopt;
  };

  std::size_t kept = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (auto root = charge_for(notices[i])) {
      auto it = charges.find(*root);
      if (it == charges.end()) it = charges.emplace(std::string(*root), Charge{}).first;
      ++it->second.count;
      it->second.rules.insert(notices[i].rule_id);
      continue;
    }
    if (kept != i) notices[kept] = std::move(notices[i]);
    ++kept;
  }
  notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(kept), notices.end());

  for (Notice& n : notices) {
    if (n.rule_id != "DQ_016" || !n.file) continue;
    auto it = charges.find(*n.file);
    if (it == charges.end()) continue;
    std::string rules;
    for (const auto& r : it->second.rules) {
      if (!rules.empty()) rules += ", ";
      rules += r;
    }
    n.set_detail("suppressed_derivative_count", std::to_string(it->second.count));
    n.set_detail("suppressed_derivative_rules", std::move(rules));
  }
  return notices;
}

}  // namespace gtfs_pipeline::k7_reporting
