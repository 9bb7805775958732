#include "pipeline/src/notice_cap.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k7_finishing.hpp"
#include "pipeline/src/k7_reporting/whitespace_suppression.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/parallel_moves.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::notice_cap {

using gtfs_core::enums::Severity;

namespace {

using GroupKey = std::pair<std::string_view, Severity>;

bool kept_to_the_end(std::string_view rule_id) {
  if (const auto* meta = gtfs_rules::registry::get_rule(rule_id); meta != nullptr && meta->aggregation_step != 0)
    return true;
  return rule_id == "STP_033" || rule_id == "DQ_016" || k7_reporting::is_join_rule(rule_id);
}

bool flags_allow_dropping(const Notice& n) {
  if (n.whitespace_derived || n.whitespace_candidate || n.folded || n.agency_counts) return false;
  return !n.details || !n.details->contains("whitespace_join_file");
}

// Counts per group of the notices, or of those droppable early only; a list
// holds long runs of one rule, looked up once per run. Each block counts its
// own runs side by side.
absl::flat_hash_map<GroupKey, std::size_t> count_groups(const std::vector<Notice>& list, bool droppable_only) {
  const std::size_t n = list.size();
  const std::size_t blocks = (n + k7_finishing::KEY_BLOCK - 1) / k7_finishing::KEY_BLOCK;
  std::vector<std::vector<std::pair<GroupKey, std::size_t>>> runs(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::vector<std::pair<GroupKey, std::size_t>>& own = runs[b];
    std::string_view last_rule;
    bool last_droppable = true;
    const std::size_t from = b * k7_finishing::KEY_BLOCK, to = std::min(n, from + k7_finishing::KEY_BLOCK);
    for (std::size_t i = from; i < to; ++i) {
      const Notice& x = list[i];
      if (droppable_only) {
        if (std::string_view(x.rule_id) != last_rule || last_rule.empty()) {
          last_rule = x.rule_id;
          last_droppable = !kept_to_the_end(x.rule_id);
        }
        if (!last_droppable || !flags_allow_dropping(x)) continue;
      }
      const GroupKey k{x.rule_id, x.severity};
      if (own.empty() || own.back().first != k) own.emplace_back(k, 0);
      ++own.back().second;
    }
  });
  absl::flat_hash_map<GroupKey, std::size_t> counts;
  for (const auto& own : runs)
    for (const auto& [k, c] : own) counts[k] += c;
  return counts;
}

}  // namespace

std::uint32_t add_clamped(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t s = static_cast<std::uint64_t>(a) + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

bool droppable_early(const Notice& n) { return flags_allow_dropping(n) && !kept_to_the_end(n.rule_id); }

void prune(std::vector<Notice>& list, std::size_t above) {
  if (list.size() <= std::max(above, NOTICE_CAP)) return;
  const auto counts = count_groups(list, true);
  std::vector<GroupKey> big;
  for (const auto& [k, c] : counts)
    if (c > above) big.push_back(k);
  if (big.empty()) return;

  // The groups are cut side by side: each marks and counts its own notices.
  // A rule that raised hundreds of thousands is one group, so each group's
  // own steps run side by side too: its notices' sort keys order it as
  // de-duplication does (ties by position), and the first of each key is
  // found by shards of the keys; only the count up to the cap runs in order,
  // over flags.
  std::vector<char> drop(list.size(), 0);
  tbb::parallel_for(std::size_t{0}, big.size(), [&](std::size_t gi) {
    const GroupKey& g = big[gi];
    const std::vector<std::uint32_t> pos = k7_finishing::positions_where(list, [&](const Notice& n) {
      return n.severity == g.second && std::string_view(n.rule_id) == g.first && flags_allow_dropping(n);
    });
    const auto* meta = gtfs_rules::registry::get_rule(g.first);
    k7_finishing::NoticeKeys keys =
        k7_finishing::build_keys(list, pos, [meta](std::string_view) { return meta; });
    const std::size_t m = pos.size();
    // A part's list mostly holds a rule's notices in their final order
    // already (its trips run in id order): one look then spares the sort.
    const bool in_order = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(m, 1), 8192), true,
        [&](const tbb::blocked_range<std::size_t>& r, bool ok) {
          for (std::size_t i = r.begin(); ok && i != r.end(); ++i) ok = keys.sort[i].compare(keys.sort[i - 1]) >= 0;
          return ok;
        },
        [](bool a, bool b) { return a && b; });
    std::vector<std::uint32_t> order(m);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    if (!in_order) k7_finishing::sort_by_key(order, keys.sort);
    std::vector<std::string_view> ranked(m);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, 16384), [&](const auto& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) ranked[k] = keys.dedup[order[k]];
    });
    const std::vector<char> fresh = k7_finishing::first_of_each_key(ranked);
    // Past the NOTICE_CAP-th distinct key all go; before it, the repeats.
    std::size_t cut = m;
    for (std::size_t k = 0, kept = 0; k < m; ++k) {
      if (!fresh[k]) continue;
      if (kept == NOTICE_CAP) {
        cut = k;
        break;
      }
      ++kept;
    }
    const std::uint64_t beyond = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, m, 8192), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t sum) {
          for (std::size_t k = r.begin(); k != r.end(); ++k) {
            if (k < cut && fresh[k]) continue;
            const std::uint32_t at = pos[order[k]];
            drop[at] = 1;
            sum += std::uint64_t{list[at].capped_beyond} + (fresh[k] ? 1 : 0);
          }
          return sum;
        },
        std::plus<>());
    Notice& carrier = list[pos[order.front()]];
    carrier.capped_beyond = add_clamped(carrier.capped_beyond, beyond);
    deferred_release::release(std::make_unique<k7_finishing::NoticeKeys>(std::move(keys)));
  });
  // The dropped notices are released side by side first, so that the cut at
  // the end frees nothing on this thread. The kept notices close up side by
  // side: slot j takes the j-th kept one, the dropped ones move to the end,
  // which is cut off.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      if (drop[i]) list[i] = Notice{};
  });
  // Each block's kept and dropped notices find their slots from the counts
  // of the blocks before it.
  const std::size_t n = list.size();
  const std::size_t blocks = (n + k7_finishing::KEY_BLOCK - 1) / k7_finishing::KEY_BLOCK;
  std::vector<std::size_t> kept_before(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * k7_finishing::KEY_BLOCK, to = std::min(n, from + k7_finishing::KEY_BLOCK);
    kept_before[b + 1] = static_cast<std::size_t>(std::count(drop.begin() + from, drop.begin() + to, 0));
  });
  for (std::size_t b = 0; b < blocks; ++b) kept_before[b + 1] += kept_before[b];
  const std::size_t out = kept_before[blocks];
  std::vector<std::uint32_t> source(n);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t from = b * k7_finishing::KEY_BLOCK, to = std::min(n, from + k7_finishing::KEY_BLOCK);
    std::size_t kept = kept_before[b], tail = out + (from - kept_before[b]);
    for (std::size_t i = from; i < to; ++i) source[drop[i] ? tail++ : kept++] = static_cast<std::uint32_t>(i);
  });
  gather_in_place(list, source);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(out), list.end());
}

namespace {

// A padded value may be charged to its file's padding, once per notice.
bool collapsible(const Notice& n) {
  const bool padded = n.observed_value && k1_parse::text::trim(*n.observed_value).size() != n.observed_value->size();
  return !padded && droppable_early(n);
}

// An unknown rule keys by line, as de-duplication keys it.
bool keyed_by_line(const gtfs_rules::registry::RuleMeta* meta) {
  return gtfs_rules::registry::keys_by_line(k7_finishing::dedup_kind_of(meta));
}

}  // namespace

bool Collapser::absorbs_later_twins(const Notice& n) {
  return collapsible(n) && !keyed_by_line(gtfs_rules::registry::get_rule(n.rule_id));
}

void Collapser::push(std::vector<Notice>& out, Notice n) {
  if (!collapsible(n)) {
    out.push_back(std::move(n));
    return;
  }
  const auto* meta = gtfs_rules::registry::get_rule(n.rule_id);
  k7_finishing::build_dedup_key(key_, n, meta);
  const bool by_line = keyed_by_line(meta);
  std::size_t* at = nullptr;
  if (by_line) {
    auto it = std::find_if(last_.begin(), last_.end(), [&](const auto& e) { return e.first == n.rule_id; });
    if (it == last_.end()) {
      last_.emplace_back(n.rule_id, Last{});
      it = last_.end() - 1;
    } else if (it->second.key == key_) {
      at = &it->second.at;
    }
    if (at == nullptr) {
      it->second.key = key_;
      it->second.at = out.size();
    }
  } else {
    auto [it, fresh] = at_.try_emplace(key_, out.size());
    if (!fresh) at = &it->second;
  }
  if (at != nullptr && *at < out.size()) {
    Notice& kept = out[*at];
    // The whitespace suppression judges a notice by these: it keeps or
    // removes both.
    if (kept.rule_id == n.rule_id && droppable_early(kept) && kept.file == n.file && kept.field == n.field &&
        kept.observed_value == n.observed_value) {
      const std::uint32_t beyond = kept.capped_beyond + n.capped_beyond;
      if (k7_finishing::dedup_sorts_before(n, kept)) kept = std::move(n);
      kept.capped_beyond = beyond;
      return;
    }
  }
  if (at != nullptr) *at = out.size();
  out.push_back(std::move(n));
}

void Collapser::push_all(std::vector<Notice>& out, std::vector<Notice>& list) {
  for (Notice& n : list) push(out, std::move(n));
  list.clear();
}

void Pruner::after_append(std::vector<Notice>& list) {
  // A group's first cut comes as soon as it holds a little more than the
  // result, so that a part never holds much more of one rule. Later cuts
  // come as the list grows.
  bool first_cut = false;
  for (; counted_ < list.size(); ++counted_) {
    const Notice& n = list[counted_];
    if (run_ >= fresh_.size() || fresh_[run_].rule_id != n.rule_id || fresh_[run_].severity != n.severity) {
      run_ = 0;
      while (run_ < fresh_.size() && (fresh_[run_].rule_id != n.rule_id || fresh_[run_].severity != n.severity)) ++run_;
      if (run_ == fresh_.size()) fresh_.push_back(Fresh{n.rule_id, n.severity, 0});
    }
    Fresh& f = fresh_[run_];
    if (f.count != Fresh::CUT && ++f.count > NOTICE_CAP + NOTICE_CAP / 8) {
      f.count = Fresh::CUT;
      first_cut = true;
    }
  }
  if (list.size() < next_ && !first_cut) return;
  prune(list, std::min(above_, NOTICE_CAP + NOTICE_CAP / 8));
  counted_ = list.size();
  // Half as long again between two looks: a list of notices that are never
  // dropped early costs a linear number of looks.
  next_ = list.size() + std::max(above_ - NOTICE_CAP, list.size() / 2);
}

void Pruner::finish(std::vector<Notice>& list) { prune(list, NOTICE_CAP); }

Ledger take_counts(std::vector<Notice>& list) {
  Ledger ledger;
  for (Notice& n : list) {
    if (n.capped_beyond == 0) continue;
    auto it = ledger.dropped.find(std::string_view(n.rule_id));
    if (it == ledger.dropped.end()) it = ledger.dropped.emplace(n.rule_id, std::array<std::uint64_t, 5>{}).first;
    it->second[static_cast<std::size_t>(n.severity) % 5] += n.capped_beyond;
    n.capped_beyond = 0;
  }
  return ledger;
}

std::uint64_t Ledger::of(std::string_view rule_id, Severity severity) const {
  const auto it = dropped.find(rule_id);
  return it == dropped.end() ? 0 : it->second[static_cast<std::size_t>(severity) % 5];
}

void forget_rule(Ledger& ledger, std::string_view rule_id) {
  if (auto it = ledger.dropped.find(rule_id); it != ledger.dropped.end()) ledger.dropped.erase(it);
}

Overflow apply(std::vector<Notice>& list, const Ledger& ledger,
               std::map<std::string, std::uint32_t, std::less<>>& capped_totals) {
  Overflow out;
  if (list.size() <= NOTICE_CAP && ledger.empty()) return out;
  const auto counts = count_groups(list, false);
  absl::flat_hash_map<GroupKey, std::size_t> room;  // notices still to keep
  for (const auto& [k, c] : counts) {
    const std::uint64_t total = c + ledger.of(k.first, k.second);
    if (total <= NOTICE_CAP) continue;
    room[k] = NOTICE_CAP;
    out.push_back(CappedGroup{std::string(k.first), k.second, std::min<std::uint64_t>(c, NOTICE_CAP), total});
  }
  if (out.empty()) return out;
  std::sort(out.begin(), out.end(), [](const CappedGroup& a, const CappedGroup& b) {
    return a.rule_id != b.rule_id ? a.rule_id < b.rule_id : a.severity < b.severity;
  });
  for (const CappedGroup& g : out) {
    auto& t = capped_totals[g.rule_id];
    t = add_clamped(t, g.total);
  }
  // Marked first: the group keys borrow the notices' rule ids.
  std::vector<char> drop(list.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto it = room.find(GroupKey{list[i].rule_id, list[i].severity});
    if (it == room.end()) continue;
    if (it->second == 0)
      drop[i] = 1;
    else
      --it->second;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  return out;
}

std::uint64_t beyond_kept(std::span<const CappedGroup> capped, std::string_view rule_id, Severity severity) {
  for (const CappedGroup& g : capped)
    if (g.rule_id == rule_id && g.severity == severity) return g.total - g.kept;
  return 0;
}

}  // namespace gtfs_pipeline::notice_cap
