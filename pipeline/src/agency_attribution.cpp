#include "pipeline/src/agency_attribution.hpp"

#include <algorithm>

#include "core/src/feed_summary.hpp"
#include "core/src/internal_fault.hpp"

namespace gtfs_pipeline::agency_attribution {
namespace {
// Kind 4: attribution not supported for the finding.
constexpr AgencyAttribution UNSUPPORTED{4, 0, 0};

void agencies_of(const AgencyResolver& resolver, AgencyAttribution a, std::vector<AgencyRef>& out) {
  if (a.kind == 0 || a.kind == 1) {
    out.push_back(a.number);
  } else if (a.kind == 2) {
    auto set = resolver.shared(a.detail, a.number);
    out.insert(out.end(), set.begin(), set.end());
  }
}
}  // namespace

template <class V>
const absl::flat_hash_map<std::string_view, std::optional<V>>& IdIndex<V>::trimmed() const {
  if (!trimmed_) {
    auto& t = trimmed_.emplace();
    for (const auto& [id, value] : exact_) {
      auto [it, fresh] = t.try_emplace(gtfs_core::feed_summary::trim_white_space(id), value);
      if (!fresh) it->second.reset();
    }
  }
  return *trimmed_;
}

template <class V>
typename IdIndex<V>::Lookup IdIndex<V>::get(std::string_view id) const {
  if (auto it = exact_.find(id); it != exact_.end()) return {Outcome::Exact, &it->second};
  const auto& t = trimmed();
  auto it = t.find(gtfs_core::feed_summary::trim_white_space(id));
  if (it == t.end()) return {Outcome::NotFound, nullptr};
  if (!it->second) return {Outcome::Ambiguous, nullptr};
  return {Outcome::Trimmed, &*it->second};
}

template class IdIndex<AgencyRef>;
template class IdIndex<AgencyResult>;

AgencyResolver::AgencyResolver(const k2::EntityRecords& records) : records_(records) {
  agency_ids_.reserve(records.agency.size());
  for (const auto& a : records.agency) agency_ids_.push_back(a.agency_id.value_or(std::string()));
  for (std::size_t i = 0; i < records.agency.size(); ++i) {
    const auto& id = records.agency[i].agency_id;
    agencies_.insert(id ? std::string_view(*id) : std::string_view(), static_cast<AgencyRef>(i));
  }
  const std::size_t n = records.agency.size();
  for (const auto& r : records.routes) {
    AgencyResult value = n == 1 ? AgencyResult(AgencyMatch{}) : AgencyResult(UnattributedReason::RouteWithoutAgency);
    if (r.agency_id && !gtfs_core::feed_summary::trim_white_space(*r.agency_id).empty()) {
      const auto found = agencies_.get(*r.agency_id);
      switch (found.outcome) {
        case IdIndex<AgencyRef>::Outcome::Exact:
          value = AgencyMatch{*found.value, Resolution::Exact};
          break;
        case IdIndex<AgencyRef>::Outcome::Trimmed:
          value = AgencyMatch{*found.value, Resolution::Trimmed};
          break;
        case IdIndex<AgencyRef>::Outcome::Ambiguous:
          value = UnattributedReason::AmbiguousPaddedId;
          break;
        case IdIndex<AgencyRef>::Outcome::NotFound:
          value = UnattributedReason::UnknownAgency;
          break;
      }
    }
    routes_.insert(r.route_id, value);
  }
}

AgencyResult AgencyResolver::route(std::string_view route_id) const {
  const auto found = routes_.get(route_id);
  switch (found.outcome) {
    case IdIndex<AgencyResult>::Outcome::NotFound:
      return UnattributedReason::UnknownRoute;
    case IdIndex<AgencyResult>::Outcome::Ambiguous:
      return UnattributedReason::AmbiguousPaddedId;
    case IdIndex<AgencyResult>::Outcome::Exact:
      return *found.value;
    case IdIndex<AgencyResult>::Outcome::Trimmed:
      break;
  }
  AgencyResult r = *found.value;
  if (auto* m = std::get_if<AgencyMatch>(&r)) m->resolution = Resolution::Trimmed;
  return r;
}

// The resolver's indexes are not built yet: no finding is attributed.
AgencyAttribution AgencyResolver::attribute_member(const gtfs_core::notice::Notice& /*notice*/) const {
  return UNSUPPORTED;
}

std::vector<AgencyRef> AgencyResolver::shared(std::uint8_t /*kind*/, std::uint32_t /*number*/) const { return {}; }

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
  for (const auto& t : records.trips) {
    const auto found = resolver_.routes().get(k2::trips::TripInternTable::at(records.trip_intern.route_id, t.route_id));
    if (found.value == nullptr) continue;
    if (const auto* m = std::get_if<AgencyMatch>(found.value); m && m->agency < b.trip_counts.size())
      ++b.trip_counts[m->agency];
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
                                                  const k2::EntityRecords& records) {
  AgencyCounter counter(records);
  for (const auto& n : notices) counter.add(n);
  return std::move(counter).finish();
}

void assign_notice_positions(gtfs_core::agency::AgencyBreakdown& breakdown,
                             const std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records) {
  AgencyResolver resolver(records);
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
