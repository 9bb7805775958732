#pragma once
// One-line texts of notices, so that a case lists the notices it expects
// exactly. Each family of tests states its expectations in its own layout;
// the layouts share this one renderer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"

namespace test_support {

using gtfs_core::notice::Notice;

// "-" for an absent value, the value as it is otherwise.
std::string or_dash(const std::optional<std::string>& v);
// "-" for an absent value, the value in single quotes otherwise.
std::string quoted_or_dash(const std::optional<std::string>& v);

// How the details map of a notice prints: `absent` without a map, otherwise
// `open`, then each entry as `each` "key=value", with `between` between two.
struct DetailsForm {
  std::string_view absent = "";
  std::string_view open = "";
  std::string_view each = "";
  std::string_view between = "";
};
// "|key=value;key=value", nothing without details.
inline constexpr DetailsForm BAR_THEN_SEMICOLONS{.open = "|", .between = ";"};
// "|key=value|key=value", nothing without details.
inline constexpr DetailsForm BAR_EACH{.each = "|"};
// " key=value key=value", nothing without details.
inline constexpr DetailsForm SPACE_EACH{.each = " "};

// The notice in `layout`, an fmt template over these named fields, "-" for
// an absent value: {id} {rule} {entity_type} ("Stop") {entity_type_lower}
// ("stop") {entity} {scope} {file} {line} {field} {observed} {expected}
// {service} {message} {remediation}; {line0}: the line, 0 when absent;
// quoted ('value' or "-"): {entity_q} {file_q} {field_q} {observed_q}
// {expected_q}; {service_tag}: "|service=<id>" when there is one, nothing
// otherwise; {details} in the `details` form.
std::string notice_text(const Notice& n, std::string_view layout, const DetailsForm& details = {});
std::vector<std::string> notice_texts(const std::vector<Notice>& notices, std::string_view layout,
                                      const DetailsForm& details = {});

// `f(notice)` for each notice, in order.
template <typename F>
std::vector<std::string> each_notice(const std::vector<Notice>& notices, F f) {
  std::vector<std::string> out;
  out.reserve(notices.size());
  for (const Notice& n : notices) out.push_back(f(n));
  return out;
}

// Rule ids only, in order, for cases whose texts are checked elsewhere.
std::vector<std::string> rule_ids(const std::vector<Notice>& notices);
// The notices' ids ("k6/SHP_012#1"), in order.
std::vector<std::string> notice_ids(const std::vector<Notice>& notices);

}  // namespace test_support
