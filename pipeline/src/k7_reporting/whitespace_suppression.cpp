/*
 * Finds notices that exist because an identifier is padded with white space, and folds them into
 * the padding report (DQ_016) of the file at fault. The core test repeats a failed join twice,
 * with ids as written and with ids trimmed: padding is the cause when just the trimmed join
 * succeeds. tag_whitespace_joins stores the file found in a notice's details;
 * suppress_whitespace_derivatives reads that detail first, then tries the join tables, then the
 * notice's own flag and values. It removes what it can charge and writes count and rules onto the
 * padding reports. JoinWhitespace points into the records, which must outlive it.
 */
#include "pipeline/src/k7_reporting/whitespace_suppression.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/src/feed_summary.hpp"
#include "pipeline/src/k7_reporting/reporting.hpp"

namespace gtfs_pipeline::k7_reporting {
namespace {

using gtfs_core::notice::Notice;
using k2::trips::TripInternTable;

// Nearly every identifier starts and ends in a printable ASCII character,
// which is never white space: only the others need the full test.
bool plain_ends(std::string_view s) {
  // Bytes of 0x80 and above fail this test whether char is signed (negative) or unsigned (above
  // 0x7F), so text with a multi-byte character at an end goes to the full trim.
  const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  // The empty test must come first, since front() and back() need at least one character.
  return s.empty() || (printable(s.front()) && printable(s.back()));
}
std::string_view trim(std::string_view s) { return plain_ends(s) ? s : gtfs_core::feed_summary::trim_white_space(s); }
// Trimming takes characters away from the ends and changes none, so comparing lengths is enough: "
// S1" has 3 and its trimmed form 2.
bool padded(std::string_view s) { return trim(s).size() != s.size(); }

// Notices per task in the passes over the whole list.
constexpr std::size_t NOTICE_BLOCK = 4096;

// The values index the arrays of IdSets and LazyIdSets, and IdSets::raw casts 0 to COUNT - 1 back
// to this type. Enumerators must therefore stay gapless from 0, and IdSets::COUNT must match their
// number.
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
// Several field names may share a set, as the four zone fields do. The last two keys are
// stand-alone names that charge_for puts in place of trip_id or fare_id when a rule needs the ids
// of one file rather than the general set.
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

// A rule's place here is its bit in join_rule_bit and its row in TABLES_OF_RULE, so both lists
// must be reordered together, and 32 rules are the limit. A new rule also needs a row in
// JOIN_FILES and a branch in declaration_file; without the branch it would fall through to the
// weekend test at the end.
constexpr std::string_view JOIN_RULES[] = {"TRP_011", "TRP_026", "TRP_003", "OPR_011", "CAL_011", "STP_020",
                                           "SHP_018", "SHP_019", "XFL_002", "XFL_012", "RTS_016", "OPR_004"};

// Every file that declaration_file may name for a join rule: a notice whose
// rule can name none of the reported files cannot be charged by its join.
struct JoinFiles {
  std::string_view rule;
  // Rules with two files leave the third entry empty, and join_may_reach skips it.
  std::string_view files[3];
};
constexpr JoinFiles JOIN_FILES[] = {
    {"TRP_011", {"trips.txt", "routes.txt"}},
    {"TRP_026", {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
    {"TRP_003", {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
    {"OPR_011", {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
    {"CAL_011", {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
    {"STP_020", {"stops.txt", "stop_times.txt"}},
    {"SHP_018", {"shapes.txt", "trips.txt"}},
    {"SHP_019", {"trips.txt", "stop_times.txt"}},
    {"XFL_002", {"trips.txt", "stop_times.txt"}},
    {"XFL_012", {"trips.txt", "stop_times.txt"}},
    {"RTS_016", {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
    {"OPR_004", {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
};

// Ids that differ in padding alone fall together: "A1" and "A1 " leave the single member "A1". The
// image can thus be smaller than the raw set, and it no longer tells which spelling was there.
TextSet trimmed_image(const TextSet& raw) {
  TextSet out;
  out.reserve(raw.size());
  for (std::string_view v : raw) out.insert(trim(v));
  return out;
}

// True when some member is padded, so that its trimmed image differs.
bool any_padded(const TextSet& raw) {
  return std::any_of(raw.begin(), raw.end(), [](std::string_view v) { return padded(v); });
}

template <typename V>
const V* find(const TextMap<V>& map, std::string_view key) {
  // The pointer leads into the map and holds until the map is next changed; the tables are
  // searched after they are complete.
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The stop-time trip ids: the index's distinct ids and those of the full records.
template <typename Fn>
void for_each_stop_time_trip(const k2::EntityRecords& records, Fn&& fn) {
  // An id may be handed out more than once, within the records or across both sources. The callers
  // insert into sets, which absorb the repeats.
  for (const auto& id : records.stop_times_index.trip_id_set) fn(std::string_view(id));
  for (const auto& st : records.stop_times) fn(std::string_view(st.trip_id));
}
template <typename Fn>
void for_each_stop_time_stop(const k2::EntityRecords& records, Fn&& fn) {
  for (const auto& id : records.stop_times_index.stop_id_set) fn(std::string_view(id));
  for (const auto& st : records.stop_times) fn(std::string_view(st.stop_id));
}

}  // namespace

namespace {

// Fills one set of IdSets from the records.
void fill_id_set(Set set, const k2::EntityRecords& records, TextSet& out) {
  switch (set) {
    case AGENCY:
      for (const auto& a : records.agency)
        if (a.agency_id) out.insert(*a.agency_id);
      break;
    case STOP:
      for (const auto& st : records.stops) out.insert(st.stop_id);
      break;
    case ROUTE:
      for (const auto& r : records.routes) out.insert(r.route_id);
      break;
    case TRIP:
      out.reserve(records.trips.size());
      for (const auto& t : records.trips) out.insert(t.trip_id.view());
      break;
    case SERVICE:
      for (const auto& c : records.calendar) out.insert(c.service_id);
      // Ids that trips refer to count as well as those of the calendar, so the set covers both
      // sides of the service join.
      for (const auto& v : records.trip_intern.service_id) out.insert(v.view());
      break;
    case FARE:
      for (const auto& f : records.fare_attributes) out.insert(f.fare_id);
      // This union suits a general fare_id question. FRL_001 asks FARE_ATTRIBUTES_FARE instead:
      // with "F1" in fare_rules and "F1 " in fare_attributes the union holds "F1" as written and
      // would hide the mismatch, while the narrower set has it just after trimming.
      for (const auto& f : records.fare_rules) out.insert(f.fare_id);
      break;
    case AREA:
      for (const auto& a : records.areas) out.insert(a.area_id);
      break;
    case FARE_PRODUCT:
      for (const auto& p : records.fare_products) out.insert(p.fare_product_id);
      break;
    case FARE_MEDIA:
      for (const auto& m : records.fare_media) out.insert(m.fare_media_id);
      break;
    case RIDER_CATEGORY:
      for (const auto& r : records.rider_categories) out.insert(r.rider_category_id);
      break;
    case NETWORK:
      for (const auto& n : records.networks) out.insert(n.network_id);
      break;
    case SHAPE:
      // Shape number 0 is taken as no shape, and a number past the end of the table is skipped
      // before it is used as an index.
      for (const auto& t : records.trips)
        if (t.shape_id != 0 && t.shape_id < records.trip_intern.shape_id.size())
          out.insert(records.trip_intern.shape_id[t.shape_id].view());
      // A number outside the table becomes the empty text. That cannot match in charge_for, which
      // asks about non-empty values alone.
      for (const auto& p : records.shapes)
        out.insert(p.shape_id < records.shape_ids.size() ? records.shape_ids[p.shape_id].view() : std::string_view());
      break;
    case ZONE:
      for (const auto& st : records.stops)
        if (auto zone = st.raw.get("zone_id")) out.insert(*zone);
      break;
    case STOP_TIMES_TRIP:
      out.reserve(records.stop_times_index.trip_id_set.size() + records.stop_times.size());
      for_each_stop_time_trip(records, [&](std::string_view id) { out.insert(id); });
      break;
    case FARE_ATTRIBUTES_FARE:
      for (const auto& f : records.fare_attributes) out.insert(f.fare_id);
      break;
  }
}

// Keys outside the table give nothing, which the callers pass on as a null set.
std::optional<Set> set_of(std::string_view key) {
  for (const auto& k : KEYS)
    if (k.key == key) return k.set;
  return std::nullopt;
}

// The sets of IdSets, each built on the first question about it: most
// lists ask about few of them. Safe to ask from several threads at once.
class LazyIdSets {
 public:
  explicit LazyIdSets(const k2::EntityRecords& records) : records_(records) {}

  const TextSet* raw(std::string_view key) const {
    const auto set = set_of(key);
    return set ? &built(*set).raw : nullptr;
  }
  const TextSet* trimmed(std::string_view key) const {
    const auto set = set_of(key);
    return set ? built(*set).trimmed : nullptr;
  }

 private:
  // Because `trimmed` may point at a member of the same slot, a slot must stay where it was built.
  // The once_flag, which can be neither copied nor moved, enforces this.
  struct Slot {
    std::once_flag once;
    TextSet raw;
    TextSet trimmed_own;
    const TextSet* trimmed = nullptr;  // `raw` itself when nothing in it is padded
  };
  const Slot& built(Set set) const {
    Slot& slot = slots_[set];
    // The first caller builds the set while others asking for the same slot wait; afterwards it is
    // just read. Slots have separate flags, so building one set does not hold up another.
    std::call_once(slot.once, [&] {
      fill_id_set(set, records_, slot.raw);
      // Without padding the trimmed image equals the raw set, so pointing at it saves a second
      // copy of what may be a million ids.
      if (any_padded(slot.raw)) {
        slot.trimmed_own = trimmed_image(slot.raw);
        slot.trimmed = &slot.trimmed_own;
      } else {
        slot.trimmed = &slot.raw;
      }
    });
    return slot;
  }

  const k2::EntityRecords& records_;
  mutable std::array<Slot, IdSets::COUNT> slots_;
};

}  // namespace

IdSets IdSets::raw(const k2::EntityRecords& records) {
  IdSets out;
  for (std::size_t i = 0; i < COUNT; ++i) fill_id_set(static_cast<Set>(i), records, out.sets_[i]);
  return out;
}

IdSets IdSets::trimmed() const {
  IdSets out;
  for (std::size_t i = 0; i < COUNT; ++i) out.sets_[i] = trimmed_image(sets_[i]);
  return out;
}

const TextSet* IdSets::get(std::string_view key) const {
  const auto set = set_of(key);
  return set ? &sets_[*set] : nullptr;
}

bool is_join_rule(std::string_view rule_id) { return join_rule_bit(rule_id) != 0; }

// The bit is 1 shifted by the rule's place: TRP_011 gives 1, TRP_026 gives 2, OPR_004 at place 11
// gives 2048. Zero means that the rule is no join rule, so masks can be built with a plain OR.
std::uint32_t join_rule_bit(std::string_view rule_id) {
  for (std::size_t i = 0; i < std::size(JOIN_RULES); ++i)
    if (JOIN_RULES[i] == rule_id) return std::uint32_t{1} << i;
  return 0;
}

namespace {

// The tables of JoinWhitespace, as bits.
enum Table : std::uint32_t {
  // Each table needs a bit of its own, as rows of TABLES_OF_RULE combine them. A table that
  // declaration_file reads but the rule's row leaves out stays empty: its look-ups then find
  // nothing, and no error shows it.
  TRIPS_BY_ID = 1u << 0,
  ROUTES = 1u << 1,           // route_ids, route_named
  SERVICES = 1u << 2,         // the declared, active and weekend services
  TRIP_SERVICES = 1u << 3,    // trip_service_ids and their trimmed image
  TRIP_SHAPES = 1u << 4,      // trip_shape_ids, their trimmed image, trip_ids_by_shape
  STOP_TIME_STOPS = 1u << 5,  // and their trimmed image
  STOP_TIME_TRIPS = 1u << 6,  // and their trimmed image
  TRIPS_BY_ROUTE = 1u << 7,
};

// The tables declaration_file reads for each join rule, in JOIN_RULES order.
constexpr std::uint32_t TABLES_OF_RULE[] = {
    TRIPS_BY_ID | ROUTES,              // TRP_011
    TRIPS_BY_ID | SERVICES,            // TRP_026
    TRIPS_BY_ID | SERVICES,            // TRP_003
    SERVICES,                          // OPR_011
    TRIP_SERVICES,                     // CAL_011
    STOP_TIME_STOPS,                   // STP_020
    TRIP_SHAPES,                       // SHP_018
    TRIP_SHAPES | STOP_TIME_TRIPS,     // SHP_019
    TRIPS_BY_ID | STOP_TIME_TRIPS,     // XFL_002
    TRIPS_BY_ROUTE | STOP_TIME_TRIPS,  // XFL_012
    TRIPS_BY_ROUTE | SERVICES,         // RTS_016
    TRIPS_BY_ROUTE | SERVICES,         // OPR_004
};
// Checks the length alone; that the rows stand in the same order is up to whoever edits them.
static_assert(std::size(TABLES_OF_RULE) == std::size(JOIN_RULES));

}  // namespace

JoinWhitespace JoinWhitespace::from_records(const k2::EntityRecords& records,
                                            const k5_derived::CalendarTable& calendar) {
  return from_records(records, calendar, ~std::uint32_t{0});
}

JoinWhitespace JoinWhitespace::from_records(const k2::EntityRecords& records, const k5_derived::CalendarTable& calendar,
                                            std::uint32_t rules) {
  // Turns the rule mask into a table mask, so that a table shared by rules is built once. SHP_018
  // and SHP_019 together (64 | 128) ask for TRIP_SHAPES and STOP_TIME_TRIPS. Bits beyond the last
  // rule are ignored.
  std::uint32_t wanted = 0;
  for (std::size_t i = 0; i < std::size(JOIN_RULES); ++i)
    if (rules & (std::uint32_t{1} << i)) wanted |= TABLES_OF_RULE[i];
  const auto run = [&](tbb::task_group& group, Table table, auto&& build) {
    if (wanted & table) group.run(build);
  };
  JoinWhitespace j;
  const TripInternTable& intern = records.trip_intern;
  j.trip_intern = &intern;
  // The tables do not read one another, so each is built on its own; a feed
  // may have a million trips and stop-time trips.
  const auto& trips = records.trips;
  tbb::task_group tables;
  run(tables, TRIPS_BY_ID, [&] {
    j.trips_by_id.reserve(trips.size());
    // When a trip_id occurs twice, the later record replaces the earlier one.
    for (const auto& t : trips) j.trips_by_id.insert_or_assign(t.trip_id.view(), &t);
  });
  run(tables, TRIPS_BY_ROUTE, [&] {
    // Trips keep the order of the records within a route; route_service_repair depends on it,
    // because the first trip that fits decides.
    for (const auto& t : trips) j.trips_by_route[TripInternTable::at(intern.route_id, t.route_id)].push_back(&t);
  });
  run(tables, TRIP_SERVICES, [&] {
    for (const auto& t : trips) j.trip_service_ids.insert(TripInternTable::at(intern.service_id, t.service_id));
    j.trip_service_ids_trimmed = trimmed_image(j.trip_service_ids);
  });
  run(tables, TRIP_SHAPES, [&] {
    for (const auto& t : trips)
      if (t.shape_id != 0 && t.shape_id < intern.shape_id.size()) {
        const std::string_view shape = intern.shape_id[t.shape_id].view();
        j.trip_shape_ids.insert(shape);
        j.trip_ids_by_shape[shape].push_back(t.trip_id.view());
      }
    j.trip_shape_ids_trimmed = trimmed_image(j.trip_shape_ids);
  });
  run(tables, ROUTES, [&] {
    for (const auto& r : records.routes) j.route_ids.insert(r.route_id);
    for (const auto& r : records.routes) {
      const bool named =
          (r.route_short_name && !r.route_short_name->empty()) || (r.route_long_name && !r.route_long_name->empty());
      // Routes whose ids are equal once trimmed share an entry, which is true as soon as one of
      // them has a name. A new entry starts as false, so the order of the routes does not matter.
      bool& entry = j.route_named[trim(r.route_id)];
      entry = entry || named;
    }
  });
  run(tables, SERVICES, [&] {
    // Calendar ids first, in file order, so that the declaring file of a
    // service does not depend on hash order.
    std::vector<std::string_view> declared;
    // An id is listed at its first sight alone. A service found in both files therefore stays
    // below calendar_count and is credited to calendar.txt.
    for (const auto& c : records.calendar)
      if (j.declared_service_ids.insert(c.service_id).second) declared.push_back(c.service_id);
    const std::size_t calendar_count = declared.size();
    for (const auto& [id, rows] : records.calendar_dates.row_count)
      if (j.declared_service_ids.insert(std::string_view(id)).second) declared.push_back(std::string_view(id));
    for (const auto& [id, dates] : calendar) {
      // A service without a single date is declared but not active, and cannot be a weekend
      // service either.
      if (dates.empty()) continue;
      j.active_service_ids.insert(id);
      if (dates.count_on(k5_derived::WEEKEND) > 0) j.weekend_service_ids.insert(id);
    }
    for (std::size_t i = 0; i < declared.size(); ++i) {
      const std::string_view v = declared[i];
      const std::string_view file = i < calendar_count ? "calendar.txt" : "calendar_dates.txt";
      // The first spelling sets the file, and a padded one seen later takes it over, since that is
      // where the padding sits. With "WK" in calendar.txt and "WK " in calendar_dates.txt, the
      // entry "WK" ends with calendar_dates.txt. It becomes active if any spelling is active.
      auto [it, fresh] = j.service_by_trimmed_id.try_emplace(trim(v), ServiceDeclaration{false, file});
      if (j.active_service_ids.contains(v)) it->second.active = true;
      if (padded(v)) it->second.file = file;
    }
    j.weekend_service_ids_trimmed = trimmed_image(j.weekend_service_ids);
  });
  run(tables, STOP_TIME_STOPS, [&] {
    for_each_stop_time_stop(records, [&](std::string_view id) { j.stop_time_stop_ids.insert(id); });
    j.stop_time_stop_ids_trimmed = trimmed_image(j.stop_time_stop_ids);
  });
  run(tables, STOP_TIME_TRIPS, [&] {
    j.stop_time_trip_ids.reserve(records.stop_times_index.trip_id_set.size() + records.stop_times.size());
    for_each_stop_time_trip(records, [&](std::string_view id) { j.stop_time_trip_ids.insert(id); });
    j.stop_time_trip_ids_trimmed = trimmed_image(j.stop_time_trip_ids);
  });
  // The tasks write into j and hold references to locals of this function, so all of them must
  // finish before it returns.
  tables.wait();
  return j;
}

// Walks the route's trips and lets the first one whose service passes the test decide. The test
// passes when the service fails as written but has an active day, or a weekend day, under its
// trimmed id.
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
    // The weekend test does not look at the entry, so it can pass for a service that no calendar
    // file declares; then there is no file to name.
    if (!entry) return std::nullopt;
    // An unpadded id, or a padded one declared in just that spelling, puts the padding on the
    // calendar side. Trips with "WK" against "WK " in calendar.txt give calendar.txt; trips with
    // "WK " against a plain "WK" give trips.txt.
    if (!padded(s) || declared_service_ids.contains(s)) return entry->file;
    return "trips.txt";
  }
  return std::nullopt;
}

// Names the file whose padding broke the join behind the notice, or nothing when padding does not
// explain it. What entity_id holds depends on the rule: a trip, service, stop, shape or route id.
// In general a padded id blames the file it came from, and a plain one blames the other side of
// the join.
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
      // A route that matches as written rules padding out. The trimmed match must also have a
      // name; reaching a nameless route would not settle the notice.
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
    // The two rules fail differently: TRP_003 needs a service that is undeclared as written,
    // TRP_026 one that is inactive as written while another spelling of it is active.
    if (rule == "TRP_003" && declared_service_ids.contains(s)) return std::nullopt;
    if (rule == "TRP_026" && (!entry->active || active_service_ids.contains(s))) return std::nullopt;
    return padded(s) ? R("trips.txt") : R(entry->file);
  }
  if (rule == "OPR_011") {
    if (active_service_ids.contains(e)) return std::nullopt;
    const auto* entry = find(service_by_trimmed_id, trim(e));
    if (!entry || !entry->active) return std::nullopt;
    // A padded service that no calendar file declares in that spelling must have come from the
    // trips. Otherwise the file kept with the trimmed entry is named.
    return e_padded && !declared_service_ids.contains(e) ? R("trips.txt") : R(entry->file);
  }
  if (rule == "CAL_011") {
    if (trip_service_ids.contains(e) || !trip_service_ids_trimmed.contains(trim(e))) return std::nullopt;
    if (!e_padded) return "trips.txt";
    // The id is padded on the calendar side, and the notice's own file tells which of the two
    // files it is; calendar.txt is the answer when the notice names neither.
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
      // One trip that has stop times as written, or has none even when trimmed, is enough to drop
      // the explanation: padding must account for every trip of the shape. Compare XFL_012 below,
      // where a single repairable trip suffices.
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
  // Whatever join rule has not returned above ends here.
  return route_service_repair(e, RouteServiceTest::Weekend);  // OPR_004
}

namespace {

// Marks list[i] for every notice that `pred` holds for, side by side.
template <class Pred>
std::vector<char> mark_all(const std::vector<Notice>& notices, Pred pred) {
  // One char per notice, because vector<bool> packs neighbours into shared words and tasks writing
  // side by side would race at the block borders.
  std::vector<char> marks(notices.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) marks[i] = pred(notices[i]) ? 1 : 0;
                    });
  return marks;
}

// The join rules (join_rule_bit) of the notices that `pred` holds for.
template <class Pred>
std::uint32_t rules_where(const std::vector<Notice>& notices, Pred pred) {
  // Combining with OR gives the same mask however the range is split. The predicate is asked about
  // join rules alone, as the bit is tested first.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK), std::uint32_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t found) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          if (const std::uint32_t bit = join_rule_bit(notices[i].rule_id); bit != 0 && pred(notices[i])) found |= bit;
        return found;
      },
      [](std::uint32_t a, std::uint32_t b) { return a | b; });
}

// True when the join behind a notice of `rule_id` may be explained by a file in `roots`.
bool join_may_reach(std::string_view rule_id, const std::set<std::string, std::less<>>& roots) {
  // A cheap look at the possible files, made before the costly tables are built. If just stops.txt
  // has reported padding, STP_020 is the one rule that passes.
  for (const auto& j : JOIN_FILES)
    if (j.rule == rule_id)
      return std::any_of(std::begin(j.files), std::end(j.files),
                         [&](std::string_view f) { return !f.empty() && roots.contains(f); });
  return false;
}

}  // namespace

void tag_whitespace_joins(std::vector<Notice>& notices, const k2::EntityRecords& records,
                          const k5_derived::CalendarTable& calendar) {
  // The join rules' notices are found side by side (a list may hold a
  // million notices); the trip tables are built only when there are any.
  const std::vector<char> join = mark_all(notices, [](const Notice& n) { return is_join_rule(n.rule_id); });
  const std::uint32_t rules = rules_where(notices, [](const Notice&) { return true; });
  if (rules == 0) return;
  const JoinWhitespace joins = JoinWhitespace::from_records(records, calendar, rules);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        if (!join[i]) continue;
                        Notice& n = notices[i];
                        // Tasks share the finished tables read-only and change their own notices
                        // alone. A join that padding does not explain leaves the notice without
                        // the detail.
                        if (auto file = joins.declaration_file(n))
                          n.set_detail("whitespace_join_file", std::string(*file));
                      }
                    });
}

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::EntityRecords& records,
                                                    const k5_derived::CalendarTable& calendar,
                                                    whitespace_suppression::WhitespaceSuppressions suppressions) {
  using Roots = std::set<std::string, std::less<>>;
  const auto is_root_notice = [](const Notice& n) { return n.rule_id == "DQ_016" && n.file.has_value(); };
  // The padding reports are few in any list: found side by side.
  const Roots roots = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK), Roots{},
      [&](const tbb::blocked_range<std::size_t>& r, Roots found) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          if (is_root_notice(notices[i])) found.insert(*notices[i].file);
        return found;
      },
      [](Roots a, Roots b) {
        // merge moves the nodes over and leaves file names already present behind in b, so each
        // file is kept once.
        a.merge(b);
        return a;
      });
  // Without a reported padding nothing can be a derivative of one.
  if (roots.empty()) return notices;

  const LazyIdSets ids(records);

  struct Charge {
    std::uint64_t count = 0;
    std::set<std::string, std::less<>> rules;
  };
  std::map<std::string, Charge, std::less<>> charges;
  for (const auto& root : roots) {
    // Counts handed in for notices dropped earlier seed the totals. Those for a file without a
    // padding report are left out, as no report could carry them.
    auto it = suppressions.counts.find(root);
    if (it == suppressions.counts.end()) continue;
    Charge& c = charges[root];
    for (const auto& [rule, n] : it->second) {
      c.count += n;
      c.rules.insert(rule);
    }
  }

  // The join tables only for a join notice whose padding may sit in a reported file.
  const auto join_reaches = [&](const Notice& n) {
    // The same test selects the rules for from_records and guards the later look-up in charge_for,
    // so a rule whose tables were not built is not asked about. Keep the two uses alike.
    return is_join_rule(n.rule_id) && join_may_reach(n.rule_id, roots);
  };
  std::optional<JoinWhitespace> joins;
  if (const std::uint32_t rules = rules_where(notices, join_reaches); rules != 0)
    joins.emplace(JoinWhitespace::from_records(records, calendar, rules));

  const auto root_of = [&](std::string_view file) -> const std::string* {
    auto it = roots.find(file);
    // Points at the element inside roots, which is const and outlives all uses, so the pointers
    // kept in `charged` stay valid.
    return it == roots.end() ? nullptr : &*it;
  };
  // The root file a notice is charged to when removed; none keeps it.
  const auto charge_for = [&](const Notice& n) -> const std::string* {
    // A detail that names a file without a padding report does not end the search; the tests below
    // still get their turn.
    if (n.details) {
      auto it = n.details->find("whitespace_join_file");
      if (it != n.details->end())
        if (auto r = root_of(it->second)) return r;
    }
    if (joins && join_reaches(n))
      if (auto file = joins->declaration_file(n))
        if (auto r = root_of(*file)) return r;
    // What follows only charges the notice's own file.
    const std::string* own_root = n.file ? root_of(*n.file) : nullptr;
    if (!own_root) return nullptr;
    if (n.whitespace_derived) return own_root;
    if (!n.field || !n.observed_value) return nullptr;
    // Both texts may be lists divided by '|', walked in step: "route_id|service_id" with "R1|WK"
    // asks about R1 among the routes, then WK among the services. The walk ends with the shorter
    // list, and surplus entries are ignored.
    std::string_view fields = *n.field, values = *n.observed_value;
    bool evidence = false;
    while (!evidence) {
      const std::size_t fb = fields.find('|'), vb = values.find('|');
      std::string_view key = fields.substr(0, fb);
      const std::string_view v = trim(values.substr(0, vb));
      // For XFL_002 the trip must be sought among the stop times, since the general trip set holds
      // the trip's own id as written and would hide a mismatch.
      if (n.rule_id == "XFL_002" && key == "trip_id") key = STOP_TIMES_TRIP_KEY;
      if (n.rule_id == "FRL_001" && key == "fare_id") key = FARE_ATTRIBUTES_FARE_KEY;
      if (!v.empty()) {
        const TextSet* raw_set = ids.raw(key);
        const TextSet* trimmed_set = ids.trimmed(key);
        // The trimmed value exists as written, so the padding was on the notice's side. This alone
        // is weak, because an unpadded value matches as well, hence the candidate flag is
        // required.
        if (n.whitespace_candidate && raw_set && raw_set->contains(v)) evidence = true;
        // Here the padding is on the other side: the value "S1" against a set holding just "S1 "
        // is missing raw and present trimmed. That is proof enough without the flag.
        if ((!raw_set || !raw_set->contains(v)) && trimmed_set && trimmed_set->contains(v)) evidence = true;
      }
      if (fb == std::string_view::npos || vb == std::string_view::npos) break;
      fields.remove_prefix(fb + 1);
      values.remove_prefix(vb + 1);
    }
    return evidence ? own_root : nullptr;
  };

  // Each notice's charge side by side; the few charged are then counted and
  // removed in list order.
  std::vector<const std::string*> charged(notices.size(), nullptr);
  const bool any_charged = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK), false,
      [&](const tbb::blocked_range<std::size_t>& r, bool found) {
        // The |= evaluates its right side each time, which is needed: stopping at the first hit
        // would leave later notices without their charge.
        for (std::size_t i = r.begin(); i != r.end(); ++i) found |= (charged[i] = charge_for(notices[i])) != nullptr;
        return found;
      },
      [](bool a, bool b) { return a || b; });

  if (any_charged) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notices.size(); ++i) {
      // Runs on one thread, since all charges go into one map and the kept notices must stay in
      // list order.
      if (const std::string* root = charged[i]) {
        auto it = charges.find(*root);
        if (it == charges.end()) it = charges.emplace(*root, Charge{}).first;
        ++it->second.count;
        it->second.rules.insert(notices[i].rule_id);
        continue;
      }
      // Closes the gaps in place: with position 1 of four charged, 2 moves to 1 and 3 to 2, and
      // the last slot is erased. As kept does not pass i, notices still to be read are not
      // overwritten. The test avoids moving a notice onto itself.
      if (kept != i) notices[kept] = std::move(notices[i]);
      ++kept;
    }
    notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(kept), notices.end());
  }

  // The charged rules as one text per root, then onto every padding report.
  std::map<std::string_view, std::pair<std::string, std::string>, std::less<>> texts;
  // The rules come from an ordered set, so the text is sorted, free of repeats and the same on
  // each run, for example "CAL_011, TRP_026". The keys of texts borrow from charges, which must
  // not change from here on.
  for (const auto& [root, c] : charges) {
    std::string rules;
    for (const auto& r : c.rules) {
      if (!rules.empty()) rules += ", ";
      rules += r;
    }
    texts.try_emplace(root, std::to_string(c.count), std::move(rules));
  }
  if (texts.empty()) return notices;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        Notice& n = notices[i];
                        // When a file has several padding reports, each one gets the file's full
                        // count and rules, not a share, so these counts must not be summed over
                        // reports.
                        if (!is_root_notice(n)) continue;
                        auto it = texts.find(*n.file);
                        if (it == texts.end()) continue;
                        n.set_detail("suppressed_derivative_count", it->second.first);
                        n.set_detail("suppressed_derivative_rules", it->second.second);
                      }
                    });
  return notices;
}

}  // namespace gtfs_pipeline::k7_reporting
