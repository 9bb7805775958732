#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/src/notice.hpp"

namespace gtfs_rules::registry {
struct RuleMeta;
}

namespace gtfs_pipeline::notice_factory {

using gtfs_core::notice::Notice;
using OptText = std::optional<std::string>;

// The remediation text of a notice: any text is copied; a string literal (a
// constant known when compiling, hence alive as long as the program) is
// borrowed instead, which keeps the many notices of one check small.
struct Remediation {
  std::string_view text;
  bool borrowed = false;
  Remediation(std::string_view s) : text(s) {}
  Remediation(const std::string& s) : text(s) {}
  Remediation(std::nullopt_t) : borrowed(true) {}
  Remediation(std::optional<std::string_view> s) : text(s.value_or(std::string_view{})) {}
  template <std::size_t N>
  consteval Remediation(const char (&literal)[N]) : text(literal), borrowed(true) {}
  // For texts held in static storage that were not written as a literal at
  // the call (constants passed through helpers).
  static Remediation static_text(std::string_view s) {
    Remediation r(s);
    r.borrowed = true;
    return r;
  }
};

// A text field of a notice as a raise site gives it: absent, or any text,
// which the notice keeps a copy of.
class FieldText {
 public:
  FieldText() = default;
  FieldText(std::nullopt_t) {}
  FieldText(const char* s) : text_(std::in_place, s) {}
  FieldText(std::string_view s) : text_(std::in_place, s) {}
  FieldText(const std::string& s) : text_(s) {}
  FieldText(std::string&& s) : text_(std::move(s)) {}
  FieldText(std::optional<std::string> s) : text_(std::move(s)) {}
  FieldText(std::optional<std::string_view> s) {
    if (s) text_.emplace(*s);
  }
  OptText take() && { return std::move(text_); }
  const OptText& get() const { return text_; }

 private:
  OptText text_;
};

// What a raise site says of its notice, by name; a field left out is absent
// (the remediation: none). The stage, the id and what the registry holds of
// the rule are the builder's.
struct Fields {
  std::string_view rule_id = {};
  gtfs_core::enums::EntityType entity_type = gtfs_core::enums::EntityType::Feed;
  FieldText entity_id = {};
  FieldText scope_key = {};
  FieldText file = {};
  std::optional<std::uint64_t> line = {};
  FieldText field = {};
  FieldText observed_value = {};
  FieldText expected_value = {};
  std::string message = {};
  Remediation remediation = std::nullopt;
};

// The one constructor of notices. Increments `counter` first, so the first
// notice of a fresh counter is "#1". An id the registry does not know throws
// gtfs_core::InternalFault("{stage}: bilinmeyen rule_id {id}").
Notice build(std::string_view stage_name, std::string_view id_prefix, std::uint32_t& counter, Fields fields);

// Writes "{prefix}/{rule}#{number}" over `id`, in the storage it has.
void assign_id(std::string& id, std::string_view prefix, std::string_view rule_id, std::uint64_t number);

// Adds `by` to the number after the last '#' of an id that `assign_id` gave,
// for notices numbered from 1 in a list of their own and then appended after
// `by` others.
void add_to_id_number(std::string& id, std::uint64_t by);

// Moves the notices of a list numbered on a counter of its own (`counted`,
// from zero) to the end of `out`, numbered on from `counter` as if they had
// been built on it; `counter` then counts them too.
void append_numbered(std::vector<Notice>& out, std::uint32_t& counter, std::vector<Notice>& list,
                     std::uint32_t counted);

// The same for several lists at once, in their order, each with its own
// count: `append_numbered` on each in turn, with the moves and renumbering
// side by side.
void append_all_numbered(std::vector<Notice>& out, std::uint32_t& counter, std::span<std::vector<Notice>* const> lists,
                         std::span<const std::uint32_t> counted);
// The same for parts that each hold their list and its count, as the
// members `list` and `count` of every part of `parts`.
template <class Parts, class Part = std::remove_reference_t<decltype(*std::begin(std::declval<Parts&>()))>>
void append_parts_numbered(std::vector<Notice>& out, std::uint32_t& counter, Parts& parts,
                           std::vector<Notice> Part::*list, std::uint32_t Part::*count) {
  std::vector<std::vector<Notice>*> lists;
  std::vector<std::uint32_t> counted;
  for (Part& p : parts) {
    lists.push_back(&(p.*list));
    counted.push_back(p.*count);
  }
  append_all_numbered(out, counter, lists, counted);
}

// One rule looked up once, for a check that raises many notices of it at
// once, side by side: the same notices as `build` gives, each written over a
// notice in place with the number it is given, where `build` takes the next
// of a counter. The texts are copied into the storage the notice already
// has, so notices given room beforehand (by the thread that owns the list)
// are filled without a single allocation. Unknown ids throw as `build` does.
class RuleNotices {
 public:
  using OptView = std::optional<std::string_view>;
  // The fields of one notice by name, as `Fields` without the rule; the
  // texts are read, not kept.
  struct Views {
    gtfs_core::enums::EntityType entity_type = gtfs_core::enums::EntityType::Feed;
    OptView entity_id = {};
    OptView scope_key = {};
    OptView file = {};
    std::optional<std::uint64_t> line = {};
    OptView field = {};
    OptView observed_value = {};
    OptView expected_value = {};
    std::string_view message = {};
    Remediation remediation = std::nullopt;
  };
  RuleNotices(std::string_view stage_name, std::string_view rule_id);
  void build(Notice& into, std::string_view id_prefix, std::uint64_t number, const Views& fields) const;
  // Room in `into` for the id of `number` under `id_prefix`.
  void reserve_id(Notice& into, std::string_view id_prefix, std::uint64_t number) const;

 private:
  const gtfs_rules::registry::RuleMeta* meta_;
};

}  // namespace gtfs_pipeline::notice_factory
