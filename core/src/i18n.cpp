#include "core/src/i18n.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <vector>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace gtfs_core::i18n {
namespace {

namespace json = platform::json;

constexpr std::array<std::string_view, 4> SECTIONS = {"messages", "remediations", "titles", "fatal_messages"};

// The tree has already accepted the document, so the scan below walks valid
// JSON only; it exists to see what the tree hides: keys given twice and where
// a value of the wrong type sits.
class Scan {
 public:
  explicit Scan(std::string_view t) : t_(t) {}

  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void eat() { ++i_; }
  std::size_t pos() const { return i_; }

  // From the opening quote to just after the closing one.
  std::string_view string_token() {
    const std::size_t from = i_++;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
    return t_.substr(from, i_ - from);
  }

  std::string_view value_token() {
    const std::size_t from = i_;
    const char c = peek();
    if (c == '"') return string_token();
    if (c == '{' || c == '[') {
      int depth = 0;
      do {
        const char d = t_[i_];
        if (d == '"') {
          string_token();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++i_;
      } while (depth > 0 && i_ < t_.size());
    } else {
      while (i_ < t_.size() && std::string_view(",}] \t\r\n").find(t_[i_]) == std::string_view::npos) ++i_;
    }
    return t_.substr(from, i_ - from);
  }

  // "{description} at line {l} column {c}" for the position `at`.
  std::string where(std::string_view description, std::size_t at) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at && k < t_.size(); ++k) {
      if (t_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return fmt::format("{} at line {} column {}", description, line, at - line_start);
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

std::string decode_key(std::string_view token) {
  auto v = json::parse(token);
  if (!v) return std::string();
  auto s = v->as_string();
  return s ? std::string(*s) : std::string();
}

// The first fault of the catalog's shape in document order, then the first
// missing section; nothing when the shape is sound.
std::optional<std::string> shape_fault(std::string_view text) {
  Scan s(text);
  std::array<bool, SECTIONS.size()> seen{};
  s.ws();
  s.eat();  // '{'
  for (;;) {
    s.ws();
    if (s.peek() == '}') {
      s.eat();
      break;
    }
    if (s.peek() == ',') {
      s.eat();
      s.ws();
    }
    const std::string key = decode_key(s.string_token());
    const std::size_t after_key = s.pos();
    s.ws();
    s.eat();  // ':'
    s.ws();
    std::size_t section = SECTIONS.size();
    for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
      if (key == SECTIONS[k]) section = k;
    }
    if (section == SECTIONS.size()) {
      s.value_token();
      continue;
    }
    if (seen[section]) return s.where(fmt::format("duplicate field `{}`", SECTIONS[section]), after_key);
    seen[section] = true;
    if (s.peek() != '{') {
      const std::string_view token = s.value_token();
      auto v = json::parse(token);
      return s.where(json::invalid_type(v ? *v : json::Value(), "a map"), s.pos());
    }
    s.eat();
    for (;;) {
      s.ws();
      if (s.peek() == '}') {
        s.eat();
        break;
      }
      if (s.peek() == ',') {
        s.eat();
        s.ws();
      }
      s.string_token();
      s.ws();
      s.eat();  // ':'
      s.ws();
      if (s.peek() != '"') {
        const std::string_view token = s.value_token();
        auto v = json::parse(token);
        return s.where(json::invalid_type(v ? *v : json::Value(), "a string"), s.pos());
      }
      s.string_token();
    }
  }
  for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
    if (!seen[k]) return s.where(json::missing_field(SECTIONS[k]), s.pos());
  }
  return std::nullopt;
}

std::string unreadable(std::string_view lang, std::string_view why) {
  return fmt::format("embedded '{}' locale is not readable: {}", lang, why);
}

}  // namespace

std::expected<Dictionary, std::string> Dictionary::parse(std::string_view text, std::string_view lang) {
  auto doc = json::parse_object(text);
  if (!doc) return std::unexpected(unreadable(lang, doc.error().to_string()));
  if (auto fault = shape_fault(text)) return std::unexpected(unreadable(lang, *fault));

  Dictionary d;
  Section* targets[] = {&d.messages, &d.remediations, &d.titles, &d.fatal_messages};
  for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
    const json::Value* section = doc->find(SECTIONS[k]);
    auto members = section->as_object();
    targets[k]->reserve(members->size());
    for (const json::Member& m : *members) targets[k]->emplace(m.key(), *m.value.as_string());
  }
  return d;
}

std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &len16, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  // Full lower-casing may lengthen the text (U+0130 becomes two units).
  std::vector<UChar> lower(static_cast<std::size_t>(len16) * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t len_lower =
      u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  std::int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), len_lower, &status);
  std::string out(static_cast<std::size_t>(len8), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, &len8, lower.data(), len_lower, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
  return out;
}

bool is_placeholder_name(std::string_view name) {
  if (name.empty()) return false;
  std::int32_t i = 0;
  const auto size = static_cast<std::int32_t>(name.size());
  while (i < size) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, size, c);
    if (c < 0) return false;
    if (c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    const auto cat = u_charType(c);
    if (cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

const std::string* Translator::find(Dictionary::Section Dictionary::*section, const std::string& key) const {
  const auto& primary = primary_.*section;
  if (auto it = primary.find(key); it != primary.end()) return &it->second;
  if (fallback_) {
    const auto& fallback = (*fallback_).*section;
    if (auto it = fallback.find(key); it != fallback.end()) return &it->second;
  }
  return nullptr;
}

void Translator::translate_notice(notice::Notice& n) const {
  std::string scratch;
  if (translate_notice_within(n, scratch)) return;
  n.message.reserve(scratch.size());
  translate_notice_within(n, scratch);
}

bool Translator::translate_notice_within(notice::Notice& n, std::string& scratch) const {
  std::optional<std::string> profile_key, variant_key;
  if (n.details) {
    if (auto it = n.details->find("jp_profile"); it != n.details->end()) {
      profile_key = fmt::format("{}.{}", n.rule_id, lower_case(it->second));
    }
    if (auto it = n.details->find("message_variant"); it != n.details->end()) {
      variant_key = fmt::format("{}.{}", profile_key ? *profile_key : n.rule_id, it->second);
    }
  }
  const auto search = [&](Dictionary::Section Dictionary::*section) -> const std::string* {
    if (variant_key) {
      if (const std::string* hit = find(section, *variant_key)) return hit;
    }
    if (profile_key) {
      if (const std::string* hit = find(section, *profile_key)) return hit;
    }
    return find(section, n.rule_id);
  };

  const std::string* tpl = search(&Dictionary::messages);
  if (tpl != nullptr) {
    const std::optional<std::string> line = n.line ? std::optional(std::to_string(*n.line)) : std::nullopt;
    const bool use_details = n.details && !n.details->empty();
    scratch.clear();
    render_into(scratch, *tpl, [&](std::string_view name) -> const std::string* {
      if (use_details) {
        if (auto it = n.details->find(std::string(name)); it != n.details->end()) return &it->second;
      }
      const auto opt = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
      if (name == "entity_id") return opt(n.entity_id);
      if (name == "observed_value") return opt(n.observed_value);
      if (name == "expected_value") return opt(n.expected_value);
      if (name == "file") return opt(n.file);
      if (name == "field") return opt(n.field);
      if (name == "line") return opt(line);
      return nullptr;
    });
    if (scratch.size() > n.message.capacity()) return false;
  }
  if (const std::string* title = find(&Dictionary::titles, n.rule_id)) n.title = notice::Text::borrowed(*title);
  if (tpl != nullptr) n.message.assign(scratch);
  if (const std::string* text = search(&Dictionary::remediations)) n.remediation = notice::Text::borrowed(*text);
  return true;
}

void Translator::translate_fatal(result::FatalError& e) const {
  const std::string_view code = enums::fatal_code_name(e.code);
  const auto variant = e.params.find("variant");
  const std::string key = variant != e.params.end() ? fmt::format("{}.{}", code, variant->second) : std::string(code);
  const std::string* tpl = find(&Dictionary::fatal_messages, key);
  if (tpl == nullptr) return;
  e.message = render(*tpl, [&](std::string_view name) -> const std::string* {
    auto it = e.params.find(std::string(name));
    return it != e.params.end() ? &it->second : nullptr;
  });
}

}  // namespace gtfs_core::i18n
