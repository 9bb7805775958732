#include "pipeline/src/k7_finishing.hpp"

#include <algorithm>
#include <charconv>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/src/enums.hpp"
#include "pipeline/src/key_store.hpp"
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
// representatives tied and only the first would survive. The other rows are
// rules that report on purpose several findings which the kind's fields
// cannot tell apart: the from and to sides of one row, several day columns
// or scans of one row, one finding per shape or clash without a line.
enum class ExtraKeyPart : std::uint8_t { Severity, ObservedValue, Field, Line, File, Entity, Message };

struct ExtraKey {
  std::string_view rule_id;
  ExtraKeyPart part;
};

// A rule may have several rows; its parts are appended in table order.
constexpr ExtraKey EXTRA_KEY_PARTS[] = {
    {"ARC_012", ExtraKeyPart::Severity},
    {"CAL_008", ExtraKeyPart::ObservedValue},
    // One notice per shape (its trip) and per clash (the id and its label).
    {"STM_024", ExtraKeyPart::Entity},
    {"XFL_031", ExtraKeyPart::Entity},
    {"XFL_031", ExtraKeyPart::Message},
    // The from/to twins of one row.
    {"TRF_003", ExtraKeyPart::Field},
    {"TRF_014", ExtraKeyPart::Field},
    {"TRF_015", ExtraKeyPart::Field},
    {"TRF_017", ExtraKeyPart::Field},
    {"TRF_021", ExtraKeyPart::Field},
    {"XFL_020", ExtraKeyPart::Field},
    {"XFL_021", ExtraKeyPart::Field},
    {"PTH_026", ExtraKeyPart::Field},
    {"PTH_030", ExtraKeyPart::Field},
    {"PTH_031", ExtraKeyPart::Field},
    // Kana readings without a record_id share an (empty) entity: one per row,
    // and on one row the conflict and the missing kana apart.
    {"JPN_019", ExtraKeyPart::Line},
    {"JPN_021", ExtraKeyPart::Line},
    {"JPN_021", ExtraKeyPart::Message},
    // The route_long_name and route_desc scans of one route, and the
    // stop_headsign scan whose rows carry no entity.
    {"DQ_018", ExtraKeyPart::Field},
    {"DQ_018", ExtraKeyPart::Line},
    // The routes form and the fare_attributes form.
    {"AGN_011", ExtraKeyPart::File},
    // One notice per far shape of a stop; the observed value names the shape.
    {"GEO_009", ExtraKeyPart::ObservedValue},
    // One notice per blank day column of a row.
    {"CAL_025", ExtraKeyPart::Field},
    // One notice per exception-heavy service of calendar_dates.txt.
    {"CLD_007", ExtraKeyPart::Entity},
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

}  // namespace

void build_dedup_key(std::string& key, const Notice& n, std::optional<std::uint8_t> kind) { build_key(key, n, kind); }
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
  // The order is sorted as positions and applied in place at the end: a
  // notice is large, and moving every one through a merge buffer would
  // double the memory of a list with a million of them.
  const std::size_t n = notices.size();
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  if (n >= 2) {
    // Each notice's sort fields once, as one byte string that compares as
    // the fields do (and in one buffer, so that the sort does not wander
    // through the notices); ties keep the list order.
    std::string keys;
    std::vector<std::size_t> starts(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      starts[i] = keys.size();
      append_sort_key(keys, notices[i]);
    }
    starts[n] = keys.size();
    const auto key_of = [&](std::uint32_t i) {
      return std::string_view(keys.data() + starts[i], starts[i + 1] - starts[i]);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int c = key_of(a).compare(key_of(b));
      return c != 0 ? c < 0 : a < b;
    });
  }
  KeyStore store;
  absl::flat_hash_set<std::string_view> seen;
  seen.reserve(n);
  std::string key;
  key.reserve(128);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < n; ++k) {
    Notice& candidate = notices[order[k]];
    build_key(key, candidate, kind_of(candidate.rule_id));
    if (seen.contains(key)) {
      candidate = Notice{};  // release the dropped notice now
      continue;
    }
    seen.insert(store.keep(key));
    order[kept++] = order[k];
  }
  // Gather: slot j receives the notice first found at order[j].
  std::vector<std::uint32_t> position(n), original(n);
  for (std::size_t i = 0; i < n; ++i) position[i] = original[i] = static_cast<std::uint32_t>(i);
  for (std::size_t j = 0; j < kept; ++j) {
    const std::uint32_t p = position[order[j]];
    if (p == j) continue;
    std::swap(notices[j], notices[p]);
    const std::uint32_t displaced = original[j];
    position[displaced] = p;
    original[p] = displaced;
    position[order[j]] = static_cast<std::uint32_t>(j);
    original[j] = order[j];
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
