#include "pipeline/src/k7_finishing.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/enums.hpp"
#include "pipeline/src/support/parallel_moves.hpp"
#include "pipeline/src/support/sharded_text_map.hpp"

namespace gtfs_pipeline::k7_finishing {
namespace {

std::string_view text_or_empty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; }

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

using gtfs_rules::registry::DedupKind;
using gtfs_rules::registry::ExtraKeyPart;
using gtfs_rules::registry::RuleMeta;

// The key of the rule's de-duplication kind alone.
void build_kind_key(std::string& key, const Notice& n, DedupKind kind) {
  key.clear();
  key.append(n.rule_id);
  switch (kind) {
    case DedupKind::PerRule:
      return;
    case DedupKind::PerFile:
      key.push_back('\0');
      key.append(text_or_empty(n.file));
      return;
    case DedupKind::PerEntity:
      key.push_back('\0');
      key.append(gtfs_core::enums::entity_type_lower_name(n.entity_type));
      key.push_back('\0');
      key.append(text_or_empty(n.entity_id));
      return;
    case DedupKind::PerLine:
    case DedupKind::PerLineAndField:
      break;
  }
  // By place in a file, else by the id.
  if (!n.file) {
    key.push_back('\0');
    key.append("id:");
    key.append(n.id);
    return;
  }
  key.push_back('\0');
  key.append(*n.file);
  key.push_back('\0');
  append_uint(key, n.line.value_or(0));
  if (kind == DedupKind::PerLineAndField) {
    key.push_back('\0');
    key.append(text_or_empty(n.field));
  }
}

void append_extra_key_parts(std::string& key, const Notice& n, std::span<const ExtraKeyPart> parts) {
  for (const ExtraKeyPart part : parts) {
    key.push_back('\0');
    switch (part) {
      case ExtraKeyPart::Severity:
        append_uint(key, static_cast<std::uint8_t>(n.severity));
        break;
      case ExtraKeyPart::ObservedValue:
        key.append(text_or_empty(n.observed_value));
        break;
      case ExtraKeyPart::Field:
        key.append(text_or_empty(n.field));
        break;
      case ExtraKeyPart::Line:
        append_uint(key, n.line.value_or(0));
        break;
      case ExtraKeyPart::File:
        key.append(text_or_empty(n.file));
        break;
      case ExtraKeyPart::Entity:
        key.append(gtfs_core::enums::entity_type_lower_name(n.entity_type));
        key.push_back('\0');
        key.append(text_or_empty(n.entity_id));
        break;
      case ExtraKeyPart::Message:
        key.append(n.message);
        break;
    }
  }
}

// Builds the de-duplication key of `n` into `key` (cleared first).
void build_key(std::string& key, const Notice& n, const RuleMeta* rule) {
  build_kind_key(key, n, dedup_kind_of(rule));
  if (rule != nullptr) append_extra_key_parts(key, n, rule->dedup_extra);
}

bool sort_before(const Notice& a, const Notice& b) {
  if (auto c = a.rule_id <=> b.rule_id; c != 0) return c < 0;
  if (auto c = gtfs_core::enums::entity_type_lower_name(a.entity_type) <=>
               gtfs_core::enums::entity_type_lower_name(b.entity_type);
      c != 0)
    return c < 0;
  if (auto c = text_or_empty(a.entity_id) <=> text_or_empty(b.entity_id); c != 0) return c < 0;
  if (auto c = a.line.value_or(0) <=> b.line.value_or(0); c != 0) return c < 0;
  if (auto c = text_or_empty(a.file) <=> text_or_empty(b.file); c != 0) return c < 0;
  if (auto c = text_or_empty(a.field) <=> text_or_empty(b.field); c != 0) return c < 0;
  return text_or_empty(a.scope_key) < text_or_empty(b.scope_key);
}

}  // namespace

DedupKind dedup_kind_of(const RuleMeta* rule) { return rule != nullptr ? rule->dedup_kind : DedupKind::PerLine; }

void build_dedup_key(std::string& key, const Notice& n, const RuleMeta* rule) { build_key(key, n, rule); }
bool dedup_sorts_before(const Notice& a, const Notice& b) { return sort_before(a, b); }

namespace {

// The fields of sort_before as one byte string with the same order: each
// text with its zero bytes doubled as 0x00 0x01 and closed by 0x00 0x00 (a
// shorter text that is a prefix of a longer one still sorts first), the line
// as eight big-endian bytes.
void append_sort_text(std::string& out, std::string_view s) {
  if (s.find('\0') == std::string_view::npos) {
    out.append(s);
  } else {
    for (char c : s) {
      out.push_back(c);
      if (c == '\0') out.push_back('\1');
    }
  }
  out.push_back('\0');
  out.push_back('\0');
}

void append_sort_key(std::string& out, const Notice& n) {
  append_sort_text(out, n.rule_id);
  append_sort_text(out, gtfs_core::enums::entity_type_lower_name(n.entity_type));
  append_sort_text(out, text_or_empty(n.entity_id));
  const std::uint64_t line = n.line.value_or(0);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((line >> shift) & 0xFF));
  append_sort_text(out, text_or_empty(n.file));
  append_sort_text(out, text_or_empty(n.field));
  append_sort_text(out, text_or_empty(n.scope_key));
}

// Sorts the positions by their key bytes, ties by position: a radix sort
// over eight-byte words, most significant first. At each level every key of
// a group is read once, into a (word, position) pair, and the pairs are
// sorted where they lie: the keys of a million notices are then read a few
// times in all instead of at every comparison, and the long prefixes they
// share (the rule, the file, the line) cost one pass per word. The keys are
// self-delimiting (no key is a prefix of another), so comparing them
// zero-padded to whole words orders them as their bytes do, and keys equal
// through a word in which one of them ends are the same key.
//
// A group comes in ascending positions (the list, then runs of one word
// sorted by position), so a word that all its keys share leaves it as it is:
// the notices of one rule, file and line share their first words, and those
// levels cost one read each. The large sorts run on the worker pool; the
// pairs are distinct, so their order is the same whoever sorts.
class KeySorter {
 public:
  explicit KeySorter(std::span<const std::string_view> keys) : keys_(keys) {}

  void sort(std::uint32_t* a, std::size_t n, std::size_t depth) {
    while (n > 1) {
      if (n <= SMALL) {
        std::sort(a, a + n, [&](std::uint32_t x, std::uint32_t y) {
          const int c = suffix(x, depth).compare(suffix(y, depth));
          return c != 0 ? c < 0 : x < y;
        });
        return;
      }
      pairs_.resize(n);
      const auto fill = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) pairs_[i] = {word_at(a[i], depth), a[i]};
      };
      if (n >= PARALLEL)
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14),
                          [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
      else
        fill(0, n);
      bool shared = true;
      for (std::size_t i = 1; i < n && shared; ++i) shared = pairs_[i].first == pairs_[0].first;
      if (shared) {
        if (ends_in(a[0], depth)) return;  // one key throughout
        ++depth;
        continue;
      }
      if (n >= PARALLEL)
        tbb::parallel_sort(pairs_.begin(), pairs_.begin() + static_cast<std::ptrdiff_t>(n));
      else
        std::sort(pairs_.begin(), pairs_.begin() + static_cast<std::ptrdiff_t>(n));
      for (std::size_t i = 0; i < n; ++i) a[i] = pairs_[i].second;
      // Runs of one word whose keys go on, each sorted on the next word: the
      // largest in this loop and the others recursively, so the stack stays
      // logarithmic however long the keys.
      std::vector<std::pair<std::size_t, std::size_t>> runs;
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && pairs_[j].first == pairs_[i].first) ++j;
        if (j - i > 1 && !ends_in(a[i], depth)) runs.emplace_back(i, j - i);
        i = j;
      }
      if (runs.empty()) return;
      std::size_t largest = 0;
      for (std::size_t r = 1; r < runs.size(); ++r)
        if (runs[r].second > runs[largest].second) largest = r;
      const std::pair<std::size_t, std::size_t> next = runs[largest];
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(largest));
      // The other runs hold slices of their own, each at most half the
      // group: many of them, or large ones, are sorted side by side, each by
      // a sorter of its own.
      if (n - next.second >= PARALLEL) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 1), [&](const auto& range) {
          KeySorter sub(keys_);
          for (std::size_t r = range.begin(); r != range.end(); ++r)
            sub.sort(a + runs[r].first, runs[r].second, depth + 1);
        });
      } else {
        for (const auto& [first, count] : runs) sort(a + first, count, depth + 1);
      }
      a += next.first;
      n = next.second;
      ++depth;
    }
  }

 private:
  static constexpr std::size_t SMALL = 16;
  static constexpr std::size_t PARALLEL = 1 << 16;

  // Word `depth` of key `i`, big-endian, zero past the key's end.
  std::uint64_t word_at(std::uint32_t i, std::size_t depth) const {
    const std::string_view key = keys_[i];
    const std::size_t at = 8 * depth;
    if (at >= key.size()) return 0;
    unsigned char b[8] = {};
    std::memcpy(b, key.data() + at, std::min<std::size_t>(8, key.size() - at));
    std::uint64_t w = 0;
    for (unsigned char c : b) w = (w << 8) | c;
    return w;
  }
  bool ends_in(std::uint32_t i, std::size_t depth) const { return keys_[i].size() <= 8 * (depth + 1); }
  std::string_view suffix(std::uint32_t i, std::size_t depth) const {
    const std::string_view key = keys_[i];
    return key.substr(std::min(8 * depth, key.size()));
  }

  std::span<const std::string_view> keys_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs_;  // one level's words
};

// The keys are built side by side: each block of notices measures its keys,
// then writes them into its place in one buffer that this thread owns (the
// worker threads allocate nothing that outlives their task, so the memory
// goes back whole once freed). `at(k)` is the k-th notice of `n`.
template <class At>
NoticeKeys build_keys_of(std::size_t n, At at_of, const RuleOf& rule_of) {
  const std::size_t count = (n + KEY_BLOCK - 1) / KEY_BLOCK;
  NoticeKeys k;
  k.sort.resize(n);
  k.dedup.resize(n);
  std::vector<std::size_t> block_at(count + 1, 0);
  // The keys of the notices of block `b`, through `put(i, sort, dedup)`. The
  // rule's row comes from `rule_of`, which is called side by side.
  const auto each_key = [&](std::size_t b, auto&& put) {
    const std::size_t from = b * KEY_BLOCK, to = std::min(n, from + KEY_BLOCK);
    std::string sort_key, dedup_key;
    std::string last_rule;  // rules come in runs: one look-up per run
    const RuleMeta* last_row = nullptr;
    for (std::size_t i = from; i < to; ++i) {
      const Notice& x = at_of(i);
      sort_key.clear();
      append_sort_key(sort_key, x);
      if (i == from || x.rule_id != last_rule) {
        last_row = rule_of(x.rule_id);
        last_rule = x.rule_id;
      }
      build_key(dedup_key, x, last_row);
      put(i, sort_key, dedup_key);
    }
  };
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t b) {
    std::size_t size = 0;
    each_key(b, [&](std::size_t, const std::string& s, const std::string& d) { size += s.size() + d.size(); });
    block_at[b + 1] = size;
  });
  for (std::size_t b = 0; b < count; ++b) block_at[b + 1] += block_at[b];
  k.bytes.resize_and_overwrite(block_at[count], [&](char* buf, std::size_t) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t b) {
      char* at = buf + block_at[b];
      each_key(b, [&](std::size_t i, const std::string& s, const std::string& d) {
        std::memcpy(at, s.data(), s.size());
        k.sort[i] = std::string_view(at, s.size());
        at += s.size();
        std::memcpy(at, d.data(), d.size());
        k.dedup[i] = std::string_view(at, d.size());
        at += d.size();
      });
    });
    return block_at[count];
  });
  return k;
}

// Shards of the de-duplication table: each looks at the keys whose hash
// falls to it, in list order, side by side with the others.
constexpr std::size_t SHARD_BITS = 6;
constexpr std::size_t SHARDS = std::size_t{1} << SHARD_BITS;

// The indices of `keys` grouped by the shard of their hash, ascending
// within each shard: shard s holds items[start[s] .. start[s + 1]).
struct KeyShards {
  std::vector<std::uint32_t> start, items;
};

KeyShards shard_by_key(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  std::vector<std::uint8_t> shard_of(n);
  const std::size_t blocks = (n + KEY_BLOCK - 1) / KEY_BLOCK;
  // Per block and shard, how many keys; then where each block's keys of a
  // shard start among that shard's, so every shard lists its keys in order.
  std::vector<std::uint32_t> counts(blocks * SHARDS, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * KEY_BLOCK, to = std::min(n, from + KEY_BLOCK);
    for (std::size_t i = from; i < to; ++i) {
      const auto shard = static_cast<std::uint8_t>(absl::Hash<std::string_view>{}(keys[i]) >> (64 - SHARD_BITS));
      shard_of[i] = shard;
      ++counts[b * SHARDS + shard];
    }
  });
  KeyShards out;
  out.start.assign(SHARDS + 1, 0);
  std::vector<std::uint32_t> at(blocks * SHARDS);
  {
    std::uint32_t total = 0;
    for (std::size_t sh = 0; sh < SHARDS; ++sh) {
      out.start[sh] = total;
      for (std::size_t b = 0; b < blocks; ++b) {
        at[b * SHARDS + sh] = total;
        total += counts[b * SHARDS + sh];
      }
    }
    out.start[SHARDS] = total;
  }
  out.items.resize(n);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * KEY_BLOCK, to = std::min(n, from + KEY_BLOCK);
    for (std::size_t i = from; i < to; ++i) out.items[at[b * SHARDS + shard_of[i]]++] = static_cast<std::uint32_t>(i);
  });
  return out;
}

constexpr std::string_view CORE_FILES[] = {"agency.txt",     "stops.txt",    "routes.txt",        "trips.txt",
                                           "stop_times.txt", "calendar.txt", "calendar_dates.txt"};

}  // namespace

void drop_disabled_rules(std::vector<Notice>& notices, std::span<const std::string_view> disabled_rule_ids,
                         std::span<const std::string_view> disabled_rule_ids_gtfs_jp, bool is_gtfs_jp) {
  absl::flat_hash_set<std::string_view> off(disabled_rule_ids.begin(), disabled_rule_ids.end());
  if (is_gtfs_jp) off.insert(disabled_rule_ids_gtfs_jp.begin(), disabled_rule_ids_gtfs_jp.end());
  if (off.empty()) return;
  std::erase_if(notices, [&](const Notice& n) { return off.contains(n.rule_id); });
}

bool coverage_complete(const gtfs_core::result::PartialReport& partial) {
  for (const std::string& f : partial.unavailable_files)
    if (std::find(std::begin(CORE_FILES), std::end(CORE_FILES), f) != std::end(CORE_FILES)) return false;
  return partial.root_structural_errors.empty();
}

void fill_service_ids(std::vector<Notice>& notices, const k2::EntityRecords& records) {
  // Only the trips that notices name are looked for: a feed may have
  // 400,000 trips and a few trip notices, or a list a million notices and
  // none of them a trip's.
  const std::vector<std::uint32_t> wanting = positions_where(notices, [](const Notice& n) {
    return !n.service_id && n.entity_type == gtfs_core::enums::EntityType::Trip && n.entity_id;
  });
  if (wanting.empty()) return;
  const auto trip_of = [&](std::size_t k) { return std::string_view(*notices[wanting[k]].entity_id); };
  ShardedTextMap<char> named_ids;
  named_ids.emplace_all(wanting.size(), trip_of, [](std::size_t) { return char{1}; });
  // The named trips with a service, found side by side; the last trip of an
  // id gives its service, as entering them in file order leaves it.
  const std::vector<k2::trips::TripRecord>& trips = records.trips;
  const auto service_of_trip = [&](std::size_t i) {
    return k2::trips::TripInternTable::at(records.trip_intern.service_id, trips[i].service_id);
  };
  std::vector<char> named(trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      named[i] =
          trips[i].service_id != 0 && named_ids.find(trips[i].trip_id.view()) != nullptr && !service_of_trip(i).empty()
              ? 1
              : 0;
  });
  std::vector<std::uint32_t> giving;
  for (std::size_t i = 0; i < trips.size(); ++i)
    if (named[i]) giving.push_back(static_cast<std::uint32_t>(i));
  if (giving.empty()) return;
  ShardedTextMap<std::string_view> service_of;
  service_of.assign_all(
      giving.size(), [&](std::size_t k) { return trips[giving[k]].trip_id.view(); },
      [&](std::size_t k) { return service_of_trip(giving[k]); });
  // Each notice writes only itself, and the map is only read by now.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, wanting.size(), 4096), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k)
      if (const std::string_view* service = service_of.find(trip_of(k)))
        notices[wanting[k]].service_id = std::string(*service);
  });
}

void dedup(std::vector<Notice>& notices, const RuleOf& rule_of) {
  // The order is sorted as positions and applied in place at the end: a
  // notice is large, and moving every one through a merge buffer would
  // double the memory of a list with a million of them.
  const std::size_t n = notices.size();
  if (n < 2) return;
  // Each notice's sort fields as one byte string that compares as the
  // fields do (the sort then does not wander through the notices), and its
  // de-duplication key; ties go to the earlier notice.
  NoticeKeys keys = build_keys_of(n, [&](std::size_t i) -> const Notice& { return notices[i]; }, rule_of);
  const auto sorts_before = [&](std::uint32_t a, std::uint32_t b) {
    const int c = keys.sort[a].compare(keys.sort[b]);
    return c != 0 ? c < 0 : a < b;
  };

  // Of every key, the notice that sorts first is kept: found in list order
  // within each shard of the keys, the others released at once.
  std::vector<char> kept(n, 0);
  {
    const KeyShards shards = shard_by_key(keys.dedup);
    const std::vector<std::uint32_t>& shard_start = shards.start;
    const std::vector<std::uint32_t>& by_shard = shards.items;
    // The tables are made here, for the memory reason of build_keys.
    std::vector<absl::flat_hash_map<std::string_view, std::uint32_t>> tables(SHARDS);
    for (std::size_t sh = 0; sh < SHARDS; ++sh) tables[sh].reserve(shard_start[sh + 1] - shard_start[sh]);
    tbb::parallel_for(std::size_t{0}, SHARDS, [&](std::size_t sh) {
      const std::uint32_t first = shard_start[sh], last = shard_start[sh + 1];
      absl::flat_hash_map<std::string_view, std::uint32_t>& winner = tables[sh];
      constexpr std::uint32_t AHEAD = 16;
      for (std::uint32_t j = first; j < last; ++j) {
        if (j + AHEAD < last) winner.prefetch(keys.dedup[by_shard[j + AHEAD]]);
        const std::uint32_t i = by_shard[j];
        const auto [it, fresh] = winner.try_emplace(keys.dedup[i], i);
        if (fresh) {
          kept[i] = 1;
          continue;
        }
        std::uint32_t loser = i;
        if (sorts_before(i, it->second)) {
          loser = it->second;
          it->second = i;
          kept[i] = 1;
          kept[loser] = 0;
        }
        notices[loser] = Notice{};  // released at once
      }
    });
  }
  std::vector<std::uint32_t> order;
  {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += kept[i] ? 1 : 0;
    order.reserve(count);
    for (std::size_t i = 0; i < n; ++i)
      if (kept[i]) order.push_back(static_cast<std::uint32_t>(i));
  }
  sort_by_key(order, keys.sort);
  keys = NoticeKeys{};
  const std::size_t count = order.size();
  // Slot j receives the notice at order[j]; the slots past the kept ones
  // take the released notices.
  std::vector<std::uint32_t> source(n);
  std::copy(order.begin(), order.end(), source.begin());
  for (std::size_t i = 0, j = count; i < n; ++i)
    if (!kept[i]) source[j++] = static_cast<std::uint32_t>(i);
  order = {};
  gather_in_place(notices, source);
  notices.resize(count);
}

void dedup(std::vector<Notice>& notices) { dedup(notices, gtfs_rules::registry::get_rule); }

NoticeKeys build_keys(const std::vector<Notice>& notices, std::span<const std::uint32_t> positions,
                      const RuleOf& rule_of) {
  return build_keys_of(
      positions.size(), [&](std::size_t k) -> const Notice& { return notices[positions[k]]; }, rule_of);
}

void sort_by_key(std::vector<std::uint32_t>& order, std::span<const std::string_view> keys) {
  KeySorter(keys).sort(order.data(), order.size(), 0);
}

std::vector<char> first_of_each_key(std::span<const std::string_view> keys) {
  std::vector<char> first(keys.size(), 0);
  const KeyShards shards = shard_by_key(keys);
  tbb::parallel_for(std::size_t{0}, SHARDS, [&](std::size_t sh) {
    const std::uint32_t from = shards.start[sh], to = shards.start[sh + 1];
    absl::flat_hash_set<std::string_view> seen;
    seen.reserve(to - from);
    constexpr std::uint32_t AHEAD = 16;
    for (std::uint32_t j = from; j < to; ++j) {
      if (j + AHEAD < to) seen.prefetch(keys[shards.items[j + AHEAD]]);
      const std::uint32_t i = shards.items[j];
      first[i] = seen.insert(keys[i]).second ? 1 : 0;
    }
  });
  return first;
}

void whitespace_flags_to_details(std::vector<Notice>& notices) {
  // The flagged notices are found side by side and given their entries
  // here, on the thread whose heap holds the notices' texts.
  for (const std::uint32_t i :
       positions_where(notices, [](const Notice& n) { return n.whitespace_derived || n.whitespace_candidate; })) {
    Notice& n = notices[i];
    if (n.whitespace_derived) n.set_detail("whitespace_derived", "true");
    if (n.whitespace_candidate) n.set_detail("whitespace_candidate", "true");
  }
}

}  // namespace gtfs_pipeline::k7_finishing
