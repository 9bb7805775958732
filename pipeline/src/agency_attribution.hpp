#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/agency.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::agency_attribution {

using gtfs_core::agency::AgencyAttribution;
using gtfs_core::agency::AgencyRef;
using gtfs_core::agency::UnattributedReason;

// How an identifier was matched: as written, or only once trimmed.
enum class Resolution : std::uint8_t { Exact = 0, Trimmed = 1 };

// Identifiers matched as written first; only a miss tries the trimmed form,
// and a trimmed form that several identifiers share matches nothing.
template <class V>
class IdIndex {
 public:
  enum class Outcome : std::uint8_t { Exact, Trimmed, Ambiguous, NotFound };
  struct Lookup {
    Outcome outcome;
    const V* value;  // set for Exact and Trimmed
  };

  // The first value of an identifier stays.
  void insert(std::string_view id, V value) { exact_.try_emplace(id, std::move(value)); }
  Lookup get(std::string_view id) const;

 private:
  const absl::flat_hash_map<std::string_view, std::optional<V>>& trimmed() const;

  absl::flat_hash_map<std::string_view, V> exact_;
  // Built on the first miss; an empty entry marks an ambiguous trimmed form.
  mutable std::optional<absl::flat_hash_map<std::string_view, std::optional<V>>> trimmed_;
};

struct AgencyMatch {
  AgencyRef agency = 0;
  Resolution resolution = Resolution::Exact;
};

// The agency a route or fare belongs to, or why it has none.
using AgencyResult = std::variant<AgencyMatch, UnattributedReason>;

// Attributes notices to the feed's agencies.
class AgencyResolver {
 public:
  explicit AgencyResolver(const k2::EntityRecords& records);

  // The agency of a route_id, trimmed when any lookup on the way needed it.
  AgencyResult route(std::string_view route_id) const;
  const IdIndex<AgencyResult>& routes() const { return routes_; }

  AgencyAttribution attribute_member(const gtfs_core::notice::Notice& notice) const;
  // The agencies of a shared entity; empty when the number is unknown.
  std::vector<AgencyRef> shared(std::uint8_t kind, std::uint32_t number) const;
  // One text per agency record: its agency_id, or the empty text.
  const std::vector<std::string>& agency_ids() const { return agency_ids_; }
  const k2::EntityRecords& records() const { return records_; }

 private:
  const k2::EntityRecords& records_;
  std::vector<std::string> agency_ids_;
  IdIndex<AgencyRef> agencies_;
  IdIndex<AgencyResult> routes_;
};

// Counts the notices of each rule per attribution; `finish` yields the breakdown.
class AgencyCounter {
 public:
  explicit AgencyCounter(const k2::EntityRecords& records) : resolver_(records) {}
  void add(const gtfs_core::notice::Notice& notice);
  gtfs_core::agency::AgencyBreakdown finish() &&;

 private:
  AgencyResolver resolver_;
  std::map<std::string, gtfs_core::agency::RuleAgencyCounts, std::less<>> rules_;
};

// The counting pass over the de-duplicated notices.
gtfs_core::agency::AgencyBreakdown count_agencies(const std::vector<gtfs_core::notice::Notice>& notices,
                                                  const k2::EntityRecords& records);

// The second pass: each agency gets the positions of its notices in the final list.
void assign_notice_positions(gtfs_core::agency::AgencyBreakdown& breakdown,
                             const std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records);

}  // namespace gtfs_pipeline::agency_attribution
