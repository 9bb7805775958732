/*
 * Renders notices as single strings by filling a caller's fmt template with named fields.
 * notice_text does the work for one notice: optional values pass through the dash helpers and the
 * details map through details_text, then one format call picks the fields the layout names. The
 * list functions run a per-notice lambda through each_notice, so results keep the input's order
 * and length.
 */
#include "tests/cpp/support/notice_text.hpp"

#include <fmt/format.h>

#include "core/src/enums.hpp"

namespace test_support {

std::string or_dash(const std::optional<std::string>& v) { return v ? *v : std::string("-"); }

std::string quoted_or_dash(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("-"); }

namespace {

// A map that is present but empty gives `open` alone, not `absent`. With entries a=1 and b=2,
// BAR_THEN_SEMICOLONS gives "|a=1;b=2" and BAR_EACH gives "|a=1|b=2".
std::string details_text(const Notice& n, const DetailsForm& form) {
  if (!n.details) return std::string(form.absent);
  std::string s(form.open);
  bool first = true;
  for (const auto& [k, v] : *n.details) {
    if (!first) s += form.between;
    s += form.each;
    s += k + "=" + v;
    first = false;
  }
  return s;
}

}  // namespace

std::string notice_text(const Notice& n, std::string_view layout, const DetailsForm& details) {
  // The layout is known only at run time, so a field name missing from this list throws
  // fmt::format_error instead of failing to compile. fmt::arg keeps references, so the temporary
  // strings must be made inside this one expression, which outlives the formatting.
  return fmt::format(fmt::runtime(layout), fmt::arg("id", n.id), fmt::arg("rule", n.rule_id),
                     fmt::arg("entity_type", gtfs_core::enums::entity_type_name(n.entity_type)),
                     fmt::arg("entity_type_lower", gtfs_core::enums::entity_type_lower_name(n.entity_type)),
                     fmt::arg("entity", or_dash(n.entity_id)), fmt::arg("scope", or_dash(n.scope_key)),
                     fmt::arg("file", or_dash(n.file)),
                     fmt::arg("line", n.line ? std::to_string(*n.line) : std::string("-")),
                     fmt::arg("line0", n.line.value_or(0)), fmt::arg("field", or_dash(n.field)),
                     fmt::arg("observed", or_dash(n.observed_value)), fmt::arg("expected", or_dash(n.expected_value)),
                     fmt::arg("service", or_dash(n.service_id)), fmt::arg("message", n.message),
                     fmt::arg("remediation", n.remediation.view()), fmt::arg("entity_q", quoted_or_dash(n.entity_id)),
                     fmt::arg("file_q", quoted_or_dash(n.file)), fmt::arg("field_q", quoted_or_dash(n.field)),
                     fmt::arg("observed_q", quoted_or_dash(n.observed_value)),
                     fmt::arg("expected_q", quoted_or_dash(n.expected_value)),
                     fmt::arg("service_tag", n.service_id ? "|service=" + *n.service_id : std::string()),
                     fmt::arg("details", details_text(n, details)));
}

std::vector<std::string> notice_texts(const std::vector<Notice>& notices, std::string_view layout,
                                      const DetailsForm& details) {
  // Capturing by reference works because each_notice makes all its calls before it returns.
  return each_notice(notices, [&](const Notice& n) { return notice_text(n, layout, details); });
}

std::vector<std::string> rule_ids(const std::vector<Notice>& notices) {
  return each_notice(notices, [](const Notice& n) { return n.rule_id; });
}

std::vector<std::string> notice_ids(const std::vector<Notice>& notices) {
  return each_notice(notices, [](const Notice& n) { return n.id; });
}

}  // namespace test_support
