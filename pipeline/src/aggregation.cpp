#include "pipeline/src/aggregation.hpp"

#include <fmt/format.h>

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
// memory follows the number of groups, not the number of bad rows. The spent
// members are released in one sweep when the placement cuts the list.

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
  std::size_t first_index = 0;  // in the list as the step found it
  Notice rep;                   // the group's first notice
  AttributionCounts counts;
  std::uint64_t n = 0;
  bool derived = true;
  bool candidate = true;
  Extra extra;
};

template <class Key, class Extra>
using Groups = std::map<Key, Group<Extra>, std::less<>>;

// Moves the non-members of `rule` to the front of the list, in order, and folds
// every member into the group of its key; returns the number of non-members.
// The slots behind them hold spent members until the placement reuses them.
template <class Key, class Extra, class KeyOf, class Fold>
std::size_t partition_into_groups(std::vector<Notice>& list, std::string_view rule, const AgencyResolver& resolver,
                                  Groups<Key, Extra>& groups, KeyOf&& key_of, Fold&& fold) {
  std::size_t kept = 0;
  Group<Extra>* last = nullptr;
  const Key* last_key = nullptr;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Notice& n = list[i];
    if (n.rule_id != rule) {
      if (kept != i) list[kept] = std::move(n);
      ++kept;
      continue;
    }
    Key key = key_of(n);
    bool fresh = false;
    if (last == nullptr || !(*last_key == key)) {
      auto [it, inserted] = groups.try_emplace(std::move(key));
      fresh = inserted;
      last = &it->second;
      last_key = &it->first;
      if (inserted) last->first_index = i;
    }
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
    }
    // The other members stay where they are until the placement overwrites
    // or cuts off their slots.
  }
  return kept;
}

struct Placed {
  std::size_t final_index;
  Notice notice;
};

// Writes the representatives into their final slots, moving the `kept`
// non-members (at the front, in order) into the slots between them, back to
// front in one pass. `reps` is sorted by final index; every final index lies
// below kept + reps.size(), which the list's length never falls short of.
void fill(std::vector<Notice>& list, std::size_t kept, std::vector<Placed>& reps) {
  const std::size_t total = kept + reps.size();
  if (list.size() < total) throw gtfs_core::InternalFault("aggregation: more representatives than members");
  std::size_t src = kept;
  std::size_t ri = reps.size();
  for (std::size_t dst = total; ri > 0 && dst-- > 0;) {
    if (reps[ri - 1].final_index == dst) {
      list[dst] = std::move(reps[--ri].notice);
    } else {
      --src;
      if (src != dst) list[dst] = std::move(list[src]);
    }
  }
  list.resize(total);
  // A feed with one notice per bad row leaves a list far shorter than before.
  if (list.capacity() > 2 * total + 4096) list.shrink_to_fit();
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
void grouped_step(std::vector<Notice>& list, std::string_view rule, const AgencyResolver& resolver, KeyOf&& key_of,
                  Fold&& fold, Rewrite&& rewrite, Placement placement = Placement::InsertFromGreatestKey) {
  Groups<Key, Extra> groups;
  const std::size_t found = list.size();
  const std::size_t kept = partition_into_groups(list, rule, resolver, groups, key_of, fold);
  if (groups.empty()) return;
  std::vector<Placed> reps;
  reps.reserve(groups.size());
  for (auto& [key, g] : groups) {
    g.rep.whitespace_derived = g.derived;
    g.rep.whitespace_candidate = g.candidate;
    rewrite(key, g);
    g.rep.agency_counts = std::move(g.counts);
    reps.push_back({g.first_index, std::move(g.rep)});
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
  fill(list, kept, reps);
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
};

void single_step(std::vector<Notice>& list, const SingleStep& s, const AgencyResolver& resolver) {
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
void move_members_last(std::vector<Notice>& list, std::string_view rule) {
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
bool trp003_refuses(const std::vector<Notice>& list) {
  return std::any_of(list.begin(), list.end(), [](const Notice& n) {
    return n.rule_id == "TRP_003" && n.details && n.details->contains("whitespace_join_file");
  });
}

// Mixed whitespace flags would be lost in one representative.
bool stp004_refuses(const std::vector<Notice>& list) {
  const Notice* first = nullptr;
  for (const Notice& n : list) {
    if (n.rule_id != "STP_004") continue;
    if (first == nullptr) {
      first = &n;
    } else if (n.whitespace_derived != first->whitespace_derived ||
               n.whitespace_candidate != first->whitespace_candidate) {
      return true;
    }
  }
  return false;
}

struct TripsAndServices {
  SmallestTexts<5> trips;
  SmallestTexts<5> services;
};

void trp003_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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
void cal008_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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
};

void ggl001_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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

void far010_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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
};

void dq021_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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
};

void cld003_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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

struct Nothing {};
void fold_nothing(Nothing&, const Notice&) {}

void stm008_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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
};

void stm047_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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

void pth007_step(std::vector<Notice>& list, const AgencyResolver& resolver) {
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

void aggregate_rule(std::string_view rule_id, std::vector<gtfs_core::notice::Notice>& notices,
                    const AgencyResolver& resolver) {
  if (rule_id == "DQ_021") return dq021_step(notices, resolver);
  if (rule_id == "ARC_012") return aggregate_arc012(notices, resolver);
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

void aggregate_feed_level_notices(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                                  const k5_derived::CalendarTable& calendar, agency_attribution::ResolverCache* cache) {
  k7_reporting::tag_whitespace_joins(notices, records, calendar);
  const std::span<const gtfs_rules::registry::RuleMeta* const> steps = gtfs_rules::registry::aggregated_rules();
  // One look at the list tells which steps have work; steps never change a
  // notice's rule, so it holds for the whole pass.
  std::vector<char> present(steps.size(), 0);
  const std::string* last = nullptr;
  for (const Notice& n : notices) {
    if (last != nullptr && *last == n.rule_id) continue;
    last = &n.rule_id;
    const gtfs_rules::registry::RuleMeta* rule = gtfs_rules::registry::get_rule(n.rule_id);
    if (rule != nullptr && rule->aggregation_step != 0) present[rule->aggregation_step - 1] = 1;
  }
  const AgencyResolver resolver(records, cache);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    timing::Timer timer = timing::Timer::start(fmt::format("aggregate::{}", steps[k]->id));
    if (present[k]) aggregate_rule(steps[k]->id, notices, resolver);
  }
}

}  // namespace gtfs_pipeline
