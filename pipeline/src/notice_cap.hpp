#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/enums.hpp"
#include "core/src/notice.hpp"

// At most NOTICE_CAP notices of one (rule, severity) reach the result, the
// first ones in its order, so that a feed whose every row raises a notice
// costs memory by the result and not by its rows. The stages drop the rest
// early where they build many, keeping the count of what they dropped; the
// figures made from counts (scores, R9, metrics) use the exact totals.
namespace gtfs_pipeline::notice_cap {

using gtfs_core::notice::Notice;

inline constexpr std::size_t NOTICE_CAP = 100'000;

// True for notices that only the end of the call may drop: those of the
// aggregated rules (their representatives count and sample every member),
// of the rules the driver's filters and the whitespace suppression judge one
// by one, and notices that carry whitespace flags or folded members.
bool droppable_early(const Notice& n);

// For every (rule, severity) with more than `above` notices droppable early,
// keeps the first NOTICE_CAP distinct ones in the final order (sorted and
// keyed as de-duplication does) and drops the others, keeping the order of
// the rest. What de-duplication would drop anyway is not counted; the count
// of the others goes onto the first kept notice of the group.
void prune(std::vector<Notice>& list, std::size_t above = 2 * NOTICE_CAP);

// A tighter bound for the lists of parts raised side by side, which are all
// alive at once.
inline constexpr std::size_t PART_ABOVE = NOTICE_CAP + NOTICE_CAP / 4;

// A count of notices left out, added to one a notice carries.
std::uint32_t add_clamped(std::uint32_t a, std::uint64_t b);

// Prunes a list that grows, from time to time: call after appending.
class Pruner {
 public:
  Pruner() = default;
  explicit Pruner(std::size_t above) : above_(above), next_(above) {}
  void after_append(std::vector<Notice>& list);
  // Cuts the list to NOTICE_CAP notices a group at the end of a part, so
  // that the parts are joined with no more than the result can hold.
  void finish(std::vector<Notice>& list);

 private:
  std::size_t above_ = 2 * NOTICE_CAP;
  std::size_t next_ = 2 * NOTICE_CAP;
  // Per group, the notices appended and not yet cut.
  struct Fresh {
    static constexpr std::size_t CUT = static_cast<std::size_t>(-1);
    std::string rule_id;
    gtfs_core::enums::Severity severity;
    std::size_t count = 0;  // CUT once the group was cut
  };
  std::vector<Fresh> fresh_;
  std::size_t counted_ = 0, run_ = 0;
};

// Appends notices as a check raises them, except one that de-duplication
// would drop in favour of one already kept: same key, and the kept one
// sorts first (the one raised later may take its place). A check that
// raises a notice per row for one entity then holds one, not one per row.
// Keys by line are compared with the rule's last only (its other notices
// lie on other lines).
// Only notices that nothing before de-duplication could remove one without
// the other, or count one by one, are collapsed: droppable early, alike in
// what the whitespace suppression reads (file, field, observed value), and
// with no padded value.
class Collapser {
 public:
  // True when, once `n` is pushed, a notice that differs from it only in a
  // later line and its id is dropped: a raiser that would raise such a twin
  // may count it (its number) instead of building it.
  static bool absorbs_later_twins(const Notice& n);
  void push(std::vector<Notice>& out, Notice n);
  // Pushes the notices of `list` in order, then empties it.
  void push_all(std::vector<Notice>& out, std::vector<Notice>& list);

 private:
  struct Last {
    std::string key;
    std::size_t at = 0;
  };
  std::vector<std::pair<std::string, Last>> last_;    // per rule keyed by line; few rules raise per row
  absl::flat_hash_map<std::string, std::size_t> at_;  // the other keys
  std::string key_;
};

// The counts of dropped notices per rule, by severity code, taken off the
// notices.
struct Ledger {
  std::map<std::string, std::array<std::uint64_t, 5>, std::less<>> dropped;
  bool empty() const { return dropped.empty(); }
  std::uint64_t of(std::string_view rule_id, gtfs_core::enums::Severity severity) const;
};
// Moves the counts of dropped notices off the notices of `list`.
Ledger take_counts(std::vector<Notice>& list);
// Forgets the counts of a rule whose notices a filter removed.
void forget_rule(Ledger& ledger, std::string_view rule_id);

// One (rule, severity) above the cap in the final list.
struct CappedGroup {
  std::string rule_id;
  gtfs_core::enums::Severity severity = gtfs_core::enums::Severity::INFO;
  std::uint64_t kept = 0;   // in the result
  std::uint64_t total = 0;  // raised, de-duplicated
};
using Overflow = std::vector<CappedGroup>;

// On the final, de-duplicated list: keeps the first NOTICE_CAP notices of
// every (rule, severity) whose total (the list's and the ledger's) is above
// the cap, adds each such rule's total to `capped_totals`, and returns the
// groups, sorted by rule id and severity.
Overflow apply(std::vector<Notice>& list, const Ledger& ledger,
               std::map<std::string, std::uint32_t, std::less<>>& capped_totals);

// The notices of (rule, severity) beyond those kept; 0 for the others.
std::uint64_t beyond_kept(std::span<const CappedGroup> capped, std::string_view rule_id,
                          gtfs_core::enums::Severity severity);

}  // namespace gtfs_pipeline::notice_cap
