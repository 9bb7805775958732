#include "pipeline/src/aggregation.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k7_reporting/whitespace_suppression.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "pipeline/src/support/timing.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline {
namespace {

using agency_attribution::AgencyResolver;
using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using AttributionCounts = std::map<gtfs_core::agency::AgencyAttribution, std::uint64_t>;

// Members are folded into their group the moment the partition meets them: a
// group holds its first notice in full and only what its representative needs
// of the others (count, attributions, flags, examples), so the step's working
// memory follows the number of groups, not the number of bad rows. The list is
// walked a block at a time, side by side; the blocks' groups are merged in
// list order, and the spent members are released where they were met.

// Notices per task of the passes over the list.
constexpr std::size_t NOTICE_BLOCK = 8192;

std::size_t blocks_of(std::size_t n) { return (n + NOTICE_BLOCK - 1) / NOTICE_BLOCK; }

// The smallest distinct texts seen, byte-wise, at most CAP of them (0: all).
template <std::size_t CAP>
class SmallestTexts {
 public:
  void add(std::string_view v) {
    if constexpr (CAP > 0) {
      if (set_.size() == CAP && v >= std::string_view(*set_.rbegin())) return;
    }
    if (set_.find(v) != set_.end()) return;
    set_.emplace(v);
    if constexpr (CAP > 0) {
      if (set_.size() > CAP) set_.erase(std::prev(set_.end()));
    }
  }
  void add(const std::optional<std::string>& v) {
    if (v) add(std::string_view(*v));
  }
  bool empty() const { return set_.empty(); }
  // As if `o`'s texts had been added here.
  void merge(const SmallestTexts& o) {
    for (const std::string& v : o.set_) add(std::string_view(v));
  }
  std::string join(std::string_view sep) const {
    std::string out;
    bool first = true;
    for (const std::string& s : set_) {
      if (!first) out.append(sep);
      out.append(s);
      first = false;
    }
    return out;
  }

 private:
  std::set<std::string, std::less<>> set_;
};

// The five smallest distinct line numbers.
class SmallestLines {
 public:
  void add(std::optional<std::uint64_t> line) {
    if (!line) return;
    if (set_.size() == 5 && *line >= *set_.rbegin()) return;
    if (set_.insert(*line).second && set_.size() > 5) set_.erase(std::prev(set_.end()));
  }
  bool empty() const { return set_.empty(); }
  void merge(const SmallestLines& o) {
    for (std::uint64_t v : o.set_) add(v);
  }
  std::string join() const {
    std::string out;
    for (std::uint64_t v : set_) {
      if (!out.empty()) out.append(", ");
      out.append(std::to_string(v));
    }
    return out;
  }

 private:
  std::set<std::uint64_t> set_;
};

template <class Extra>
struct Group {
  std::size_t slot = 0;           // of the group's first notice, in the list's storage
  std::size_t first_index = 0;    // of the same, in the list as the step found it
  std::size_t others_before = 0;  // non-members in front of it
  Notice rep;                     // the group's first notice
  AttributionCounts counts;
  std::uint64_t n = 0;
  bool derived = true;
  bool candidate = true;
  Extra extra;
};

template <class Key, class Extra>
using Groups = std::map<Key, Group<Extra>, std::less<>>;

enum Mark : std::uint8_t { LIVE = 0, MEMBER = 1, SPENT = 2 };

// The list while the steps run. A step whose representatives keep their
// groups' first places (any step of one group) moves nothing: its other
// members stay in their slots, spent, and the list is cut once, after the
// last step or before a step that moves notices about.
struct StepList {
  std::vector<Notice>& notices;
  std::vector<std::uint8_t> marks;  // one Mark per slot; empty while none is spent
  std::size_t spent = 0;

  explicit StepList(std::vector<Notice>& list) : notices(list) {}
  std::size_t live() const { return notices.size() - spent; }
  bool is_spent(std::size_t i) const { return !marks.empty() && marks[i] == SPENT; }
};

// What a walk over the list found of one step's rule: the groups, each with
// its first notice moved out, and the rule's members marked. The members
// beyond the first are released where they were met.
template <class Key, class Extra>
struct Partition {
  Groups<Key, Extra> groups;
  std::size_t kept = 0;  // live non-members
};

// A later block's group joins the same group of the blocks before it.
template <class Extra>
void join_group(Group<Extra>& into, Group<Extra>& later) {
  for (const auto& [attribution, n] : later.counts) into.counts[attribution] += n;
  into.n += later.n;
  into.derived = into.derived && later.derived;
  into.candidate = into.candidate && later.candidate;
  into.extra.merge(later.extra);
}

// Folds every member of `rule` into the group of its key, a block of the list
// at a time side by side, the blocks' groups merged in list order.
template <class Key, class Extra, class KeyOf, class Fold>
Partition<Key, Extra> partition_into_groups(StepList& list, std::string_view rule, const AgencyResolver& resolver,
                                            KeyOf&& key_of, Fold&& fold) {
  struct Part {
    Groups<Key, Extra> groups;
    std::size_t kept = 0;
    std::size_t live = 0;
  };
  std::vector<Notice>& notices = list.notices;
  if (list.marks.empty()) list.marks.assign(notices.size(), LIVE);
  // The resolver builds an index on the first question that needs it, using
  // the pool: asked here first, so that the blocks do not wait for it on
  // their threads.
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (list.marks[i] == SPENT || notices[i].rule_id != rule) continue;
    resolver.attribute_member(notices[i]);
    break;
  }
  std::vector<Part> parts(blocks_of(notices.size()));
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t b) {
    Part& part = parts[b];
    Group<Extra>* last = nullptr;
    const Key* last_key = nullptr;
    const std::size_t end = std::min(notices.size(), (b + 1) * NOTICE_BLOCK);
    for (std::size_t i = b * NOTICE_BLOCK; i < end; ++i) {
      if (list.marks[i] == SPENT) continue;
      Notice& n = notices[i];
      if (n.rule_id != rule) {
        ++part.kept;
        ++part.live;
        continue;
      }
      list.marks[i] = MEMBER;
      Key key = key_of(n);
      bool fresh = false;
      if (last == nullptr || !(*last_key == key)) {
        auto [it, inserted] = part.groups.try_emplace(std::move(key));
        fresh = inserted;
        last = &it->second;
        last_key = &it->first;
        if (inserted) {
          last->slot = i;
          last->first_index = part.live;
          last->others_before = part.kept;
        }
      }
      ++part.live;
      Group<Extra>& g = *last;
      // Rows that stage k1 folded into this notice are members of the same
      // file, severity and attribution.
      const std::uint64_t weight = 1 + (n.folded ? n.folded->count : 0);
      g.counts[resolver.attribute_member(n)] += weight;
      g.n += weight;
      g.derived = g.derived && n.whitespace_derived;
      g.candidate = g.candidate && n.whitespace_candidate;
      fold(g.extra, n);
      if (fresh) {
        g.rep = std::move(n);
        g.rep.folded.reset();
      } else {
        const Notice released = std::move(n);
      }
    }
  });
  Partition<Key, Extra> out;
  std::size_t live = 0;
  for (Part& part : parts) {
    while (!part.groups.empty()) {
      auto node = part.groups.extract(part.groups.begin());
      node.mapped().first_index += live;
      node.mapped().others_before += out.kept;
      auto placed = out.groups.insert(std::move(node));
      if (!placed.inserted) join_group(placed.position->second, placed.node.mapped());
    }
    out.kept += part.kept;
    live += part.live;
  }
  return out;
}

struct Placed {
  std::size_t final_index;
  Notice notice;
  std::size_t slot = 0;  // of the group's first member
  std::size_t others_before = 0;
};

// A feed with one notice per bad row leaves a list far shorter than before.
bool shrinks(const std::vector<Notice>& list, std::size_t total) { return list.capacity() > 2 * total + 4096; }

// The live non-members in order, with the representatives in their final
// slots (`reps` sorted by them) and every member and spent slot cut out: each
// non-member takes the free slot of its rank. Laid out afresh side by side
// when the list shrinks much, else in place.
void lay_out(StepList& list, std::size_t kept, std::vector<Placed>& reps) {
  std::vector<Notice>& notices = list.notices;
  const std::size_t total = kept + reps.size();
  if (notices.size() < total) throw gtfs_core::InternalFault("aggregation: more representatives than members");
  const auto others = [&](std::size_t i) { return list.marks.empty() || list.marks[i] == LIVE; };
  if (shrinks(notices, total)) {
    // free_before[j]: the slots left for non-members in front of rep j's.
    std::vector<std::size_t> free_before(reps.size());
    for (std::size_t j = 0; j < reps.size(); ++j) free_before[j] = reps[j].final_index - j;
    const std::size_t blocks = blocks_of(notices.size());
    std::vector<std::size_t> ranks(blocks + 1, 0);  // non-members in front of each block
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      const std::size_t end = std::min(notices.size(), (b + 1) * NOTICE_BLOCK);
      for (std::size_t i = b * NOTICE_BLOCK; i < end; ++i) ranks[b + 1] += others(i) ? 1 : 0;
    });
    for (std::size_t b = 0; b < blocks; ++b) ranks[b + 1] += ranks[b];
    std::vector<Notice> laid;
    reserve_prefaulted(laid, total);
    laid.resize(total);
    tbb::parallel_for(std::size_t{0}, blocks + 1, [&](std::size_t b) {
      if (b == blocks) {
        for (Placed& p : reps) laid[p.final_index] = std::move(p.notice);
        return;
      }
      std::size_t k = ranks[b];
      std::size_t ahead = 0;
      const std::size_t end = std::min(notices.size(), (b + 1) * NOTICE_BLOCK);
      for (std::size_t i = b * NOTICE_BLOCK; i < end; ++i) {
        if (!others(i)) continue;
        while (ahead < free_before.size() && free_before[ahead] <= k) ++ahead;
        laid[k + ahead] = std::move(notices[i]);
        ++k;
      }
    });
    // The old storage, the whole list as found, is given back beside the
    // steps after.
    notices.swap(laid);
    deferred_release::release_storage(laid);
  } else {
    // The non-members to the front, in order, then the representatives
    // written in from the back, moving the non-members behind them up.
    std::size_t src = 0;
    for (std::size_t i = 0; i < notices.size(); ++i) {
      if (!others(i)) continue;
      if (src != i) notices[src] = std::move(notices[i]);
      ++src;
    }
    std::size_t ri = reps.size();
    for (std::size_t dst = total; ri > 0 && dst-- > 0;) {
      if (reps[ri - 1].final_index == dst) {
        notices[dst] = std::move(reps[--ri].notice);
      } else {
        --src;
        if (src != dst) notices[dst] = std::move(notices[src]);
      }
    }
    notices.resize(total);
  }
  list.marks.clear();
  list.spent = 0;
}

// Cuts the spent slots out of the list.
void cut_spent(StepList& list) {
  if (list.spent == 0) return;
  std::vector<Placed> none;
  lay_out(list, list.live(), none);
}

// Final positions of representatives inserted one after another into a list of
// `kept` notices, each at min(its position, the length at that moment). Going
// backwards, each insertion takes the q-th slot not taken by a later one.
std::vector<std::size_t> insertion_finals(std::size_t kept, std::span<const std::size_t> positions) {
  const std::size_t r = positions.size();
  const std::size_t total = kept + r;
  std::vector<std::size_t> finals(r);
  if (r <= 128) {
    std::vector<std::size_t> taken;  // ascending
    taken.reserve(r);
    for (std::size_t j = r; j-- > 0;) {
      std::size_t s = std::min(positions[j], kept + j);
      for (std::size_t t : taken) {
        if (t > s) break;
        ++s;
      }
      finals[j] = s;
      taken.insert(std::lower_bound(taken.begin(), taken.end(), s), s);
    }
    return finals;
  }
  // Many groups: a Fenwick tree over the free slots.
  std::vector<std::uint32_t> tree(total + 1);
  for (std::size_t i = 1; i <= total; ++i) tree[i] = static_cast<std::uint32_t>(i & (~i + 1));
  std::size_t top = 1;
  while (top * 2 <= total) top *= 2;
  for (std::size_t j = r; j-- > 0;) {
    std::size_t k = std::min(positions[j], kept + j) + 1;  // rank among free slots
    std::size_t pos = 0;
    for (std::size_t step = top; step > 0; step >>= 1) {
      if (pos + step <= total && tree[pos + step] < k) {
        pos += step;
        k -= tree[pos];
      }
    }
    finals[j] = pos;  // slot pos + 1 in the tree's counting
    for (std::size_t i = pos + 1; i <= total; i += i & (~i + 1)) --tree[i];
  }
  return finals;
}

enum class Placement { InsertFromGreatestKey, MergeByFirstIndex };

// The grouped scheme shared by every step: partition, one representative per
// group in ascending key order, placement.
template <class Key, class Extra, class KeyOf, class Fold, class Rewrite>
void grouped_step(StepList& list, std::string_view rule, const AgencyResolver& resolver, KeyOf&& key_of, Fold&& fold,
                  Rewrite&& rewrite, Placement placement = Placement::InsertFromGreatestKey) {
  const std::size_t found = list.live();
  Partition<Key, Extra> part = partition_into_groups<Key, Extra>(list, rule, resolver, key_of, fold);
  Groups<Key, Extra>& groups = part.groups;
  const std::size_t kept = part.kept;
  if (groups.empty()) return;
  std::vector<Placed> reps;
  reps.reserve(groups.size());
  for (auto& [key, g] : groups) {
    g.rep.whitespace_derived = g.derived;
    g.rep.whitespace_candidate = g.candidate;
    rewrite(key, g);
    g.rep.agency_counts = std::move(g.counts);
    reps.push_back({g.first_index, std::move(g.rep), g.slot, g.others_before});
  }
  groups.clear();
  if (placement == Placement::InsertFromGreatestKey) {
    std::vector<std::size_t> positions;
    positions.reserve(reps.size());
    for (std::size_t j = reps.size(); j-- > 0;) positions.push_back(reps[j].final_index);
    const std::vector<std::size_t> finals = insertion_finals(kept, positions);
    for (std::size_t j = 0; j < finals.size(); ++j) reps[reps.size() - 1 - j].final_index = finals[j];
  } else {
    // Walk the positions of the list as found: a representative whose group
    // began here comes next, else the next non-member while any remain.
    std::sort(reps.begin(), reps.end(), [](const Placed& a, const Placed& b) { return a.final_index < b.final_index; });
    std::size_t emitted = 0;
    std::size_t remaining = kept;
    std::size_t ri = 0;
    for (std::size_t i = 0; i < found && ri < reps.size(); ++i) {
      if (reps[ri].final_index == i) {
        reps[ri++].final_index = emitted++;
      } else if (remaining > 0) {
        --remaining;
        ++emitted;
      }
    }
  }
  std::sort(reps.begin(), reps.end(), [](const Placed& a, const Placed& b) { return a.final_index < b.final_index; });
  // Where every representative keeps its group's first place among the
  // non-members, it is written into that slot and the other members are left
  // spent; else the list is laid out now.
  bool in_place = true;
  for (std::size_t j = 0; j < reps.size() && in_place; ++j)
    in_place = reps[j].final_index == reps[j].others_before + j && (j == 0 || reps[j - 1].slot < reps[j].slot);
  if (!in_place) return lay_out(list, kept, reps);
  for (Placed& p : reps) {
    list.notices[p.slot] = std::move(p.notice);
    list.marks[p.slot] = LIVE;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.marks.size(), NOTICE_BLOCK), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      if (list.marks[i] == MEMBER) list.marks[i] = SPENT;
  });
  list.spent += found - kept - reps.size();
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// What every feed-level representative loses: it stands for the whole feed.
void to_feed_level(Notice& r, std::string_view file, const char* field, std::uint64_t n) {
  r.entity_type = EntityType::Feed;
  r.entity_id.reset();
  r.scope_key.reset();
  r.line.reset();
  r.service_id.reset();
  r.file = std::string(file);
  if (field != nullptr) r.field = std::string(field);
  r.observed_value = decimal(n);
}

// What every file-level representative loses: it stands for the whole file.
void to_file_level(Notice& r, const std::string& file, std::uint64_t n) {
  r.entity_type = EntityType::File;
  r.entity_id = file;
  r.scope_key.reset();
  r.file = file;
  r.line.reset();
  r.service_id.reset();
  r.observed_value = decimal(n);
}

// ---- Single-group steps -------------------------------------------------

enum class Source { EntityId, ObservedValue };

struct SingleStep {
  std::string_view rule;
  std::string_view file;
  const char* field;  // nullptr: kept
  std::string_view expected;
  std::string_view count_key;
  std::string_view example_key;
  Source source;
  std::string_view message;
};

constexpr SingleStep SINGLE_STEPS[] = {
    {"STM_036", "stop_times.txt", "trip_id", "feed-level aggregate", "affected_trips", "example_trips",
     Source::EntityId, "stop_times.txt içinde {} seferin satırları trip_id + stop_sequence düzeninde değil."},
    {"SHP_005", "shapes.txt", "shape_dist_traveled", "feed-level aggregate", "affected_shapes", "example_shapes",
     Source::EntityId, "shapes.txt içinde {} shape için shape_dist_traveled azalıyor."},
    {"TRN_001", "translations.txt", "table_name", "supported GTFS table name", "affected_rows", "example_table_names",
     Source::ObservedValue, "translations.txt içinde {} satırda table_name geçersiz."},
    {"STP_004", "stops.txt", nullptr, "valid floating-point latitude", "affected_stops", "example_stop_ids",
     Source::EntityId, "stops.txt içinde {} stop için stop_lat sayısal değil."},
    {"STP_005", "stops.txt", nullptr, "valid longitude in [-180, 180]", "affected_stops", "example_stop_ids",
     Source::EntityId, "stops.txt içinde {} stop için stop_lon geçersiz veya aralık dışında."},
    {"TRF_005", "transfers.txt", nullptr, "non-negative integer seconds", "affected_rows", "example_transfers",
     Source::EntityId, "transfers.txt içinde {} satırda min_transfer_time eksik veya geçersiz."},
    {"PTH_012", "pathways.txt", nullptr, "every platform reachable from an entrance", "affected_platforms",
     "example_platforms", Source::EntityId, "pathways.txt grafiğinde {} platform entrance üzerinden erişilemiyor."},
    {"STP_042", "stops.txt", nullptr, "valid http/https URL", "affected_stops", "example_stop_ids", Source::EntityId,
     "stops.txt içinde {} stop için stop_url geçersiz."},
    {"STP_032", "stops.txt", nullptr, "parent_station defined", "affected_platforms", "example_platforms",
     Source::EntityId, "pathway ağına bağlı {} platform için parent_station eksik."},
    {"TRP_005", "trips.txt", nullptr, "direction_id 0 or 1", "affected_trips", "example_trips", Source::EntityId,
     "trips.txt içinde {} seferde direction_id geçersiz."},
    {"STM_022", "stop_times.txt", nullptr, "timepoint 0 or 1", "affected_rows", "example_trips", Source::EntityId,
     "stop_times.txt içinde {} satırda timepoint geçersiz."},
    {"FRQ_007", "frequencies.txt", "exact_times", "exact_times 0 or 1", "affected_trips", "example_trips",
     Source::EntityId, "frequencies.txt içinde {} seferde exact_times geçersiz."},
    {"TRF_019", "transfers.txt", "route_type", "from_trip_id ve to_trip_id aynı route_type", "affected_transfers",
     "example_route_types", Source::ObservedValue, "transfers.txt içinde {} in-seat aktarmada route_type uyumsuz."},
};

// Single-group steps group every notice of the rule under one key.
using OneKey = int;
OneKey one_key(const Notice&) { return 0; }

struct Examples {
  SmallestTexts<5> texts;
  void merge(const Examples& o) { texts.merge(o.texts); }
};

void single_step(StepList& list, const SingleStep& s, const AgencyResolver& resolver) {
  grouped_step<OneKey, Examples>(
      list, s.rule, resolver, one_key,
      [&s](Examples& e, const Notice& n) {
        e.texts.add(s.source == Source::EntityId ? n.entity_id : n.observed_value);
      },
      [&s](OneKey, Group<Examples>& g) {
        Notice& r = g.rep;
        to_feed_level(r, s.file, s.field, g.n);
        r.expected_value = std::string(s.expected);
        r.message = fmt::format(fmt::runtime(s.message), g.n);
        r.details.emplace();
        (*r.details)[std::string(s.count_key)] = decimal(g.n);
        if (!g.extra.texts.empty()) (*r.details)[std::string(s.example_key)] = g.extra.texts.join(", ");
      });
}

// Moves the rule's notices, unchanged and in their order, behind all others:
// what a step does when its gate refuses to aggregate.
void move_members_last(StepList& steps, std::string_view rule) {
  cut_spent(steps);
  std::vector<Notice>& list = steps.notices;
  std::vector<Notice> members;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].rule_id == rule) {
      members.push_back(std::move(list[i]));
    } else {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  }
  for (Notice& m : members) list[kept++] = std::move(m);
}

// Padding explains some of these trips' broken service joins: the suppression
// after the aggregation must still see each notice with its join file.
bool trp003_refuses(const StepList& list) {
  for (std::size_t i = 0; i < list.notices.size(); ++i) {
    const Notice& n = list.notices[i];
    if (!list.is_spent(i) && n.rule_id == "TRP_003" && n.details && n.details->contains("whitespace_join_file"))
      return true;
  }
  return false;
}

// Mixed whitespace flags would be lost in one representative.
bool stp004_refuses(const StepList& steps) {
  const std::vector<Notice>& list = steps.notices;
  // Per block: the flags of its first member, and whether its members differ.
  struct Flags {
    const Notice* first = nullptr;
    bool mixed = false;
  };
  std::vector<Flags> blocks(blocks_of(list.size()));
  tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
    Flags& f = blocks[b];
    const std::size_t end = std::min(list.size(), (b + 1) * NOTICE_BLOCK);
    for (std::size_t i = b * NOTICE_BLOCK; i < end && !f.mixed; ++i) {
      const Notice& n = list[i];
      if (steps.is_spent(i) || n.rule_id != "STP_004") continue;
      if (f.first == nullptr) {
        f.first = &n;
      } else {
        f.mixed = n.whitespace_derived != f.first->whitespace_derived ||
                  n.whitespace_candidate != f.first->whitespace_candidate;
      }
    }
  });
  const Notice* first = nullptr;
  for (const Flags& f : blocks) {
    if (f.mixed) return true;
    if (f.first == nullptr) continue;
    if (first == nullptr) {
      first = f.first;
    } else if (f.first->whitespace_derived != first->whitespace_derived ||
               f.first->whitespace_candidate != first->whitespace_candidate) {
      return true;
    }
  }
  return false;
}

struct TripsAndServices {
  SmallestTexts<5> trips;
  SmallestTexts<5> services;
  void merge(const TripsAndServices& o) {
    trips.merge(o.trips);
    services.merge(o.services);
  }
};

void trp003_step(StepList& list, const AgencyResolver& resolver) {
  if (trp003_refuses(list)) {
    move_members_last(list, "TRP_003");
    return;
  }
  grouped_step<OneKey, TripsAndServices>(
      list, "TRP_003", resolver, one_key,
      [](TripsAndServices& e, const Notice& n) {
        e.trips.add(n.entity_id);
        e.services.add(n.observed_value);
      },
      [](OneKey, Group<TripsAndServices>& g) {
        Notice& r = g.rep;
        to_feed_level(r, "trips.txt", "service_id", g.n);
        r.expected_value = "service_id defined in calendar.txt or calendar_dates.txt";
        r.message = fmt::format("trips.txt içinde {} seferin service_id değeri takvimde tanımlı değil.", g.n);
        r.details.emplace();
        (*r.details)["affected_trips"] = decimal(g.n);
        if (!g.extra.trips.empty()) (*r.details)["example_trips"] = g.extra.trips.join(", ");
        if (!g.extra.services.empty()) (*r.details)["example_service_ids"] = g.extra.services.join(", ");
      });
}

// One representative per end date; they go in from the latest date down.
void cal008_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<std::string, Examples>(
      list, "CAL_008", resolver, [](const Notice& n) { return n.observed_value.value_or(std::string()); },
      [](Examples& e, const Notice& n) { e.texts.add(n.entity_id); },
      [](const std::string& end_date, Group<Examples>& g) {
        Notice& r = g.rep;
        to_feed_level(r, "calendar.txt", "end_date", g.n);
        r.observed_value = end_date;
        r.message =
            fmt::format("calendar.txt içinde {} servisinin end_date değeri {} tarihinde sona eriyor.", g.n, end_date);
        r.details.emplace();
        (*r.details)["affected_services"] = decimal(g.n);
        if (!g.extra.texts.empty()) (*r.details)["example_services"] = g.extra.texts.join(", ");
      });
}

struct AllTexts {
  SmallestTexts<0> texts;
  void merge(const AllTexts& o) { texts.merge(o.texts); }
};

void ggl001_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<OneKey, AllTexts>(
      list, "GGL_001", resolver, one_key, [](AllTexts& e, const Notice& n) { e.texts.add(n.observed_value); },
      [](OneKey, Group<AllTexts>& g) {
        Notice& r = g.rep;
        to_feed_level(r, "transfers.txt", "transfer_type", g.n);
        r.expected_value = "0, 1, 2 veya 3";
        r.message = fmt::format("transfers.txt içinde {} kayıt Google Transit tarafından yoksayılıyor.", g.n);
        r.details.emplace();
        (*r.details)["affected_transfers"] = decimal(g.n);
        (*r.details)["transfer_types"] = g.extra.texts.join(", ");
      });
}

void far010_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<OneKey, Examples>(
      list, "FAR_010", resolver, one_key,
      [](Examples& e, const Notice& n) {
        if (n.observed_value && n.expected_value)
          e.texts.add(std::string_view(fmt::format("{} ↔ {}", *n.observed_value, *n.expected_value)));
      },
      [](OneKey, Group<Examples>& g) {
        Notice& r = g.rep;
        to_feed_level(r, "fare_rules.txt", "fare_id", g.n);
        r.expected_value.reset();
        r.message = fmt::format(
            "fare_rules.txt içinde {} kural, aynı koşul kümesini başka bir tarifeyle çakışacak biçimde tanımlıyor.",
            g.n);
        r.details.emplace();
        (*r.details)["affected_rows"] = decimal(g.n);
        if (!g.extra.texts.empty()) (*r.details)["example_fares"] = g.extra.texts.join(", ");
      });
}

// ---- Grouped steps ------------------------------------------------------

std::string text_or(const std::optional<std::string>& v, std::string_view fallback) {
  return v ? *v : std::string(fallback);
}

// entity_id, the empty text when absent or empty.
std::string entity_key(const Notice& n) { return n.entity_id.value_or(std::string()); }

struct Keys {
  SmallestTexts<5> keys;
  void merge(const Keys& o) { keys.merge(o.keys); }
};

void dq021_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<std::string, Keys>(
      list, "DQ_021", resolver, [](const Notice& n) { return text_or(n.file, "unknown file"); },
      [](Keys& e, const Notice& n) { e.keys.add(n.observed_value); },
      [](const std::string& file, Group<Keys>& g) {
        Notice& r = g.rep;
        to_file_level(r, file, g.n);
        r.field.reset();
        r.expected_value = "file-level aggregate";
        r.message = fmt::format("{} içinde {} birincil anahtar yinelenmesi tespit edildi.", file, g.n);
        r.details.emplace();
        (*r.details)["affected_duplicates"] = decimal(g.n);
        if (!g.extra.keys.empty()) (*r.details)["example_keys"] = g.extra.keys.join(" | ");
      });
}

struct Lines {
  SmallestLines lines;
  void merge(const Lines& o) { lines.merge(o.lines); }
};

void cld003_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<std::string, Lines>(
      list, "CLD_003", resolver, [](const Notice& n) { return text_or(n.file, "calendar_dates.txt"); },
      [](Lines& e, const Notice& n) { e.lines.add(n.line); },
      [](const std::string& file, Group<Lines>& g) {
        Notice& r = g.rep;
        to_file_level(r, file, g.n);
        r.field = "exception_type";
        r.expected_value = "1 or 2";
        r.message = fmt::format("{} içinde {} satırda exception_type eksik veya geçersiz.", file, g.n);
        r.details.emplace();
        (*r.details)["affected_rows"] = decimal(g.n);
        if (!g.extra.lines.empty()) (*r.details)["example_lines"] = g.extra.lines.join();
      });
}

struct Nothing {
  void merge(const Nothing&) {}
};
void fold_nothing(Nothing&, const Notice&) {}

void stm008_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<std::string, Nothing>(
      list, "STM_008", resolver, [](const Notice& n) { return text_or(n.entity_id, "unknown trip"); }, fold_nothing,
      [](const std::string& trip, Group<Nothing>& g) {
        Notice& r = g.rep;
        r.entity_type = EntityType::Trip;
        r.entity_id = trip;
        r.scope_key = trip;
        r.observed_value = decimal(g.n);
        r.expected_value = "monotonic trip chronology";
        r.service_id.reset();
        r.message = fmt::format("{} zaman geriye gidişi bu seferin kronolojisini bozuyor.", g.n);
        r.set_detail("affected_segments", decimal(g.n));
      });
}

struct FieldParts {
  SmallestTexts<0> parts;
  bool any = false;
  void merge(const FieldParts& o) {
    parts.merge(o.parts);
    any = any || o.any;
  }
};

void stm047_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<std::string, FieldParts>(
      list, "STM_047", resolver, entity_key,
      [](FieldParts& e, const Notice& n) {
        if (!n.field) return;
        e.any = true;
        std::string_view rest = *n.field;
        for (;;) {
          const std::size_t bar = rest.find('|');
          e.parts.add(rest.substr(0, bar));
          if (bar == std::string_view::npos) break;
          rest.remove_prefix(bar + 1);
        }
      },
      [](const std::string& trip, Group<FieldParts>& g) {
        Notice& r = g.rep;
        r.entity_type = EntityType::Trip;
        r.entity_id = trip;
        r.scope_key = trip;
        r.line.reset();
        if (g.extra.any) {
          r.field = g.extra.parts.join("|");
        } else {
          r.field.reset();
        }
        r.observed_value = decimal(g.n);
        r.expected_value = "filled at timepoint=1";
        r.service_id.reset();
        r.message = fmt::format("trip_id '{}' için {} kesin zaman noktası satırında saat eksik.", trip, g.n);
        r.details.emplace();
        (*r.details)["affected_rows"] = decimal(g.n);
      });
}

void pth007_step(StepList& list, const AgencyResolver& resolver) {
  grouped_step<std::string, Nothing>(
      list, "PTH_007", resolver, entity_key, fold_nothing,
      [](const std::string& pathway, Group<Nothing>& g) {
        Notice& r = g.rep;
        r.entity_type = EntityType::Pathway;
        r.entity_id = pathway;
        r.scope_key = pathway;
        r.line.reset();
        r.observed_value = decimal(g.n);
        r.expected_value = "positive integer seconds";
        r.service_id.reset();
        r.message = fmt::format("pathway_id '{}' için {} satırda traversal_time geçersiz.", pathway, g.n);
        r.details.emplace();
        (*r.details)["affected_rows"] = decimal(g.n);
      },
      Placement::MergeByFirstIndex);
}

using Arc012Key = std::pair<std::string, std::uint8_t>;  // (file, severity byte)

void arc012_step(StepList& notices, const AgencyResolver& resolver) {
  grouped_step<Arc012Key, Lines>(
      notices, "ARC_012", resolver,
      [](const Notice& n) {
        return Arc012Key{text_or(n.file, "unknown file"), static_cast<std::uint8_t>(n.severity)};
      },
      [](Lines& e, const Notice& n) {
        e.lines.add(n.line);
        if (n.folded)
          for (std::uint64_t line : n.folded->first_lines) e.lines.add(line);
      },
      [](const Arc012Key& key, Group<Lines>& g) {
        Notice& r = g.rep;
        const std::string& file = key.first;
        to_file_level(r, file, g.n);
        r.field.reset();
        r.expected_value = "file-level aggregate";
        r.message = key.second == static_cast<std::uint8_t>(gtfs_core::enums::Severity::INFO)
                        ? fmt::format("{} içinde {} satırda sondaki isteğe bağlı sütunlar eksik.", file, g.n)
                        : fmt::format("{} içinde {} satırın sütun sayısı başlıkla uyuşmuyor.", file, g.n);
        r.details.emplace();
        (*r.details)["affected_rows"] = decimal(g.n);
        if (!g.extra.lines.empty()) (*r.details)["example_lines"] = g.extra.lines.join();
      });
}

// Runs the step of one aggregated rule; any other rule id leaves the list as it is.
void run_step(std::string_view rule_id, StepList& notices, const AgencyResolver& resolver) {
  if (rule_id == "DQ_021") return dq021_step(notices, resolver);
  if (rule_id == "ARC_012") return arc012_step(notices, resolver);
  if (rule_id == "CLD_003") return cld003_step(notices, resolver);
  if (rule_id == "STM_008") return stm008_step(notices, resolver);
  if (rule_id == "STM_047") return stm047_step(notices, resolver);
  if (rule_id == "PTH_007") return pth007_step(notices, resolver);
  if (rule_id == "TRP_003") return trp003_step(notices, resolver);
  if (rule_id == "CAL_008") return cal008_step(notices, resolver);
  if (rule_id == "GGL_001") return ggl001_step(notices, resolver);
  if (rule_id == "FAR_010") return far010_step(notices, resolver);
  if (rule_id == "STP_004" && stp004_refuses(notices)) return move_members_last(notices, "STP_004");
  for (const SingleStep& s : SINGLE_STEPS)
    if (s.rule == rule_id) return single_step(notices, s, resolver);
}

}  // namespace

gtfs_core::notice::Notice take_representative(std::vector<gtfs_core::notice::Notice>& group,
                                              const AgencyResolver& resolver) {
  if (group.empty()) throw gtfs_core::InternalFault("aggregation: take_representative on an empty group");
  AttributionCounts counts;
  for (const Notice& n : group) ++counts[resolver.attribute_member(n)];
  Notice rep = std::move(group.front());
  if (group.size() > 1) group.front() = std::move(group.back());
  group.pop_back();
  rep.agency_counts = std::move(counts);
  return rep;
}

void aggregate_arc012(std::vector<gtfs_core::notice::Notice>& notices, const AgencyResolver& resolver) {
  StepList list{notices};
  arc012_step(list, resolver);
  cut_spent(list);
}

void aggregate_rule(std::string_view rule_id, std::vector<gtfs_core::notice::Notice>& notices,
                    const AgencyResolver& resolver) {
  StepList list{notices};
  run_step(rule_id, list, resolver);
  cut_spent(list);
}

void aggregate_feed_level_notices(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                                  const k5_derived::CalendarTable& calendar, agency_attribution::ResolverCache* cache) {
  k7_reporting::tag_whitespace_joins(notices, records, calendar);
  const std::span<const gtfs_rules::registry::RuleMeta* const> steps = gtfs_rules::registry::aggregated_rules();
  // One look at the list tells which steps have work; steps never change a
  // notice's rule, so it holds for the whole pass.
  const std::size_t blocks = blocks_of(notices.size());
  std::vector<std::vector<char>> seen(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::vector<char>& mine = seen[b];
    mine.assign(steps.size(), 0);
    const std::string* last = nullptr;
    const std::size_t end = std::min(notices.size(), (b + 1) * NOTICE_BLOCK);
    for (std::size_t i = b * NOTICE_BLOCK; i < end; ++i) {
      const Notice& n = notices[i];
      if (last != nullptr && *last == n.rule_id) continue;
      last = &n.rule_id;
      const gtfs_rules::registry::RuleMeta* rule = gtfs_rules::registry::get_rule(n.rule_id);
      if (rule != nullptr && rule->aggregation_step != 0) mine[rule->aggregation_step - 1] = 1;
    }
  });
  std::vector<char> present(steps.size(), 0);
  for (const std::vector<char>& mine : seen)
    for (std::size_t k = 0; k < steps.size(); ++k) present[k] = present[k] || mine[k];
  const AgencyResolver resolver(records, cache);
  StepList list{notices};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    timing::Timer timer = timing::Timer::start(fmt::format("aggregate::{}", steps[k]->id));
    if (present[k]) run_step(steps[k]->id, list, resolver);
  }
  if (list.spent > 0) {
    timing::Timer timer = timing::Timer::fine("aggregate::cut");
    cut_spent(list);
  }
}

}  // namespace gtfs_pipeline
