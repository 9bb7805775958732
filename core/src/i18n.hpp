#pragma once
#include <absl/container/flat_hash_map.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"

// Catalog texts replace the built-in Turkish titles, messages, remediations
// and fatal messages after the pipeline has run.
namespace gtfs_core::i18n {

// One parsed catalog. Lookups compare whole keys byte for byte.
struct Dictionary {
  using Section = absl::flat_hash_map<std::string, std::string>;
  Section messages;
  Section remediations;
  Section titles;
  Section fatal_messages;
  // The language code the catalog was read as ("en", "ja", "fr").
  std::string lang;

  // Reads one catalog document; the error is
  // "embedded '{lang}' locale is not readable: {reader's description}".
  static std::expected<Dictionary, std::string> parse(std::string_view text, std::string_view lang);
};

// The plural category ("one", "other", ...) of a count in one language.
class PluralChooser {
 public:
  explicit PluralChooser(std::string_view lang);
  ~PluralChooser();
  PluralChooser(const PluralChooser&) = delete;
  PluralChooser& operator=(const PluralChooser&) = delete;
  // Whether `count`, a decimal text, takes the singular form; a text that is
  // not a number takes the plural.
  bool is_one(std::string_view count) const;

 private:
  struct Rules;
  std::unique_ptr<Rules> rules_;
};

// Some notice values and built-in messages are the system's own fixed Turkish
// texts (a threshold phrase, a reason, a sentence naming a stop). A catalog
// template that interpolates such a value would carry Turkish into the
// translation, and a catalog template cannot carry facts that only the
// built-in message holds. These tables give their wording per language.
//
// A pattern is the built-in text with "{name}" slots; a wording refers to the
// slots, to the notice's details and fields, and may choose a plural form with
// "{name|one form|other form}", where "#" in a form stands for the count.
struct Wording {
  std::string_view en;
  std::string_view fr;
  std::string_view ja;  // empty: the English wording
};
struct FixedText {
  std::string_view rule_id;
  // "observed_value", "expected_value", "value" for either, "message" for a
  // whole built-in message, or "slot:NAME" for a slot of a message pattern.
  std::string_view field;
  std::string_view pattern;
  Wording wording;
};
// The table, in lookup order (the first matching pattern of a rule wins).
std::span<const FixedText> fixed_texts();

// The slots of `pattern` as found in `text`, or nothing when `text` does not
// have the pattern's form. A slot extends to the first occurrence of the
// literal that follows it; a final literal must end the text.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> match_pattern(std::string_view pattern,
                                                                                        std::string_view text);

// A primary catalog and, for the languages that may lack a text, the English
// one behind it.
class Translator {
 public:
  explicit Translator(Dictionary primary, std::optional<Dictionary> fallback = std::nullopt);

  // Title, message (rendered from details and fields) and remediation. The
  // notice borrows the catalog's title and remediation (a million notices
  // would otherwise hold a million copies of a few hundred texts): it must
  // not outlive the translator.
  void translate_notice(notice::Notice& n) const;
  // The same within the room the message has: false, with `n` as it was and
  // the message's text in `scratch`, when the text needs more. Notices
  // translated on the worker pool then allocate nothing that outlives the
  // task; the caller makes room (scratch.size()) where the list's memory
  // lives and translates again.
  bool translate_notice_within(notice::Notice& n, std::string& scratch) const;
  // The message, rendered from the parameters.
  void translate_fatal(result::FatalError& e) const;

 private:
  const std::string* find(Dictionary::Section Dictionary::*section, const std::string& key) const;
  std::string_view wording(const FixedText& t) const;

  Dictionary primary_;
  std::optional<Dictionary> fallback_;
  std::shared_ptr<const PluralChooser> plural_;
  std::shared_ptr<const PluralChooser> english_plural_;
};

// Fills "{name}" placeholders through `resolve` (returns nullptr for an
// unknown name, which then renders as nothing). A brace pair around anything
// but letters, digits and "_" stays as text, as does an unclosed "{".
template <class Resolve>
std::string render(std::string_view tpl, Resolve&& resolve);
// The same, appended to `out`.
template <class Resolve>
void render_into(std::string& out, std::string_view tpl, Resolve&& resolve);

// Full Unicode lower-casing in the root locale.
std::string lower_case(std::string_view text);

// Whether `name` is a well-formed placeholder name: not empty, only Unicode
// letters, digits and "_".
bool is_placeholder_name(std::string_view name);

// Renders `tpl` into `out`. After each placeholder's value, `after(value,
// rest of the template)` may take words that follow it (to make them agree
// with the value); it returns how many characters of the template it took.
template <class Resolve, class After>
void render_into(std::string& out, std::string_view tpl, Resolve&& resolve, After&& after) {
  std::size_t pos = 0;
  while (pos < tpl.size()) {
    const std::size_t open = tpl.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(tpl.substr(pos, open - pos));
    const std::size_t close = tpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      pos = open;
      break;
    }
    const std::string_view name = tpl.substr(open + 1, close - open - 1);
    if (!is_placeholder_name(name)) {
      // Rescan right after this brace: what follows may hold a real one.
      out += '{';
      pos = open + 1;
      continue;
    }
    pos = close + 1;
    if (const std::string* value = resolve(name)) {
      out += *value;
      pos += after(*value, tpl.substr(pos));
    }
  }
  out.append(tpl.substr(pos));
}

template <class Resolve>
void render_into(std::string& out, std::string_view tpl, Resolve&& resolve) {
  render_into(out, tpl, resolve, [](const std::string&, std::string_view) { return std::size_t{0}; });
}

template <class Resolve>
std::string render(std::string_view tpl, Resolve&& resolve) {
  std::string out;
  out.reserve(tpl.size() + 32);
  render_into(out, tpl, resolve);
  return out;
}

}  // namespace gtfs_core::i18n
