/*
 * Works out which agency, or set of agencies, the entity of a notice belongs to. The constructor
 * indexes agencies, routes and fares; the trip index and the shared indexes for stops, shapes and
 * services are built on first use, once per cache, and may be asked for by several threads.
 * attribute_member picks the field and value that identify the entity, and attribute_scoped
 * follows them to an agency: a trip through its route, a stop, shape or service through the trips
 * that use it. A cache holds the indexes of one set of records, so it must not be reused for
 * another.
 */
#include "pipeline/src/agency_resolver.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "core/src/internal_fault.hpp"
#include "pipeline/src/support/prefetched_fill.hpp"
#include "pipeline/src/support/sharded_text_map.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::agency_attribution {

namespace attribution {
// The four makers fix the layout: kind 0 is direct, 1 inherited, 2 shared, 3 unattributed.
// `detail` holds a Resolution, a SharedKind or a reason depending on the kind, and the number is
// an agency or, for kind 2, a set.
AgencyAttribution direct(Resolution r, AgencyRef a) { return {0, static_cast<std::uint8_t>(r), a}; }
AgencyAttribution inherited(Resolution r, AgencyRef a) { return {1, static_cast<std::uint8_t>(r), a}; }
AgencyAttribution shared(SharedKind kind, std::uint32_t set) { return {2, static_cast<std::uint8_t>(kind), set}; }
// The number is a mere 0 here, which is also a valid agency, so readers must check the kind first.
AgencyAttribution unattributed(UnattributedReason reason) { return {3, static_cast<std::uint8_t>(reason), 0}; }
}  // namespace attribution

namespace {

using k2::trips::TripInternTable;
using R = UnattributedReason;

// One trimmed step makes the whole chain count as Trimmed.
Resolution either(Resolution a, Resolution b) {
  return a == Resolution::Trimmed || b == Resolution::Trimmed ? Resolution::Trimmed : Resolution::Exact;
}

bool blank(std::string_view s) { return gtfs_core::feed_summary::trim_white_space(s).empty(); }

// The agency of a route or fare row: its own agency_id, or the default.
AgencyResult own_agency(const IdIndex<AgencyRef>& agencies, const std::optional<std::string>& agency_id,
                        AgencyResult fallback) {
  // An absent agency_id and one of white space alone are treated alike.
  if (!agency_id || blank(*agency_id)) return fallback;
  const auto hit = agencies.get(*agency_id);
  if (hit.found()) return AgencyMatch{*hit.value, hit.resolution()};
  return hit.outcome == IdIndex<AgencyRef>::Outcome::Ambiguous ? R::AmbiguousPaddedId : R::UnknownAgency;
}

// A looked-up route or fare result: Trimmed when this lookup, an earlier one
// of the chain (`before`) or the stored one needed the trimmed form.
AgencyResult chained(const IdIndex<AgencyResult>::Lookup& hit, R not_found, Resolution before) {
  using Outcome = IdIndex<AgencyResult>::Outcome;
  if (hit.outcome == Outcome::NotFound) return not_found;
  if (hit.outcome == Outcome::Ambiguous) return R::AmbiguousPaddedId;
  // Example: a trip id found trimmed, then a route found exactly whose own agency_id matched
  // exactly, still gives Trimmed.
  if (const auto* m = std::get_if<AgencyMatch>(hit.value))
    return AgencyMatch{m->agency, either(either(before, hit.resolution()), m->resolution)};
  // The stored result is itself a reason, such as RouteWithoutAgency, and is passed on unchanged.
  return *hit.value;
}

AgencyAttribution as_inherited(const AgencyResult& r) {
  if (const auto* m = std::get_if<AgencyMatch>(&r)) return attribution::inherited(m->resolution, m->agency);
  return attribution::unattributed(std::get<UnattributedReason>(r));
}

// Agency sets per entity text, each agency once: a pair set keeps the
// additions linear in the rows that make them.
class SetCollector {
 public:
  // Gives the number of an id, adding it with an empty set when it is new. Numbers run from 0 in
  // order of first sight and index both ids_ and sets_. Views are kept, not the text, so the ids
  // must outlive the collector.
  std::uint32_t entity(std::string_view id) {
    auto [it, fresh] = numbers_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
    if (fresh) {
      ids_.push_back(id);
      sets_.emplace_back();
    }
    return it->second;
  }
  void add(std::uint32_t e, AgencyRef a) {
    // Entity and agency are packed into one key: entity 3 with agency 5 is 3 * 2^32 + 5. A
    // repeated pair stops here, so a set never holds an agency twice.
    if (seen_.insert((std::uint64_t{e} << 32) | a).second) sets_[e].push_back(a);
  }
  void add_all(std::uint32_t to, std::uint32_t from) {
    if (to == from) return;
    const std::vector<AgencyRef> copy = sets_[from];  // `to` may grow the list that holds `from`
    for (AgencyRef a : copy) add(to, a);
  }
  // Null means the id was never added. The pointer holds until a new entity is added, which may
  // move the lists.
  const std::vector<AgencyRef>* find(std::string_view id) const {
    auto it = numbers_.find(id);
    return it == numbers_.end() ? nullptr : &sets_[it->second];
  }
  // Looks up without adding, unlike entity, so that a mere question leaves no empty set behind.
  std::optional<std::uint32_t> number(std::string_view id) const {
    auto it = numbers_.find(id);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string_view>& ids() { return ids_; }
  std::vector<std::vector<AgencyRef>>& sets() { return sets_; }

 private:
  absl::flat_hash_map<std::string_view, std::uint32_t, IdHash, IdEq> numbers_;
  std::vector<std::string_view> ids_;
  std::vector<std::vector<AgencyRef>> sets_;
  absl::flat_hash_set<std::uint64_t> seen_;
};

}  // namespace

// A cache that is passed in is pointed at without ownership, so the caller must keep it alive as
// long as the resolver. Without one, the resolver owns a fresh cache.
AgencyResolver::AgencyResolver(const k2::EntityRecords& records, ResolverCache* cache)
    : records_(records),
      cache_(cache ? std::shared_ptr<ResolverCache>(std::shared_ptr<ResolverCache>(), cache)
                   : std::make_shared<ResolverCache>()) {
  agency_ids_.reserve(records.agency.size());
  // An agency without an id still takes its place, because an agency's number is its position in
  // the records.
  for (const auto& a : records.agency) agency_ids_.push_back(a.agency_id.value_or(std::string()));
  for (std::size_t i = 0; i < agency_ids_.size(); ++i) agency_index_.insert(agency_ids_[i], static_cast<AgencyRef>(i));
  // With one agency, a route or fare that names none belongs to it; otherwise the reason is stored
  // in its place.
  const bool one = agency_ids_.size() == 1;
  const auto fallback = [&](R none) -> AgencyResult {
    if (one) return AgencyMatch{0, Resolution::Exact};
    return none;
  };
  // The first record of a route_id is the one kept; the fares below follow the same rule.
  for (const auto& r : records.routes)
    if (!route_index_.contains(r.route_id))
      route_index_.insert(r.route_id, own_agency(agency_index_, r.agency_id, fallback(R::RouteWithoutAgency)));
  for (const auto& f : records.fare_attributes)
    if (!fare_index_.contains(f.fare_id))
      fare_index_.insert(f.fare_id, own_agency(agency_index_, f.agency_id, fallback(R::FareWithoutAgency)));
}

AgencyResult AgencyResolver::route(std::string_view route_id) const {
  return chained(route_index_.get(route_id), R::UnknownRoute, Resolution::Exact);
}

namespace {
void build_trip_index(ResolverCache& cache, const k2::EntityRecords& records) {
  if (cache.trips) return;
  auto& index = cache.trips.emplace();
  const auto& trips = records.trips;
  index.reserve(trips.size());
  fill_prefetched(
      index, trips.size(), [&](std::size_t i) { return trips[i].trip_id.view(); },
      [&](std::size_t i) {
        // Stores the route's text rather than an agency, so that a failed lookup can tell an
        // unknown trip from an unknown route.
        index.insert(trips[i].trip_id.view(), TripInternTable::at(records.trip_intern.route_id, trips[i].route_id));
      });
}
}  // namespace

// Whoever comes first builds the index; call_once holds the others back until that build is over,
// so they do not read it half filled.
void prepare_trip_index(ResolverCache& cache, const k2::EntityRecords& records) {
  // Through the same flag as the questions: a question may come while the
  // index is being built ahead. Isolated: a thread that waits inside the
  // build must not take up another question that would wait for this same
  // build.
  std::call_once(cache.once->trips, [&] { tbb::this_task_arena::isolate([&] { build_trip_index(cache, records); }); });
}

const IdIndex<std::string_view>& AgencyResolver::trips() const {
  prepare_trip_index(*cache_, records_);
  return *cache_->trips;
}

namespace {
// Ordered by entity type, starting at 2: type 3 is stop_id, type 5 is trip_id, type 8 is fare_id.
constexpr std::string_view MEMBER_FIELDS[] = {"agency_id", "stop_id",    "route_id", "trip_id",
                                              "shape_id",  "service_id", "fare_id"};
}  // namespace

// Makes the same choice of field as attribute_member but resolves nothing, so that the needed
// indexes can be built ahead. A change to one needs the same change in the other.
std::optional<std::string_view> AgencyResolver::member_field(const gtfs_core::notice::Notice& notice) const {
  const auto entity_type = static_cast<std::uint8_t>(notice.entity_type);
  if (const auto* rule = gtfs_rules::registry::get_rule(notice.rule_id); rule && rule->scope_key_field) {
    // Without a value attribute_scoped gives up before any lookup, so no index is needed.
    if (!notice.scope_key || notice.scope_key->empty()) return std::nullopt;
    return *rule->scope_key_field;
  }
  // Only types 2 to 8 have an entry in MEMBER_FIELDS; the range test keeps the index below within
  // the array.
  if (!notice.entity_id || notice.entity_id->empty() || entity_type < 2 || entity_type > 8) return std::nullopt;
  return MEMBER_FIELDS[entity_type - 2];
}

// A rule's own scope_key_field goes before the entity type. A missing scope key is passed on and
// gets a reason there, whereas a missing entity_id ends here as NOT_APPLICABLE.
AgencyAttribution AgencyResolver::attribute_member(const gtfs_core::notice::Notice& notice) const {
  const auto entity_type = static_cast<std::uint8_t>(notice.entity_type);
  if (const auto* rule = gtfs_rules::registry::get_rule(notice.rule_id); rule && rule->scope_key_field)
    return attribute_scoped(entity_type, *rule->scope_key_field, notice.scope_key);
  if (!notice.entity_id || notice.entity_id->empty()) return attribution::NOT_APPLICABLE;
  if (entity_type < 2 || entity_type > 8) return attribution::NOT_APPLICABLE;
  return attribute_scoped(entity_type, MEMBER_FIELDS[entity_type - 2], notice.entity_id);
}

AgencyAttribution AgencyResolver::attribute_scoped(std::uint8_t entity_type, std::string_view field,
                                                   const std::optional<std::string>& value) const {
  using namespace attribution;
  const bool known = field == "trip_id" || field == "route_id" || field == "stop_id" || field == "shape_id" ||
                     field == "service_id" || field == "agency_id" || field == "fare_id";
  // Has to come first, because the last branch below takes whatever field is left to be
  // service_id.
  if (!known) return UNSUPPORTED;
  if (!value || value->empty()) return unattributed(entity_type == 0 ? R::FeedLevelSummary : R::MissingScopeKey);
  const std::string_view id = *value;

  if (field == "agency_id") {
    const auto hit = agency_index_.get(id);
    // An agency_id names the agency itself, so this is the one direct attribution; the other
    // fields reach an agency through further records.
    if (hit.found()) return direct(hit.resolution(), *hit.value);
    return unattributed(hit.outcome == IdIndex<AgencyRef>::Outcome::Ambiguous ? R::AmbiguousPaddedId
                                                                              : R::UnknownAgency);
  }
  if (field == "route_id") return as_inherited(route(id));
  if (field == "fare_id") return as_inherited(chained(fare_index_.get(id), R::UnknownFare, Resolution::Exact));
  if (field == "trip_id") {
    using Outcome = IdIndex<std::string_view>::Outcome;
    // Two lookups: trip id to route text, then route text to agency. The trip's resolution goes
    // into chained, so a trimmed trip id still shows when the route matched exactly.
    const auto trip = trips().get(id);
    if (trip.outcome == Outcome::NotFound) return unattributed(R::UnknownTrip);
    if (trip.outcome == Outcome::Ambiguous) return unattributed(R::AmbiguousPaddedId);
    return as_inherited(chained(route_index_.get(*trip.value), R::UnknownRoute, trip.resolution()));
  }
  const SharedKind kind = field == "stop_id"    ? SharedKind::Stop
                          : field == "shape_id" ? SharedKind::Shape
                                                : SharedKind::Service;
  const auto hit = shared(kind).owners.get(id);
  if (hit.found()) {
    switch (hit.value->kind) {
      case Owner::Kind::Agency:
        return inherited(hit.resolution(), hit.value->number);
      case Owner::Kind::Shared:
        return attribution::shared(kind, hit.value->number);
      case Owner::Kind::Unowned:
        // The id is known but has no agency, unlike an id found nowhere, which gets an unknown
        // reason below.
        return unattributed(R::UnusedEntity);
    }
  }
  if (hit.outcome == IdIndex<Owner>::Outcome::Ambiguous) return unattributed(R::AmbiguousPaddedId);
  return unattributed(kind == SharedKind::Stop    ? R::UnknownStop
                      : kind == SharedKind::Shape ? R::UnknownShape
                                                  : R::UnknownService);
}

// Each kind has a flag and a cell of its own, so different kinds can be built at the same time.
// The isolation is needed as for the trip index: a thread waiting inside the build must not pick
// up a task that waits for this same build.
const SharedIndex& AgencyResolver::shared(SharedKind kind) const {
  const auto k = static_cast<std::size_t>(kind);
  auto& cell = cache_->shared[k];
  std::call_once(cache_->once->shared[k], [&] {
    if (!cell) tbb::this_task_arena::isolate([&] { cell.emplace(build_shared(kind)); });
  });
  return *cell;
}

// Returns a copy of the set behind a kind 2 attribution. A kind or number out of range gives an
// empty list, not a fault.
std::vector<AgencyRef> AgencyResolver::shared(std::uint8_t kind, std::uint32_t number) const {
  if (kind > static_cast<std::uint8_t>(SharedKind::Service)) return {};
  const auto& sets = shared(static_cast<SharedKind>(kind)).sets;
  return number < sets.size() ? sets[number] : std::vector<AgencyRef>{};
}

namespace {

// All bits set, so that it cannot be confused with agency 0.
constexpr AgencyRef NO_AGENCY = ~AgencyRef{0};

// The distinct (value, agency) pairs that `pair_of(trip)` gives, none for
// NO_AGENCY, ascending: each block's found side by side, then joined.
template <class PairOf>
std::vector<std::uint64_t> distinct_trip_pairs(const std::vector<k2::trips::TripRecord>& trips, PairOf&& pair_of) {
  constexpr std::size_t BLOCK = 16384;
  std::vector<std::vector<std::uint64_t>> found((trips.size() + BLOCK - 1) / BLOCK);
  tbb::parallel_for(std::size_t{0}, found.size(), [&](std::size_t b) {
    std::vector<std::uint64_t>& mine = found[b];
    for (std::size_t i = b * BLOCK; i < std::min(trips.size(), (b + 1) * BLOCK); ++i) {
      const auto [value, agency] = pair_of(trips[i]);
      // The value sits in the high half, so sorting goes by value first: value 2 with agency 7
      // comes before value 3 with agency 0.
      if (agency != NO_AGENCY) mine.push_back(std::uint64_t{value} << 32 | agency);
    }
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
  });
  std::vector<std::uint64_t> pairs;
  for (const auto& f : found) pairs.insert(pairs.end(), f.begin(), f.end());
  // The same pair can come from several blocks, so the joined list is sorted and thinned once
  // more.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

}  // namespace

// Gives the agency of each route value by its number. The result has one slot more than the
// column, for the numbers past its end.
std::vector<AgencyRef> AgencyResolver::route_value_agencies() const {
  const auto& column = records_.trip_intern.route_id;
  std::vector<AgencyRef> out(column.size() + 1, NO_AGENCY);
  // The inclusive bound fills that extra slot too.
  for (std::uint32_t k = 0; k <= column.size(); ++k) {
    const auto hit = route_index_.get(TripInternTable::at(column, k));
    if (!hit.found()) continue;
    if (const auto* m = std::get_if<AgencyMatch>(hit.value)) out[k] = m->agency;
  }
  return out;
}

// Works in three steps: gather the agencies that use each entity, number the distinct sets of two
// or more agencies, then give each id its owner. Only the gathering differs by kind.
SharedIndex AgencyResolver::build_shared(SharedKind kind) const {
  const auto& intern = records_.trip_intern;
  SetCollector sets;
  std::vector<std::string_view> entities;
  // A trip's agency is its route value's, each value resolved once: a feed
  // has far fewer routes than trips. A value past the column reads as the
  // empty text, in the last slot.
  const std::vector<AgencyRef> route_agency = route_value_agencies();
  const auto agency_of = [&](const k2::trips::TripRecord& t) {
    // With 3 values there are 4 slots: route number 1 reads slot 1, and route number 9 is cut to
    // slot 3.
    return route_agency[std::min<std::size_t>(t.route_id, route_agency.size() - 1)];
  };

  if (kind == SharedKind::Stop) {
    const auto& trips = records_.trips;
    // Each trip's agency side by side; the map keeps the last record of an
    // id that has one.
    std::vector<AgencyRef> agency_of_trip(trips.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) agency_of_trip[i] = agency_of(trips[i]);
    });
    std::vector<std::uint32_t> with_agency;
    // Trips without an agency are dropped before the map is filled; otherwise a later record
    // without one would hide an earlier record of the same id that has one.
    for (std::size_t i = 0; i < trips.size(); ++i)
      if (agency_of_trip[i] != NO_AGENCY) with_agency.push_back(static_cast<std::uint32_t>(i));
    ShardedTextMap<AgencyRef> trip_agencies;
    trip_agencies.assign_all(
        with_agency.size(), [&](std::size_t k) { return trips[with_agency[k]].trip_id.view(); },
        [&](std::size_t k) { return agency_of_trip[with_agency[k]]; });
    const auto& ix = records_.stop_times_index;
    // The rows of the trips with an agency walked side by side: each worker
    // keeps the distinct (stop, agency) pairs it meets, which are few beside
    // the rows. A set's order does not matter: each is sorted below.
    struct Found {
      absl::flat_hash_set<std::uint64_t> stops;  // stop index << 32 | agency
      absl::flat_hash_set<std::pair<std::string_view, AgencyRef>> groups;
    };
    // One Found per worker thread, joined after the walk, so the walk needs no lock.
    tbb::enumerable_thread_specific<Found> found;
    // Asked once, so that a feed without flex data skips the lookup on every row.
    const bool any_flex = !ix.flex.empty();
    const auto walk = [&](Found& mine, std::pair<std::uint32_t, std::uint32_t> range, AgencyRef agency) {
      // The range indexes straight into the rows, so it is checked before the first read.
      if (range.second > ix.rows.size())
        throw gtfs_core::InternalFault("agency resolver: stop-time range outside rows");
      for (std::uint32_t i = range.first; i < range.second; ++i) {
        const auto& row = ix.rows[i];
        if (row.stop < ix.stop_intern.size()) mine.stops.insert(std::uint64_t{row.stop} << 32 | agency);
        if (!any_flex) continue;
        if (const auto* flex = ix.flex_of(row); flex && flex->location_group_id)
          mine.groups.emplace(std::string_view(*flex->location_group_id), agency);
      }
    };
    const auto visit = [&](Found& mine, std::string_view trip_id, std::pair<std::uint32_t, std::uint32_t> range) {
      if (range.first >= range.second) return;
      // A trip that is not in the map has no known agency, and its rows are not walked.
      if (const AgencyRef* a = trip_agencies.find(trip_id)) walk(mine, range, *a);
    };
    // Positions in trip_order can be split among threads. If that list does not match the ranges
    // in size, the calling thread walks the map alone.
    if (ix.trip_order.size() == ix.trip_ranges.size()) {
      // The index lists each of its trips once, in row order.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ix.trip_order.size(), 256), [&](const auto& r) {
        Found& mine = found.local();
        for (std::size_t t = r.begin(); t != r.end(); ++t) {
          const auto it = ix.trip_ranges.find(ix.trip_order[t]);
          if (it != ix.trip_ranges.end()) visit(mine, it->first.view(), it->second);
        }
      });
    } else {
      Found& mine = found.local();
      for (const auto& [trip_id, range] : ix.trip_ranges) visit(mine, trip_id.view(), range);
    }
    std::vector<std::uint64_t> stop_pairs;
    for (const Found& f : found) stop_pairs.insert(stop_pairs.end(), f.stops.begin(), f.stops.end());
    std::sort(stop_pairs.begin(), stop_pairs.end());
    stop_pairs.erase(std::unique(stop_pairs.begin(), stop_pairs.end()), stop_pairs.end());
    // Entity numbers of the interned stop ids, looked up once each.
    std::vector<std::uint32_t> stop_entity(ix.stop_intern.size(), UINT32_MAX);
    for (const std::uint64_t pair : stop_pairs) {
      const auto stop = static_cast<std::uint32_t>(pair >> 32);
      std::uint32_t& e = stop_entity[stop];
      // UINT32_MAX marks a stop whose entity number has not been looked up yet.
      if (e == UINT32_MAX) e = sets.entity(ix.stop_intern[stop].view());
      sets.add(e, static_cast<AgencyRef>(pair & 0xFFFFFFFFu));
    }
    for (const Found& f : found)
      for (const auto& [group, agency] : f.groups) sets.add(sets.entity(group), agency);
    // The stops of a location group take over the agencies of the group. This must run before the
    // parent step, so that these agencies reach the parent stations as well.
    for (const auto& m : records_.location_group_stops) {
      const auto group = sets.number(m.location_group_id);
      // Skipping a group without agencies also keeps its stops from being added as entities.
      if (!group || sets.sets()[*group].empty()) continue;
      sets.add_all(sets.entity(m.stop_id), *group);
    }
    absl::flat_hash_set<std::string_view, IdHash, IdEq> stop_ids;
    for (const auto& s : records_.stops) stop_ids.insert(s.stop_id);
    // Two rounds carry agencies up two levels in whatever order the rows come. Take rows S, P
    // (parent S) and B (parent P), with only B served: in the first round P has nothing to give
    // yet and B passes its agencies to P; in the second P passes them to S.
    for (int round = 0; round < 2; ++round) {
      for (const auto& s : records_.stops) {
        const auto parent = s.raw.get("parent_station");
        if (!parent || blank(*parent) || !stop_ids.contains(*parent)) continue;
        const auto child = sets.number(s.stop_id);
        if (!child) continue;
        sets.add_all(sets.entity(*parent), *child);
      }
    }
    // Listed stops are entities even if no trip calls there, which tells them apart from unknown
    // ids.
    for (const auto& s : records_.stops) entities.push_back(s.stop_id);
  } else if (kind == SharedKind::Shape) {
    // The distinct (shape, agency) pairs of the trips, found side by side:
    // the sets come out the same in whatever order their members come.
    const auto pairs = distinct_trip_pairs(records_.trips, [&](const k2::trips::TripRecord& t) {
      // Value 0 means the trip has no shape; a number past the column is treated the same.
      const bool shaped = t.shape_id != 0 && t.shape_id < intern.shape_id.size();
      return std::pair<std::uint32_t, AgencyRef>{t.shape_id, shaped ? agency_of(t) : NO_AGENCY};
    });
    for (const std::uint64_t pair : pairs)
      sets.add(sets.entity(intern.shape_id[pair >> 32].view()), static_cast<AgencyRef>(pair & 0xFFFFFFFFu));
    for (std::size_t i = 1; i < records_.shape_ids.size(); ++i) entities.push_back(records_.shape_ids[i].view());
  } else {
    // The same for (service, agency); a value past the column is the empty
    // text, as value 0 is.
    const std::uint32_t past = static_cast<std::uint32_t>(intern.service_id.size());
    // With 4 values `past` is 4, so service numbers 4 and 9 fall together into one value.
    const auto pairs = distinct_trip_pairs(records_.trips, [&](const k2::trips::TripRecord& t) {
      return std::pair<std::uint32_t, AgencyRef>{std::min(t.service_id, past), agency_of(t)};
    });
    for (const std::uint64_t pair : pairs)
      sets.add(sets.entity(TripInternTable::at(intern.service_id, static_cast<std::uint32_t>(pair >> 32))),
               static_cast<AgencyRef>(pair & 0xFFFFFFFFu));
    for (const auto& c : records_.calendar) entities.push_back(c.service_id);
    // A service may be defined by its dates alone, so these ids join those of the calendar.
    for (const auto& [id, dates] : records_.calendar_dates.added_dates) entities.push_back(std::string_view(id));
    for (const auto& [id, dates] : records_.calendar_dates.removed_dates) entities.push_back(std::string_view(id));
  }
  // Ids that trips use but no record lists come in here, so they get an owner too.
  entities.insert(entities.end(), sets.ids().begin(), sets.ids().end());

  SharedIndex out;
  for (auto& s : sets.sets()) {
    // Members arrive in an order that can vary with the threads; once sorted, equal sets compare
    // equal.
    std::sort(s.begin(), s.end());
    // A set of one agency needs no number, since its owner holds the agency itself.
    if (s.size() >= 2) out.sets.push_back(s);
  }
  // A set's number is its place in this sorted list without repeats, so it depends on the records
  // and not on the order of the work.
  std::sort(out.sets.begin(), out.sets.end());
  out.sets.erase(std::unique(out.sets.begin(), out.sets.end()), out.sets.end());
  const bool one = agency_ids_.size() == 1;
  out.owners.reserve(entities.size());
  for (std::string_view id : entities) {
    // An id may be both listed and used, or listed twice. The first entry is enough, as the set is
    // found by id either way; the empty id gets no owner.
    if (id.empty() || out.owners.contains(id)) continue;
    const std::vector<AgencyRef>* set = sets.find(id);
    Owner owner;
    if (set && set->size() == 1) {
      owner = {Owner::Kind::Agency, set->front()};
    } else if (set && set->size() >= 2) {
      // With the list [0,1], [0,2], the set [0,2] gets number 1. The binary search relies on the
      // sorting of both the list and this set above.
      auto it = std::lower_bound(out.sets.begin(), out.sets.end(), *set);
      if (it == out.sets.end() || *it != *set) throw gtfs_core::InternalFault("agency resolver: shared set not listed");
      owner = {Owner::Kind::Shared, static_cast<std::uint32_t>(it - out.sets.begin())};
    } else {
      // No agency was gathered for this id. In a feed with one agency that agency owns it;
      // otherwise it stays unowned and is reported as UnusedEntity.
      owner = one ? Owner{Owner::Kind::Agency, 0} : Owner{Owner::Kind::Unowned, 0};
    }
    out.owners.insert(id, owner);
  }
  return out;
}

}  // namespace gtfs_pipeline::agency_attribution
