/*
 * Builds notices from a rule's registry entry and the fields a raise site gives, and joins
 * separately numbered lists into one continuous numbering. build takes its number from a shared
 * counter, while RuleNotices looks its rule up once and then overwrites notices in place with
 * numbers the caller supplies. Ids end in '#' and a decimal number, so parts can number their
 * notices from 1 on their own and have that number shifted when the append functions move them
 * into the common list.
 */
#include "pipeline/src/notice_factory.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::notice_factory {

void assign_id(std::string& id, std::string_view prefix, std::string_view rule_id, std::uint64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  // `prefix` may view `id` itself: it is kept in place and never moved.
  if (prefix.data() == id.data() && prefix.size() <= id.size()) {
    id.resize(prefix.size());
  } else {
    id.assign(prefix);
  }
  // Reserving the full length first lets both appends run without a reallocation; the 2 stands for
  // '/' and '#'. A 3-character prefix, a 7-character rule and number 12 need 3 + 7 + 2 + 2 = 14.
  id.reserve(prefix.size() + rule_id.size() + 2 + static_cast<std::size_t>(end - digits));
  id.append(1, '/').append(rule_id).append(1, '#').append(digits, end);
}

// Rewrites only the tail, so "p/R#9" shifted by 4 becomes "p/R#13". An id with no '#', or with
// anything but a number that fits 64 bits after the last one, stays as it is.
void add_to_id_number(std::string& id, std::uint64_t by) {
  const std::size_t hash = id.rfind('#');
  if (by == 0 || hash == std::string::npos) return;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(id.data() + hash + 1, id.data() + id.size(), number);
  if (ec != std::errc() || end != id.data() + id.size()) return;
  char digits[24];
  const auto last = std::to_chars(digits, digits + sizeof digits, number + by).ptr;
  id.resize(hash + 1);
  id.append(digits, last);
}

void append_numbered(std::vector<Notice>& out, std::uint32_t& counter, std::vector<Notice>& list,
                     std::uint32_t counted) {
  std::vector<Notice>* const lists[] = {&list};
  append_all_numbered(out, counter, lists, {&counted, 1});
}

void append_all_numbered(std::vector<Notice>& out, std::uint32_t& counter, std::span<std::vector<Notice>* const> lists,
                         std::span<const std::uint32_t> counted) {
  // Positions and numbers run separately, because a list's count may differ from its size. With 5
  // notices in `out`, counter 7, sizes 2 and 3 and counts 4 and 3, `at` is {5, 7, 10}, `before` is
  // {7, 11} and the counter ends at 14: the second list's #1 lands in slot 7 as #12.
  std::vector<std::size_t> at(lists.size() + 1);
  std::vector<std::uint32_t> before(lists.size());
  at[0] = out.size();
  std::uint32_t c = counter;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    at[k + 1] = at[k] + lists[k]->size();
    before[k] = c;
    c += counted[k];
  }
  const std::size_t total = at.back();
  // A few notices are moved here; a task on the pool costs more than that.
  // Either way the list grows as push_back would grow it, so that appending
  // many lists one after the other stays linear.
  if (total - out.size() < 4096) {
    if (total > out.capacity()) out.reserve(std::max(total, 2 * out.capacity()));
    for (std::size_t k = 0; k < lists.size(); ++k) {
      for (Notice& n : *lists[k]) {
        add_to_id_number(n.id, before[k]);
        out.push_back(std::move(n));
      }
      lists[k]->clear();
    }
    counter = c;
    return;
  }
  grow_prefaulted(out, total - out.size());
  // List k writes only slots at[k] up to at[k + 1], so the tasks need no lock, but `out` must
  // already reach `total` and must not grow meanwhile. The inner loop has finished before its list
  // is cleared.
  tbb::parallel_for(std::size_t{0}, lists.size(), [&](std::size_t k) {
    std::vector<Notice>& list = *lists[k];
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.size(), 1024), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        Notice& n = out[at[k] + i];
        n = std::move(list[i]);
        add_to_id_number(n.id, before[k]);
      }
    });
    list.clear();
  });
  counter = c;
}

// An unknown rule throws after the counter has moved, so that number is used up. Title and blocks
// are borrowed from the registry entry, which must outlive the notice.
Notice build(std::string_view stage_name, std::string_view id_prefix, std::uint32_t& counter, Fields f) {
  ++counter;
  const auto* meta = gtfs_rules::registry::get_rule(f.rule_id);
  if (meta == nullptr) throw gtfs_core::InternalFault(fmt::format("{}: bilinmeyen rule_id {}", stage_name, f.rule_id));
  Notice n;
  assign_id(n.id, id_prefix, f.rule_id, counter);
  n.rule_id = std::string(f.rule_id);
  n.severity = meta->severity;
  n.rule_class = meta->rule_class;
  n.entity_type = f.entity_type;
  n.entity_id = std::move(f.entity_id).take();
  n.scope_key = std::move(f.scope_key).take();
  n.file = std::move(f.file).take();
  n.line = f.line;
  n.field = std::move(f.field).take();
  n.observed_value = std::move(f.observed_value).take();
  n.expected_value = std::move(f.expected_value).take();
  n.title = gtfs_core::notice::Text::borrowed(meta->title);
  n.message = std::move(f.message);
  n.remediation = f.remediation.borrowed ? gtfs_core::notice::Text::borrowed(f.remediation.text)
                                         : gtfs_core::notice::Text(f.remediation.text);
  n.blocks = gtfs_core::notice::TextList::borrowed(meta->blocks);
  n.base_effort = meta->base_effort;
  return n;
}

RuleNotices::RuleNotices(std::string_view stage_name, std::string_view rule_id)
    : meta_(gtfs_rules::registry::get_rule(rule_id)) {
  if (meta_ == nullptr) throw gtfs_core::InternalFault(fmt::format("{}: bilinmeyen rule_id {}", stage_name, rule_id));
}

namespace {

// Assigning into an existing string reuses its storage; an absent text resets the slot and gives
// that storage up.
void put(std::optional<std::string>& slot, std::optional<std::string_view> text) {
  if (!text)
    slot.reset();
  else if (slot)
    slot->assign(*text);
  else
    slot.emplace(*text);
}

// Zero counts as one digit, matching what to_chars writes.
std::size_t digits_of(std::uint64_t v) {
  std::size_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

}  // namespace

// Must add up the same parts as assign_id, or filling the id later could allocate after all.
void RuleNotices::reserve_id(Notice& n, std::string_view id_prefix, std::uint64_t number) const {
  n.id.reserve(id_prefix.size() + meta_->id.size() + 2 + digits_of(number));
}

// Changes nothing but `n`, so different notices can be filled at the same time. Members not set
// here, such as details, capped_beyond and the whitespace flags, keep their old values, so `n`
// should come in fresh.
void RuleNotices::build(Notice& n, std::string_view id_prefix, std::uint64_t number, const Views& f) const {
  const gtfs_rules::registry::RuleMeta* meta = meta_;
  assign_id(n.id, id_prefix, meta->id, number);
  n.rule_id.assign(meta->id);
  n.severity = meta->severity;
  n.rule_class = meta->rule_class;
  n.entity_type = f.entity_type;
  put(n.entity_id, f.entity_id);
  put(n.scope_key, f.scope_key);
  put(n.file, f.file);
  n.line = f.line;
  put(n.field, f.field);
  put(n.observed_value, f.observed_value);
  put(n.expected_value, f.expected_value);
  n.title = gtfs_core::notice::Text::borrowed(meta->title);
  n.message.assign(f.message);
  n.remediation = f.remediation.borrowed ? gtfs_core::notice::Text::borrowed(f.remediation.text)
                                         : gtfs_core::notice::Text(f.remediation.text);
  n.blocks = gtfs_core::notice::TextList::borrowed(meta->blocks);
  n.base_effort = meta->base_effort;
}

}  // namespace gtfs_pipeline::notice_factory
