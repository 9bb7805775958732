#pragma once
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/notice.hpp"

namespace k7_fixture {

using gtfs_core::enums::RuleClass;
using gtfs_core::enums::Severity;
using gtfs_core::notice::Notice;

// A notice as the reports read it. Rule ids of the form X_... are unknown to
// the registry, so their class, severity and effort come from the notice.
struct NoticeShape {
  std::string rule;
  Severity severity = Severity::HIGH;
  RuleClass cls = RuleClass::SPEC;
  std::optional<std::string> scope = std::nullopt;
  std::vector<std::string> blocks = {};
  std::uint8_t effort = 1;
};

inline Notice make(const NoticeShape& s) {
  Notice n;
  n.rule_id = s.rule;
  n.id = fmt::format("k2/{}#0", s.rule);
  n.severity = s.severity;
  n.rule_class = s.cls;
  n.scope_key = s.scope;
  n.blocks = s.blocks;
  n.base_effort = s.effort;
  return n;
}

inline std::vector<Notice> repeat(const NoticeShape& s, std::size_t n) { return std::vector<Notice>(n, make(s)); }

inline std::vector<Notice> concat(std::vector<std::vector<Notice>> parts) {
  std::vector<Notice> out;
  for (auto& p : parts)
    for (auto& n : p) out.push_back(std::move(n));
  return out;
}

// Final ids by position, as the report step gives them.
inline void number(std::vector<Notice>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) v[i].id = fmt::format("k2/{}#{}", v[i].rule_id, i + 1);
}

}  // namespace k7_fixture
