#include "pipeline/src/k6_analytics/vehicle_blocks.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k6_analytics/derived_access.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/kept_positions.hpp"
#include "pipeline/src/support/numbered_groups.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

constexpr std::uint32_t FIRST_INVALID_TIME = 0xFFFFFFFEu;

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

// Runs `body(begin, end)` over parts of [0, n) on the pool, isolated so that
// a wait here never picks up an unrelated task of the caller's pool.
template <class Body>
void in_parts(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
}

// The trips of each block, blocks in block_id byte order and the trips of one
// block in trips.txt order, as a pass over trips.txt into a map by block_id
// and then over the sorted block_ids would meet them. Equal texts under two
// intern numbers are one block.
struct BlockGroups {
  std::vector<std::uint32_t> trips;   // positions in trips.txt
  std::vector<std::uint32_t> starts;  // group g: trips[starts[g] .. starts[g + 1])
  std::vector<std::string_view> names;

  std::size_t size() const { return names.size(); }
  std::size_t begin_of(std::size_t g) const { return starts[g]; }
  std::size_t end_of(std::size_t g) const { return starts[g + 1]; }
};

// `keep(position)` chooses the trips that take part, asked side by side for
// the trips with a block_id.
template <class Keep>
BlockGroups group_by_block(const k2::EntityRecords& records, Keep&& keep) {
  BlockGroups groups;
  const auto& column = records.trip_intern.block_id;
  std::vector<std::uint32_t> ids;
  ids.reserve(column.size());
  for (std::uint32_t id = 1; id < column.size(); ++id)
    if (!column[id].view().empty()) ids.push_back(id);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(ids.begin(), ids.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return column[a].view() < column[b].view(); });
  });
  constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> rank(column.size(), NONE);
  for (std::uint32_t id : ids) {
    if (groups.names.empty() || groups.names.back() != column[id].view()) groups.names.push_back(column[id].view());
    rank[id] = static_cast<std::uint32_t>(groups.names.size() - 1);
  }
  if (groups.names.empty()) return groups;

  const auto& trips = records.trips;
  const std::vector<std::uint64_t> keys =
      numbered_keys(trips.size(), [&](std::size_t i) -> std::optional<std::uint32_t> {
        const std::uint32_t id = trips[i].block_id;
        const std::uint32_t r = id < rank.size() ? rank[id] : NONE;
        if (r == NONE || !keep(i)) return std::nullopt;
        return r;
      });
  groups.trips.resize(keys.size());
  in_parts(keys.size(), 1 << 14, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) groups.trips[k] = static_cast<std::uint32_t>(keys[k]);
  });
  groups.starts.resize(groups.names.size() + 1);
  groups.starts.back() = static_cast<std::uint32_t>(keys.size());
  in_parts(groups.names.size(), 1024, [&](std::size_t b, std::size_t e) {
    for (std::size_t g = b; g < e; ++g)
      groups.starts[g] =
          static_cast<std::uint32_t>(std::lower_bound(keys.begin(), keys.end(), std::uint64_t{g} << 32) - keys.begin());
  });
  return groups;
}

// The TRP_024 notice of one mixed block, numbered after `number` others.
Notice mixed_block_notice(std::string_view block, BlockConflict& c, std::uint32_t number) {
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
      number, {.rule_id = "TRP_024",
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
  return notice;
}

}  // namespace

void check_block_route_types(const k2::EntityRecords& records, std::vector<Notice>& out, std::uint32_t& counter) {
  const timing::Timer timer = timing::Timer::fine("K6::opr::trp_024");
  TextMap<std::uint32_t> route_types;
  for (const k2::routes::RouteRecord& r : records.routes)
    if (!r.route_id.empty() && r.route_type) route_types.insert_or_assign(r.route_id, *r.route_type);
  if (route_types.empty()) return;
  const auto& trip_records = records.trips;
  std::vector<std::uint32_t> type_of(trip_records.size());
  const BlockGroups groups = group_by_block(records, [&](std::size_t i) {
    const auto type =
        route_types.find(k2::trips::TripInternTable::at(records.trip_intern.route_id, trip_records[i].route_id));
    if (type == route_types.end()) return false;
    type_of[i] = type->second;
    return true;
  });

  // Each block judged on its own; the first trip with a known route type
  // sets the type the others are held to.
  std::vector<BlockConflict> conflicts(groups.size());
  in_parts(groups.size(), 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t g = b; g < e; ++g) {
      const std::size_t from = groups.begin_of(g), to = groups.end_of(g);
      if (to - from < 2) continue;
      const k2::trips::TripRecord& first = trip_records[groups.trips[from]];
      const std::uint32_t first_type = type_of[groups.trips[from]];
      BlockConflict& c = conflicts[g];
      for (std::size_t k = from + 1; k < to; ++k) {
        const std::uint32_t pos = groups.trips[k];
        if (type_of[pos] == first_type) continue;
        if (c.conflicting_trips.empty()) {
          c.first_trip_id = first.trip_id.view();
          c.first_line = first.line;
          c.first_route_type = first_type;
        }
        c.route_types.insert(type_of[pos]);
        c.conflicting_trips.push_back(trip_records[pos].trip_id.view());
      }
    }
  });

  // One notice per mixed block, written side by side, numbered in block
  // order as one pass numbers them.
  const std::vector<std::uint32_t> mixed =
      kept_positions(groups.size(), [&](std::size_t g) { return !conflicts[g].conflicting_trips.empty(); });
  const std::size_t base = out.size();
  const std::uint32_t first = counter;
  if (const std::size_t need = base + mixed.size(); need > out.capacity())
    out.reserve(std::max(need + need / 2, 2 * out.capacity()));
  out.resize(base + mixed.size());
  in_parts(mixed.size(), 64, [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      out[base + k] = mixed_block_notice(groups.names[mixed[k]], conflicts[mixed[k]], first + k);
    }
  });
  counter = first + static_cast<std::uint32_t>(mixed.size());
}

void check_block_overlaps(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                          const StopTimesIndex& stop_times, std::vector<Notice>& out, std::uint32_t& counter) {
  const timing::Timer timer = timing::Timer::fine("K6::opr::trp_022");
  const CalendarBitmap& calendar = calendar_bitmap(derived);
  const auto& trips = records.trips;
  // The members of a block: trips with a first valid departure and a last
  // valid arrival.
  std::vector<std::uint32_t> start_of(trips.size()), end_of(trips.size());
  const BlockGroups groups = group_by_block(records, [&](std::size_t i) {
    const auto* rows = stop_times.trip_rows.find(trips[i].trip_id.view());
    if (rows == nullptr) return false;
    const auto& r = *rows;
    const auto dep =
        std::find_if(r.begin(), r.end(), [](const CompactStopTime& x) { return x.departure < FIRST_INVALID_TIME; });
    const auto arr =
        std::find_if(r.rbegin(), r.rend(), [](const CompactStopTime& x) { return x.arrival < FIRST_INVALID_TIME; });
    if (dep == r.end() || arr == r.rend()) return false;
    start_of[i] = dep->departure;
    end_of[i] = arr->arrival;
    return true;
  });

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
  // Whether two services share a day, judged once per pair by each worker;
  // services whose first and last days do not overlap are told apart
  // without it.
  using CommonDays = absl::flat_hash_map<std::pair<std::string_view, std::string_view>, bool, PairHash>;
  tbb::enumerable_thread_specific<CommonDays> common_days;
  const auto run_together = [](CommonDays& common_day, const Service& a, const Service& b) {
    if (a.id == b.id) return true;
    if (a.dates == nullptr || b.dates == nullptr || a.last < b.first || b.last < a.first) return false;
    const auto key = a.id < b.id ? std::pair{a.id, b.id} : std::pair{b.id, a.id};
    const auto [it, fresh] = common_day.try_emplace(key, false);
    if (fresh) it->second = first_common_date(*a.dates, *b.dates).has_value();
    return it->second;
  };

  // For every member, the first later member of its block that it overlaps
  // on a common day (an index into groups.trips), each block on its own.
  constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  const std::size_t member_count = groups.trips.size();
  std::vector<std::uint32_t> partner(member_count, NONE);
  std::vector<std::uint32_t> group_of(member_count);
  in_parts(groups.size(), 64, [&](std::size_t b, std::size_t e) {
    CommonDays& common_day = common_days.local();
    std::vector<Member> members;
    for (std::size_t g = b; g < e; ++g) {
      const std::size_t from = groups.begin_of(g), to = groups.end_of(g);
      for (std::size_t k = from; k < to; ++k) group_of[k] = static_cast<std::uint32_t>(g);
      if (to - from < 2) continue;
      members.clear();
      for (std::size_t k = from; k < to; ++k) {
        const std::uint32_t pos = groups.trips[k];
        members.push_back({trips[pos].trip_id.view(), start_of[pos], end_of[pos],
                           k2::trips::TripInternTable::at(records.trip_intern.service_id, trips[pos].service_id)});
      }
      // One group per service: a service shares a day with all of a group
      // or with none of it.
      TextMap<std::uint32_t> group_index;
      std::vector<std::vector<std::uint32_t>> group_slots;
      std::vector<Service> group_services;
      std::vector<std::uint32_t> member_group(members.size());
      for (std::uint32_t i = 0; i < members.size(); ++i) {
        const auto [it, fresh] =
            group_index.try_emplace(members[i].service_id, static_cast<std::uint32_t>(group_slots.size()));
        if (fresh) {
          group_slots.emplace_back();
          group_services.push_back(service_of(members[i].service_id));
        }
        group_slots[it->second].push_back(i);
        member_group[i] = it->second;
      }
      std::vector<OverlapFinder> finders;
      finders.reserve(group_slots.size());
      for (auto& slots : group_slots) finders.emplace_back(members, std::move(slots));

      for (std::uint32_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        std::optional<std::uint32_t> best;
        const Service& own = group_services[member_group[i]];
        for (std::size_t f = 0; f < finders.size(); ++f) {
          if (finders[f].last_slot() <= i) continue;
          const auto j = finders[f].first_after(i, m.start, m.end);
          if (j && (!best || *j < *best) && run_together(common_day, own, group_services[f])) best = j;
        }
        if (best) partner[from + i] = static_cast<std::uint32_t>(from + *best);
      }
    }
  });

  // A trip is reported once, at its first overlapping member in block
  // order: the later ones of a trip_id met again (a repeated trip_id) are
  // dropped. Repeats are found by the trip_id's hash, sorted side by side.
  std::vector<std::uint32_t> found = kept_positions(member_count, [&](std::size_t k) { return partner[k] != NONE; });
  const auto trip_of = [&](std::size_t k) { return trips[groups.trips[k]].trip_id.view(); };
  std::vector<std::pair<std::size_t, std::uint32_t>> hashed(found.size());
  in_parts(found.size(), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t f = b; f < e; ++f) hashed[f] = {absl::HashOf(trip_of(found[f])), static_cast<std::uint32_t>(f)};
  });
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(hashed.begin(), hashed.end()); });
  std::vector<char> repeated(found.size(), 0);
  in_parts(hashed.size(), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t h = b; h < e; ++h) {
      // Each run of one hash is settled by its first entry.
      if (h > 0 && hashed[h - 1].first == hashed[h].first) continue;
      std::size_t run_end = h + 1;
      while (run_end < hashed.size() && hashed[run_end].first == hashed[h].first) ++run_end;
      if (run_end - h < 2) continue;
      std::vector<std::uint32_t> run;
      for (std::size_t r = h; r < run_end; ++r) run.push_back(hashed[r].second);
      std::sort(run.begin(), run.end(), [&](std::uint32_t x, std::uint32_t y) {
        const std::string_view a = trip_of(found[x]), c = trip_of(found[y]);
        return a != c ? a < c : x < y;
      });
      for (std::size_t r = 1; r < run.size(); ++r)
        if (trip_of(found[run[r]]) == trip_of(found[run[r - 1]])) repeated[run[r]] = 1;
    }
  });
  const std::vector<std::uint32_t> kept = kept_positions(found.size(), [&](std::size_t f) { return !repeated[f]; });

  // One notice per reported trip, written in place side by side, numbered
  // as one pass in block order numbers them.
  const notice_factory::RuleNotices rule("K6", "TRP_022");
  const std::size_t base = out.size();
  const std::uint32_t first = counter;
  // The room for them faulted in by the pool, with some to spare for the
  // few notices that later steps add, as growing by push_back would leave.
  if (const std::size_t need = base + kept.size(); need > out.capacity())
    out.reserve(std::max(need + need / 2, 2 * out.capacity()));
  prefault(out.data() + base, kept.size() * sizeof(Notice));
  out.resize(base + kept.size());
  in_parts(kept.size(), 256, [&](std::size_t b, std::size_t e) {
    fmt::memory_buffer observed, message;
    const auto text = [](const fmt::memory_buffer& buf) { return std::string_view(buf.data(), buf.size()); };
    for (std::size_t n = b; n < e; ++n) {
      const std::uint32_t k = found[kept[n]];
      const std::string_view trip = trip_of(k), other = trip_of(partner[k]);
      observed.clear();
      message.clear();
      fmt::format_to(std::back_inserter(observed), "{} / {}", trip, other);
      fmt::format_to(std::back_inserter(message), "block_id '{}' içinde '{}' ve '{}' seferlerinin saatleri çakışıyor.",
                     groups.names[group_of[k]], trip, other);
      rule.build(out[base + n], "k6", first + n + 1,
                 {.entity_type = EntityType::Trip,
                  .entity_id = trip,
                  .scope_key = trip,
                  .file = "trips.txt",
                  .field = "block_id",
                  .observed_value = text(observed),
                  .message = text(message),
                  .remediation = "Aynı araç bloğundaki seferlerin saatlerini örtüşmeyecek şekilde düzenleyin."});
    }
  });
  counter = first + static_cast<std::uint32_t>(kept.size());
}

}  // namespace gtfs_pipeline::k6_analytics
