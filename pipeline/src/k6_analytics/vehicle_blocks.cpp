#include "pipeline/src/k6_analytics/vehicle_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

constexpr std::uint32_t FIRST_INVALID_TIME = 0xFFFFFFFEu;

std::string_view block_of(const k2::EntityRecords& records, const k2::trips::TripRecord& t) {
  if (t.block_id == 0) return {};
  return k2::trips::TripInternTable::at(records.trip_intern.block_id, t.block_id);
}

struct FirstTrip {
  std::string_view trip_id;
  std::uint32_t route_type;
  std::uint64_t line;
};

struct BlockConflict {
  std::vector<std::string_view> conflicting_trips;
  std::string_view first_trip_id;
  std::uint64_t first_line = 0;
  std::set<std::uint32_t> route_types;
  std::uint32_t first_route_type = 0;
};

struct Member {
  std::string_view trip_id;
  std::uint32_t start;
  std::uint32_t end;
  std::string_view service_id;
};

bool overlap(const Member& a, std::uint32_t start, std::uint32_t end) { return a.start < end && start < a.end; }

// Finds, among the members of one group in trips.txt order, the first one at
// or after a slot whose times overlap a given span. Large groups keep a
// merge-sort tree: each node holds its members' starts in order with the
// running maximum of their ends, so a node answers "does any member start
// before the span ends and end after it starts" with one binary search.
class OverlapFinder {
 public:
  OverlapFinder(const std::vector<Member>& members, std::vector<std::uint32_t> slots)
      : members_(&members), slots_(std::move(slots)) {
    if (slots_.size() < LINEAR_LIMIT) return;
    leaves_ = 1;
    while (leaves_ < slots_.size()) leaves_ *= 2;
    nodes_.resize(2 * leaves_);
    for (std::size_t p = 0; p < slots_.size(); ++p) {
      const Member& m = members[slots_[p]];
      nodes_[leaves_ + p] = {{m.start, m.end}};
    }
    for (std::size_t v = leaves_ - 1; v >= 1; --v) {
      const auto &l = nodes_[2 * v], &r = nodes_[2 * v + 1];
      auto& node = nodes_[v];
      node.resize(l.size() + r.size());
      std::merge(l.begin(), l.end(), r.begin(), r.end(), node.begin(),
                 [](const Entry& a, const Entry& b) { return a.start < b.start; });
    }
    for (std::size_t v = 1; v < 2 * leaves_; ++v)
      for (std::size_t k = 1; k < nodes_[v].size(); ++k)
        nodes_[v][k].max_end = std::max(nodes_[v][k].max_end, nodes_[v][k - 1].max_end);
  }

  // The member position of the first slot after the member `after` (a
  // position) that overlaps (start, end).
  std::optional<std::uint32_t> first_after(std::uint32_t after, std::uint32_t start, std::uint32_t end) const {
    const std::size_t from =
        static_cast<std::size_t>(std::upper_bound(slots_.begin(), slots_.end(), after) - slots_.begin());
    if (from >= slots_.size()) return std::nullopt;
    if (nodes_.empty()) {
      for (std::size_t p = from; p < slots_.size(); ++p)
        if (overlap((*members_)[slots_[p]], start, end)) return slots_[p];
      return std::nullopt;
    }
    const auto found = find(1, 0, leaves_, from, start, end);
    if (!found) return std::nullopt;
    return slots_[*found];
  }

  std::uint32_t last_slot() const { return slots_.back(); }

 private:
  static constexpr std::size_t LINEAR_LIMIT = 32;
  struct Entry {
    std::uint32_t start;
    std::uint32_t max_end;
  };

  bool any(std::size_t v, std::uint32_t start, std::uint32_t end) const {
    const auto& node = nodes_[v];
    const auto before =
        std::lower_bound(node.begin(), node.end(), end, [](const Entry& e, std::uint32_t t) { return e.start < t; });
    return before != node.begin() && std::prev(before)->max_end > start;
  }

  std::optional<std::size_t> find(std::size_t v, std::size_t lo, std::size_t hi, std::size_t from, std::uint32_t start,
                                  std::uint32_t end) const {
    if (hi <= from || lo >= slots_.size()) return std::nullopt;
    if (lo >= from && !any(v, start, end)) return std::nullopt;
    if (hi - lo == 1) return lo;
    const std::size_t mid = (lo + hi) / 2;
    if (auto left = find(2 * v, lo, mid, from, start, end)) return left;
    return find(2 * v + 1, mid, hi, from, start, end);
  }

  const std::vector<Member>* members_;
  std::vector<std::uint32_t> slots_;  // member positions, ascending
  std::size_t leaves_ = 0;
  std::vector<std::vector<Entry>> nodes_;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    return absl::HashOf(p.first, p.second);
  }
};

}  // namespace

void check_block_route_types(const k2::EntityRecords& records, std::vector<Notice>& out, std::uint32_t& counter) {
  TextMap<std::uint32_t> route_types;
  for (const k2::routes::RouteRecord& r : records.routes)
    if (!r.route_id.empty() && r.route_type) route_types.insert_or_assign(r.route_id, *r.route_type);
  TextMap<FirstTrip> first_trips;
  TextMap<BlockConflict> conflicts;
  for (const k2::trips::TripRecord& t : records.trips) {
    const std::string_view block = block_of(records, t);
    if (block.empty()) continue;
    const auto type = route_types.find(k2::trips::TripInternTable::at(records.trip_intern.route_id, t.route_id));
    if (type == route_types.end()) continue;
    const auto [first, fresh] = first_trips.try_emplace(block, FirstTrip{t.trip_id.view(), type->second, t.line});
    if (fresh || first->second.route_type == type->second) continue;
    auto [c, created] = conflicts.try_emplace(block);
    if (created) {
      c->second.first_trip_id = first->second.trip_id;
      c->second.first_line = first->second.line;
      c->second.first_route_type = first->second.route_type;
    }
    c->second.route_types.insert(type->second);
    c->second.conflicting_trips.push_back(t.trip_id.view());
  }
  std::vector<std::string_view> blocks;
  blocks.reserve(conflicts.size());
  for (const auto& [block, c] : conflicts) blocks.push_back(block);
  std::sort(blocks.begin(), blocks.end());
  for (std::string_view block : blocks) {
    BlockConflict& c = conflicts.find(block)->second;
    const std::size_t n = c.conflicting_trips.size();
    const std::string types = fmt::format("{}", fmt::join(c.route_types, "/"));
    std::string message =
        n == 1 ? fmt::format("block_id '{}' içinde farklı rota tipleri: '{}' tip-{} ve '{}' tip-{}.", block,
                             c.first_trip_id, c.first_route_type, c.conflicting_trips[0], *c.route_types.begin())
               : fmt::format(
                     "block_id '{}' içinde farklı rota tipleri: '{}' tip-{}, ayrıca {} seferde tip-{}. Tek "
                     "blok, tek kök neden: seferler ayrı ayrı listelenmez.",
                     block, c.first_trip_id, c.first_route_type, n, types);
    Notice notice = k6_notice(
        counter, {.rule_id = "TRP_024",
                  .entity_type = EntityType::Trip,
                  .entity_id = std::string(block),
                  .scope_key = std::string(block),
                  .file = "trips.txt",
                  .line = c.first_line,
                  .field = "block_id",
                  .observed_value = fmt::format("route_type={}", types),
                  .expected_value = fmt::format("route_type={}", c.first_route_type),
                  .message = std::move(message),
                  .remediation = "Aynı block içindeki tüm seferlerin aynı rota tipine sahip olmasını sağlayın."});
    std::vector<std::string_view>& trips = c.conflicting_trips;
    std::sort(trips.begin(), trips.end());
    trips.erase(std::unique(trips.begin(), trips.end()), trips.end());
    trips.resize(std::min<std::size_t>(trips.size(), 12));
    notice.set_detail("block_id", std::string(block));
    notice.set_detail("trip_count", fmt::format("{}", n));
    notice.set_detail("first_trip", std::string(c.first_trip_id));
    notice.set_detail("trips", fmt::format("{}", fmt::join(trips, ",")));
    out.push_back(std::move(notice));
  }
}

void check_block_overlaps(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                          const StopTimesIndex& stop_times, std::vector<Notice>& out, std::uint32_t& counter) {
  const CalendarBitmap& calendar = calendar_bitmap(derived);
  // Members of each block in trips.txt order: the first valid departure
  // and the last valid arrival of the trip.
  TextMap<std::vector<Member>> blocks;
  for (const k2::trips::TripRecord& t : records.trips) {
    const std::string_view block = block_of(records, t);
    if (block.empty()) continue;
    const auto rows = stop_times.trip_rows.find(t.trip_id.view());
    if (rows == stop_times.trip_rows.end()) continue;
    const auto& r = rows->second;
    const auto dep =
        std::find_if(r.begin(), r.end(), [](const CompactStopTime& x) { return x.departure < FIRST_INVALID_TIME; });
    const auto arr =
        std::find_if(r.rbegin(), r.rend(), [](const CompactStopTime& x) { return x.arrival < FIRST_INVALID_TIME; });
    if (dep == r.end() || arr == r.rend()) continue;
    blocks[block].push_back({t.trip_id.view(), dep->departure, arr->arrival,
                             k2::trips::TripInternTable::at(records.trip_intern.service_id, t.service_id)});
  }
  std::vector<std::string_view> order;
  order.reserve(blocks.size());
  for (const auto& [block, members] : blocks)
    if (members.size() >= 2) order.push_back(block);
  std::sort(order.begin(), order.end());

  // Whether two services share a day, judged once per pair; services whose
  // first and last days do not overlap are told apart without it.
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, bool, PairHash> common_day;
  struct Service {
    std::string_view id;
    const ServiceDateSet* dates = nullptr;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };
  const auto service_of = [&](std::string_view id) {
    Service s{id};
    const ServiceDateSet* dates = service_dates(calendar, id);
    if (dates != nullptr && !dates->empty()) {
      s.dates = dates;
      s.first = *dates->min();
      s.last = *dates->max();
    }
    return s;
  };
  const auto run_together = [&](const Service& a, const Service& b) {
    if (a.id == b.id) return true;
    if (a.dates == nullptr || b.dates == nullptr || a.last < b.first || b.last < a.first) return false;
    const auto key = a.id < b.id ? std::pair{a.id, b.id} : std::pair{b.id, a.id};
    const auto [it, fresh] = common_day.try_emplace(key, false);
    if (fresh) it->second = first_common_date(*a.dates, *b.dates).has_value();
    return it->second;
  };

  // Only the first overlapping pair of each trip is kept by the
  // de-duplication of this rule, so that is the one pair looked for.
  TextSet reported;
  for (std::string_view block : order) {
    const std::vector<Member>& members = blocks.find(block)->second;
    // One group per service: a service shares a day with all of a group or
    // with none of it.
    TextMap<std::uint32_t> group_of;
    std::vector<std::vector<std::uint32_t>> group_slots;
    std::vector<Service> group_services;
    std::vector<std::uint32_t> member_group(members.size());
    for (std::uint32_t i = 0; i < members.size(); ++i) {
      const auto [g, fresh] =
          group_of.try_emplace(members[i].service_id, static_cast<std::uint32_t>(group_slots.size()));
      if (fresh) {
        group_slots.emplace_back();
        group_services.push_back(service_of(members[i].service_id));
      }
      group_slots[g->second].push_back(i);
      member_group[i] = g->second;
    }
    std::vector<OverlapFinder> groups;
    groups.reserve(group_slots.size());
    for (auto& slots : group_slots) groups.emplace_back(members, std::move(slots));

    for (std::uint32_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (reported.contains(m.trip_id)) continue;
      std::optional<std::uint32_t> best;
      const Service& own = group_services[member_group[i]];
      for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].last_slot() <= i) continue;
        const auto j = groups[g].first_after(i, m.start, m.end);
        if (j && (!best || *j < *best) && run_together(own, group_services[g])) best = j;
      }
      if (!best) continue;
      reported.insert(m.trip_id);
      const Member& other = members[*best];
      out.push_back(k6_notice(
          counter, {.rule_id = "TRP_022",
                    .entity_type = EntityType::Trip,
                    .entity_id = std::string(m.trip_id),
                    .scope_key = std::string(m.trip_id),
                    .file = "trips.txt",
                    .field = "block_id",
                    .observed_value = fmt::format("{} / {}", m.trip_id, other.trip_id),
                    .message = fmt::format("block_id '{}' içinde '{}' ve '{}' seferlerinin saatleri çakışıyor.", block,
                                           m.trip_id, other.trip_id),
                    .remediation = "Aynı araç bloğundaki seferlerin saatlerini örtüşmeyecek şekilde düzenleyin."}));
    }
  }
}

}  // namespace gtfs_pipeline::k6_analytics
