#include "pipeline/src/agency_attribution.hpp"

#include <algorithm>

#include "core/src/feed_summary.hpp"
#include "core/src/internal_fault.hpp"

namespace gtfs_pipeline::agency_attribution {
namespace {
void agencies_of(const AgencyResolver& resolver, AgencyAttribution a, std::vector<AgencyRef>& out) {
  if (a.kind == 0 || a.kind == 1) {
    out.push_back(a.number);
  } else if (a.kind == 2) {
    auto set = resolver.shared(a.detail, a.number);
    out.insert(out.end(), set.begin(), set.end());
  }
}
}  // namespace

void AgencyCounter::add(const gtfs_core::notice::Notice& notice) {
  auto it = rules_.find(notice.rule_id);
  if (it == rules_.end()) it = rules_.emplace(notice.rule_id, gtfs_core::agency::RuleAgencyCounts{}).first;
  auto& r = it->second;
  ++r.finding_count;
  ++r.displayed_sample_count;
  if (notice.agency_counts) {
    for (const auto& [attr, n] : *notice.agency_counts) {
      r.counts[attr] += n;
      r.affected_entity_count += n;
    }
  } else {
    ++r.counts[resolver_.attribute_member(notice)];
    ++r.affected_entity_count;
  }
}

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
  if (agency_of_value.empty()) agency_of_value.push_back(agency_of({}));
  for (const auto& t : records.trips) {
    const std::uint32_t a = agency_of_value[t.route_id < agency_of_value.size() ? t.route_id : 0];
    if (a != NO_AGENCY) ++b.trip_counts[a];
  }
  for (const auto& [rule, counts] : rules_)
    for (const auto& [attr, n] : counts.counts)
      if (attr.kind == 2)
        b.shared_sets.try_emplace({attr.detail, attr.number}, resolver_.shared(attr.detail, attr.number));
  b.rules = std::move(rules_);
  b.complete = true;
  return b;
}

gtfs_core::agency::AgencyBreakdown count_agencies(const std::vector<gtfs_core::notice::Notice>& notices,
                                                  const k2::EntityRecords& records, ResolverCache* cache) {
  AgencyCounter counter(records, cache);
  for (const auto& n : notices) counter.add(n);
  return std::move(counter).finish();
}

void assign_notice_positions(gtfs_core::agency::AgencyBreakdown& breakdown,
                             const std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                             ResolverCache* cache) {
  AgencyResolver resolver(records, cache);
  std::vector<std::vector<std::uint32_t>> positions(records.agency.size());
  std::vector<AgencyRef> agencies;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    agencies.clear();
    if (notices[i].agency_counts) {
      for (const auto& [attr, n] : *notices[i].agency_counts) agencies_of(resolver, attr, agencies);
      std::sort(agencies.begin(), agencies.end());
      agencies.erase(std::unique(agencies.begin(), agencies.end()), agencies.end());
    } else {
      agencies_of(resolver, resolver.attribute_member(notices[i]), agencies);
    }
    for (AgencyRef a : agencies) {
      if (a >= positions.size()) throw gtfs_core::InternalFault("agency_breakdown: agency number out of range");
      positions[a].push_back(static_cast<std::uint32_t>(i));
    }
  }
  breakdown.notice_positions = std::move(positions);
}

}  // namespace gtfs_pipeline::agency_attribution
