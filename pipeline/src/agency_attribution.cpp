/*
 * Turns a list of notices into a breakdown by agency: what each rule counts for whom, how many
 * trips an agency has, and where its notices stand in the list. The resolver first maps a notice
 * to an attribution; one pass sums these per rule, another expands them into agency numbers. The
 * indexes this needs live in a ResolverCache, so prepare_indexes can start them early and a later
 * breakdown with the same cache finds them. Lists are cut into fixed blocks worked on in parallel
 * and joined in block order, so the result does not depend on thread timing.
 */
#include "pipeline/src/agency_attribution.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <memory>

#include "core/src/feed_summary.hpp"
#include "core/src/internal_fault.hpp"

namespace gtfs_pipeline::agency_attribution {
namespace {
// Appends the agencies that one attribution stands for. Kinds 0 and 1 carry the agency number
// itself; kind 2 carries a set number, with the shared kind in `detail`; other kinds add nothing.
// `out` is not cleared, so a caller can gather several attributions.
void agencies_of(const AgencyResolver& resolver, AgencyAttribution a, std::vector<AgencyRef>& out) {
  if (a.kind == 0 || a.kind == 1) {
    out.push_back(a.number);
  } else if (a.kind == 2) {
    auto set = resolver.shared(a.detail, a.number);
    out.insert(out.end(), set.begin(), set.end());
  }
}
}  // namespace

// Runs on an rvalue only, since it moves the collected rules out of the counter.
gtfs_core::agency::AgencyBreakdown AgencyCounter::finish() && {
  gtfs_core::agency::AgencyBreakdown b;
  const auto& records = resolver_.records();
  b.agency_ids = resolver_.agency_ids();
  b.agency_names.reserve(records.agency.size());
  for (const auto& a : records.agency) b.agency_names.push_back(a.agency_name);
  // Every trip record counts, repeated trip_ids too.
  b.trip_counts.assign(records.agency.size(), 0);
  // Each route value of trips.txt is resolved once, and a trip counts by its
  // value's number: a feed has far fewer routes than trips.
  constexpr std::uint32_t NO_AGENCY = ~std::uint32_t{0};
  // A route text that is not found, or whose stored result is a reason rather than a match, gives
  // NO_AGENCY, and its trips count for nobody.
  const auto agency_of = [&](std::string_view route) {
    const auto found = resolver_.routes().get(route);
    if (found.value == nullptr) return NO_AGENCY;
    const auto* m = std::get_if<AgencyMatch>(found.value);
    return m && m->agency < b.trip_counts.size() ? m->agency : NO_AGENCY;
  };
  // Value 0 is the empty text, which a number past the list stands for too.
  std::vector<std::uint32_t> agency_of_value;
  for (const platform::SmallStr& route : records.trip_intern.route_id)
    agency_of_value.push_back(agency_of(route.view()));
  // Slot 0 must exist even for an empty column, since the loop below falls back to it.
  if (agency_of_value.empty()) agency_of_value.push_back(agency_of({}));
  for (const auto& t : records.trips) {
    // With 3 values, route number 1 reads slot 1 and route number 7 reads slot 0.
    const std::uint32_t a = agency_of_value[t.route_id < agency_of_value.size() ? t.route_id : 0];
    if (a != NO_AGENCY) ++b.trip_counts[a];
  }
  // Copies just the sets that a count refers to, each once under its (kind, number) key. It reads
  // rules_, so it must come before the move below.
  for (const auto& [rule, counts] : rules_)
    for (const auto& [attr, n] : counts.counts)
      if (attr.kind == 2)
        b.shared_sets.try_emplace({attr.detail, attr.number}, resolver_.shared(attr.detail, attr.number));
  b.rules = std::move(rules_);
  b.complete = true;
  return b;
}

namespace {

using gtfs_core::notice::Notice;
using Rules = std::map<std::string, gtfs_core::agency::RuleAgencyCounts, std::less<>>;

// Notices per task: a list may hold a million.
constexpr std::size_t NOTICE_BLOCK = 4096;

// The indexes that the resolver builds on demand, as bits: the trips, then
// one per shared kind.
constexpr unsigned TRIPS_BIT = 1u;
// Kind 0 gives 2, kind 1 gives 4, kind 2 gives 8, so no kind collides with TRIPS_BIT.
unsigned shared_bit(std::uint8_t kind) { return 2u << kind; }

// Foresees what attribution and agencies_of will ask the resolver for. A missed bit would not
// change the result, as the resolver builds an index on first use, but attributions would then
// wait for it.
unsigned needs_of(const AgencyResolver& resolver, const Notice& n) {
  unsigned bits = 0;
  if (n.agency_counts) {
    // Such a notice is attributed already; just its shared sets will be looked up, to expand them
    // into agencies.
    for (const auto& [attr, count] : *n.agency_counts)
      if (attr.kind == 2 && attr.detail <= static_cast<std::uint8_t>(SharedKind::Service))
        bits |= shared_bit(attr.detail);
    return bits;
  }
  const auto field = resolver.member_field(n);
  if (!field) return 0;
  if (*field == "trip_id") return TRIPS_BIT;
  if (*field == "stop_id") return shared_bit(static_cast<std::uint8_t>(SharedKind::Stop));
  if (*field == "shape_id") return shared_bit(static_cast<std::uint8_t>(SharedKind::Shape));
  if (*field == "service_id") return shared_bit(static_cast<std::uint8_t>(SharedKind::Service));
  // Agency, route and fare ids are answered from indexes that the resolver's constructor fills, so
  // nothing needs building.
  return 0;
}

// The indexes that attributing `notices` needs, as bits.
unsigned needs_of_list(const AgencyResolver& resolver, const std::vector<Notice>& notices) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK), 0u,
      [&](const tbb::blocked_range<std::size_t>& r, unsigned bits) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) bits |= needs_of(resolver, notices[i]);
        return bits;
      },
      [](unsigned a, unsigned b) { return a | b; });
}

// Runs the builds of the indexes of `needs` on `group`, each as a task of
// its own; `resolver` (shared) lives as long as they do.
template <class Resolver>
void run_builds(tbb::task_group& group, const Resolver& resolver, unsigned needs) {
  // The tasks copy the pointer, not the resolver: with a raw one the caller must wait for the
  // group, while a shared_ptr keeps the resolver alive until the last task is done.
  if (needs & TRIPS_BIT) group.run([resolver] { resolver->trips(); });
  for (std::uint8_t kind = 0; kind <= static_cast<std::uint8_t>(SharedKind::Service); ++kind)
    if (needs & shared_bit(kind)) group.run([resolver, kind] { resolver->shared(static_cast<SharedKind>(kind)); });
}

// The notices attributed side by side; a notice with agency counts keeps the
// default, which no one reads. The indexes the list needs are built first,
// each on its own, so that no attribution waits for one.
std::vector<AgencyAttribution> attribute_all(const AgencyResolver& resolver, const std::vector<Notice>& notices) {
  tbb::task_group builds;
  run_builds(builds, &resolver, needs_of_list(resolver, notices));
  builds.wait();

  std::vector<AgencyAttribution> out(notices.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), NOTICE_BLOCK),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      // Each element is written by one task, so `out` needs no lock.
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        if (!notices[i].agency_counts) out[i] = resolver.attribute_member(notices[i]);
                    });
  return out;
}

// Rounds up: 4096 notices make 1 block, 4097 make 2, and an empty list makes none.
std::size_t blocks_of(std::size_t n) { return (n + NOTICE_BLOCK - 1) / NOTICE_BLOCK; }

// The per-rule counts: each block's, then summed in block order.
Rules count_rules(const std::vector<Notice>& notices, const std::vector<AgencyAttribution>& attrs) {
  using Block = std::map<std::string_view, gtfs_core::agency::RuleAgencyCounts>;
  // Each task fills a map of its own. The keys are views into the notices' rule_id, so the notices
  // must outlive these maps.
  std::vector<Block> blocks(blocks_of(notices.size()));
  tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
    Block& block = blocks[b];
    // Lists hold long runs of one rule: looked up once per run.
    gtfs_core::agency::RuleAgencyCounts* run = nullptr;
    std::string_view run_rule;
    const std::size_t to = std::min(notices.size(), (b + 1) * NOTICE_BLOCK);
    for (std::size_t i = b * NOTICE_BLOCK; i < to; ++i) {
      const Notice& notice = notices[i];
      // A std::map does not move its entries, so `run` stays valid while the block adds other
      // rules.
      if (run == nullptr || run_rule != notice.rule_id) {
        run_rule = notice.rule_id;
        run = &block[run_rule];
      }
      auto& r = *run;
      ++r.finding_count;
      ++r.displayed_sample_count;
      if (notice.agency_counts) {
        // A notice with counts is one finding about many entities: counts of 3 and 2 add 1 to
        // finding_count and 5 to affected_entity_count.
        for (const auto& [attr, n] : *notice.agency_counts) {
          r.counts[attr] += n;
          r.affected_entity_count += n;
        }
      } else {
        ++r.counts[attrs[i]];
        ++r.affected_entity_count;
      }
    }
  });
  Rules rules;
  for (const Block& block : blocks)
    for (const auto& [rule, c] : block) {
      // The map can be searched with a view, so a string is made just for a rule not yet in it.
      auto it = rules.find(rule);
      if (it == rules.end()) it = rules.emplace(std::string(rule), gtfs_core::agency::RuleAgencyCounts{}).first;
      auto& r = it->second;
      r.finding_count += c.finding_count;
      r.displayed_sample_count += c.displayed_sample_count;
      r.affected_entity_count += c.affected_entity_count;
      for (const auto& [attr, n] : c.counts) r.counts[attr] += n;
    }
  return rules;
}

// The positions of each agency's notices, ascending: the (agency, position)
// pairs of each block in list order, then placed agency by agency.
std::vector<std::vector<std::uint32_t>> positions_of(const AgencyResolver& resolver, const std::vector<Notice>& notices,
                                                     const std::vector<AgencyAttribution>& attrs,
                                                     std::size_t agency_count) {
  using Pair = std::pair<AgencyRef, std::uint32_t>;
  std::vector<std::vector<Pair>> blocks(blocks_of(notices.size()));
  tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
    std::vector<AgencyRef> agencies;
    const std::size_t to = std::min(notices.size(), (b + 1) * NOTICE_BLOCK);
    for (std::size_t i = b * NOTICE_BLOCK; i < to; ++i) {
      agencies.clear();
      if (notices[i].agency_counts) {
        for (const auto& [attr, n] : *notices[i].agency_counts) agencies_of(resolver, attr, agencies);
        // Different attributions may lead to the same agency, such as a direct one and a shared
        // set that contains it; without this step the notice would be listed twice for it.
        std::sort(agencies.begin(), agencies.end());
        agencies.erase(std::unique(agencies.begin(), agencies.end()), agencies.end());
      } else {
        // A single attribution gives one agency or one set without repeats, so nothing has to be
        // removed.
        agencies_of(resolver, attrs[i], agencies);
      }
      for (AgencyRef a : agencies) blocks[b].emplace_back(a, static_cast<std::uint32_t>(i));
    }
  });
  std::vector<std::vector<std::uint32_t>> positions(agency_count);
  for (const auto& block : blocks)
    for (const auto& [a, i] : block) {
      // Agency numbers index the agency records, so one outside them is an internal fault and must
      // not reach the array.
      if (a >= positions.size()) throw gtfs_core::InternalFault("agency_breakdown: agency number out of range");
      positions[a].push_back(i);
    }
  return positions;
}

}  // namespace

// The attributions are made once and read by both passes. The positions are taken before finish,
// which consumes the counter whose resolver they use.
gtfs_core::agency::AgencyBreakdown breakdown_with_positions(const std::vector<Notice>& notices,
                                                            const k2::EntityRecords& records, ResolverCache* cache) {
  AgencyCounter counter(records, cache);
  const std::vector<AgencyAttribution> attrs = attribute_all(counter.resolver(), notices);
  counter.take_rules(count_rules(notices, attrs));
  std::vector<std::vector<std::uint32_t>> positions =
      positions_of(counter.resolver(), notices, attrs, records.agency.size());
  gtfs_core::agency::AgencyBreakdown b = std::move(counter).finish();
  b.notice_positions = std::move(positions);
  return b;
}

// Attributes and counts but leaves notice_positions unset; assign_notice_positions can fill them
// in later.
gtfs_core::agency::AgencyBreakdown count_agencies(const std::vector<gtfs_core::notice::Notice>& notices,
                                                  const k2::EntityRecords& records, ResolverCache* cache) {
  AgencyCounter counter(records, cache);
  counter.take_rules(count_rules(notices, attribute_all(counter.resolver(), notices)));
  return std::move(counter).finish();
}

void prepare_indexes(tbb::task_group& group, ResolverCache& cache, const k2::EntityRecords& records,
                     const std::vector<Notice>& notices) {
  prepare_indexes(group, cache, records, {&notices});
}

void prepare_indexes(tbb::task_group& group, ResolverCache& cache, const k2::EntityRecords& records,
                     std::initializer_list<const std::vector<Notice>*> lists) {
  // The tasks outlive this call, so they share ownership of the resolver. The resolver merely
  // points at `cache`, which the caller must keep alive until the group has been waited for.
  auto resolver = std::make_shared<const AgencyResolver>(records, &cache);
  unsigned needs = 0;
  // The needs are joined over the lists first, so an index wanted by several of them gets one
  // task.
  for (const std::vector<Notice>* list : lists) needs |= needs_of_list(*resolver, *list);
  run_builds(group, resolver, needs);
}

// Attributes the given list afresh, since positions are valid for that exact list. Earlier
// positions are replaced; the rest of the breakdown stays as it is.
void assign_notice_positions(gtfs_core::agency::AgencyBreakdown& breakdown,
                             const std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                             ResolverCache* cache) {
  AgencyResolver resolver(records, cache);
  breakdown.notice_positions = positions_of(resolver, notices, attribute_all(resolver, notices), records.agency.size());
}

}  // namespace gtfs_pipeline::agency_attribution
