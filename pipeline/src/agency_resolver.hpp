#pragma once
// Which agency, or group of agencies, a finding concerns, and if none, why.
// Identifiers match as written first; only a miss tries the trimmed form, and
// a trimmed form that several known identifiers share matches nothing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "core/src/agency.hpp"
#include "core/src/feed_summary.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"

namespace gtfs_pipeline::agency_attribution {

using gtfs_core::agency::AgencyAttribution;
using gtfs_core::agency::AgencyRef;
using gtfs_core::agency::SharedKind;
using gtfs_core::agency::UnattributedReason;

enum class Resolution : std::uint8_t { Exact = 0, Trimmed = 1 };

// The answer variants, in the order of the attribution keys.
namespace attribution {
AgencyAttribution direct(Resolution r, AgencyRef a);
AgencyAttribution inherited(Resolution r, AgencyRef a);
AgencyAttribution shared(SharedKind kind, std::uint32_t set);
AgencyAttribution unattributed(UnattributedReason reason);
inline constexpr AgencyAttribution UNSUPPORTED{4, 0, 0};
inline constexpr AgencyAttribution NOT_APPLICABLE{5, 0, 0};
}  // namespace attribution

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return absl::Hash<std::string_view>{}(s); }
};
struct IdEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Identifier -> value over texts borrowed from the records: the exact map,
// and the trimmed map, built on the first miss, in which a trimmed form
// shared by two or more identifiers holds no value (ambiguous). Lookups are
// safe from several threads at once; inserts are not.
template <typename V>
class IdIndex {
 public:
  IdIndex() = default;
  IdIndex(const IdIndex& o) : exact_(o.exact_), trimmed_(o.trimmed_) {}
  IdIndex(IdIndex&& o) noexcept : exact_(std::move(o.exact_)), trimmed_(std::move(o.trimmed_)) {}
  IdIndex& operator=(const IdIndex& o) {
    exact_ = o.exact_;
    trimmed_ = o.trimmed_;
    return *this;
  }
  IdIndex& operator=(IdIndex&& o) noexcept {
    exact_ = std::move(o.exact_);
    trimmed_ = std::move(o.trimmed_);
    return *this;
  }

  enum class Outcome : std::uint8_t { Exact, Trimmed, Ambiguous, NotFound };
  struct Lookup {
    Outcome outcome = Outcome::NotFound;
    const V* value = nullptr;  // set for Exact and Trimmed
    Resolution resolution() const { return outcome == Outcome::Trimmed ? Resolution::Trimmed : Resolution::Exact; }
    bool found() const { return value != nullptr; }
  };

  // The first value of an identifier stays.
  void insert(std::string_view id, V value) { exact_.try_emplace(id, std::move(value)); }
  void reserve(std::size_t n) { exact_.reserve(n); }
  void prefetch(std::string_view id) const { exact_.prefetch(id); }
  bool contains(std::string_view id) const { return exact_.contains(id); }
  std::size_t size() const { return exact_.size(); }

  Lookup get(std::string_view id) const;
  const absl::flat_hash_map<std::string_view, std::optional<V>, IdHash, IdEq>& trimmed() const;

 private:
  absl::flat_hash_map<std::string_view, V, IdHash, IdEq> exact_;
  // A copy or a move starts a fresh flag; the map it brings is kept.
  mutable std::once_flag trimmed_once_;
  mutable std::optional<absl::flat_hash_map<std::string_view, std::optional<V>, IdHash, IdEq>> trimmed_;
};

template <typename V>
const absl::flat_hash_map<std::string_view, std::optional<V>, IdHash, IdEq>& IdIndex<V>::trimmed() const {
  std::call_once(trimmed_once_, [&] {
    if (trimmed_) return;
    auto& t = trimmed_.emplace();
    t.reserve(exact_.size());
    for (const auto& [id, value] : exact_) {
      auto [it, fresh] = t.try_emplace(gtfs_core::feed_summary::trim_white_space(id), value);
      if (!fresh) it->second.reset();
    }
  });
  return *trimmed_;
}

template <typename V>
typename IdIndex<V>::Lookup IdIndex<V>::get(std::string_view id) const {
  if (auto it = exact_.find(id); it != exact_.end()) return {Outcome::Exact, &it->second};
  const auto& t = trimmed();
  auto it = t.find(gtfs_core::feed_summary::trim_white_space(id));
  if (it == t.end()) return {Outcome::NotFound, nullptr};
  if (!it->second) return {Outcome::Ambiguous, nullptr};
  return {Outcome::Trimmed, &*it->second};
}

struct AgencyMatch {
  AgencyRef agency = 0;
  Resolution resolution = Resolution::Exact;
  friend bool operator==(const AgencyMatch&, const AgencyMatch&) = default;
};

// A route's or fare's agency, or why it has none.
using AgencyResult = std::variant<AgencyMatch, UnattributedReason>;

// The owner of one stop, shape or service.
struct Owner {
  enum class Kind : std::uint8_t { Agency, Shared, Unowned };
  Kind kind = Kind::Unowned;
  std::uint32_t number = 0;  // the agency, or the set's position in the set list
};

// The entities of one kind with their owners, and the distinct agency sets
// of two or more members (each ascending; the list sorted ascending).
struct SharedIndex {
  std::vector<std::vector<AgencyRef>> sets;
  IdIndex<Owner> owners;
};

// The indexes a resolver builds on demand. The records are read-only after
// stage k6, so the resolvers of one call may share one cache and walk the
// stop-time rows once for all their passes.
struct ResolverCache {
  std::optional<IdIndex<std::string_view>> trips;
  std::optional<SharedIndex> shared[3];
  // Each index is built once even when several threads ask for it at once.
  struct Onces {
    std::once_flag trips;
    std::once_flag shared[3];
  };
  std::unique_ptr<Onces> once = std::make_unique<Onces>();
};

// Builds the cache's trip index now, unless it has one or is building it: a
// large feed's is built while other work runs instead of on the first
// question. Safe beside the questions.
void prepare_trip_index(ResolverCache& cache, const k2::EntityRecords& records);

// Built from the stage-k2 records, which it only reads; the trip index and
// the shared indexes are built on the first question that needs them and
// kept for every later one (in `cache` when given: it must belong to the
// same records). Its questions are safe from several threads at once.
class AgencyResolver {
 public:
  explicit AgencyResolver(const k2::EntityRecords& records, ResolverCache* cache = nullptr);

  AgencyAttribution attribute_member(const gtfs_core::notice::Notice& notice) const;
  // The identifier field attribute_member looks the notice up by; none when
  // it looks nothing up.
  std::optional<std::string_view> member_field(const gtfs_core::notice::Notice& notice) const;
  AgencyAttribution attribute_scoped(std::uint8_t entity_type, std::string_view field,
                                     const std::optional<std::string>& value) const;
  AgencyResult route(std::string_view route_id) const;

  const IdIndex<AgencyRef>& agencies() const { return agency_index_; }
  const IdIndex<AgencyResult>& routes() const { return route_index_; }
  const IdIndex<AgencyResult>& fares() const { return fare_index_; }
  // trip_id -> the trip's route_id text.
  const IdIndex<std::string_view>& trips() const;
  const SharedIndex& shared(SharedKind kind) const;
  // The agencies of shared set `number` of a kind (a SharedKind byte); empty
  // when either is unknown.
  std::vector<AgencyRef> shared(std::uint8_t kind, std::uint32_t number) const;

  // One text per agency record: its agency_id, or the empty text.
  const std::vector<std::string>& agency_ids() const { return agency_ids_; }
  const k2::EntityRecords& records() const { return records_; }

 private:
  SharedIndex build_shared(SharedKind kind) const;
  // The agency of each interned route value of trips.txt, and in one slot
  // past them that of the empty text; ~0 for none.
  std::vector<AgencyRef> route_value_agencies() const;

  std::vector<std::string> agency_ids_;
  const k2::EntityRecords& records_;
  IdIndex<AgencyRef> agency_index_;
  IdIndex<AgencyResult> route_index_;
  IdIndex<AgencyResult> fare_index_;
  std::shared_ptr<ResolverCache> cache_;
};

}  // namespace gtfs_pipeline::agency_attribution
