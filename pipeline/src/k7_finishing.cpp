#include "pipeline/src/k7_finishing.hpp"

#include <algorithm>
#include <charconv>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/enums.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::k7_finishing {
namespace {

std::string_view text_or_empty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; }

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The key of the rule's de-duplication kind alone.
void build_kind_key(std::string& key, const Notice& n, std::optional<std::uint8_t> kind) {
  key.clear();
  key.append(n.rule_id);
  const std::uint8_t k = kind.value_or(3);
  switch (k) {
    case 0:
      return;
    case 1:
      key.push_back('\0');
      key.append(text_or_empty(n.file));
      return;
    case 2:
      key.push_back('\0');
      key.append(gtfs_core::enums::entity_type_lower_name(n.entity_type));
      key.push_back('\0');
      key.append(text_or_empty(n.entity_id));
      return;
    default:
      break;
  }
  // Kinds 3 and 4 (and unknown rules): by place in a file, else by the id.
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
  if (k == 4) {
    key.push_back('\0');
    key.append(text_or_empty(n.field));
  }
}

// What a rule's key holds beyond its kind's fields. The aggregation splits
// these rules' notices by more than the kind sees (ARC_012 by file and
// severity, CAL_008 by end date); without the extra part the sort leaves the
// representatives tied and only the first would survive.
enum class ExtraKeyPart : std::uint8_t { Severity, ObservedValue };

struct ExtraKey {
  std::string_view rule_id;
  ExtraKeyPart part;
};

constexpr ExtraKey EXTRA_KEY_PARTS[] = {
    {"ARC_012", ExtraKeyPart::Severity},
    {"CAL_008", ExtraKeyPart::ObservedValue},
};

void append_extra_key_part(std::string& key, const Notice& n) {
  for (const ExtraKey& e : EXTRA_KEY_PARTS) {
    if (e.rule_id != n.rule_id) continue;
    key.push_back('\0');
    switch (e.part) {
      case ExtraKeyPart::Severity:
        append_uint(key, static_cast<std::uint8_t>(n.severity));
        break;
      case ExtraKeyPart::ObservedValue:
        key.append(text_or_empty(n.observed_value));
        break;
    }
    return;
  }
}

// Builds the de-duplication key of `n` into `key` (cleared first).
void build_key(std::string& key, const Notice& n, std::optional<std::uint8_t> kind) {
  build_kind_key(key, n, kind);
  append_extra_key_part(key, n);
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
  if (notices.empty()) return;
  absl::flat_hash_map<std::string_view, std::string_view> service_of;
  for (const k2::trips::TripRecord& t : records.trips) {
    std::string_view service = k2::trips::TripInternTable::at(records.trip_intern.service_id, t.service_id);
    if (service.empty()) continue;
    service_of.insert_or_assign(t.trip_id.view(), service);
  }
  if (service_of.empty()) return;
  for (Notice& n : notices) {
    if (n.service_id || n.entity_type != gtfs_core::enums::EntityType::Trip || !n.entity_id) continue;
    if (auto it = service_of.find(*n.entity_id); it != service_of.end()) n.service_id = std::string(it->second);
  }
}

void dedup(std::vector<Notice>& notices, const DedupKindOf& kind_of) {
  if (notices.size() >= 2) std::stable_sort(notices.begin(), notices.end(), sort_before);
  absl::flat_hash_set<std::string> seen;
  std::string key;
  key.reserve(128);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    build_key(key, notices[i], kind_of(notices[i].rule_id));
    if (!seen.insert(key).second) {
      notices[i] = Notice{};  // release the dropped notice now
      continue;
    }
    if (kept != i) notices[kept] = std::move(notices[i]);
    ++kept;
  }
  notices.resize(kept);
}

void dedup(std::vector<Notice>& notices) {
  dedup(notices, [](std::string_view rule_id) -> std::optional<std::uint8_t> {
    const auto* meta = gtfs_rules::registry::get_rule(rule_id);
    if (!meta) return std::nullopt;
    return meta->dedup_kind;
  });
}

void whitespace_flags_to_details(std::vector<Notice>& notices) {
  for (Notice& n : notices) {
    if (n.whitespace_derived) n.set_detail("whitespace_derived", "true");
    if (n.whitespace_candidate) n.set_detail("whitespace_candidate", "true");
  }
}

}  // namespace gtfs_pipeline::k7_finishing
